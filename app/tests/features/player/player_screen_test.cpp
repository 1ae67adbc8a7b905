// The player route over real libmpv, the real core in a temporary data folder
// and the clip served on 127.0.0.1.
#include "bridge/core_lib.h"
#include "model/core_native.h"
#include "services/library_service.h"
#include "services/services.h"
#include "engine_test_support.h"
#include "playback/playback_source_lease.h"
#include "features/player/player_error_banner.h"
#include "player_screen_support.h"
#include "recording_mpv.h"
#include "reelkit/native_library.h"
#include "reelkit_video/method_channel.h"
#include "reelkit_video/video_output_plugin.h"
#include "reelkit_video/wakelock.h"
#include "testing/http_fixture.h"

#include <QProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::HttpFixtureServer;
using testing::HttpReply;
using testing::PlayerRig;
using testing::waitFor;
using testing::waitUntil;

// The whole clip in memory, as the body for the fixture server; empty if the file cannot be read.
std::string clipBytes() {
  QFile file(testing::clipPath(testing::Clip::Pattern10s));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// Shares one engine setup, one loaded core and one data folder across the suite, while each test
// gets its own server and stop counter. Settings written by a test therefore outlive it and have
// to be reset by that test.
class PlayerScreenTest : public ::testing::Test {
 protected:
  // The order matters: the core's folder is in the environment before the library is initialised,
  // and the data folder exists before the core is started in it.
  static void SetUpTestSuite() {
    testing::prepareEngine();
    qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
    waitFor(CoreLib::instance().init());
    dataDir_ = new QTemporaryDir();
    waitFor(bridge::initCore(dataDir_->path()));
  }
  static void TearDownTestSuite() {
    delete dataDir_;
    dataDir_ = nullptr;
  }
  void SetUp() override {
    server.route("GET", "/clip.mp4", HttpReply::of(200, clipBytes()).withRanges());
    // The same bytes as the quick route, but each reply comes 2 s late, which gives a test time to
    // act while the screen is still opening.
    server.route("GET", "/slow.mp4", HttpReply::of(200, clipBytes()).withRanges().withDelay(2s));
  }
  // Runs after a failed assertion too, so an engine replacement installed by one test does not
  // reach the next.
  void TearDown() override { PlayerScreen::setEngineFunctionsForTesting(nullptr); }

  PlayArgs argsFor(const std::string &path) {
    PlayArgs args;
    args.url = QString::fromStdString(server.url(path));
    args.title = "Clip";
    args.videoId = args.metaId = "clip";
    args.mediaType = "movie";
    return args;
  }
  // A lease whose stops the test counts.
  std::shared_ptr<PlaybackSourceLease> countedLease() {
    // The callback counts on the fixture and succeeds at once. It captures `this`, so the lease
    // must not be stopped after the test object is gone.
    return PlaybackSourceLease::create(5, [this](qint64) {
      ++stops;
      return Future<void>::ready();
    });
  }
  // False also while there is no backend yet, so waits can use it from the moment of the push.
  static bool playing(PlayerScreen *screen) {
    return screen && screen->backend() && screen->backend()->state().playing;
  }
  // A banner that exists but is hidden counts as no text.
  static QString bannerText(PlayerScreen *screen) {
    auto *banner = screen->findChild<PlayerErrorBanner *>();
    return banner && banner->isVisible() ? banner->text() : QString();
  }

  static QTemporaryDir *dataDir_;
  HttpFixtureServer server;
  int stops = 0;
};

QTemporaryDir *PlayerScreenTest::dataDir_ = nullptr;

QString property(PlayerScreen *screen, const char *name) {
  return waitFor(screen->backend()->getProperty(name), 10s).value_or("<none>");
}

TEST_F(PlayerScreenTest, PlaysAndBackShutsDownOnceThenPops) {
  PlayerRig rig;
  PlayArgs args = argsFor("/clip.mp4");
  args.lease = countedLease();
  PlayerScreen *screen = rig.push(args);
  ASSERT_NE(screen, nullptr);
  // A position past 1 s shows that the clip really advances, which the playing flag alone would
  // not.
  ASSERT_TRUE(waitUntil([&] { return screen->backend() && screen->backend()->state().position > 1s; }, 20s));
  EXPECT_FALSE(screen->inTransition());
  EXPECT_TRUE(screen->videoView()->isVisible());
  // Both are fetched while the screen exists, since the checks after the pop can no longer go
  // through it.
  auto lifetime = screen->backend()->lifetime();
  auto platform = screen->backend()->player().platform();

  EXPECT_TRUE(rig.back());
  EXPECT_TRUE(rig.back());  // joins the running exit
  ASSERT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 60s));
  // Two back presses, one stop: the second press must not start another shutdown.
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(lifetime->controllerClosed() && lifetime->playerClosed() && lifetime->notifierClosed());
  // A null handle after the pop shows that the engine was released, not merely hidden with the
  // page.
  EXPECT_EQ(platform->nativeHandle(), nullptr);
  EXPECT_EQ(rig.players, 1);
}

