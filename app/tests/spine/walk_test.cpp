// The client walked as a user walks it, under a private X server, against loopback
// peers only: the SDK add-on as the default catalogue, a clip on a local HTTP
// server. Home → a title's page → Play on its best source → the player plays →
// back to the title page → back home.
#include "testing/prerequisite.h"
#include "app_process.h"
#include "engine_test_support.h"
#include "sdk_peer.h"
#include "testing/http_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tavro {
namespace {

using testing::AppProcess;
using testing::Xvfb;

QString screenshotPath(const QString &name) {
  QDir().mkpath(QStringLiteral(TAVRO_SCREENSHOT_DIR));
  return QStringLiteral(TAVRO_SCREENSHOT_DIR "/") + name + ".png";
}

bool xdotool(const Xvfb &x, const QStringList &arguments, QString *out = nullptr) {
  QProcess tool;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", x.display());
  tool.setProcessEnvironment(env);
  tool.start("xdotool", arguments);
  if (!tool.waitForFinished(10000) || tool.exitCode() != 0) return false;
  if (out) *out = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
  return true;
}

// The peer, the clip server and a client in a fresh profile.
class Walk {
 public:
  explicit Walk(const QString &language) {
    QFile clip(testing::clipPath(testing::Clip::Pattern10s));
    if (clip.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = clip.readAll();
      clips_.route("GET", "/clip.mp4",
                   tavro::testing::HttpReply::of(200, bytes.toStdString())
                       .withHeader("Content-Type", "video/mp4")
                       .withRanges());
    }
    // The peer reads its stream answer from its environment.
    const std::string streams = R"([{"url":")" + clips_.url("/clip.mp4") +
                                R"(","name":"Local\n1080p","title":"Walk.Clip.2021.1080p.WEB.x264"}])";
    ::setenv("PEER_STREAMS", streams.c_str(), 1);
    peer_ = std::make_unique<addons::testing::SdkPeer>("main");
    ::unsetenv("PEER_STREAMS");

    profile_ = QDir(home_.path()).canonicalPath() + "/profile";
    app_ = std::make_unique<AppProcess>(home_.path(), x_.display());
    // The peer is the catalogue the core installs on the first start; nothing else.
    app_->setEnv("TAVRO_CINEMETA_URL", QString::fromStdString(peer_->manifestUrl()));
    app_->setEnv("TAVRO_OPENSUBTITLES_URL", QString());
    app_->setEnv("TAVRO_MPV_OPTIONS", "ao=null;hwdec=no");
    app_->setEnv("LC_ALL", language);
    app_->setEnv("LANG", language);
  }
  bool ok() const { return x_.ok(); }
  std::size_t clipRequests() const { return clips_.requestCount(); }
  const Xvfb &x() const { return x_; }
  AppProcess &app() { return *app_; }

  // Starts the client and gives its window the keyboard.
  ::testing::AssertionResult start() {
    app_->start({"--isolated-profile=" + profile_});
    if (!app_->waitForLine("boot: main page first frame", 60000)) {
      return ::testing::AssertionFailure() << "no first frame\n" << app_->errText().toStdString();
    }
    if (!app_->waitForStartupEnd()) {
      return ::testing::AssertionFailure() << "start-up did not end\n" << app_->errText().toStdString();
    }
    QString window;
    if (!xdotool(x_, {"search", "--sync", "--onlyvisible", "--name", "Tavro"}, &window)) {
      return ::testing::AssertionFailure() << "no window";
    }
    if (!xdotool(x_, {"windowfocus", "--sync", window.section('\n', 0, 0)})) {
      return ::testing::AssertionFailure() << "cannot focus the window";
    }
    return ::testing::AssertionSuccess();
  }

  // Presses `key` until the trace holds `line`: the page may still be loading
  // when the first press arrives.
  bool pressUntil(const QString &key, const QString &line, int ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
      if (!xdotool(x_, {"key", key})) return false;
      if (app_->waitForLine(line, 2000)) return true;
    }
    return false;
  }

  // The home page opens the first title of the peer's catalogue.
  ::testing::AssertionResult openTitle() {
    if (!pressUntil("Return", "@ /details/movie/")) {
      return ::testing::AssertionFailure() << "home did not open a title\n" << app_->errText().toStdString();
    }
    if (!app_->waitForLine("loaded tt1000", 30000)) {
      return ::testing::AssertionFailure() << "the title page did not load\n" << app_->errText().toStdString();
    }
    return ::testing::AssertionSuccess();
  }

  // Waits until the window has had `ms` to paint what it loaded.
  void settle(int ms = 1500) { QThread::msleep(ms); }

 private:
  Xvfb x_;
  QTemporaryDir home_;
  tavro::testing::HttpFixtureServer clips_;
  std::unique_ptr<addons::testing::SdkPeer> peer_;
  QString profile_;
  std::unique_ptr<AppProcess> app_;
};

class ClientWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = addons::testing::SdkPeer::prepare();
    TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  }
};

TEST_F(ClientWalk, HomeTitlePlayerAndBackAgain) {
  Walk walk(QStringLiteral("en_US.UTF-8"));
  ASSERT_TRUE(walk.ok());
  ASSERT_TRUE(walk.start());
  AppProcess &app = walk.app();
  walk.settle(3000);
  EXPECT_TRUE(walk.x().screenshot(screenshotPath("walk-1-home")));

  ASSERT_TRUE(walk.openTitle());
  walk.settle();
  EXPECT_TRUE(walk.x().screenshot(screenshotPath("walk-2-title")));

  // Play on the title page takes the best source once the sources have come in.
  ASSERT_TRUE(walk.pressUntil("Return", "push /player")) << app.errText().toStdString();
  ASSERT_TRUE(app.waitForLine("@ /player")) << app.errText().toStdString();
  EXPECT_TRUE(app.waitForLine("open videoId=tt1000")) << app.errText().toStdString();
  ASSERT_TRUE(app.waitForLine("wakelock held (playing=true)", 30000)) << app.errText().toStdString();
  walk.settle(2000);
  EXPECT_GT(walk.clipRequests(), 0u);
  EXPECT_TRUE(walk.x().screenshot(screenshotPath("walk-3-player")));

  ASSERT_TRUE(xdotool(walk.x(), {"key", "XF86Back"}));
  ASSERT_TRUE(app.waitForLine("exit: popping route", 20000)) << app.errText().toStdString();
  ASSERT_TRUE(app.waitForLine("pop /player back to / @ /details/movie/tt1000\n")) << app.errText().toStdString();
  EXPECT_TRUE(app.waitForLine("playback returned")) << app.errText().toStdString();
  walk.settle();
  EXPECT_TRUE(walk.x().screenshot(screenshotPath("walk-4-title-again")));

  ASSERT_TRUE(xdotool(walk.x(), {"key", "XF86Back"}));
  ASSERT_TRUE(app.waitForLine("pop /details/:type/:id")) << app.errText().toStdString();
  EXPECT_TRUE(app.errText().section("pop /details/:type/:id", -1).section('\n', 0, 0).endsWith(" @ /"))
      << app.errText().toStdString();
  walk.settle();
  EXPECT_TRUE(walk.x().screenshot(screenshotPath("walk-5-home-again")));
  EXPECT_TRUE(app.running());
  EXPECT_FALSE(app.errText().contains("placeholderScreen"));
}

}  // namespace
}  // namespace tavro
