// Runs with LIBMPV_LIBRARY_PATH at a stand-in library whose engine never comes up.
#include "engine_test_support.h"
#include "player_test_support.h"
#include "reelkit/native_library.h"
#include "reelkit/player.h"
#include "testing/wait.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::failureOf;
using testing::waitFor;

TEST(CreationFailure, FailsFastAndStillDisposes) {
  testing::prepareEngine();
  ASSERT_EQ(NativeLibrary::path(), qEnvironmentVariable("LIBMPV_LIBRARY_PATH"));
  Player first;
  QElapsedTimer timer;
  timer.start();
  const std::string error = failureOf<ReelkitError>(first.open(Media(QStringLiteral("/tmp/none.mp4"))), 5s);
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_NE(error.find("stub engine refuses to start"), std::string::npos) << error;
  EXPECT_EQ(failureOf<ReelkitError>(first.platform()->creation()), error);

  Player second;
  timer.restart();
  EXPECT_EQ(failureOf<ReelkitError>(second.play(), 5s), error);
  EXPECT_LT(timer.elapsed(), 1000);

  waitFor(first.dispose(), 5s);
  waitFor(second.dispose(), 5s);
  EXPECT_TRUE(first.platform()->disposed());
  EXPECT_EQ(first.platform()->nativeHandle(), nullptr);
}

}  // namespace
}  // namespace tavro