TEST_F(PlayerScreenTest, LeavingWhileTheClipIsLateNeverPlaysARetiringBackend) {
  std::shared_ptr<testing::RecordingMpv> recorder =
      std::make_shared<testing::RecordingMpv>(MPV::open(NativeLibrary::path())->library());
  // Installed before the push, so that the engine this screen creates already goes through the
  // recorder. The recorder works over the real library, so playback behaves as usual.
  PlayerScreen::setEngineFunctionsForTesting([recorder] { return recorder; });
  PlayerRig rig;
  PlayArgs args = argsFor("/slow.mp4");
  args.lease = countedLease();
  PlayerScreen *screen = rig.push(args);
  // Once the load command is recorded the server still holds its reply back for 2 s, so the exit
  // below falls in the middle of opening.
  ASSERT_TRUE(waitUntil([&] {
    for (const QString &command : recorder->commands()) {
      if (command.startsWith("loadfile") || command.startsWith("loadlist")) return true;
    }
    return false;
  }, 10s));
  EXPECT_TRUE(screen->inTransition());
  (void)screen->exit();
  // No events are processed between exit() and this line, so the count proves the lease is stopped
  // synchronously and does not wait for the late clip.
  EXPECT_EQ(stops, 1);  // the stop starts at once
  ASSERT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 20s));

  // Order of engine traffic: the load, at most the shutdown's pause, then the teardown.
  int loaded = -1, paused = -1, teardown = -1, played = -1;
  // Each variable holds an index into the recorded calls, and -1 means not seen. `loaded` and
  // `teardown` keep the first match, `played` and `paused` the last. With a load at 12, a pause at
  // 15 and the teardown at 20 the checks pass.
  const auto calls = recorder->calls();
  for (int i = 0; i < int(calls.size()); ++i) {
    const auto &call = calls[i];
    if (call.function == "mpv_command_async" && (call.arguments.value(0) == "loadfile" || call.arguments.value(0) == "loadlist") && loaded < 0) loaded = i;
    // Playing and pausing are the same property write: "0" clears the pause and so counts as a
    // play request, another value counts as a pause.
    if (call.function == "mpv_set_property_async" && call.arguments.value(0) == "pause") {
      (call.arguments.value(1) == "0" ? played : paused) = i;
    }
    // Clearing the wakeup callback marks the start of the teardown; later clears are ignored.
    if (call.function == "mpv_set_wakeup_callback" && call.arguments.value(0) == "clear" && teardown < 0) teardown = i;
  }
  EXPECT_EQ(played, -1) << "a play request reached the engine";
  ASSERT_GE(loaded, 0);
  ASSERT_GE(teardown, 0);
  EXPECT_LT(loaded, teardown);
  // This also holds when no pause was sent, because -1 is below any teardown index.
  EXPECT_LT(paused, teardown);
}

TEST_F(PlayerScreenTest, AFailedOutputCloseKeepsTheRouteUntilTheNextBack) {
  PlayerRig rig;
  PlayerScreen *screen = rig.push(argsFor("/clip.mp4"));
  ASSERT_TRUE(waitUntil([&] { return playing(screen); }, 20s));
  // The native half refuses the first close of the output.
  MethodChannel &channel = MethodChannel::named(kVideoChannelName);
  // Shared with the handler, so the test can see afterwards that the refusal was used up.
  auto failures = std::make_shared<int>(1);
  // The previous handler is known only once setPlatformHandler() returns, but the new one has to
  // capture it earlier. The shared holder bridges that: it is captured empty and filled by the
  // assignment.
  std::shared_ptr<MethodChannel::Handler> real = std::make_shared<MethodChannel::Handler>();
  *real = channel.setPlatformHandler([failures, real](const QString &method, const QVariant &arguments) {
    // One Dispose fails; later ones, and other methods, go on to the real handler.
    if (method == "VideoOutputManager.Dispose" && *failures > 0) {
      --*failures;
      return Future<QVariant>::failed(std::make_exception_ptr(ChannelError("output busy")));
    }
    return (*real)(method, arguments);
  });
  EXPECT_TRUE(rig.back());
  // Waits for the exit to end as well as for the error, since a back press during a running exit
  // would join it instead of starting a second attempt.
  ASSERT_TRUE(waitUntil([&] { return !screen->errorText().isEmpty() && !screen->exiting(); }, 20s));
  EXPECT_EQ(rig.router.rootDepth(), 2);
  EXPECT_FALSE(bannerText(screen).isEmpty());
  // Zero shows that the close was really attempted and refused, so the error has the intended
  // cause.
  EXPECT_EQ(*failures, 0);
  EXPECT_TRUE(rig.back());
  ASSERT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 20s));
  // The channel is looked up by name and outlives this test, so the real handler is put back for
  // those that follow.
  channel.setPlatformHandler(*real);
}

TEST_F(PlayerScreenTest, MinimisedPausesAndStaysPausedWhenRestored) {
  PlayerRig rig;
  PlayerScreen *screen = rig.push(argsFor("/clip.mp4"));
  ASSERT_TRUE(waitUntil([&] { return playing(screen); }, 20s));
  EXPECT_GT(Wakelock::count(), 0);

  // Another window focused, or the application merely inactive: still in the foreground.
  QWidget other;
  other.show();
  other.activateWindow();
  // Emitted by hand, so the screen sees the inactive state whatever the platform's window manager
  // does.
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  QApplication::processEvents();
  EXPECT_TRUE(screen->foreground());
  EXPECT_TRUE(playing(screen));

  rig.window.showMinimized();
  ASSERT_TRUE(waitUntil([&] { return !playing(screen); }, 10s));
  EXPECT_FALSE(screen->foreground());
  EXPECT_TRUE(waitUntil([] { return Wakelock::count() == 0; }, 5s));
  // The engine has the pause before the window comes back.
  QString paused;
  // The backend's state can show the pause before the engine has applied it, so the engine is
  // polled: at most 200 reads with 50 ms between them, about 10 s plus the reads, and the first
  // one without a delay.
  for (int i = 0; i < 200 && paused != "yes"; ++i) {
    if (i > 0) waitFor(delay(50ms));
    paused = property(screen, "pause");
  }
  ASSERT_EQ(paused, "yes");
  rig.window.showNormal();
  ASSERT_TRUE(waitUntil([&] { return screen->foreground(); }, 10s));
  const auto position = screen->backend()->state().position;
  // Asked after the return: the engine itself is still paused.
  EXPECT_EQ(property(screen, "pause"), "yes");
  EXPECT_FALSE(playing(screen));
  // The position is compared exactly with the one taken just after the restore: a moment of
  // playback in between would move it.
  EXPECT_EQ(screen->backend()->state().position, position);
  // Balances the inactive signal sent above, so later tests start from an active application.
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
}

