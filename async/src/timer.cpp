/*
 * Wraps QTimer in two forms: a future that completes after a delay, and an owning handle whose
 * callback can no longer fire once the handle is cancelled, restarted or destroyed.
 */
#include "async/timer.h"

#include <QCoreApplication>
#include <QTimer>

namespace tavro {

Future<void> delay(std::chrono::milliseconds duration) {
  Completer<void> done;
  QTimer::singleShot(duration, Qt::PreciseTimer, QCoreApplication::instance(), [done]() mutable { done.complete(); });
  return done.future();
}

void Timer::Deleter::operator()(QTimer *timer) const {
  // A callback may cancel its own timer, so deletion is deferred: the QTimer that is still
  // emitting has to outlive that call.
  timer->stop();
  QObject::disconnect(timer, nullptr, nullptr, nullptr);
  timer->deleteLater();
}

Timer::Timer() = default;
Timer::Timer(Timer &&) noexcept = default;
Timer &Timer::operator=(Timer &&) noexcept = default;
Timer::~Timer() = default;

Timer Timer::singleShot(std::chrono::milliseconds after, std::function<void()> fn) {
  Timer t;
  t.start(after, std::move(fn), false);
  return t;
}

Timer Timer::periodic(std::chrono::milliseconds interval, std::function<void()> fn) {
  Timer t;
  t.start(interval, std::move(fn), true);
  return t;
}

void Timer::start(std::chrono::milliseconds interval, std::function<void()> fn, bool repeat) {
  timer_.reset(new QTimer);
  timer_->setSingleShot(!repeat);
  timer_->setTimerType(Qt::PreciseTimer);
  // An empty function is left unconnected; the timer still runs and counts as active.
  if (fn) QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), std::move(fn));
  timer_->start(interval);
}

void Timer::cancel() { timer_.reset(); }

bool Timer::isActive() const { return timer_ && timer_->isActive(); }

}  // namespace tavro
