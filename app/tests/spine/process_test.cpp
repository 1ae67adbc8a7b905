// The client as a process: exit codes, hand-over to a running instance, the
// recovery screen when libmpv is missing, and what loads before the main page.
#include "app_process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "qt_printers.h"

namespace tavro {
namespace {

using testing::AppProcess;
using testing::Xvfb;

QString screenshotPath(const QString &name) { return QStringLiteral(TAVRO_SCREENSHOT_DIR "/") + name + ".png"; }

TEST(AppProcess, BadIsolatedProfileExits64WithOneLineAndTouchesNothing) {
  QTemporaryDir home;
  const struct {
    QString argument;
    QString message;
  } cases[] = {
      {"--isolated-profile=relative/dir",
       "An isolated profile must use an absolute directory, not the file system root or a network path."},
      {"--isolated-profile=" + home.path() + "/new/", "The isolated profile contains an unsafe Windows path component."},
      {"--isolated-profile", "Use --isolated-profile=<absolute directory> once."},
  };
  for (const auto &c : cases) {
    AppProcess app(home.path() + "/h");
    app.start({c.argument});
    EXPECT_EQ(app.waitForExit(), 64) << c.argument.toStdString();
    EXPECT_EQ(app.errText(), "Cannot open isolated Tavro profile: " + c.message + "\n");
  }
  EXPECT_FALSE(QFileInfo::exists(home.path() + "/new"));
  EXPECT_EQ(QDir(home.path() + "/h").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{"runtime"});  // the fixture's own folder, nothing else
}

TEST(AppProcess, SecondLaunchHandsItsArgumentsToTheFirstAndExits0) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir home;
  AppProcess first(home.path(), x.display());
  first.start({});
  ASSERT_TRUE(first.waitForLine("boot: recovery screen up")) << first.errText().toStdString();

  AppProcess second(home.path());  // no display: it must not open a window
  second.start({"tavro://addon.example/manifest.json", "--extra"});
  EXPECT_EQ(second.waitForExit(), 0) << second.errText().toStdString();
  EXPECT_FALSE(second.errText().contains("boot: binding initialized"));
  EXPECT_TRUE(first.waitForLine("later launch handed over 2 arguments")) << first.errText().toStdString();
  EXPECT_TRUE(first.running());

