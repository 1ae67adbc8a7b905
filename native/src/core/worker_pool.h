// Fixed threads draining one FIFO queue. A pool of one thread runs tasks
// strictly in order. The destructor finishes queued tasks and joins.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavro::core {

class WorkerPool {
 public:
  // spin: how long an idle thread keeps looking for work before it sleeps; a
  // call that comes meanwhile needs no wake-up.
  explicit WorkerPool(unsigned threads, std::chrono::microseconds spin = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False once the pool is shutting down (the task is dropped).
  bool post(std::function<void()> task);
  // Runs fn on the calling thread, in the queue's order, when nothing is queued
  // or running; no task starts until fn returns. False (fn not run) otherwise.
  template <class Fn>
  bool runHereIfIdle(Fn&& fn) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || !queue_.empty() || active_ > 0 || runningHere_) return false;
      runningHere_ = true;
    }
    struct Done {
      WorkerPool* pool;
      ~Done() { pool->endHere(); }
    } done{this};
    fn();
    return true;
  }
  // Runs what is queued, then joins every thread. Idempotent.
  void shutdown();

 private:
  void run();
  void endHere();
  bool waitForWork(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::atomic<size_t> queued_{0};  // queue_.size(), for spinning threads
  unsigned active_ = 0;            // tasks running on the pool's threads
  unsigned sleeping_ = 0;          // threads waiting on wake_
  bool runningHere_ = false;       // a runHereIfIdle call is running
  bool stopping_ = false;
  std::chrono::microseconds spin_;
  std::vector<std::thread> threads_;
};

}  // namespace tavro::core
