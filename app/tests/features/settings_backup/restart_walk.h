#pragma once
// The walk to "Restart now" in the client as a process under Xvfb, by keys
// with the focus trace on (TAVRO_TRACE_FOCUS=1): settings, storage, back up,
// restore the backup, the "Ready to restore" dialog. Shared by the process
// test and the restart benchmark.
#include "app_process.h"
#include "process_helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <optional>
#include <signal.h>

namespace tavro::testing {

// One statement on a database; the first column of its first row, 0 when it
// returns none, nothing when it failed.
inline std::optional<qint64> sqlValue(const QString &database, const QString &statement) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(database.toUtf8().constData(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return std::nullopt;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt *st = nullptr;
  std::optional<qint64> out;
  if (sqlite3_prepare_v2(db, statement.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK) {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) out = sqlite3_column_int64(st, 0);
    if (rc == SQLITE_DONE) out = 0;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Presses `key` until focus lands on the control named `name`; false after `most` presses.
inline bool keyUntilFocus(AppProcess &app, const Xvfb &x, const QString &key, const QString &name, int most = 30) {
  return pressUntilFocus(app, x, key, focusNamed(name), most).has_value();
}

// The middle of the control named `name` where the focus trace last placed it,
// in screen coordinates as xdotool takes them.
inline std::optional<QPoint> middleOf(AppProcess &app, const QString &name) {
  const QString needle = QStringLiteral("name=\"%1\"").arg(name);
  const QStringList lines = app.errText().split('\n');
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!it->contains(needle)) continue;
    const QString at = it->section(QStringLiteral(" at="), -1);
    const QString corner = at.section(' ', 0, 0);
    const QString size = at.section(' ', 1, 1);
    return QPoint(corner.section(',', 0, 0).toInt() + size.section('x', 0, 0).toInt() / 2,
                  corner.section(',', 1, 1).toInt() + size.section('x', 1, 1).toInt() / 2);
  }
  return std::nullopt;
}

// Waits for focus to land on `name` by itself (a dialog taking it).
inline bool focusLands(AppProcess &app, const QString &name, int ms = 8000) {
  return app.waitUntil([&] { return tracedFocus(app).is(name); }, ms);
}

// Focuses the client's window once its main page painted and the start-up ended
// (keys pressed while the playback library loads land late, in a burst).
inline bool focusWindow(AppProcess &app, const Xvfb &x) {
  if (!app.waitForLine("boot: main page first frame", 30000) || !app.waitForStartupEnd()) return false;
  QString window;
  if (!xdotool(x, {"search", "--sync", "--onlyvisible", "--name", "Tavro"}, &window)) return false;
  if (!xdotool(x, {"windowfocus", "--sync", window.section('\n', 0, 0)})) return false;
  settle(app, 1200);
  return true;
}

// From home without add-ons: Tab lands on the rail's first button, down to
// Settings, open it, Right into the page, then down to "Back up data".
inline bool openStorageByKeys(AppProcess &app, const Xvfb &x) {
  if (!openSettingsByKeys(app, x)) return false;
  // Down reaches the block's first control, "Show in folder" at the right end
  // of the data row; the backup button starts the row below it.
  if (!keyUntilFocus(app, x, "Down", "showInFolder", 40)) return false;
  return keyUntilFocus(app, x, "Tab", "backupData", 3) || keyUntilFocus(app, x, "Up", "backupData", 3) ||
         keyUntilFocus(app, x, "Left", "backupData", 3);
}

// "Back up data" (focused); the name of the file written into `downloads`, or empty.
inline QString backUpByKeys(AppProcess &app, const Xvfb &x, const QString &downloads) {
  const QStringList before = QDir(downloads).entryList({"tavro-backup-*.db"}, QDir::Files);
  if (!xdotool(x, {"key", "Return"})) return {};
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 15000) {
    for (const QString &name : QDir(downloads).entryList({"tavro-backup-*.db"}, QDir::Files)) {
      if (!before.contains(name)) return name;
    }
    settle(app, 100);
  }
  return {};
}

// From "Back up data": "Restore from backup", the newest backup, the
// confirmation, up to the "Ready to restore" dialog with focus on "Restart now".
// By object names, so it walks the same in every language.
inline bool stageRestoreByKeys(AppProcess &app, const Xvfb &x, const QString &dataDir) {
  if (!keyUntilFocus(app, x, "Right", "restoreData", 4)) return false;
  if (!xdotool(x, {"key", "Return"}) || !focusLands(app, "backupRow")) return false;
  settle(app, 300);
  // The confirmation takes focus on its first action, "Cancel".
  if (!xdotool(x, {"key", "Return"}) || !focusLands(app, "dialogCancel")) return false;
  settle(app, 300);
  if (!keyUntilFocus(app, x, "Right", "dialogConfirm", 4) || !xdotool(x, {"key", "Return"})) return false;
  if (!app.waitUntil([&] { return QFileInfo::exists(dataDir + "/tavro-restore-staged.db"); }, 10000)) return false;
  // "Ready to restore" takes focus on "Later", and keeps it.
  if (!focusLands(app, "restartLater")) return false;
  settle(app, 500);
  if (!tracedFocus(app).is("restartLater")) return false;
  return keyUntilFocus(app, x, "Right", "restartNow", 4);
}

// The processes holding an open descriptor on `file`.
inline QList<qint64> holdersOf(const QString &file) {
  QList<qint64> pids;
  const QString target = QFileInfo(file).canonicalFilePath();
  if (target.isEmpty()) return pids;
  for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number) continue;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
      if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target) {
        pids << pid;
        break;
      }
    }
  }
  return pids;
}

// The single-instance lock below the private runtime folder `runtime`.
inline QString instanceLock(const QString &runtime) {
  const QStringList locks = QDir(runtime + "/tavro").entryList({"*.lock"}, QDir::Files);
  return locks.size() == 1 ? runtime + "/tavro/" + locks.front() : QString();
}

// The process that holds `lock` within `ms`, or 0.
inline qint64 waitForHolder(const QString &lock, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    const QList<qint64> holders = holdersOf(lock);
    if (holders.size() == 1) return holders.front();
    QThread::msleep(20);
  }
  return 0;
}

inline bool processAlive(qint64 pid) { return ::kill(pid_t(pid), 0) == 0; }

// Ends a process this walk did not start itself (the relaunched client), by its id.
inline void endProcess(qint64 pid) {
  if (pid <= 0) return;
  ::kill(pid_t(pid), SIGTERM);
  for (int i = 0; i < 100 && processAlive(pid); ++i) QThread::msleep(50);
  if (processAlive(pid)) ::kill(pid_t(pid), SIGKILL);
}

}  // namespace tavro::testing
