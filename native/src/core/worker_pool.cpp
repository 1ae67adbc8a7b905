#include "worker_pool.h"

namespace tavro::core {

WorkerPool::WorkerPool(unsigned threads, std::chrono::microseconds spin) : spin_(spin) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    queued_.store(queue_.size(), std::memory_order_release);
    // A spinning or busy thread finds the task by itself.
    wake = sleeping_ > 0 && !runningHere_;
  }
  if (wake) wake_.notify_one();
  return true;
}

void WorkerPool::endHere() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    runningHere_ = false;
    wake = !queue_.empty() || stopping_;
  }
  if (wake) wake_.notify_all();
}

void WorkerPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

// Waits until a task may start (true) or the pool is done (false).
bool WorkerPool::waitForWork(std::unique_lock<std::mutex>& lock) {
  const auto ready = [this] { return !queue_.empty() && !runningHere_; };
  if (!ready() && !stopping_ && spin_.count() > 0) {
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + spin_;
    // Yielding, not pausing: on a busy machine the thread that will post (or
    // the one that reads our reply) needs the core more than we do.
    while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    lock.lock();
  }
  ++sleeping_;
  wake_.wait(lock, [&] { return ready() || (stopping_ && queue_.empty() && !runningHere_); });
  --sleeping_;
  return ready();
}

void WorkerPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!waitForWork(lock)) return;
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    ++active_;
    lock.unlock();
    task();
    task = nullptr;  // the task's captures go before the pool counts it done
    lock.lock();
    --active_;
  }
}

}  // namespace tavro::core
