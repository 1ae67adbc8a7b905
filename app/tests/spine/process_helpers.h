#pragma once
// What the process tests under Xvfb share: labelled artwork for the loopback
// fixture, a setting written into a profile's database before the client
// starts, xdotool on the private display, and the usual steps of a walk.
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>
#include <sqlite3.h>

#include <string>

#include "app_process.h"
#include "testing/xvfb.h"

namespace tavro::testing {

// A JPEG of one colour with `label` written large in its middle.
inline std::string labelledJpeg(int width, int height, QColor colour, const QString &label) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QPainter painter(&image);
  painter.setPen(Qt::white);
  QFont font;
  font.setPixelSize(height / 6);
  painter.setFont(font);
  painter.drawText(image.rect(), Qt::AlignCenter, label);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 85);
  return bytes.toStdString();
}

// Writes a setting into the core's database of a profile that has run once.
inline bool storeSetting(const QString &database, const char *key, const char *value) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(database.toUtf8().constData(), &db) != SQLITE_OK) return false;
  sqlite3_stmt *statement = nullptr;
  bool ok = sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO settings(key, value) VALUES(?, ?)", -1, &statement,
                               nullptr) == SQLITE_OK;
  ok = ok && sqlite3_bind_text(statement, 1, key, -1, SQLITE_STATIC) == SQLITE_OK &&
       sqlite3_bind_text(statement, 2, value, -1, SQLITE_STATIC) == SQLITE_OK &&
       sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return ok;
}

// Runs xdotool on the private display; its output in `out`.
inline bool xdotool(const Xvfb &x, const QStringList &arguments, QString *out = nullptr) {
  QProcess tool;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", x.display());
  tool.setProcessEnvironment(env);
  tool.start("xdotool", arguments);
  if (!tool.waitForFinished(10000) || tool.exitCode() != 0) return false;
  if (out) *out = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
  return true;
}

#ifdef TAVRO_SCREENSHOT_DIR
// Where a walk's screenshot named `name` goes (the build folder's screenshots).
inline QString shot(const QString &name) {
  QDir().mkpath(QStringLiteral(TAVRO_SCREENSHOT_DIR));
  return QStringLiteral(TAVRO_SCREENSHOT_DIR "/") + name + ".png";
}
#endif

// Presses the keys one after another, as a person would.
inline bool keys(const Xvfb &x, const QStringList &names) {
  for (const QString &name : names) {
    if (!xdotool(x, {"key", name})) return false;
    QThread::msleep(150);
  }
  return true;
}

inline QStringList repeat(const QString &key, int n) {
  QStringList out;
  for (int i = 0; i < n; ++i) out << key;
  return out;
}

// Lets the client run for `ms` while its log is read.
inline void settle(AppProcess &app, int ms) { app.waitForLine("\x01never", ms); }

// Starts the client on the profile (its environment set by the caller, no
// add-on reachable unless the caller says otherwise) and focuses its window.
inline bool startOn(AppProcess &app, const Xvfb &x, const QString &profile) {
  app.setEnv("TAVRO_CINEMETA_URL", "http://127.0.0.1:9/manifest.json");
  app.setEnv("TAVRO_OPENSUBTITLES_URL", "");
  app.start({"--isolated-profile=" + profile});
  if (!app.waitForLine("boot: main page first frame", 30000) || !app.waitForStartupEnd()) return false;
  QString window;
  if (!xdotool(x, {"search", "--sync", "--onlyvisible", "--name", "Tavro"}, &window)) return false;
  if (!xdotool(x, {"windowfocus", "--sync", window.section('\n', 0, 0)})) return false;
  settle(app, 1500);
  return true;
}

// From home with no control focused: Tab lands on the rail's first button,
// down to Settings, open it, Right into the page.
inline bool openSettingsByKeys(AppProcess &app, const Xvfb &x) {
  if (!keys(x, {"Tab"})) return false;
  if (!keys(x, repeat("Down", 5))) return false;
  if (!keys(x, {"Return"})) return false;
  if (!app.waitForLine("settings: page texts in", 15000)) return false;
  settle(app, 800);
  return keys(x, {"Right"});
}

}  // namespace tavro::testing
