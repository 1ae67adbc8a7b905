// Delays and timers on the UI thread's event loop.
//
//   co_await tavro::delay(std::chrono::milliseconds(250));
//   auto reply = co_await tavro::withTimeout(fetch(), std::chrono::seconds(11));  // or TimeoutError
//
//   tavro::Timer poll = tavro::Timer::periodic(std::chrono::seconds(30), [this] { refresh(); });
//   poll.cancel();   // also on destruction
#pragma once

#include "async/future.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

class QTimer;

namespace tavro {

// Completes after at least `duration`.
Future<void> delay(std::chrono::milliseconds duration);

// A cancellable single-shot or periodic timer; stops when destroyed.
class Timer {
 public:
  Timer();
  Timer(Timer &&) noexcept;
  Timer &operator=(Timer &&) noexcept;
  ~Timer();

  static Timer singleShot(std::chrono::milliseconds after, std::function<void()> fn);
  static Timer periodic(std::chrono::milliseconds interval, std::function<void()> fn);

  // Restarts the timer with a new schedule and callback.
  void start(std::chrono::milliseconds interval, std::function<void()> fn, bool repeat);
  void cancel();
  bool isActive() const;

 private:
  // Deleted later: the callback may cancel its own timer.
  struct Deleter {
    void operator()(QTimer *timer) const;
  };
  std::unique_ptr<QTimer, Deleter> timer_;
};

class TimeoutError : public std::runtime_error {
 public:
  TimeoutError() : std::runtime_error("timed out") {}
};

// The future's outcome, or TimeoutError when it has none within `limit`. The
// original keeps running; its late outcome is ignored.
template <class T>
Future<T> withTimeout(Future<T> future, std::chrono::milliseconds limit) {
  struct Shared {
    Completer<T> done;
    Timer timer;
  };
  auto shared = std::make_shared<Shared>();
  auto result = shared->done.future();
  shared->timer.start(limit, [weak = std::weak_ptr<Shared>(shared)] {
    auto s = weak.lock();
    if (s && !s->done.isCompleted()) s->done.completeError(std::make_exception_ptr(TimeoutError()));
  }, false);
  auto onError = [shared](std::exception_ptr e) {
    shared->timer.cancel();
    if (!shared->done.isCompleted()) shared->done.completeError(e);
  };
  if constexpr (std::is_void_v<T>) {
    future.then([shared] {
      shared->timer.cancel();
      if (!shared->done.isCompleted()) shared->done.complete();
    }, onError);
  } else {
    future.then([shared](const T &v) {
      shared->timer.cancel();
      if (!shared->done.isCompleted()) shared->done.complete(v);
    }, onError);
  }
  return result;
}

}  // namespace tavro
