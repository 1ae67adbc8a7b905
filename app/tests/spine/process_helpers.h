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
#include "testing/http_fixture.h"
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

// The five colours the artwork fixtures cycle through.
inline const QColor artworkColours[] = {QColor(0x8E, 0x3B, 0x46), QColor(0x2E, 0x5E, 0x8C), QColor(0x3C, 0x7A, 0x52),
                                        QColor(0x7A, 0x5C, 0x2E), QColor(0x5B, 0x3F, 0x8C)};

// Numbered posters "/art/poster/<i>.jpg" (and, with `backdrops`, "/art/bg/<i>.jpg"), as the
// SDK test add-on names its artwork when PEER_ARTWORK_BASE points at "/art".
inline void serveNumberedArtwork(HttpFixtureServer &fixture, int count, bool backdrops) {
  for (int i = 0; i < count; ++i) {
    const QColor colour = artworkColours[i % 5];
    fixture.route("GET", "/art/poster/" + std::to_string(i) + ".jpg",
                  HttpReply::of(200, labelledJpeg(200, 300, colour, QString::number(i)))
                      .withHeader("Content-Type", "image/jpeg"));
    if (!backdrops) continue;
    fixture.route("GET", "/art/bg/" + std::to_string(i) + ".jpg",
                  HttpReply::of(200, labelledJpeg(1280, 720, colour.darker(160), QStringLiteral("Backdrop %1").arg(i)))
                      .withHeader("Content-Type", "image/jpeg"));
  }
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
