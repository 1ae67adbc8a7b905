// AsyncLock: a FIFO mutex for coroutines on the UI thread. Not re-entrant: a
// coroutine that acquires twice without releasing waits for itself forever.
//
//   tavro::AsyncLock lock;
//   tavro::Future<void> save() {
//     auto held = co_await lock.acquire();   // released when `held` goes away
//     co_await writeFile();
//   }
//   lock.synchronized([&]() -> tavro::Future<int> { co_return co_await count(); });
//
// Destroying the lock while coroutines wait for it ends those coroutines quietly
// (as if their owner had gone).
#pragma once

#include "async/frame_task.h"
#include "async/future.h"

#include <deque>

namespace tavro {

class AsyncLock {
  struct State {
    bool locked = false;
    std::deque<std::coroutine_handle<>> waiters;
  };

 public:
  // Holds the lock; move-only, releases on destruction or release().
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Guard(Guard &&other) noexcept : state_(std::move(other.state_)) {}
    Guard &operator=(Guard &&other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Guard() { release(); }
    bool ownsLock() const { return state_ != nullptr; }
    void release() {
      if (auto s = std::move(state_)) {
        state_.reset();
        if (s->waiters.empty()) {
          s->locked = false;
        } else {
          // The lock passes straight to the next waiter, so nobody can cut in.
          auto next = s->waiters.front();
          s->waiters.pop_front();
          scheduleMicrotask(detail::frameTask(next, true));
        }
      }
    }

   private:
    std::shared_ptr<State> state_;
  };

  class Acquire {
   public:
    explicit Acquire(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool await_ready() {
      if (state_->locked) return false;
      state_->locked = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> h) { state_->waiters.push_back(h); }
    Guard await_resume() { return Guard(state_); }

   private:
    std::shared_ptr<State> state_;
  };

  AsyncLock() = default;
  AsyncLock(const AsyncLock &) = delete;
  AsyncLock &operator=(const AsyncLock &) = delete;
  ~AsyncLock() {
    for (auto h : state_->waiters) scheduleFrameEnd(h);
    state_->waiters.clear();
  }

  Acquire acquire() { return Acquire(state_); }
  bool isLocked() const { return state_->locked; }
  std::size_t waiting() const { return state_->waiters.size(); }

  // Runs fn (returning a Future) while holding the lock.
  template <class F, class R = std::invoke_result_t<F &>>
  R synchronized(F fn) {
    return runLocked<F, R>(acquire(), std::move(fn));
  }

 private:
  // Static so the frame never touches the lock object after the acquire.
  template <class F, class R>
  static R runLocked(Acquire acquire, F fn) {
    auto held = co_await acquire;
    co_return co_await fn();
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavro
