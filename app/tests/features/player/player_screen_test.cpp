// The player route over real libmpv, the real core in a temporary data folder
// and the clip served on 127.0.0.1.
#include "bridge/core_lib.h"
#include "engine_test_support.h"
#include "features/player/playback_source_lease.h"
#include "features/player/player_error_banner.h"
#include "player_screen_support.h"
#include "recording_mpv.h"
#include "reelkit/native_library.h"
#include "reelkit_video/method_channel.h"
#include "reelkit_video/video_output_plugin.h"
#include "reelkit_video/wakelock.h"
#include "testing/http_fixture.h"

#include <QElapsedTimer>
#include <QFile>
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

std::string clipBytes() {
  QFile file(testing::clipPath(testing::Clip::Pattern10s));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

class PlayerScreenTest : public ::testing::Test {
 protected:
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
    server.route("GET", "/slow.mp4", HttpReply::of(200, clipBytes()).withRanges().withDelay(2s));
  }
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
    return PlaybackSourceLease::create(5, [this](qint64) {
      ++stops;
      return Future<void>::ready();
    });
  }
  static bool playing(PlayerScreen *screen) {
    return screen && screen->backend() && screen->backend()->state().playing;
  }
  static QString bannerText(PlayerScreen *screen) {
    auto *banner = screen->findChild<PlayerErrorBanner *>();
    return banner && banner->isVisible() ? banner->text() : QString();
  }

  static QTemporaryDir *dataDir_;
  HttpFixtureServer server;
  int stops = 0;
};

QTemporaryDir *PlayerScreenTest::dataDir_ = nullptr;

TEST_F(PlayerScreenTest, PlaysAndBackShutsDownOnceThenPops) {
  PlayerRig rig;
  PlayArgs args = argsFor("/clip.mp4");
  args.lease = countedLease();
  PlayerScreen *screen = rig.push(args);
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(waitUntil([&] { return screen->backend() && screen->backend()->state().position > 1s; }, 20s));
  EXPECT_FALSE(screen->inTransition());
  EXPECT_TRUE(screen->videoView()->isVisible());
  auto lifetime = screen->backend()->lifetime();
  auto platform = screen->backend()->player().platform();

  QElapsedTimer timer;
  timer.start();
  EXPECT_TRUE(rig.back());
  EXPECT_TRUE(rig.back());  // joins the running exit
  ASSERT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 10s));
  // Well within a second on an idle machine; loose here for loaded ones.
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(lifetime->controllerClosed() && lifetime->playerClosed() && lifetime->notifierClosed());
  EXPECT_EQ(platform->nativeHandle(), nullptr);
  EXPECT_EQ(rig.players, 1);
}

TEST_F(PlayerScreenTest, LeavingWhileTheClipIsLateNeverPlaysARetiringBackend) {
  std::shared_ptr<testing::RecordingMpv> recorder =
      std::make_shared<testing::RecordingMpv>(MPV::open(NativeLibrary::path())->library());
  PlayerScreen::setEngineFunctionsForTesting([recorder] { return recorder; });
  PlayerRig rig;
  PlayArgs args = argsFor("/slow.mp4");
  args.lease = countedLease();
  PlayerScreen *screen = rig.push(args);
  ASSERT_TRUE(waitUntil([&] {
    for (const QString &command : recorder->commands()) {
      if (command.startsWith("loadfile") || command.startsWith("loadlist")) return true;
    }
    return false;
  }, 10s));
  EXPECT_TRUE(screen->inTransition());
  (void)screen->exit();
  EXPECT_EQ(stops, 1);  // the stop starts at once
  ASSERT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 20s));

  // Order of engine traffic: the load, at most the shutdown's pause, then the teardown.
  int loaded = -1, paused = -1, teardown = -1, played = -1;
  const auto calls = recorder->calls();
  for (int i = 0; i < int(calls.size()); ++i) {
    const auto &call = calls[i];
    if (call.function == "mpv_command_async" && (call.arguments.value(0) == "loadfile" || call.arguments.value(0) == "loadlist") && loaded < 0) loaded = i;
    if (call.function == "mpv_set_property_async" && call.arguments.value(0) == "pause") {
      (call.arguments.value(1) == "0" ? played : paused) = i;
    }
    if (call.function == "mpv_set_wakeup_callback" && call.arguments.value(0) == "clear" && teardown < 0) teardown = i;
  }
  EXPECT_EQ(played, -1) << "a play request reached the engine";
  ASSERT_GE(loaded, 0);
  ASSERT_GE(teardown, 0);
  EXPECT_LT(loaded, teardown);
  EXPECT_LT(paused, teardown);
}

TEST_F(PlayerScreenTest, AFailedOutputCloseKeepsTheRouteUntilTheNextBack) {
  PlayerRig rig;
  PlayerScreen *screen = rig.push(argsFor("/clip.mp4"));
  ASSERT_TRUE(waitUntil([&] { return playing(screen); }, 20s));
  // The native half refuses the first close of the output.
  MethodChannel &channel = MethodChannel::named(kVideoChannelName);
  auto failures = std::make_shared<int>(1);
  std::shared_ptr<MethodChannel::Handler> real = std::make_shared<MethodChannel::Handler>();
  *real = channel.setPlatformHandler([failures, real](const QString &method, const QVariant &arguments) {
    if (method == "VideoOutputManager.Dispose" && *failures > 0) {
      --*failures;
      return Future<QVariant>::failed(std::make_exception_ptr(ChannelError("output busy")));
    }
    return (*real)(method, arguments);
  });
  EXPECT_TRUE(rig.back());
  ASSERT_TRUE(waitUntil([&] { return !screen->errorText().isEmpty() && !screen->exiting(); }, 20s));
  EXPECT_EQ(rig.router.rootDepth(), 2);
  EXPECT_FALSE(bannerText(screen).isEmpty());
  EXPECT_EQ(*failures, 0);
  EXPECT_TRUE(rig.back());
  ASSERT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 20s));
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
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  QApplication::processEvents();
  EXPECT_TRUE(screen->foreground());
  EXPECT_TRUE(playing(screen));

  rig.window.showMinimized();
  ASSERT_TRUE(waitUntil([&] { return !playing(screen); }, 10s));
  EXPECT_FALSE(screen->foreground());
  EXPECT_TRUE(waitUntil([] { return Wakelock::count() == 0; }, 5s));
  rig.window.showNormal();
  ASSERT_TRUE(waitUntil([&] { return screen->foreground(); }, 10s));
  const auto position = screen->backend()->state().position;
  QElapsedTimer pause;
  pause.start();
  waitUntil([&] { return pause.elapsed() > 600; }, 5s);
  EXPECT_FALSE(playing(screen));
  EXPECT_EQ(screen->backend()->state().position, position);
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
}

TEST_F(PlayerScreenTest, UnplayableAddressesShowTheBannerAndStayLeavable) {
  for (const char *url : {"", "fd://3"}) {
    PlayerRig rig;
    PlayArgs args = argsFor("/clip.mp4");
    args.url = url;
    PlayerScreen *screen = rig.push(args);
    ASSERT_TRUE(waitUntil([&] { return !screen->errorText().isEmpty(); }, 20s)) << url;
    EXPECT_EQ(bannerText(screen), "Source has no playable URL");
    EXPECT_FALSE(screen->inTransition());
    auto *backButton = screen->findChild<QWidget *>("playerBack");
    ASSERT_NE(backButton, nullptr);
    QMetaObject::invokeMethod(backButton, "click");
    ASSERT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 20s)) << url;
  }
}

}  // namespace
}  // namespace tavro
