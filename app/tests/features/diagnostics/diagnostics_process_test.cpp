// The client as a process under Xvfb: browse to Settings by keys, scroll with
// the wheel and click "Diagnostics"; on the page the keys copy the report, save
// it into the data folder and switch verbose logs on; Back returns. Walked in
// en, de and ja; screenshots stay in the build folder.
#include "app_process.h"
#include "process_helpers.h"

#include <QDir>
#include <QFile>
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

bool startWithTorrentOnLoopback(AppProcess &app, const Xvfb &x, const QString &profile) {
  // The page asks the torrent engine for its figures, which starts it: loopback only.
  app.setEnv("TAVRO_TORRENT_LOOPBACK", "1");
  return testing::startOn(app, x, profile);
}

TEST(DiagnosticsProcess, OpenedFromSettingsSavedAndCopiedByKeys) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir home;
  for (const char *locale : {"en", "de", "ja"}) {
    SCOPED_TRACE(locale);
    const QString name = QString::fromLatin1(locale);
    const QString profile = QDir(home.path()).canonicalPath() + "/profile-" + name;
    if (name != "en") {
      AppProcess first(home.path(), x.display());
      ASSERT_TRUE(startWithTorrentOnLoopback(first, x, profile)) << first.errText().toStdString();
      first.terminate();
      first.waitForExit();
      ASSERT_TRUE(storeSetting(profile + "/data/tavro.db", "ui.locale", locale));
    }
    AppProcess app(home.path(), x.display());
    ASSERT_TRUE(startWithTorrentOnLoopback(app, x, profile)) << app.errText().toStdString();
    // Browse a little: the rail to Settings.
    ASSERT_TRUE(keys(x, {"Tab", "Down", "Down", "Down", "Down", "Down", "Return"}));
    ASSERT_TRUE(app.waitForLine("settings: page texts in", 15000)) << app.errText().toStdString();
    settle(app, 800);
    // The mouse: the wheel to the end, then "Diagnostics" in the about card.
    ASSERT_TRUE(xdotool(x, {"mousemove", "900", "500"}));
    for (int i = 0; i < 14; ++i) ASSERT_TRUE(xdotool(x, {"click", "5"}));
    settle(app, 800);
    ASSERT_TRUE(xdotool(x, {"mousemove", "563", "922", "click", "1"}));
    ASSERT_TRUE(app.waitForLine("diagnostics: opened", 15000)) << app.errText().toStdString();
    settle(app, 2500);
    EXPECT_TRUE(x.screenshot(shot("diagnostics-1-page-" + name)));
    // Keys: "Copy report" has focus; right of it "Save report".
    ASSERT_TRUE(keys(x, {"Return"}));
    settle(app, 500);
    EXPECT_TRUE(x.screenshot(shot("diagnostics-2-copied-" + name)));
    ASSERT_TRUE(keys(x, {"Right", "Return"}));
    ASSERT_TRUE(app.waitForLine("diagnostics: report saved to", 20000)) << app.errText().toStdString();
    EXPECT_TRUE(QFile::exists(profile + "/data/diagnostics/tavro-report.txt"));
    EXPECT_TRUE(QFile::exists(profile + "/data/diagnostics/tavro.log"));
    settle(app, 500);
    EXPECT_TRUE(x.screenshot(shot("diagnostics-3-saved-" + name)));
    // Past "Open log folder" and "Clear log" to the verbose chip.
    ASSERT_TRUE(keys(x, {"Right", "Right", "Right", "Return"}));
    ASSERT_TRUE(app.waitForLine("diagnostics: verbose engine logs on", 10000)) << app.errText().toStdString();
    settle(app, 2500);
    EXPECT_TRUE(x.screenshot(shot("diagnostics-4-verbose-" + name)));
    ASSERT_TRUE(keys(x, {"XF86Back"}));
    settle(app, 800);
    EXPECT_TRUE(x.screenshot(shot("diagnostics-5-back-" + name)));
    EXPECT_TRUE(app.running()) << app.errText().toStdString();
    app.terminate();
    app.waitForExit();
  }
}

}  // namespace
}  // namespace tavro