  // An isolated profile is an instance of its own.
  AppProcess isolated(home.path(), x.display());
  isolated.start({"--isolated-profile=" + QDir(home.path()).canonicalPath() + "/iso"});
  EXPECT_TRUE(isolated.waitForLine("boot: recovery screen up")) << isolated.errText().toStdString();
}

TEST(AppProcess, MissingLibmpvStopsAtPlaybackSupportWithRetry) {
  // Hides the system's libmpv in a private mount namespace (needs root).
  const QString realLib = QFileInfo(QStringLiteral(TAVRO_TEST_LIBMPV)).canonicalFilePath();
  QProcess probe;
  probe.start("unshare", {"-m", "--propagation", "private", "sh", "-c", "mount --bind /dev/null \"$0\"", realLib});
  if (!probe.waitForFinished(5000) || probe.exitCode() != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir home;
  AppProcess app(home.path(), x.display());
  app.setEnv("LIBMPV_LIBRARY_PATH", home.path() + "/nowhere/libmpv.so.2");
  app.start({}, QStringLiteral(TAVRO_APP_PATH),
            {"unshare", "-m", "--propagation", "private", "sh", "-c",
             "mount --bind /dev/null \"$0\" && shift && exec \"$@\"", realLib, "--"});
  ASSERT_TRUE(app.waitForLine("retry offered")) << app.errText().toStdString();
  const QString err = app.errText();
  EXPECT_TRUE(err.contains("reelkit: ERROR: Reelkit.ensureInitialized"));
  // The report is one log entry: its line breaks are escaped.
  EXPECT_TRUE(err.contains("Stage: Initialize playback support\\nCompleted stages: 0/7\\n"
                           "Error: Cannot find libmpv.so.2 in your system library path."))
      << err.toStdString();
  EXPECT_TRUE(err.contains("recovery screen at \"Initialize playback support\", retry offered"));
  EXPECT_TRUE(x.screenshot(screenshotPath("missing-libmpv")));
}

TEST(AppProcess, FullStartInATempProfileReachesTheMainPage) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir home;
  const QString profile = QDir(home.path()).canonicalPath() + "/profile";
  AppProcess app(home.path(), x.display());
  app.start({"--isolated-profile=" + profile});
  ASSERT_TRUE(app.waitForLine("boot: main page first frame")) << app.errText().toStdString();
  const QString err = app.errText();
  EXPECT_TRUE(err.contains("ui/app: boot: core initialized, data dir " + profile + "/data"));
  EXPECT_FALSE(err.contains("Check legacy data migration"));
  EXPECT_TRUE(QFileInfo::exists(profile + "/data/tavro.db"));
  EXPECT_TRUE(QFileInfo::exists(profile + "/.tavro-isolated-profile"));
  EXPECT_TRUE(x.screenshot(screenshotPath("main-page")));
  // The playback library, which holds the dynamic loader for a while, loads only
  // once the main page is out.
  ASSERT_TRUE(app.waitForLine("boot: playback library loaded")) << app.errText().toStdString();
  const QString all = app.errText();
  EXPECT_LT(all.indexOf("boot: main page first frame"), all.indexOf("boot: playback library loaded"));
}

// Whether the process has `library` mapped.
bool mapsLibrary(qint64 pid, const QString &library) {
  QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
  return maps.open(QIODevice::ReadOnly) && QString::fromUtf8(maps.readAll()).contains(library);
}

// SDL and the thirty-odd libraries it brings are no part of the way to the first
// frame: the game pads load it once the main page is out.
TEST(AppProcess, GamePadSupportLoadsOnlyOnceTheMainPageIsOut) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir home;
  AppProcess app(home.path(), x.display());
  app.start({"--isolated-profile=" + QDir(home.path()).canonicalPath() + "/profile"});
  ASSERT_TRUE(app.waitForLine("boot: recovery screen first frame")) << app.errText().toStdString();
  const bool early = mapsLibrary(app.pid(), QStringLiteral("libSDL2"));
  // Read after the map: without the main page's line then, the pads had not started either.
  if (!app.errText().contains("boot: main page first frame")) {
    EXPECT_FALSE(early) << "SDL is loaded before the main page";
  }
  ASSERT_TRUE(app.waitForLine("boot: main page first frame")) << app.errText().toStdString();
  EXPECT_TRUE(app.waitUntil([&] { return mapsLibrary(app.pid(), QStringLiteral("libSDL2")); }, 30000))
      << app.errText().toStdString();
}

TEST(AppProcess, InstallLinksFromTheCommandLineAndFromASecondLaunch) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir home;
  const QString profile = QDir(home.path()).canonicalPath() + "/profile";
  AppProcess app(home.path(), x.display());
  app.start({"--isolated-profile=" + profile, "stremio://a.example/manifest.json", "tavro://second"});
  // The navigation trace masks query values.
  ASSERT_TRUE(app.waitForLine("@ /addons?install=")) << app.errText().toStdString();
  ASSERT_TRUE(app.waitForLine("boot: main page first frame")) << app.errText().toStdString();
  const int linesBefore = int(app.errText().count("@ /addons?install="));
  EXPECT_EQ(linesBefore, 1);  // only the first link

  AppProcess second(home.path(), x.display());
  second.start({"--isolated-profile=" + profile, "tavro://from-a-second-launch"});
  EXPECT_EQ(second.waitForExit(), 0);
  ASSERT_TRUE(app.waitForLine("later launch handed over")) << app.errText().toStdString();
  // The first instance goes to the add-ons page with the second launch's link.
  QElapsedTimer waited;
  waited.start();
  while (app.errText().count("@ /addons?install=") < 2 && waited.elapsed() < 10000) {
    app.waitForLine("\x01never", 100);
  }
  EXPECT_GE(int(app.errText().count("@ /addons?install=")), 2) << app.errText().toStdString();
  EXPECT_TRUE(x.screenshot(screenshotPath("install-link")));
}

