// The backend's lifetime without an engine, and the backend over real libmpv.
#include "engine_test_support.h"
#include "playback/playback_lifecycle.h"
#include "features/player/texture_backend.h"
#include "testing/wait.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;
using testing::waitUntil;

// Runs five passes of the event loop and returns whatever happened. It serves the checks that
// something has not started yet, where there is no future or condition to wait for.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Teardown steps that record their order and fail when told to.
struct Steps {
  QStringList order;
  QSet<QString> failing;
  std::vector<Completer<void>> held;
  // The name is recorded before the failure check, so a failing step shows in order as well. A
  // failure is used up when it happens: with "player" in failing, the first run fails and the next
  // one succeeds. The closure keeps a pointer to this object, so the object has to outlive the
  // close.
  TextureBackendLifetime::Step step(const QString &name) {
    return [this, name]() -> Future<void> {
      order << name;
      if (failing.contains(name)) {
        failing.remove(name);
        return Future<void>::failed(std::make_exception_ptr(std::runtime_error(name.toStdString() + " failed")));
      }
      return Future<void>::ready();
    };
  }
  // Builds new closures for each call, yet they share order and failing, so a retry goes on in the
  // same record.
  Future<void> close(TextureBackendLifetime &lifetime) {
    return lifetime.close(step("output"), step("player"), step("notifier"));
  }
};

TEST(TextureBackendLifetime, FailedStepsResumeWhereTheyStopped) {
  // Steps that succeeded are not run again by the retry. With failAt "player" the first close runs
  // output and player, and the second begins at player.
  const struct {
    QString failAt;
    QStringList first;
    QStringList second;
  } rows[] = {
      {"output", {"output"}, {"output", "player", "notifier"}},
      {"player", {"output", "player"}, {"player", "notifier"}},
      {"notifier", {"output", "player", "notifier"}, {"notifier"}},
  };
  for (const auto &row : rows) {
    auto lifetime = TextureBackendLifetime::create();
    Steps steps;
    steps.failing.insert(row.failAt);
    auto first = steps.close(*lifetime);
    EXPECT_EQ(steps.close(*lifetime).state(), first.state());  // a second dispose joins
    EXPECT_TRUE(steps.order.isEmpty());                         // starts after the call
    EXPECT_THROW(waitFor(first), std::runtime_error);
    EXPECT_EQ(steps.order, row.first) << row.failAt.toStdString();
    EXPECT_TRUE(lifetime->closing());
    // Leaves only the retry's steps for the comparison below.
    steps.order.clear();
    waitFor(steps.close(*lifetime));
    EXPECT_EQ(steps.order, row.second) << row.failAt.toStdString();
    EXPECT_TRUE(lifetime->controllerClosed() && lifetime->playerClosed() && lifetime->notifierClosed());
  }
}

TEST(TextureBackendLifetime, AdmittedWorkSettlesBeforeTheOutputCloses) {
  auto lifetime = TextureBackendLifetime::create();
  Steps steps;
  Completer<void> seek;
  Completer<void> failingCall;
  // Both calls are admitted before the close and stay open until the test completes their futures.
  auto seeking = lifetime->run<void>([&] { return seek.future(); });
  auto failing = lifetime->run<void>([&] { return failingCall.future(); });
  auto closing = steps.close(*lifetime);
  // Refused once closing, through the future; the action never starts.
  bool started = false;
  auto refused = lifetime->run<void>([&] {
    started = true;
    return Future<void>::ready();
  });
  try {
    waitFor(refused);
    ADD_FAILURE() << "admitted while closing";
  } catch (const PlaybackStateError &e) {
    EXPECT_STREQ(e.what(), "Texture backend closing");
  }
  EXPECT_FALSE(started);
  settle();
  EXPECT_TRUE(steps.order.isEmpty());
  // A failed call counts as settled too, but the seek is still open, so the steps must go on
  // waiting.
  failingCall.completeError(std::make_exception_ptr(std::runtime_error("engine")));
  EXPECT_THROW(waitFor(failing), std::runtime_error);
  settle();
  EXPECT_TRUE(steps.order.isEmpty());
  seek.complete();
  waitFor(closing);
  EXPECT_EQ(steps.order, (QStringList{"output", "player", "notifier"}));
  EXPECT_TRUE(seeking.isReady());
  EXPECT_EQ(lifetime->inFlight(), 0u);
}

TEST(TextureBackend, RefusesAddressesThatReachTheClientsOwnDescriptors) {
  const struct {
    const char *url;
    bool playable;
  } rows[] = {
      {"fd://3", false},          {"fdclose://3", false},     {"av://x11grab:0", false},
      {"edl://x", false},         {"FD://3", false},          {"", false},
      {"rtmp://h/a", true},       {"smb://h/a.mkv", true},    {"/home/u/a.mkv", true},
      {"https://h/a.m3u8", true}, {"http://127.0.0.1/s", true},
  };
  for (const auto &row : rows) EXPECT_EQ(TextureBackend::isPlayableUrl(row.url), row.playable) << row.url;
}

class TextureBackendEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::prepareEngine(); }
};

TEST_F(TextureBackendEngine, CallsAfterDisposeNeverReachTheEngine) {
  auto backend = TextureBackend::create();
  waitFor(backend->open(testing::clipPath(testing::Clip::Pattern10s), {}, std::nullopt), 15s);
  // Refused addresses fail like an address without anything to play.
  try {
    waitFor(backend->open("fd://3", {}, std::nullopt));
    ADD_FAILURE() << "fd:// opened";
  } catch (const PlaybackStateError &e) {
    EXPECT_STREQ(e.what(), "Source has no playable URL");
  }
  EXPECT_TRUE(waitFor(backend->getProperty("duration"), 10s).has_value());
  // Not waited for, so that the dispose below meets a call that was just made.
  auto seeking = backend->seek(2s);
  auto disposing = backend->dispose();
  EXPECT_EQ(backend->dispose().state(), disposing.state());
  try {
    waitFor(backend->play());
    ADD_FAILURE() << "play admitted after dispose";
  } catch (const PlaybackStateError &e) {
    EXPECT_STREQ(e.what(), "Texture backend closing");
  }
  // Unlike play, these calls do not fail after dispose: command and setProperty complete quietly,
  // and getProperty gives no value.
  waitFor(backend->command({"seek", "1"}));
  waitFor(backend->setProperty("pause", "yes"));
  EXPECT_EQ(waitFor(backend->getProperty("chapter-list")), std::nullopt);
  waitFor(disposing, 20s);
  // Once the dispose is done, the seek made before it must have settled as well.
  EXPECT_TRUE(seeking.isReady());
  EXPECT_TRUE(backend->player().platform()->disposed());
  EXPECT_EQ(backend->player().platform()->nativeHandle(), nullptr);
}

}  // namespace
}  // namespace tavro
