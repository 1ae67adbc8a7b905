// Lifetime guard for coroutines that belong to a QObject. After the guarded
// await, the owner is still alive; if it was destroyed while the coroutine
// waited, the coroutine ends quietly (its frame is destroyed, nothing after the
// await runs) and its own Future completes with OwnerGone. Also when the
// application goes first: a guarded frame whose resumption or end is still
// queued then is destroyed with the application, and one whose owner goes
// after it, at once.
//
//   tavro::Future<void> DetailScreen::load(QString id) {
//     auto g = tavro::guardOf(this);
//     auto meta = co_await g(core.fetchMeta(id));   // may end here, quietly
//     titleLabel->setText(meta.name);               // safe: `this` is alive
//   }
#pragma once

#include "async/frame_task.h"
#include "async/future.h"

#include <QObject>
#include <QPointer>

namespace tavro {

template <class T>
class GuardedAwaiter {
 public:
  GuardedAwaiter(QObject *owner, Future<T> future) : owner_(owner), future_(std::move(future)) {}
  GuardedAwaiter(const GuardedAwaiter &) = delete;
  GuardedAwaiter &operator=(const GuardedAwaiter &) = delete;
  ~GuardedAwaiter() {
    QObject::disconnect(connection_);
    if (auto task = task_.lock()) task->forget();
  }

  bool await_ready() const { return owner_ && future_.isReady(); }

  void await_suspend(std::coroutine_handle<> h) {
    handle_ = h;
    if (!owner_) {
      scheduleFrameEnd(h);
      return;
    }
    auto &state = *future_.state();
    state.markObserved();
    // Dropped unrun (the application ended with it queued), it ends the frame.
    auto task = std::make_shared<detail::FrameTask>(h, false);
    task_ = task;
    callbackId_ = state.addCallback([this, task] {
      task->forget();
      resumeOrEnd();
    });
    // The owner may die while the future never completes: end then, too.
    // Still queued instead, the callback runs (and ends the frame) or, dropped, ends it.
    connection_ = QObject::connect(owner_.data(), &QObject::destroyed, [this] {
      const auto task = task_.lock();  // outlives the removal: no end from there
      if (future_.state()->removeCallback(callbackId_)) {
        if (task) task->forget();
        scheduleFrameEnd(handle_);
      }
    });
  }

  T await_resume() { return future_.state()->take(); }

 private:
  void resumeOrEnd() {
    QObject::disconnect(connection_);
    if (owner_) {
      handle_.resume();
    } else {
      handle_.destroy();
    }
  }

  QPointer<QObject> owner_;
  Future<T> future_;
  std::coroutine_handle<> handle_;
  std::weak_ptr<detail::FrameTask> task_;
  std::uint64_t callbackId_ = 0;
  QMetaObject::Connection connection_;
};

// Holds the owner weakly; `g(future)` makes a guarded awaitable.
class Guard {
 public:
  explicit Guard(QObject *owner) : owner_(owner) {}
  template <class T>
  GuardedAwaiter<T> operator()(Future<T> future) const {
    return GuardedAwaiter<T>(owner_.data(), std::move(future));
  }
  bool alive() const { return !owner_.isNull(); }

 private:
  QPointer<QObject> owner_;
};

inline Guard guardOf(QObject *owner) { return Guard(owner); }

template <class T>
GuardedAwaiter<T> guarded(QObject *owner, Future<T> future) {
  return GuardedAwaiter<T>(owner, std::move(future));
}

}  // namespace tavro
