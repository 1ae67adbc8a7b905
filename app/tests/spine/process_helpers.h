#pragma once
// What the process tests under Xvfb share: labelled artwork for the loopback
// fixture, a setting written into a profile's database before the client
// starts, and xdotool on the private display.
#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <sqlite3.h>

#include <string>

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

}  // namespace tavro::testing