TEST_F(PlayerScreenTest, UnplayableAddressesShowTheBannerAndStayLeavable) {
  // An empty address and one with a scheme the player does not accept must give the same message.
  for (const char *url : {"", "fd://3"}) {
    PlayerRig rig;
    PlayArgs args = argsFor("/clip.mp4");
    args.url = url;
    PlayerScreen *screen = rig.push(args);
    ASSERT_TRUE(waitUntil([&] { return !screen->errorText().isEmpty(); }, 20s)) << url;
    EXPECT_EQ(bannerText(screen), "Source has no playable URL");
    EXPECT_FALSE(screen->inTransition());
    // Found by object name and clicked by method name, so the test does not depend on the button's
    // class. This covers leaving by the button on the page, where other tests use the router's
    // back.
    auto *backButton = screen->findChild<QWidget *>("playerBack");
    ASSERT_NE(backButton, nullptr);
    QMetaObject::invokeMethod(backButton, "click");
    ASSERT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 20s)) << url;
  }
}


// ---------------------------------------------------------------- tuning, progress, resume

void setSetting(const QString &key, const QString &value) { waitFor(TavroCore::settingsSet(key, value)); }

TEST_F(PlayerScreenTest, StoredTuningReachesTheEngine) {
  // Speed 3 is accepted, while 3.5, 0 and nan fall back to 1 rather than to the nearest limit.
  // Volume 140 is cut to 100, nan and inf give 100, and 42 passes unchanged. The expected values
  // are text because the engine reports numbers with six decimals.
  const struct {
    QString speed;
    QString volume;
    QString expectedSpeed;
    QString expectedVolume;
  } rows[] = {
      {"3", "140", "3.000000", "100.000000"},
      {"3.5", "nan", "1.000000", "100.000000"},
      {"0", "inf", "1.000000", "100.000000"},
      {"nan", "42", "1.000000", "42.000000"},
  };
  setSetting("sub.langs", "nl, de");
  // The last part of the key is the metaId given below, so "off" applies to this title; it is what
  // makes sid read "no".
  setSetting("player.subLang.tuned", "off");
  for (const auto &row : rows) {
    // Stored before the rig is built, because the screen has to find the values when it opens.
    setSetting("player.speed", row.speed);
    setSetting("player.volume", row.volume);
    PlayerRig rig;
    PlayArgs args = argsFor("/clip.mp4");
    args.metaId = "tuned";
    PlayerScreen *screen = rig.push(args);
    ASSERT_TRUE(waitUntil([&] { return playing(screen); }, 20s));
    // The stored values follow the defaults of the first open.
    EXPECT_TRUE(waitUntil([&] { return property(screen, "speed") == row.expectedSpeed; }, 10s))
        << row.speed.toStdString() << " gave " << property(screen, "speed").toStdString();
    EXPECT_TRUE(waitUntil([&] { return property(screen, "volume") == row.expectedVolume; }, 10s))
        << row.volume.toStdString() << " gave " << property(screen, "volume").toStdString();
    // The two stored languages expand to their two and three letter codes in the stored order,
    // with English last. Only both ends are compared, which leaves room for entries in between.
    EXPECT_TRUE(waitUntil([&] {
      const QString slang = property(screen, "slang");
      return slang.startsWith("nl,nld,dut,de,deu,ger,") && slang.endsWith("en,eng");
    }, 10s)) << property(screen, "slang").toStdString();
    EXPECT_TRUE(waitUntil([&] { return property(screen, "sid") == "no"; }, 10s))
        << property(screen, "sid").toStdString();
  }
  // The data folder is shared by the suite, so these values would otherwise tune the players of
  // later tests.
  for (const char *key : {"sub.langs", "player.subLang.tuned", "player.speed", "player.volume"}) setSetting(key, "");
}

