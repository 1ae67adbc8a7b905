// The client as a process under Xvfb, standing for build 100, with its update
// feed on a loopback server offering build 120: the first check, ten seconds
// after start, puts the offer on the home strip and in the settings page's
// about section. Screenshots in three languages stay in the build folder.
#include "app_process.h"
#include "process_helpers.h"
#include "testing/http_fixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::AppProcess;
using testing::HttpReply;
using testing::storeSetting;
using testing::Xvfb;
using testing::xdotool;
using testing::shot;
using testing::keys;
using testing::settle;

TEST(UpdateProcess, TheOfferShowsOnTheHomeStripAndInTheAboutSection) {
  testing::HttpFixtureServer feed;
  feed.route("GET", "/feed.json",
             HttpReply::json(R"({"version":"1.2.0","build":120,"url":"https://get.example.test/tavro-1.2.0.exe"})"));
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir home;
  const QString profile = QDir(home.path()).canonicalPath() + "/profile";
  for (const char *locale : {"en", "de", "ja"}) {
    SCOPED_TRACE(locale);
    const QString name = QString::fromLatin1(locale);
    if (name != "en") {
      ASSERT_TRUE(storeSetting(profile + "/data/tavro.db", "ui.locale", locale));
    }
    AppProcess app(home.path(), x.display());
    app.setEnv("TAVRO_CINEMETA_URL", "http://127.0.0.1:9/manifest.json");
    app.setEnv("TAVRO_OPENSUBTITLES_URL", "");
    app.setEnv("TAVRO_SYNC_RELAY_URL", "http://127.0.0.1:9");
    app.setEnv("TAVRO_UPDATE_URL", QString::fromStdString(feed.url("/feed.json")));
    app.setEnv("TAVRO_TEST_BUILD_NUMBER", "100");
    app.start({"--isolated-profile=" + profile});
    ASSERT_TRUE(app.waitForLine("boot: main page first frame", 30000)) << app.errText().toStdString();
    ASSERT_TRUE(app.waitForStartupEnd()) << app.errText().toStdString();
    QString window;
    ASSERT_TRUE(xdotool(x, {"search", "--sync", "--onlyvisible", "--name", "Tavro"}, &window));
    ASSERT_TRUE(xdotool(x, {"windowfocus", "--sync", window.section('\n', 0, 0)}));
    // The first check runs ten seconds after start.
    ASSERT_TRUE(app.waitForLine("update: build 120 offered", 40000)) << app.errText().toStdString();
    settle(app, 1200);
    EXPECT_TRUE(x.screenshot(shot("update-1-home-" + name)));
    ASSERT_TRUE(keys(x, {"Tab", "Down", "Down", "Down", "Down", "Down", "Return"}));
    ASSERT_TRUE(app.waitForLine("settings: page texts in " + name, 15000)) << app.errText().toStdString();
    settle(app, 800);
    ASSERT_TRUE(xdotool(x, {"mousemove", "900", "500"}));
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(xdotool(x, {"click", "5"}));
    settle(app, 900);
    EXPECT_TRUE(x.screenshot(shot("update-2-about-" + name)));
    EXPECT_TRUE(app.running()) << app.errText().toStdString();
    app.terminate();
    app.waitForExit();
  }
}

}  // namespace
}  // namespace tavro
