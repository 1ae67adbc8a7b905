#include "spine/frame_watchdog.h"

#include "trace/trace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace tavro {

FrameWatchdog::FrameWatchdog(QWidget *window, Clock clock, QObject *parent)
    : QObject(parent), window_(window), clock_(clock ? std::move(clock) : Clock([] {
                                                  return std::chrono::steady_clock::now();
                                                })) {
  lastFrame_ = clock_();
  lastTick_ = lastFrame_;
}

void FrameWatchdog::start() {
  if (timer_) {
    return;
  }
  // Application-wide: the window's children paint, the window itself rarely does.
  QCoreApplication::instance()->installEventFilter(this);
  timer_ = new QTimer(this);
  timer_->setInterval(tickMs);
  connect(timer_, &QTimer::timeout, this, &FrameWatchdog::tick);
  timer_->start();
  Trace::log(QStringLiteral("watchdog"), QStringLiteral("frame watchdog armed"));
}

void FrameWatchdog::startFor(QWidget *window) {
  static QPointer<FrameWatchdog> instance;
  if (instance) {
    return;
  }
  instance = new FrameWatchdog(window, {}, QCoreApplication::instance());
  instance->start();
}

bool FrameWatchdog::eventFilter(QObject *watched, QEvent *event) {
  // A painted frame counts, and so does the window's update request being
  // served: the tick's probe then found nothing to repaint (an idle interface
  // is not stalled). A blocked loop serves neither.
  if ((event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest) && window_ &&
      watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == window_) {
    frameRendered();
  }
  return QObject::eventFilter(watched, event);
}

void FrameWatchdog::frameRendered() {
  lastFrame_ = clock_();
  if (stalled_) {
    stalled_ = false;
    stalledTicks_ = 0;
    Trace::warn(QStringLiteral("watchdog"), QStringLiteral("frames resumed"));
  }
}

bool FrameWatchdog::resumed() const {
  if (!window_ || !window_->isVisible() || window_->isMinimized()) {
    return false;
  }
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void FrameWatchdog::tick() {
  const auto now = clock_();
  // A tick that comes this late means the event loop was blocked: no frame
  // could be rendered meanwhile, whatever painted since it was released.
  const auto sinceTick = std::chrono::duration_cast<std::chrono::microseconds>(now - lastTick_).count();
  lastTick_ = now;
  if (!resumed()) {
    lastFrame_ = now;
    return;
  }
  window_->update(0, 0, 1, 1);
  const auto gap = std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(now - lastFrame_).count(), sinceTick);
  if (gap < stallMicros) {
    return;
  }
  const auto seconds = gap / 1'000'000;
  if (!stalled_) {
    stalled_ = true;
    Trace::error(QStringLiteral("watchdog"),
                 QStringLiteral("FRAME STALL: no frame rendered for %1s while resumed \u2014 UI thread alive, "
                                "rendering is not")
                     .arg(seconds));
    return;
  }
  ++stalledTicks_;
  if (stalledTicks_ % 5 == 0) {
    Trace::error(QStringLiteral("watchdog"), QStringLiteral("still stalled: %1s without a frame").arg(seconds));
  }
}

}  // namespace tavro
