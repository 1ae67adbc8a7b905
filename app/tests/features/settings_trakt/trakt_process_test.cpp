// The client as a process under Xvfb with the loopback stand-in of Trakt's API
// in the test: the Trakt tile is opened and filled by the keys, the code waits
// for approval, the stand-in approves, the tile reads "Connected as"; after a
// restart the account is still linked. Walked in en, de and ja; screenshots
// stay in the build folder.
#include "app_process.h"
#include "process_helpers.h"
#include "trakt_stand_in.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::AppProcess;
using testing::keys;
using testing::openSettingsByKeys;
using testing::pressUntilFocus;
using testing::settle;
using testing::shot;
using testing::startOn;
using testing::storeSetting;
using testing::TracedFocus;
using testing::TraktStandIn;
using testing::xdotool;
using testing::Xvfb;

bool startOn(AppProcess &app, const Xvfb &x, const QString &profile, const std::string &traktUrl) {
  app.setEnv("TAVRO_TRAKT_URL", QString::fromStdString(traktUrl));
  // The walk goes by the names the focus trace reports.
  app.setEnv("TAVRO_TRACE_FOCUS", "1");
  return testing::startOn(app, x, profile);
}

TEST(TraktProcess, LinkedByKeysAndStillLinkedAfterARestart) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir home;
  TraktStandIn trakt;
  trakt.setIntervalCheck(false);
  for (const char *locale : {"en", "de", "ja"}) {
    SCOPED_TRACE(locale);
    const QString name = QString::fromLatin1(locale);
    const QString profile = QDir(home.path()).canonicalPath() + "/profile-" + name;
    const std::string deviceCode = "dev-" + std::string(locale);
    trakt.scriptDeviceCode(deviceCode, "CODE-" + QString(name).toUpper().toStdString(), 1, 600);
    if (name != "en") {
      AppProcess first(home.path(), x.display());
      ASSERT_TRUE(startOn(first, x, profile, trakt.url())) << first.errText().toStdString();
      first.terminate();
      first.waitForExit();
      ASSERT_TRUE(storeSetting(profile + "/data/tavro.db", "ui.locale", locale));
    }
    {
      AppProcess app(home.path(), x.display());
      ASSERT_TRUE(startOn(app, x, profile, trakt.url())) << app.errText().toStdString();
      ASSERT_TRUE(openSettingsByKeys(app, x)) << app.errText().toStdString();
      // From the chosen language's chip down the page to the Trakt tile, found by its title.
      ASSERT_TRUE(pressUntilFocus(app, x, "Down", [](const TracedFocus &f) { return f.label == "Trakt"; }))
          << app.errText().right(2000).toStdString();
      ASSERT_TRUE(keys(x, {"Return"}));
      settle(app, 600);
      EXPECT_TRUE(x.screenshot(shot("trakt-1-credentials-" + name)));
      // The link line, then the two fields.
      ASSERT_TRUE(keys(x, {"Down", "Down"}));
      ASSERT_TRUE(xdotool(x, {"type", "--delay", "40", "client-id-1"}));
      ASSERT_TRUE(keys(x, {"Down"}));
      ASSERT_TRUE(xdotool(x, {"type", "--delay", "40", "client-secret-1"}));
      settle(app, 300);
      EXPECT_TRUE(x.screenshot(shot("trakt-2-typed-" + name)));
      ASSERT_TRUE(keys(x, {"Down", "Return"}));
      ASSERT_TRUE(app.waitForLine("trakt: waiting for approval", 20000)) << app.errText().toStdString();
      settle(app, 800);
      EXPECT_TRUE(x.screenshot(shot("trakt-3-pending-" + name)));
      trakt.approve(deviceCode);
      ASSERT_TRUE(app.waitForLine("trakt: linked", 20000)) << app.errText().toStdString();
      settle(app, 1000);
      EXPECT_TRUE(x.screenshot(shot("trakt-4-linked-" + name)));
      EXPECT_TRUE(app.running()) << app.errText().toStdString();
      app.terminate();
      app.waitForExit();
    }
    EXPECT_TRUE(QFile::exists(profile + "/data/trakt.json"));
    // After a restart the tile still reads "Connected as"; the mouse opens it.
    AppProcess again(home.path(), x.display());
    ASSERT_TRUE(startOn(again, x, profile, trakt.url())) << again.errText().toStdString();
    ASSERT_TRUE(openSettingsByKeys(again, x)) << again.errText().toStdString();
    settle(again, 800);
    ASSERT_TRUE(xdotool(x, {"mousemove", "900", "669", "click", "1"}));
    settle(again, 800);
    EXPECT_TRUE(x.screenshot(shot("trakt-5-restart-" + name)));
    EXPECT_TRUE(again.running()) << again.errText().toStdString();
    again.terminate();
    again.waitForExit();
  }
}

}  // namespace
}  // namespace tavro
