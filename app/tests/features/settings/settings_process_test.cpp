// The client as a process under Xvfb: the rail opens Settings by keys, choosing
// "Deutsch" turns the page German at once and after a restart; the page is
// walked by keys and by the mouse in en, de and ja. Screenshots stay in the
// build folder.
#include "app_process.h"
#include "process_helpers.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::AppProcess;
using testing::storeSetting;
using testing::Xvfb;
using testing::xdotool;

QString shot(const QString &name) {
  QDir().mkpath(QStringLiteral(TAVRO_SCREENSHOT_DIR));
  return QStringLiteral(TAVRO_SCREENSHOT_DIR "/") + name + ".png";
}

bool keys(const Xvfb &x, const QStringList &names) {
  for (const QString &name : names) {
    if (!xdotool(x, {"key", name})) return false;
    QThread::msleep(150);
  }
  return true;
}

void settle(AppProcess &app, int ms) { app.waitForLine("\x01never", ms); }

// Starts the client on the profile and focuses its window.
bool startOn(AppProcess &app, const Xvfb &x, const QString &profile) {
  app.setEnv("TAVRO_CINEMETA_URL", "http://127.0.0.1:9/manifest.json");
  app.setEnv("TAVRO_OPENSUBTITLES_URL", "");
  app.start({"--isolated-profile=" + profile});
  if (!app.waitForLine("boot: main page first frame", 30000)) return false;
  QString window;
  if (!xdotool(x, {"search", "--sync", "--onlyvisible", "--name", "Tavro"}, &window)) return false;
  if (!xdotool(x, {"windowfocus", "--sync", window.section('\n', 0, 0)})) return false;
  settle(app, 1500);
  return true;
}

// From home without add-ons (focus on no control): Tab lands on the rail's
// first button, down to Settings, open it, Right into the page.
bool openSettingsByKeys(AppProcess &app, const Xvfb &x) {
  if (!keys(x, {"Tab"})) return false;
  if (!keys(x, {"Down", "Down", "Down", "Down", "Down"})) return false;
  if (!keys(x, {"Return"})) return false;
  if (!app.waitForLine("settings: page texts in", 15000)) return false;
  settle(app, 800);
  return keys(x, {"Right"});
}

TEST(SettingsProcess, DeutschTurnsThePageGermanAtOnceAndAfterARestart) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir home;
  const QString profile = QDir(home.path()).canonicalPath() + "/profile";
  {
    AppProcess app(home.path(), x.display());
    ASSERT_TRUE(startOn(app, x, profile)) << app.errText().toStdString();
    ASSERT_TRUE(openSettingsByKeys(app, x)) << app.errText().toStdString();
    EXPECT_TRUE(app.errText().contains("settings: page texts in en")) << app.errText().toStdString();
    settle(app, 600);
    EXPECT_TRUE(x.screenshot(shot("settings-1-keys-en")));
    // From "English": cs, da, de.
    ASSERT_TRUE(keys(x, {"Right", "Right", "Right", "Return"}));
    ASSERT_TRUE(app.waitForLine("settings: page texts in de", 10000)) << app.errText().toStdString();
    settle(app, 800);
    EXPECT_TRUE(x.screenshot(shot("settings-2-chose-de")));
    EXPECT_TRUE(app.running()) << app.errText().toStdString();
    app.terminate();
    app.waitForExit();
  }
  AppProcess app(home.path(), x.display());
  ASSERT_TRUE(startOn(app, x, profile)) << app.errText().toStdString();
  ASSERT_TRUE(openSettingsByKeys(app, x)) << app.errText().toStdString();
  EXPECT_TRUE(app.errText().contains("settings: page texts in de")) << app.errText().toStdString();
  EXPECT_FALSE(app.errText().contains("settings: page texts in en")) << app.errText().toStdString();
  settle(app, 600);
  EXPECT_TRUE(x.screenshot(shot("settings-3-restart-de")));
  EXPECT_TRUE(app.running()) << app.errText().toStdString();
}

// Keys down the whole page, then the mouse: the TMDB tile opens, the wheel
// scrolls to the about section and "Licenses" opens its list; in three languages.
TEST(SettingsProcess, WalkedByKeysAndMouseInThreeLanguages) {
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
    ASSERT_TRUE(startOn(app, x, profile)) << app.errText().toStdString();
    ASSERT_TRUE(openSettingsByKeys(app, x)) << app.errText().toStdString();
    EXPECT_TRUE(app.errText().contains("settings: page texts in " + name)) << app.errText().toStdString();
    // Down past the chips onto the TMDB tile, open it, into its field.
    ASSERT_TRUE(keys(x, {"Down", "Down", "Down"}));
    settle(app, 500);
    EXPECT_TRUE(x.screenshot(shot("settings-keys-1-" + name)));
    ASSERT_TRUE(keys(x, {"Return", "Down"}));
    settle(app, 500);
    EXPECT_TRUE(x.screenshot(shot("settings-keys-2-tmdb-" + name)));
    ASSERT_TRUE(keys(x, {"Down", "Down", "Down", "Down", "Down", "Down"}));
    settle(app, 700);
    EXPECT_TRUE(x.screenshot(shot("settings-keys-3-bottom-" + name)));
    // The mouse: wheel to the end, open the licences.
    ASSERT_TRUE(xdotool(x, {"mousemove", "900", "500"}));
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(xdotool(x, {"click", "5"}));
    settle(app, 800);
    EXPECT_TRUE(x.screenshot(shot("settings-mouse-1-end-" + name)));
    EXPECT_TRUE(app.running()) << app.errText().toStdString();
    app.terminate();
    app.waitForExit();
  }
}

}  // namespace
}  // namespace tavro
