#pragma once
// The client's one logger: redacted lines into a bounded ring, messages handed to
// the core's log once it is open (queued, bounded, until then).
#include <QObject>
#include <QString>
#include <QStringList>

#include "async/future.h"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace tavro {

class Trace {
 public:
  struct Entry {
    QString level;  // "debug", "info", "warn", "error"
    QString target;
    QString message;  // already redacted
  };
  // Hands one entry to the core without waiting; failures are the sink's to ignore.
  using CoreLog = std::function<void(const QString &level, const QString &target, const QString &message)>;
  // Asks the core for its last lines.
  using CoreRecent = std::function<Future<QStringList>(int count)>;

  static constexpr int ringLimit = 500;
  static constexpr int pendingLimit = 200;

  static void debug(const QString &target, const QString &message);
  static void log(const QString &target, const QString &message);
  static void warn(const QString &target, const QString &message);
  static void error(const QString &target, const QString &message);

  static QString redact(const QString &text);
  // Line breaks, other C0/C1 controls, DEL and the Unicode line and paragraph
  // separators as escapes: one entry stays one harmless line on any terminal.
  static QString escapeControls(const QString &text);
  // A router location with every query value masked (install links carry account keys).
  static QString redactLocation(const QString &location);
  static QString formatLine(std::chrono::system_clock::time_point when, const QString &level,
                            const QString &target, const QString &redactedMessage);

  static void setCoreSinks(CoreLog log, CoreRecent recent);
  static void coreReady();
  static bool isCoreReady();
  // The core's last lines once it is ready; otherwise (or when that fails) the
  // whole local ring. Never fails.
  static Future<QStringList> recent(int count);
  static QStringList local();
  static std::deque<Entry> pending();
  // Also writes each line to standard error (for runs watched from a terminal).
  static void setEcho(bool on);

  // Back to the state of a fresh process.
  static void resetForTesting();

 private:
  static void record(const QString &level, const QString &target, const QString &message);
};

// One line per navigation event of a navigator, with the current location.
class TraceNavObserver {
 public:
  explicit TraceNavObserver(std::function<QString()> locationProvider);
  void didPush(const QString &route, const QString &previous);
  void didPop(const QString &route, const QString &nowOnTop);
  void didRemove(const QString &route);
  void didReplace(const QString &oldRoute, const QString &newRoute);

 private:
  QString location() const;
  std::function<QString()> locationProvider_;
};

}  // namespace tavro
