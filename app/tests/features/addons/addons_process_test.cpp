// The client as a process under Xvfb, started with a "stremio://" install link:
// the add-ons page asks to install it and shows the link, and Install adds the
// SDK add-on to the profile. Then, in three languages, the rail's Add-ons entry
// by keys, the arrows down the page to the add-on's drag handle, its move mode
// in and out, the wheel, the Stremio import dialog (Escape closes it), and a
// directory's page (an entry installed, the back key). Screenshots stay in the
// build folder.
#include "testing/prerequisite.h"
#include "app_process.h"
#include "process_helpers.h"
#include "sdk_peer.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tavro {
namespace {

using addons::testing::SdkPeer;
using testing::AppProcess;
using testing::pressUntilFocus;
using testing::shot;
using testing::storeSetting;
using testing::TracedFocus;
using testing::xdotool;
using testing::Xvfb;

void key(const Xvfb &x, AppProcess &app, const QStringList &keys, int settleMs = 500) {
  for (const QString &k : keys) {
    ASSERT_TRUE(xdotool(x, {"key", k}));
    QThread::msleep(150);
  }
  app.waitForLine("\x01never", settleMs);
}

int installedAddons(const QString &database) {
  sqlite3 *db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM addons", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

TEST(AddonsProcess, InstallLinkFromTheCommandLineThenThePageByKeysInThreeLanguages) {
  const std::string why = SdkPeer::prepare();
  TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  Xvfb x;
  ASSERT_TRUE(x.ok());
  SdkPeer peer("main");
  SdkPeer listed("streams2");
  SdkPeer directory("directory", 0, listed.manifestUrl());
  // The link the desktop hands over: the add-on's address in the "stremio" scheme.
  const QString base = QString::fromStdString(peer.base());
  const QString link = QStringLiteral("stremio://") + base.mid(QStringLiteral("http://").size()) + "/manifest.json";

  QTemporaryDir home;
  const QString profile = QDir(home.path()).canonicalPath() + "/profile";
  for (const char *locale : {"en", "de", "ja"}) {
    const QString name = QString::fromLatin1(locale);
    const bool first = name == QLatin1String("en");
    SCOPED_TRACE(locale);
    if (!first) {
      ASSERT_TRUE(storeSetting(profile + "/data/tavro.db", "ui.locale", locale));
    }
    AppProcess app(home.path(), x.display());
    app.setEnv("TAVRO_TRACE_FOCUS", "1");
    QStringList arguments{"--isolated-profile=" + profile};
    if (first) arguments << link;
    app.start(arguments);
    ASSERT_TRUE(app.waitForLine(QString::fromUtf8("swap \u2192 /"), 30000)) << app.errText().toStdString();
    QString window;
    ASSERT_TRUE(xdotool(x, {"search", "--sync", "--onlyvisible", "--name", "Tavro"}, &window));
    window = window.section('\n', 0, 0);
    ASSERT_TRUE(xdotool(x, {"windowfocus", "--sync", window}));

    if (first) {
      // The confirmation shows the link; Install (right of Cancel) adds the add-on.
      ASSERT_TRUE(app.waitForLine(QString::fromUtf8("swap \u2192 /addons"), 20000)) << app.errText().toStdString();
      ASSERT_TRUE(app.waitForLine("dialog texts: ", 20000)) << app.errText().toStdString();
      const QString texts = app.errText().section("dialog texts: ", -1).section('\n', 0, 0);
      EXPECT_TRUE(texts.contains(link)) << texts.toStdString();
      app.waitForLine("\x01never", 1200);
      EXPECT_TRUE(x.screenshot(shot("addons-1-install-link-" + name)));
      // The link names no scheme of the web: the core asks https, which this
      // loopback peer does not speak, so the error shows and the link stays.
      key(x, app, {"Right", "Return"}, 2500);
      EXPECT_TRUE(x.screenshot(shot("addons-2-link-failed-" + name)));
      const QString database = profile + "/data/tavro.db";
      EXPECT_EQ(installedAddons(database), 0);
      // The peer's own address, typed into the field, installs.
      key(x, app, {"ctrl+a"}, 100);
      ASSERT_TRUE(xdotool(x, {"type", "--delay", "5", QString::fromStdString(peer.manifestUrl())}));
      key(x, app, {"Return"}, 0);
      EXPECT_TRUE(app.waitUntil([&] { return installedAddons(database) == 1; }, 20000));
      app.waitForLine("\x01never", 1500);
      EXPECT_TRUE(x.screenshot(shot("addons-3-installed-" + name)));
    } else {
      EXPECT_TRUE(app.waitForLine("home: board painted", 30000)) << app.errText().toStdString();
      EXPECT_TRUE(app.waitForStartupEnd()) << app.errText().toStdString();
      app.waitForLine("\x01never", 1500);
      // From the page to the rail, down to Add-ons, and in.
      key(x, app, {"Left", "Down", "Down", "Down", "Down", "Return"}, 0);
      ASSERT_TRUE(app.waitForLine(QString::fromUtf8("swap \u2192 /addons"), 15000)) << app.errText().toStdString();
      app.waitForLine("\x01never", 2000);
      EXPECT_TRUE(x.screenshot(shot("addons-3-page-" + name)));
    }

    // The arrows reach the add-on's drag handle (down the page to the first
    // tile's switch, then left along the tile); Return starts its move mode,
    // Escape ends it.
    // Presses the key until focus lands on a control named `objectName` (or
    // `alsoName`); which of them it reached.
    const auto focusOn = [&](const char *keyName, const QString &objectName, const QString &alsoName = {}) {
      const auto reached = pressUntilFocus(
          app, x, keyName,
          [&](const TracedFocus &f) { return f.is(objectName) || (!alsoName.isEmpty() && f.is(alsoName)); }, 12);
      return reached ? reached->name : QString();
    };
    const QString reached = focusOn("Down", "dragHandle", "enableSwitch");
    ASSERT_FALSE(reached.isEmpty()) << app.errText().toStdString();
    if (reached != QLatin1String("dragHandle")) {
      ASSERT_EQ(focusOn("Left", "dragHandle"), QStringLiteral("dragHandle")) << app.errText().toStdString();
    }
    EXPECT_TRUE(x.screenshot(shot("addons-4-handle-" + name)));
    key(x, app, {"Return"}, 600);
    EXPECT_TRUE(x.screenshot(shot("addons-5-move-mode-" + name)));
    key(x, app, {"Escape"}, 400);

    // The wheel over the page scrolls it.
    ASSERT_TRUE(xdotool(x, {"mousemove", "--window", window, "800", "500"}));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(xdotool(x, {"click", "4"}));
    app.waitForLine("\x01never", 900);
    EXPECT_TRUE(x.screenshot(shot("addons-6-wheel-" + name)));

    // Up to "Import from Stremio": its dialog opens with the e-mail field, Escape closes it.
    ASSERT_FALSE(focusOn("Up", "importFromStremio").isEmpty()) << app.errText().toStdString();
    key(x, app, {"Return"}, 0);
    EXPECT_TRUE(app.waitForLine("name=\"stremioEmail\"", 5000)) << app.errText().toStdString();
    app.waitForLine("\x01never", 800);
    EXPECT_TRUE(x.screenshot(shot("addons-7-stremio-" + name)));
    key(x, app, {"Escape"}, 600);
    EXPECT_TRUE(x.screenshot(shot("addons-8-stremio-closed-" + name)));

    // Down to the directory field: a directory's address opens its page.
    ASSERT_FALSE(focusOn("Down", "directoryUrl").isEmpty()) << app.errText().toStdString();
    ASSERT_TRUE(xdotool(x, {"type", "--delay", "5", QString::fromStdString(directory.manifestUrl())}));
    key(x, app, {"Return"}, 0);
    ASSERT_TRUE(app.waitForLine("push /addons/directory", 15000)) << app.errText().toStdString();
    app.waitForLine("\x01never", 1500);
    EXPECT_TRUE(x.screenshot(shot("addons-9-directory-" + name)));
    // Down from the chip to the first entry's button; Return installs it.
    ASSERT_FALSE(focusOn("Down", "entryButton").isEmpty()) << app.errText().toStdString();
    EXPECT_TRUE(x.screenshot(shot("addons-10-directory-entry-" + name)));
    if (first) {
      key(x, app, {"Return"}, 2500);
      EXPECT_TRUE(x.screenshot(shot("addons-11-directory-installed-" + name)));
    }
    // The back key returns to the add-ons page.
    key(x, app, {"XF86Back"}, 0);
    EXPECT_TRUE(app.waitForLine("pop /addons/directory", 10000)) << app.errText().toStdString();
    app.waitForLine("\x01never", 800);
    EXPECT_TRUE(x.screenshot(shot("addons-12-back-" + name)));
    EXPECT_TRUE(app.running()) << app.errText().toStdString();
    EXPECT_FALSE(app.errText().contains("placeholderScreen"));
    app.terminate();
    app.waitForExit();
  }
}

}  // namespace
}  // namespace tavro
