#pragma once
// The client's one logger: redacted lines into a bounded ring, messages handed to
// the core's log once it is open (queued, bounded, until then).
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "async/future.h"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QWidget;
class QTimer;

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

// Notices when the interface thread runs but the window renders no frames.
class FrameWatchdog : public QObject {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr int tickMs = 2000;
  static constexpr std::int64_t stallMicros = 5'000'000;

  explicit FrameWatchdog(QWidget *window, Clock clock = {}, QObject *parent = nullptr);
  // Arms the watchdog once; later calls do nothing.
  void start();
  void tick();
  void frameRendered();
  bool stalled() const { return stalled_; }

  // The process-wide watchdog of the main window.
  static void startFor(QWidget *window);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  bool resumed() const;
  QPointer<QWidget> window_;
  Clock clock_;
  QTimer *timer_ = nullptr;
  std::chrono::steady_clock::time_point lastFrame_;
  bool stalled_ = false;
  int stalledTicks_ = 0;
};

}  // namespace tavro
