// Ending a suspended coroutine frame from the event loop, so that no frame is
// left suspended when nothing can resume it any more.
#pragma once

#include "async/microtask.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

namespace tavro {

// True on the thread microtasks run on: the application's, and, once it is
// gone, the thread it ran on.
bool onMicrotaskThread();

namespace detail {

// Resumes or ends a suspended frame, once. Dropped before it ran (its
// application went while it was still queued, or after that), it ends the
// frame instead: nothing could ever resume it, and its destructors still run.
// Off the microtask thread (a worker dropping its result at exit) the frame is
// left alone.
class FrameTask {
 public:
  FrameTask(std::coroutine_handle<> h, bool resume) : h_(h), resume_(resume) {}
  FrameTask(const FrameTask &) = delete;
  FrameTask &operator=(const FrameTask &) = delete;
  ~FrameTask() {
    if (h_ && onMicrotaskThread()) std::exchange(h_, {}).destroy();
  }
  void run() {
    if (auto h = std::exchange(h_, {})) {
      if (resume_) {
        h.resume();
      } else {
        h.destroy();
      }
    }
  }
  // The frame is looked after elsewhere from now on.
  void forget() { h_ = {}; }

 private:
  std::coroutine_handle<> h_;
  bool resume_;
};

inline std::function<void()> frameTask(std::coroutine_handle<> h, bool resume) {
  auto task = std::make_shared<FrameTask>(h, resume);
  return [task] { task->run(); };
}

}  // namespace detail

// Destroys a suspended frame whose owner is gone, as a microtask.
inline void scheduleFrameEnd(std::coroutine_handle<> h) { scheduleMicrotask(detail::frameTask(h, false)); }

}  // namespace tavro
