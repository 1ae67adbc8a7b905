#pragma once
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>

class QWidget;
class QTimer;

namespace tavro {

// Notices when the window renders no frames: the interface thread runs but
// nothing paints, or the event loop itself was blocked (a tick that comes late).
// A paint anywhere in the window counts: an idle interface repaints only the
// small area each tick asks for, and that area belongs to a child widget.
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
  std::chrono::steady_clock::time_point lastTick_;
  bool stalled_ = false;
  int stalledTicks_ = 0;
};

}  // namespace tavro