TEST_F(PlayerScreenTest, FirstFrameRemembersTheSourceAndProgressReachesContinueWatching) {
  PlayerRig rig;
  PlayArgs args = argsFor("/clip.mp4");
  // One id for both fields: the settings key of the source and the continue watching entry are
  // both looked up by it below.
  args.videoId = args.metaId = "tt0100";
  args.metaName = "Clip";
  PlaybackSource source;
  source.transportUrl = "http://127.0.0.1:1/manifest.json";
  source.filename = "clip.mp4";
  args.source = source;
  PlayerScreen *screen = rig.push(args);
  ASSERT_TRUE(waitUntil([&] { return playing(screen) && screen->backend()->state().position > 0s; }, 20s));
  EXPECT_TRUE(waitUntil([&] {
    const auto ttff = waitFor(TavroCore::settingsGet("perf.lastTtffMs"));
    return ttff && ttff->toInt() > 0;
  }, 5s));
  EXPECT_TRUE(waitUntil([&] {
    // Compared as text, so the stored source must match the one passed in to the letter.
    return waitFor(TavroCore::settingsGet(PlaybackSource::settingsKey("tt0100"))) == source.toJsonText();
  }, 5s));
  // The 5 s report.
  std::optional<WatchProgress> seen;
  ASSERT_TRUE(waitUntil([&] {
    // Titles played by other tests can be in the same list, so the entry is picked by its id.
    for (const auto &item : waitFor(TavroCore::continueWatching())) {
      if (item.videoId == "tt0100") seen = item;
    }
    return seen.has_value();
  }, 15s));
  EXPECT_GE(seen->positionSecs, 1.0);
  // The upper bound is cut to whole seconds: with playback at 6.4 s now, a report of 5 passes
  // against 6. A report ahead of the actual position fails.
  EXPECT_LE(seen->positionSecs, double(std::chrono::duration_cast<std::chrono::seconds>(
                                    screen->backend()->state().position).count()));
}

TEST_F(PlayerScreenTest, AUserSeekNearTheEndFinishesAndLeavesTheRoute) {
  PlayerRig rig;
  PlayerScreen *screen = rig.push(argsFor("/clip.mp4"));
  ASSERT_TRUE(waitUntil([&] { return playing(screen) && screen->backend()->state().position > 0s; }, 20s));
  // 8.5 s into the ten second clip. No back press follows, so the pop below has to come from the
  // screen itself.
  waitFor(screen->seekTo(8500ms), 10s);
  EXPECT_EQ(screen->args().resumeAt, 8.5);  // carried for a later reload
  EXPECT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 20s));
}

// Clips made by a test live until the process ends.
QString madeClipPath(const QString &name) {
  static QTemporaryDir folder;
  return folder.filePath(name);
}

// A tiny video-only title of an hour, made once.
QString longClip() {
  // The lambda runs once per process, and a failed run is remembered too: callers get the empty
  // path again and must check for it.
  static const QString path = [] {
    const QString file = madeClipPath("3600s.mkv");
    QProcess ffmpeg;
    // At two frames a second the hour is just 7200 small frames, and a key frame at least every 20
    // frames, or 10 s, keeps seeking quick.
    ffmpeg.start("ffmpeg", {"-y", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=gray:s=160x90:r=2:d=3600",
                            "-c:v", "libx264", "-preset", "ultrafast", "-g", "20", file});
    ffmpeg.waitForFinished(120000);
    return ffmpeg.exitCode() == 0 ? file : QString();
  }();
  return path;
}

