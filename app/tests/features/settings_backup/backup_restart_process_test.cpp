// The client as a process under Xvfb, on an isolated profile whose folder name
// holds blanks, a quote and a command substitution: a saved title is backed up
// from the settings page, removed, the backup restored and "Restart now"
// pressed. The process leaves with code 0, a new one takes the single-instance
// lock on the same profile and holds the title again, the pre-restore copy
// stays, and no shell ever ran the folder name. The "Ready to restore" dialog's
// screenshot stays in the build folder.
#include "restart_walk.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using namespace testing;

TEST(BackupRestartProcess, RestoreThenRestartNowComesBackOnTheSameProfileWithTheTitle) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir home;
  const QString root = QDir(home.path()).canonicalPath();
  // Run by a shell, this name would create "ran" in the working folder.
  const QString profile = root + QStringLiteral("/my pro'file $(touch ran)");
  const QString database = profile + "/data/tavro.db";
  const QStringList args = {"--isolated-profile=" + profile};
  const auto configure = [&](AppProcess &app) {
    app.setEnv("TAVRO_CINEMETA_URL", "http://127.0.0.1:9/manifest.json");
    app.setEnv("TAVRO_OPENSUBTITLES_URL", "");
    app.setEnv("TAVRO_TRACE_FOCUS", "1");
    app.setWorkingDirectory(root);
  };
  {
    // The profile's first start makes its database.
    AppProcess first(root, x.display());
    configure(first);
    first.start(args);
    ASSERT_TRUE(first.waitForLine("boot: main page first frame", 30000)) << first.errText().toStdString();
    first.terminate();
    first.waitForExit();
  }
  const QString count = QStringLiteral("SELECT COUNT(*) FROM library_items WHERE meta_id = 'tt0777'");
  ASSERT_EQ(sqlValue(database, "INSERT INTO library_items(meta_id, media_type, name, poster, added_at) "
                               "VALUES('tt0777', 'movie', 'Kept Title', NULL, 1700000000)"),
            0);

  AppProcess app(root, x.display());
  configure(app);
  app.start(args);
  ASSERT_TRUE(focusWindow(app, x)) << app.errText().toStdString();
  ASSERT_TRUE(openStorageByKeys(app, x)) << app.errText().toStdString();
  ASSERT_FALSE(backUpByKeys(app, x, profile + "/downloads").isEmpty()) << app.errText().toStdString();
  settle(app, 500);

  // The title goes; the backup still holds it.
  ASSERT_EQ(sqlValue(database, "DELETE FROM library_items WHERE meta_id = 'tt0777'"), 0);
  ASSERT_EQ(sqlValue(database, count), 0);

  ASSERT_TRUE(stageRestoreByKeys(app, x, profile + "/data"))
      << app.errText().right(4000).toStdString() << "\ndata: "
      << QDir(profile + "/data").entryList(QDir::Files).join(", ").toStdString();
  EXPECT_TRUE(x.screenshot(shot("backup-restart-ready-en")));
  ASSERT_TRUE(xdotool(x, {"key", "Return"}));

  // The old process leaves by itself, with code 0.
  EXPECT_EQ(app.waitForExit(5000), 0) << app.errText().toStdString();
  ASSERT_FALSE(app.running());
  const QString lock = instanceLock(root + "/runtime");
  ASSERT_FALSE(lock.isEmpty());
  const qint64 reborn = waitForHolder(lock, 5000);
  ASSERT_NE(reborn, 0) << "no process took the single-instance lock within 5 s";
  const auto end = qScopeGuard([&] { endProcess(reborn); });
  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(reborn));
  ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
  const QList<QByteArray> words = cmdline.readAll().split('\0');
  EXPECT_TRUE(words.contains(args.front().toUtf8()));
  EXPECT_TRUE(words.contains(QByteArray(TAVRO_APP_PATH)));

  // The new instance applied the restore: the title is back, the old database kept.
  QElapsedTimer clock;
  clock.start();
  std::optional<qint64> titles;
  while (clock.elapsed() < 15000 && (titles = sqlValue(database, count)) != 1) QThread::msleep(100);
  EXPECT_EQ(titles, 1);
  EXPECT_FALSE(QDir(profile + "/data").entryList({"tavro-pre-restore-*.db"}, QDir::Files).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(profile + "/data/tavro-restore-staged.db"));
  EXPECT_FALSE(QFileInfo::exists(root + "/ran"));
  EXPECT_FALSE(QFileInfo::exists(profile + "/ran"));
  EXPECT_TRUE(processAlive(reborn));
}

// The same walk in German and Japanese up to "Ready to restore" (screenshots),
// then "Later" by the mouse: the restore stays staged for the next start, the
// client keeps running and focus goes back to "Restore from backup".
TEST(BackupRestartProcess, ReadyToRestoreInGermanAndJapaneseAndLaterByTheMouse) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  for (const char *locale : {"de", "ja"}) {
    SCOPED_TRACE(locale);
    QTemporaryDir home;
    const QString root = QDir(home.path()).canonicalPath();
    const QString profile = root + "/profile";
    {
      AppProcess first(root, x.display());
      first.setEnv("TAVRO_CINEMETA_URL", "http://127.0.0.1:9/manifest.json");
      first.start({"--isolated-profile=" + profile});
      ASSERT_TRUE(first.waitForLine("boot: main page first frame", 30000)) << first.errText().toStdString();
      first.terminate();
      first.waitForExit();
    }
    ASSERT_TRUE(storeSetting(profile + "/data/tavro.db", "ui.locale", locale));
    AppProcess app(root, x.display());
    app.setEnv("TAVRO_CINEMETA_URL", "http://127.0.0.1:9/manifest.json");
    app.setEnv("TAVRO_OPENSUBTITLES_URL", "");
    app.setEnv("TAVRO_TRACE_FOCUS", "1");
    app.start({"--isolated-profile=" + profile});
    ASSERT_TRUE(focusWindow(app, x)) << app.errText().toStdString();
    ASSERT_TRUE(openStorageByKeys(app, x)) << app.errText().toStdString();
    ASSERT_FALSE(backUpByKeys(app, x, profile + "/downloads").isEmpty()) << app.errText().toStdString();
    settle(app, 500);
    ASSERT_TRUE(stageRestoreByKeys(app, x, profile + "/data")) << app.errText().right(4000).toStdString();
    EXPECT_TRUE(x.screenshot(shot("backup-restart-ready-" + QString::fromLatin1(locale))));
    EXPECT_FALSE(app.errText().contains("Ready to restore")) << "the dialog reads English";

    const std::optional<QPoint> later = middleOf(app, "restartLater");
    ASSERT_TRUE(later);
    ASSERT_TRUE(xdotool(x, {"mousemove", QString::number(later->x()), QString::number(later->y()), "click", "1"}));
    EXPECT_TRUE(focusLands(app, "restoreData")) << app.errText().right(2000).toStdString();
    settle(app, 300);
    EXPECT_TRUE(x.screenshot(shot("backup-restart-later-" + QString::fromLatin1(locale))));
    EXPECT_TRUE(QFileInfo::exists(profile + "/data/tavro-restore-staged.db"));
    EXPECT_TRUE(app.running()) << app.errText().toStdString();
    app.terminate();
    app.waitForExit();
  }
}

}  // namespace
}  // namespace tavro
