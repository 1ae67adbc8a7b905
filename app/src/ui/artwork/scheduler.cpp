/*
 * Implements one-shot callbacks twice, once on Qt timers and once on a clock moved by hand. Both
 * hand out rising tokens and forget an entry before its callback runs, so a callback may arm new
 * work, and cancelling its own spent token does nothing.
 */
#include "ui/artwork/scheduler.h"

#include <QTimer>

#include <unordered_map>

namespace tavro::ui {
namespace {

class QtScheduler : public Scheduler {
 public:
  Token after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    const Token token = next_++;
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, [this, token, fn = std::move(fn)] {
      if (auto it = timers_.find(token); it != timers_.end()) {
        // The timer is still emitting its signal here, so its deletion waits for the event loop.
        it->second->deleteLater();
        timers_.erase(it);
      }
      fn();
    });
    timers_.emplace(token, timer);
    timer->start(delay);
    return token;
  }
  void cancel(Token token) override {
    if (auto it = timers_.find(token); it != timers_.end()) {
      it->second->stop();
      it->second->deleteLater();
      timers_.erase(it);
    }
  }

 private:
  Token next_ = 1;
  std::unordered_map<Token, QTimer *> timers_;
};

}  // namespace

Scheduler &systemScheduler() {
  static auto *scheduler = new QtScheduler;  // lives as long as the process
  return *scheduler;
}

Scheduler::Token ManualScheduler::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  const Token token = next_++;
  due_.emplace(std::make_pair(now_ + delay, token), std::move(fn));
  return token;
}

void ManualScheduler::cancel(Token token) {
  for (auto it = due_.begin(); it != due_.end(); ++it) {
    if (it->first.second == token) {
      due_.erase(it);
      return;
    }
  }
}

void ManualScheduler::advance(std::chrono::milliseconds by) {
  const auto end = now_ + by;
  while (!due_.empty() && due_.begin()->first.first <= end) {
    auto node = due_.extract(due_.begin());
    // The clock stands at the due time during the callback: in advance(200) from 0, a callback due
    // at 100 that arms another 100 ms later gets that one run at 200.
    now_ = node.key().first;
    node.mapped()();
  }
  now_ = end;
}

}  // namespace tavro::ui
