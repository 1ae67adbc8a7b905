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
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThread>
#include <sqlite3.h>

#include <functional>
#include <optional>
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

// A control as the focus trace (TAVRO_TRACE_FOCUS=1) reports it: class,
// object name, accessible name, tooltip and where it is on the screen.
struct TracedFocus {
  QString kind;
  QString name;
  QString label;
  QString tip;
  QRect at;
  QString line;
  bool is(const QString &objectName) const { return name == objectName; }
};

// The control the trace reported last, reading the log from `from` on; empty
// when it reported none there.
inline TracedFocus tracedFocus(AppProcess &app, qsizetype from = 0) {
  const QString &text = app.errText();
  const qsizetype at = text.lastIndexOf(QStringLiteral("focus: focus "));
  TracedFocus f;
  if (at < from || at < 0) return f;
  f.line = text.mid(at).section('\n', 0, 0);
  // Field by field: the trace cuts an address in a name short, closing quote and all.
  f.kind = f.line.section(QStringLiteral("focus: focus "), 1).section(' ', 0, 0);
  f.name = f.line.section(QStringLiteral("name=\""), 1).section('"', 0, 0);
  f.label = f.line.section(QStringLiteral("label=\""), 1).section('"', 0, 0);
  f.tip = f.line.section(QStringLiteral("tip=\""), 1).section('"', 0, 0);
  static const QRegularExpression where(QStringLiteral(R"(at=(-?\d+),(-?\d+) (\d+)x(\d+))"));
  if (const QRegularExpressionMatch m = where.match(f.line); m.hasMatch()) {
    f.at = QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
  }
  return f;
}

inline std::function<bool(const TracedFocus &)> focusNamed(const QString &name) {
  return [name](const TracedFocus &f) { return f.is(name); };
}

// Presses `key` until the trace reports a control `wanted` takes: that control,
// or none after `most` presses. Each press waits for focus to move before the
// next (a hang guard: a press at an edge, where focus stays, costs the wait),
// so a walk goes by names, not by counting keys over blocks that may grow.
inline std::optional<TracedFocus> pressUntilFocus(AppProcess &app, const Xvfb &x, const QString &key,
                                                  const std::function<bool(const TracedFocus &)> &wanted,
                                                  int most = 24) {
  for (int i = 0; i < most; ++i) {
    const qsizetype from = app.errText().size();
    if (!xdotool(x, {"key", key})) return std::nullopt;
    const bool moved = app.waitUntil([&] { return !tracedFocus(app, from).line.isEmpty(); }, 1500);
    // A move may come with more (a page scrolling its control into view).
    if (moved) settle(app, 150);
    if (const TracedFocus f = tracedFocus(app, from); moved && wanted(f)) return f;
  }
  return std::nullopt;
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
