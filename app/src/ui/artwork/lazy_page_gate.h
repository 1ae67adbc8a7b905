#pragma once
// Asks a long grid's page for its next page when the user scrolls within 600 px
// of the end, once the artwork queue has been quiet (at most five postponements
// in a row for a busy queue). Owned by its page; dispose() or destruction stops it.
#include "ui/artwork/scheduler.h"

#include <QMetaObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace tavro::ui {

class LoadQueue;
class ScrollView;

class LazyPageGate {
 public:
  static constexpr qreal kReach = 600;
  static constexpr std::chrono::milliseconds kDelay{180};
  static constexpr int kMaxPostponed = 5;

  LazyPageGate(std::function<bool()> canLoad, std::function<void()> onLoad, ScrollView *controller,
               LoadQueue *queue = nullptr, Scheduler *scheduler = nullptr);
  ~LazyPageGate();
  LazyPageGate(const LazyPageGate &) = delete;
  LazyPageGate &operator=(const LazyPageGate &) = delete;

  // Re-evaluates (after a page was appended or the filters changed).
  void schedule();
  void dispose();

 private:
  void check();
  bool attached() const;
  void cancelTimer();

  std::function<bool()> canLoad_;
  std::function<void()> onLoad_;
  QPointer<ScrollView> controller_;
  LoadQueue *queue_;
  Scheduler *scheduler_;
  Scheduler::Token timer_ = 0;
  Scheduler::Token first_ = 0;
  bool disposed_ = false;
  int busyChecks_ = 0;
  std::vector<QMetaObject::Connection> connections_;
};

}  // namespace tavro::ui
