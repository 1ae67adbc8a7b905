// Runs with LIBMPV_LIBRARY_PATH at a stand-in library whose engine never comes up.
#include "engine_test_support.h"
#include "player_test_support.h"
#include "reelkit/native_library.h"
#include "reelkit/player.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::failureOf;
using testing::waitFor;

TEST(CreationFailure, FailsFastAndStillDisposes) {
  testing::prepareEngine();
  ASSERT_EQ(NativeLibrary::path(), qEnvironmentVariable("LIBMPV_LIBRARY_PATH"));
  // The engine's own refusal is the failure: nothing waits for an engine that never comes.
  Player first;
  const std::string error = failureOf<ReelkitError>(first.open(Media(QStringLiteral("/tmp/none.mp4"))), 60s);
  EXPECT_NE(error.find("stub engine refuses to start"), std::string::npos) << error;
  EXPECT_EQ(failureOf<ReelkitError>(first.platform()->creation()), error);

  Player second;
  EXPECT_EQ(failureOf<ReelkitError>(second.play(), 60s), error);

  waitFor(first.dispose(), 60s);
  waitFor(second.dispose(), 60s);
  EXPECT_TRUE(first.platform()->disposed());
  EXPECT_EQ(first.platform()->nativeHandle(), nullptr);
}

}  // namespace
}  // namespace tavro
