// An add-on operation still running when the application ends is let go with
// it: nothing it holds is left behind. Its own program, since it ends its
// application.
#include "model/addon_stream.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tavro {
namespace {

std::unique_ptr<QCoreApplication> makeApp() {
  static int argc = 1;
  static char name[] = "addon_stream_exit_test";
  static char *argv[] = {name, nullptr};
  return std::make_unique<QCoreApplication>(argc, argv);
}

TEST(CancellableAddonStream, AnOperationRunningAtTheApplicationsEndIsLetGo) {
  // Where the operation stands when the application goes: its end handed on
  // while the id is given back (the answer queued, or none yet), or mid-stream
  // with its listener gone.
  enum class Case { GiveBackAnswered, GiveBackPending, Streaming };
  for (Case c : {Case::GiveBackAnswered, Case::GiveBackPending, Case::Streaming}) {
    SCOPED_TRACE(static_cast<int>(c));
    auto app = makeApp();
    Completer<std::string> reservation;
    StreamController<std::string> native;
    auto giveBack = std::make_unique<Completer<void>>();
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> tokenSeen = token;
    int items = 0;
    {
      const AddonStream<std::string> stream = cancellableAddonStream<std::string, std::string>(
          [&] { return reservation.future(); }, [&](const std::string &) { return native.stream(); },
          [token](const std::string &text) { return Future<std::string>::ready(text); },
          [&](const std::string &) { return giveBack->future(); });
      token.reset();
      // The listener lets go of its handle at once: the operation runs on.
      stream.listen([&](const std::string &) { ++items; });
    }
    reservation.complete("op-1");
    drainMicrotasks();
    native.add("a");
    drainMicrotasks();
    EXPECT_EQ(items, 1);
    if (c != Case::Streaming) {
      native.close();
      drainMicrotasks();
      if (c == Case::GiveBackAnswered) giveBack->complete();  // its resumption is queued, never run
    }
    ASSERT_FALSE(tokenSeen.expired());
    app.reset();
    // A give-back still unanswered keeps its waiter until the core lets go of it.
    EXPECT_EQ(tokenSeen.expired(), c != Case::GiveBackPending);
    giveBack.reset();
    EXPECT_TRUE(tokenSeen.expired());
  }
}

}  // namespace
}  // namespace tavro
