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
using testing::focusNamed;
using testing::keys;
using testing::openSettingsByKeys;
using testing::pressUntilFocus;
using testing::settle;
using testing::shot;
using testing::startOn;
using testing::storeSetting;
using testing::tracedFocus;
using testing::TracedFocus;
using testing::xdotool;
using testing::Xvfb;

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

// Keys through the page, then the mouse, in three languages: the TMDB tile
// opens, a key is typed and saved ("Saved"), the licences open and Escape
// closes them; the wheel scrolls to the end and a click copies the diagnostics.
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
    // The walk goes by the names the focus trace reports.
    app.setEnv("TAVRO_TRACE_FOCUS", "1");
    ASSERT_TRUE(startOn(app, x, profile)) << app.errText().toStdString();
    ASSERT_TRUE(openSettingsByKeys(app, x)) << app.errText().toStdString();
    EXPECT_TRUE(app.errText().contains("settings: page texts in " + name)) << app.errText().toStdString();
    settle(app, 500);
    EXPECT_TRUE(x.screenshot(shot("settings-keys-1-chips-" + name)));
    // Down from the chosen language's chip to the TMDB tile, found by its title.
    ASSERT_TRUE(pressUntilFocus(app, x, "Down", [](const TracedFocus &f) { return f.label == "TMDB"; }))
        << app.errText().right(2000).toStdString();
    ASSERT_TRUE(keys(x, {"Return", "Down"}));
    ASSERT_TRUE(xdotool(x, {"type", "--delay", "60", "demo-key"}));
    ASSERT_TRUE(keys(x, {"Right"}));
    settle(app, 400);
    EXPECT_TRUE(x.screenshot(shot("settings-keys-2-tmdb-" + name)));
    ASSERT_TRUE(keys(x, {"Return"}));
    settle(app, 600);
    EXPECT_TRUE(x.screenshot(shot("settings-keys-3-saved-" + name)));
    // Down the page to the about buttons, then along them to the licences.
    const auto about = [](const TracedFocus &f) {
      return f.is("copyDiagnostics") || f.is("openDiagnostics") || f.is("openLicenses");
    };
    ASSERT_TRUE(pressUntilFocus(app, x, "Down", about)) << app.errText().right(2000).toStdString();
    if (!tracedFocus(app).is("openLicenses")) {
      ASSERT_TRUE(pressUntilFocus(app, x, "Right", focusNamed("openLicenses"), 3))
          << app.errText().right(2000).toStdString();
    }
    settle(app, 500);
    EXPECT_TRUE(x.screenshot(shot("settings-keys-4-about-" + name)));
    ASSERT_TRUE(keys(x, {"Return"}));
    settle(app, 700);
    EXPECT_TRUE(x.screenshot(shot("settings-keys-5-licences-" + name)));
    ASSERT_TRUE(keys(x, {"Down", "Return"}));
    settle(app, 500);
    EXPECT_TRUE(x.screenshot(shot("settings-keys-6-notice-" + name)));
    ASSERT_TRUE(keys(x, {"Escape"}));
    settle(app, 600);
    EXPECT_TRUE(x.screenshot(shot("settings-keys-7-closed-" + name)));
    // The mouse: wheel to the end, click "Copy diagnostics".
    ASSERT_TRUE(xdotool(x, {"mousemove", "900", "500"}));
    for (int i = 0; i < 24; ++i) ASSERT_TRUE(xdotool(x, {"click", "5"}));
    settle(app, 800);
    ASSERT_TRUE(xdotool(x, {"mousemove", "345", "922", "click", "1"}));
    settle(app, 600);
    EXPECT_TRUE(x.screenshot(shot("settings-mouse-1-copied-" + name)));
    EXPECT_TRUE(app.running()) << app.errText().toStdString();
    app.terminate();
    app.waitForExit();
  }
}

}  // namespace
}  // namespace tavro