// Four resume points in a title of 3600 s: 20 is too early to bother and plays from the start, 600
// seeks, 3400 leaves 200 s and becomes an offer instead of a seek, and -5 is ignored.
TEST_F(PlayerScreenTest, ResumeDecisions) {
  const QString clip = longClip();
  ASSERT_FALSE(clip.isEmpty());
  const struct {
    double resumeAt;
    bool seeks;
    bool offers;
  } rows[] = {{20, false, false}, {600, true, false}, {3400, false, true}, {-5, false, false}};
  for (const auto &row : rows) {
    PlayerRig rig;
    PlayArgs args = argsFor("/clip.mp4");
    args.url = clip;
    args.resumeAt = row.resumeAt;
    PlayerScreen *screen = rig.push(args);
    ASSERT_TRUE(waitUntil([&] { return playing(screen) && screen->backend()->state().duration > 0s; }, 20s));
    if (row.seeks) {
      // The bound is 8 s below the requested 600, which leaves room for a seek that lands a little
      // early.
      EXPECT_TRUE(waitUntil([&] { return screen->backend()->state().position >= 592s; }, 15s)) << row.resumeAt;
    } else {
      // The decision falls when the duration is known; playing on from the start shows no seek came.
      EXPECT_TRUE(waitUntil([&] { return screen->backend()->state().position >= 2s; }, 30s)) << row.resumeAt;
      // The upper bound rules out a jump to 3400 in the row that should merely offer it.
      EXPECT_LT(screen->backend()->state().position, 60s) << row.resumeAt;
    }
    // Checked in each row, so a resume that seeks must not leave an offer behind as well.
    EXPECT_EQ(screen->resumeOffer().has_value(), row.offers) << row.resumeAt;
  }
}

// ---------------------------------------------------------------- errors, recovery, remote commands

TEST_F(PlayerScreenTest, AMissingMainAddressShowsTheBannerAtOnce) {
  server.route("GET", "/gone.mp4", HttpReply::of(404));
  PlayerRig rig;
  PlayerScreen *screen = rig.push(argsFor("/gone.mp4"));
  ASSERT_TRUE(waitUntil([&] { return !screen->errorText().isEmpty(); }, 20s));
  EXPECT_TRUE(screen->errorText().startsWith("Failed to open")) << screen->errorText().toStdString();
}

TEST_F(PlayerScreenTest, ALostSurfaceIsRepairedWithANewBackendAtThePositionReached) {
  PlayerRig rig;
  PlayArgs args = argsFor("/clip.mp4");
  args.lease = countedLease();
  PlayerScreen *screen = rig.push(args);
  ASSERT_TRUE(waitUntil([&] { return playing(screen) && screen->backend()->state().position > 3s; }, 20s));
  // The serial tells one backend from the next, so the test can see that the retry built a new one
  // instead of reviving the old.
  const auto first = screen->backend()->serial();
  const auto reached = screen->backend()->state().position;
  const auto handle = screen->backend()->controller().windows()->handle();
  ASSERT_TRUE(handle.has_value());
  // Makes the native side report the surface as lost, in the middle of normal playback.
  VideoOutputPlugin::instance()->failSurfaceForTesting(*handle);
  ASSERT_TRUE(waitUntil([&] { return !screen->errorText().isEmpty(); }, 10s));
  auto *retry = screen->findChild<QWidget *>("playerRetry");
  ASSERT_NE(retry, nullptr);
  QMetaObject::invokeMethod(retry, "click");
  // The backend is tested for null first, because it can be absent while it is being replaced.
  ASSERT_TRUE(waitUntil([&] { return screen->backend() && screen->backend()->serial() != first && playing(screen); }, 20s));
  EXPECT_TRUE(screen->errorText().isEmpty());
  EXPECT_TRUE(waitUntil([&] {
    const auto position = screen->backend()->state().position;
    // The window allows for an inexact seek and for playback going on while the test polls: from
    // 3.2 s, anything between 1.2 s and 7.2 s passes.
    return position >= reached - 2s && position <= reached + 4s;
  }, 10s));
  EXPECT_EQ(stops, 0);  // the lease stays adopted
}

