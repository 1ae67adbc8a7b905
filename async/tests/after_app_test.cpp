// The end of the process: the application goes first, then statics complete
// the work they still hold. Its own program, since it ends its application.
#include "async/future.h"
#include "async/microtask.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <stdexcept>

namespace tavro {
namespace {

TEST(Microtask, WithoutAnApplicationYetSchedulingIsAnError) {
  EXPECT_THROW(scheduleMicrotask([] {}), std::logic_error);
}

TEST(Microtask, WorkCompletedAfterTheApplicationIsGoneIsDropped) {
  int argc = 1;
  char name[] = "after_app_test";
  char *argv[] = {name, nullptr};
  auto *app = new QCoreApplication(argc, argv);
  Completer<int> pending;
  int ran = 0;
  pending.future().then([&](int) { ++ran; });
  delete app;
  EXPECT_NO_THROW(pending.complete(1));
  EXPECT_NO_THROW(scheduleMicrotask([&] { ++ran; }));
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace tavro
