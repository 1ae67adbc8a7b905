#pragma once
// Time for the artwork machinery: one-shot callbacks after a delay. The product
// uses QTimer; tests use ManualScheduler and advance time by hand, so cadences
// are checked without sleeping.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace tavro::ui {

class Scheduler {
 public:
  using Token = std::uint64_t;  // 0 is never a live token
  virtual ~Scheduler() = default;
  virtual Token after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  virtual void cancel(Token token) = 0;
};

// QTimer on the UI thread's event loop.
Scheduler &systemScheduler();

// Runs callbacks only when advanced; time starts at 0.
class ManualScheduler : public Scheduler {
 public:
  Token after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void cancel(Token token) override;

  // Moves time forward, running every callback due on the way in time order
  // (callbacks armed meanwhile run too when due).
  void advance(std::chrono::milliseconds by);
  std::chrono::milliseconds now() const { return now_; }
  std::size_t pending() const { return due_.size(); }

 private:
  std::chrono::milliseconds now_{0};
  Token next_ = 1;
  // (due time, token) -> callback; the token keeps arrival order among equals.
  std::map<std::pair<std::chrono::milliseconds, Token>, std::function<void()>> due_;
};

}  // namespace tavro::ui