TEST_F(PlayerScreenTest, RemoteCommands) {
  PlayerRig rig;
  PlayerScreen *screen = rig.push(argsFor("/slow.mp4"));
  // While opening, "play" is dropped.
  screen->onRemoteCommand({{"cmd", "play"}});
  // The value is not a number; the command must be survived even with no picture yet.
  screen->onRemoteCommand({{"cmd", "volumeBy"}, {"value", "x"}});
  ASSERT_TRUE(waitUntil([&] { return playing(screen) && screen->backend()->state().position > 1s; }, 20s));
  // About 1 s in, 30 s back would be a negative position, so the target has to be held at the
  // start.
  screen->onRemoteCommand({{"cmd", "seekBy"}, {"value", -30}});
  EXPECT_TRUE(waitUntil([&] { return screen->backend()->state().position < 1s; }, 10s));
  // Waited for, so that the relative step starts from 95: adding 10 gives 105, which must end at
  // 100.
  waitFor(screen->backend()->setVolume(95));
  screen->onRemoteCommand({{"cmd", "volumeBy"}, {"value", 10}});
  EXPECT_TRUE(waitUntil([&] { return screen->backend()->state().volume == 100.0; }, 10s));
  screen->onRemoteCommand({{"cmd", "pause"}});
  EXPECT_TRUE(waitUntil([&] { return !playing(screen); }, 10s));
  screen->onRemoteCommand({{"cmd", "toggle"}});
  EXPECT_TRUE(waitUntil([&] { return playing(screen); }, 10s));
  // A position far beyond any duration, an unknown command and an array instead of an object:
  // these calls must return normally, so that the stop after them is still reached.
  screen->onRemoteCommand({{"cmd", "seekTo"}, {"value", 1e300}});
  screen->onRemoteCommand({{"cmd", "dance"}});
  screen->onRemoteCommand(json::Json::array({1, 2}));
  screen->onRemoteCommand({{"cmd", "stop"}});
  EXPECT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 20s));
}

TEST_F(PlayerScreenTest, StopWhileOpeningLeaves) {
  PlayerRig rig;
  PlayerScreen *screen = rig.push(argsFor("/slow.mp4"));
  EXPECT_TRUE(screen->inTransition());
  // Unlike "play", which is dropped during opening, "stop" has to take effect while the screen is
  // in transition.
  screen->onRemoteCommand({{"cmd", "stop"}});
  EXPECT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 20s));
}


TEST_F(PlayerScreenTest, EngineErrorLinesBeforeAndAfterVideo) {
  {
    // Opened, but the picture is still 2 s away: a fatal line is the banner at once.
    PlayerRig rig;
    PlayerScreen *screen = rig.push(argsFor("/slow.mp4"));
    // The end of the transition means the open call is done, not that a picture has arrived; the
    // error is injected in that gap.
    ASSERT_TRUE(waitUntil([&] { return screen->backend() && !screen->inTransition(); }, 20s));
    screen->backend()->player().platform()->reportError("Failed to recognize file format.");
    EXPECT_TRUE(waitUntil([&] { return screen->errorText() == "Failed to recognize file format."; }, 5s));
  }
  PlayerRig rig;
  PlayerScreen *screen = rig.push(argsFor("/clip.mp4"));
  ASSERT_TRUE(waitUntil([&] { return playing(screen) && screen->backend()->state().position > 1s; }, 20s));
  // A plain pointer is enough here, because this backend is neither replaced nor closed before its
  // last use.
  auto *platform = screen->backend()->player().platform().get();
  platform->reportError("Failed to initialize a decoder for codec 'hevc'.");
  EXPECT_TRUE(waitUntil([&] { return screen->flashText().contains("hevc"); }, 5s));
  // The same text that became the banner before the first picture must now be just a passing
  // message.
  platform->reportError("Failed to recognize file format.");
  EXPECT_TRUE(waitUntil([&] { return screen->flashText() == "Failed to recognize file format."; }, 5s));
  // A line of blanks is injected last, and the checks below must still find no banner and playback
  // running.
  platform->reportError("   ");
  // With video playing, nothing becomes the banner later: a timer started after
  // the screen's own 6 s one, and longer, fires after it.
  bool later = false;
  Timer after = Timer::singleShot(7s, [&later] { later = true; });
  ASSERT_TRUE(waitUntil([&] { return later; }, 60s));
  EXPECT_TRUE(screen->errorText().isEmpty()) << screen->errorText().toStdString();
  EXPECT_TRUE(playing(screen));
  // Pausing lets the screen sleep at once.
  waitFor(screen->pausePlayback());
  EXPECT_TRUE(waitUntil([] { return Wakelock::count() == 0; }, 5s));
}