// Types keys into the display's focused window through the XTEST extension.
bool xdotool(const QString &display, const QStringList &arguments, QString *out = nullptr) {
  QProcess tool;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  tool.setProcessEnvironment(env);
  tool.start("xdotool", arguments);
  if (!tool.waitForFinished(10000) || tool.exitCode() != 0) return false;
  if (out) *out = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
  return true;
}

QString storedSetting(const QString &db, const char *key) {
  sqlite3 *handle = nullptr;
  QString value;
  if (sqlite3_open_v2(db.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT value FROM settings WHERE key = ?", -1, &statement, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(statement, 1, key, -1, SQLITE_STATIC);
      if (sqlite3_step(statement) == SQLITE_ROW) {
        value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(handle);
  return value;
}

TEST(AppProcess, TheBackKeyGoesHomeAndTheColdStartIsStored) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir home;
  const QString profile = QDir(home.path()).canonicalPath() + "/profile";
  AppProcess app(home.path(), x.display());
  app.start({"--isolated-profile=" + profile});
  ASSERT_TRUE(app.waitForLine("boot: main page first frame")) << app.errText().toStdString();
  ASSERT_TRUE(app.waitForStartupEnd()) << app.errText().toStdString();
  QString window;
  ASSERT_TRUE(xdotool(x.display(), {"search", "--sync", "--onlyvisible", "--name", "Tavro"}, &window));
  window = window.section('\n', 0, 0);
  ASSERT_TRUE(xdotool(x.display(), {"windowfocus", "--sync", window}));
  // Into the rail, then "/" opens search.
  ASSERT_TRUE(xdotool(x.display(), {"key", "Tab", "slash"}));
  ASSERT_TRUE(app.waitForLine("@ /search")) << app.errText().toStdString();
  // The search field holds the focus: the first Back leaves it, the second goes home.
  ASSERT_TRUE(xdotool(x.display(), {"key", "XF86Back"}));
  ASSERT_TRUE(xdotool(x.display(), {"key", "XF86Back"}));
  EXPECT_TRUE(app.waitForLine("over /search @ /\n")) << app.errText().toStdString();
  EXPECT_TRUE(x.screenshot(screenshotPath("back-key-home")));

  app.terminate();
  app.waitForExit();
  const QString stored = storedSetting(profile + "/data/tavro.db", "perf.lastColdStartMs");
  bool number = false;
  EXPECT_GT(stored.toLongLong(&number), 0);
  EXPECT_TRUE(number) << stored.toStdString();
}

TEST(AppProcess, AFailingCoreOpenStopsWithRetryAndLeavesTheDataAlone) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir home;
  // A folder where the database file belongs: the core cannot open it.
  const QString dataDir = home.path() + "/data/Tavro/Tavro";
  ASSERT_TRUE(QDir().mkpath(dataDir + "/tavro.db/keep"));
  AppProcess app(home.path(), x.display());
  app.start({});
  ASSERT_TRUE(app.waitForLine("retry ")) << app.errText().toStdString();
  EXPECT_TRUE(app.errText().contains("recovery screen at \"Open library and database\", retry offered"))
      << app.errText().toStdString();
  EXPECT_TRUE(app.errText().contains("Completed stages: 4/7"));
  EXPECT_TRUE(QFileInfo(dataDir + "/tavro.db/keep").isDir());
  EXPECT_TRUE(x.screenshot(screenshotPath("open-database-failed")));
}

}  // namespace
}  // namespace tavro
