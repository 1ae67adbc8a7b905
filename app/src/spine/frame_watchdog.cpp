#include "spine/frame_watchdog.h"

#include "trace/trace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace tavro {

FrameWatchdog::FrameWatchdog(QWidget *window, Clock clock, QObject *parent)
    : QObject(parent), window_(window), clock_(clock ? std::move(clock) : Clock([] {
                                                  return std::chrono::steady_clock::now();
                                                })) {
  lastFrame_ = clock_();
}

void FrameWatchdog::start() {
  if (timer_) {
    return;
  }
  if (window_) {
    window_->installEventFilter(this);
    if (QWindow *handle = window_->windowHandle()) {
      handle->installEventFilter(this);
    }
  }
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
  // A painted frame counts, not a scheduled one: a scheduled repaint would hide the stall.
  if (event->type() == QEvent::Paint) {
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
  if (!resumed()) {
    lastFrame_ = clock_();
    return;
  }
  window_->update(0, 0, 1, 1);
  const auto gap =
      std::chrono::duration_cast<std::chrono::microseconds>(clock_() - lastFrame_).count();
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