// A 10 s clip with the given audio codecs, one track each ("eng" first, then "fra").
QString audioClip(const QStringList &codecs) {
  // The codecs name the file, for example "ac3-aac.mkv", so a clip made earlier in the process is
  // reused.
  const QString file = madeClipPath(codecs.join('-') + ".mkv");
  if (QFileInfo::exists(file)) return file;
  QStringList arguments{"-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=10"};
  for (int i = 0; i < codecs.size(); ++i) {
    // Each track gets its own tone, 440 Hz for the first and 660 Hz for the second.
    arguments << "-f" << "lavfi" << "-i" << QString("sine=frequency=%1:duration=10").arg(440 + 220 * i);
  }
  arguments << "-map" << "0";
  // Input 0 is the picture, so the audio track i comes from input i + 1.
  for (int i = 0; i < codecs.size(); ++i) arguments << "-map" << QString::number(i + 1);
  arguments << "-c:v" << "libx264" << "-preset" << "ultrafast";
  const QStringList languages{"eng", "fra"};
  for (int i = 0; i < codecs.size(); ++i) {
    // Options are set per track: for i = 1 and "aac" this gives -c:a:1 aac and -metadata:s:a:1
    // language=fra. value() returns an empty language beyond the second track instead of reading
    // past the list.
    arguments << QString("-c:a:%1").arg(i) << codecs[i] << QString("-metadata:s:a:%1").arg(i)
              << "language=" + languages.value(i);
  }
  arguments << file;
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", arguments);
  ffmpeg.waitForFinished(60000);
  return ffmpeg.exitCode() == 0 ? file : QString();
}

TEST_F(PlayerScreenTest, AnUndecodableAudioTrackIsSwitchedOnce) {
  // Kept so that the decoder limit can be appended to the options in force and removed again at
  // the end.
  const QByteArray options = qgetenv("TAVRO_MPV_OPTIONS");
  // Only the AAC decoder: AC3 cannot be decoded.
  qputenv("TAVRO_MPV_OPTIONS", options + ";ad=aac,-");
  // With a second track the screen switches and names what it chose; with AC3 alone there is
  // nothing to switch to, so it explains the silence.
  const struct {
    QStringList codecs;
    QString flash;
  } rows[] = {
      {{"ac3", "aac"}, "AC3 audio isn't supported here — switched to fra · AAC"},
      {{"ac3"}, "No sound: this build can't decode AC3. Pick a source with another audio track."},
  };
  for (const auto &row : rows) {
    const QString clip = audioClip(row.codecs);
    ASSERT_FALSE(clip.isEmpty());
    PlayerRig rig;
    PlayArgs args = argsFor("/clip.mp4");
    args.url = clip;
    PlayerScreen *screen = rig.push(args);
    EXPECT_TRUE(waitUntil([&] { return screen->flashText() == row.flash; }, 20s))
        << screen->flashText().toStdString();
    EXPECT_TRUE(screen->errorText().isEmpty());
    // The picture plays on in both rows: missing sound is a message, not a playback error.
    EXPECT_TRUE(waitUntil([&] { return playing(screen) && screen->backend()->state().position > 1s; }, 20s));
  }
  // The environment belongs to the whole process, so the limit would otherwise apply to players
  // created later.
  qputenv("TAVRO_MPV_OPTIONS", options);
}

}  // namespace
}  // namespace tavro
