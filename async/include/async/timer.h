// Delays and timers on the UI thread's event loop.
//
//   co_await tavro::delay(std::chrono::milliseconds(250));
//
//   tavro::Timer poll = tavro::Timer::periodic(std::chrono::seconds(30), [this] { refresh(); });
//   poll.cancel();   // also on destruction
#pragma once

#include "async/future.h"

#include <chrono>
#include <functional>
#include <memory>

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

}  // namespace tavro
