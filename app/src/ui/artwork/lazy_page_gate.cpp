/*
 * Turns bursts of scroll, layout and queue signals into single requests for more content. Each
 * signal leads to schedule(), which restarts a short timer while the end is near; check() then
 * tests the conditions again and gives up, re-arms or calls onLoad_. The callbacks capture this,
 * so dispose() takes back timers and connections before the object goes.
 */
#include "ui/artwork/lazy_page_gate.h"

#include "ui/artwork/load_queue.h"
#include "ui/scroll/scroll_view.h"

namespace tavro::ui {

LazyPageGate::LazyPageGate(std::function<bool()> canLoad, std::function<void()> onLoad, ScrollView *controller,
                           LoadQueue *queue, Scheduler *scheduler)
    : canLoad_(std::move(canLoad)),
      onLoad_(std::move(onLoad)),
      controller_(controller),
      queue_(queue ? queue : &artworkLoads()),
      scheduler_(scheduler ? scheduler : &systemScheduler()) {
  if (controller) {
    connections_.push_back(QObject::connect(controller, &ScrollView::scrolled, [this] { schedule(); }));
    connections_.push_back(QObject::connect(controller, &ScrollView::extentsChanged, [this] { schedule(); }));
    connections_.push_back(QObject::connect(controller, &ScrollView::scrollingChanged, [this] { schedule(); }));
  }
  connections_.push_back(QObject::connect(queue_, &LoadQueue::changed, [this] { schedule(); }));
  // After the current frame: the page's first layout has happened by then.
  first_ = scheduler_->after(std::chrono::milliseconds(0), [this] {
    first_ = 0;
    schedule();
  });
}

LazyPageGate::~LazyPageGate() { dispose(); }

bool LazyPageGate::attached() const { return controller_ && controller_->content(); }

void LazyPageGate::cancelTimer() {
  if (timer_) scheduler_->cancel(timer_);
  timer_ = 0;
}

void LazyPageGate::schedule() {
  if (disposed_) return;
  // Restarting the delay lets a burst of signals end in one check, 180 ms after the last.
  // busyChecks_ is left alone, so re-arming does not extend the allowance for a busy queue.
  cancelTimer();
  if (attached() && canLoad_() && controller_->extentAfter() <= kReach) {
    timer_ = scheduler_->after(kDelay, [this] { check(); });
  }
}

void LazyPageGate::check() {
  timer_ = 0;
  if (disposed_ || !attached() || !canLoad_() || controller_->extentAfter() > kReach) {
    busyChecks_ = 0;
    return;
  }
  // Waiting for a scroll to end is not counted as a postponement.
  if (controller_->isScrolling()) {
    timer_ = scheduler_->after(kDelay, [this] { check(); });
    return;
  }
  if (queue_->busy()) {
    ++busyChecks_;
    // With a limit of 5, counts 1 to 5 wait another 180 ms each; the sixth busy check goes on to
    // load.
    if (busyChecks_ <= kMaxPostponed) {
      timer_ = scheduler_->after(kDelay, [this] { check(); });
      return;
    }
  }
  busyChecks_ = 0;
  onLoad_();
}

void LazyPageGate::dispose() {
  if (disposed_) return;
  disposed_ = true;
  cancelTimer();
  if (first_) scheduler_->cancel(first_);
  first_ = 0;
  for (auto &c : connections_) QObject::disconnect(c);
  connections_.clear();
}

}  // namespace tavro::ui
