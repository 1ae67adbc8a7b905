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
using testing::shot;
using testing::keys;
using testing::settle;
using testing::startOn;
using testing::openSettingsByKeys;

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
  // From the chosen language's chip down to the TMDB tile: the chips wrap
  // into two rows, "日本語" sits in the second; then the sync block's "Create
  // a code" and "Advanced" and the remote block's buttons (straight below the
  // first chips only), and the Trakt tile.
  const struct {
    const char *locale;
    int downsToTmdb;
  } runs[] = {{"en", 6}, {"de", 6}, {"ja", 2}};
  for (const auto &run : runs) {
    SCOPED_TRACE(run.locale);
    const QString name = QString::fromLatin1(run.locale);
    if (name != "en") {
      ASSERT_TRUE(storeSetting(profile + "/data/tavro.db", "ui.locale", run.locale));
    }
    AppProcess app(home.path(), x.display());
    // The walk finds the about buttons by the names the focus trace reports.
    app.setEnv("TAVRO_TRACE_FOCUS", "1");
    ASSERT_TRUE(startOn(app, x, profile)) << app.errText().toStdString();
    ASSERT_TRUE(openSettingsByKeys(app, x)) << app.errText().toStdString();
    EXPECT_TRUE(app.errText().contains("settings: page texts in " + name)) << app.errText().toStdString();
    settle(app, 500);
    EXPECT_TRUE(x.screenshot(shot("settings-keys-1-chips-" + name)));
    QStringList down;
    for (int i = 0; i < run.downsToTmdb; ++i) down << "Down";
    ASSERT_TRUE(keys(x, down));
    ASSERT_TRUE(keys(x, {"Return", "Down"}));
    ASSERT_TRUE(xdotool(x, {"type", "--delay", "60", "demo-key"}));
    ASSERT_TRUE(keys(x, {"Right"}));
    settle(app, 400);
    EXPECT_TRUE(x.screenshot(shot("settings-keys-2-tmdb-" + name)));
    ASSERT_TRUE(keys(x, {"Return"}));
    settle(app, 600);
    EXPECT_TRUE(x.screenshot(shot("settings-keys-3-saved-" + name)));
    // Down the page to the about buttons (the blocks between them may grow),
    // found by the name the focus trace reports; then the licences.
    const auto focusedName = [&](const char *key) {
      const qsizetype from = app.errText().size();
      if (!keys(x, {key})) return QString();
      settle(app, 200);
      return app.errText().mid(from).section("ui/focus: focus ", -1).section('\n', 0, 0)
          .section("name=\"", 1).section('"', 0, 0);
    };
    const QStringList aboutButtons{"copyDiagnostics", "openDiagnostics", "openLicenses"};
    QString focused;
    for (int i = 0; i < 24 && !aboutButtons.contains(focused); ++i) focused = focusedName("Down");
    for (int i = 0; i < 3 && aboutButtons.contains(focused) && focused != "openLicenses"; ++i) {
      focused = focusedName("Right");
    }
    const bool reached = focused == "openLicenses";
    ASSERT_TRUE(reached) << app.errText().right(2000).toStdString();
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
