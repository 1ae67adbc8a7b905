/*
 * Runs asynchronous jobs in a limited number of slots, all of them started from pump().
 * Scheduling, cancelling and finishing only change state and arm a timer through wake(); the pump
 * then fills free slots, and the completion of a job's future gives its slot back through
 * finish(). dirty_ gathers changes between pumps so that listeners get one changed() for them.
 */
#include "ui/artwork/load_queue.h"

#include <algorithm>

namespace tavro::ui {

void LoadTicket::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  if (!started_) queue_->withdraw(this);
  queue_->wake();
}

LoadQueue::LoadQueue(int concurrency, Scheduler *scheduler, QObject *parent)
    : QObject(parent),
      concurrency_(std::max(1, concurrency)),
      scheduler_(scheduler ? scheduler : &systemScheduler()),
      alive_(std::make_shared<LoadQueue *>(this)) {}

LoadQueue::~LoadQueue() {
  *alive_ = nullptr;
  if (timer_) scheduler_->cancel(timer_);
}

std::shared_ptr<LoadTicket> LoadQueue::schedule(LoadTicket::Job job, LoadTicket::Predicate canStart,
                                                LoadTicket::Predicate visible) {
  std::shared_ptr<LoadTicket> ticket(new LoadTicket(this, std::move(job), std::move(canStart), std::move(visible)));
  tickets_.push_back(ticket);
  dirty_ = true;
  wake();
  return ticket;
}

bool LoadQueue::busy() const {
  if (running_ > 0) return true;
  return std::any_of(tickets_.begin(), tickets_.end(), [](const auto &t) { return t->visible_ && t->visible_(); });
}

void LoadQueue::wake() {
  // A pending timer is kept, so several changes share one pump; a 100 ms re-check already armed is
  // not shortened to 16 ms.
  if (!timer_) arm(kBatchDelay);
}

void LoadQueue::arm(std::chrono::milliseconds delay) {
  timer_ = scheduler_->after(delay, [this] { pump(); });
}

void LoadQueue::pump() {
  if (timer_) {
    scheduler_->cancel(timer_);  // harmless when it is the one firing now
    timer_ = 0;
  }
  while (running_ < concurrency_) {
    // The search starts at the front each time, so the oldest startable ticket wins and one that
    // may not start yet does not hold up those behind it.
    auto it = std::find_if(tickets_.begin(), tickets_.end(), [](const auto &t) { return t->canStart_(); });
    if (it == tickets_.end()) break;
    auto ticket = *it;
    tickets_.erase(it);
    ticket->started_ = true;
    ++running_;
    dirty_ = true;
    Future<void> result;
    try {
      result = ticket->job_();
    } catch (...) {
      // A throw while starting becomes a failed future, so the slot taken above is still returned
      // through finish().
      result = Future<void>::failed(std::current_exception());
    }
    // The job's owner handles its errors; here only the slot matters.
    result.then([alive = alive_] { if (*alive) (*alive)->finish(); },
                [alive = alive_](std::exception_ptr) { if (*alive) (*alive)->finish(); });
  }
  // With every slot taken no re-check is needed, since finish() wakes the queue.
  if (!tickets_.empty() && running_ < concurrency_) arm(kRecheckDelay);
  if (dirty_) {
    dirty_ = false;
    emit changed();
  }
}

void LoadQueue::finish() {
  --running_;
  dirty_ = true;
  wake();
}

void LoadQueue::withdraw(LoadTicket *ticket) {
  auto it = std::find_if(tickets_.begin(), tickets_.end(), [ticket](const auto &t) { return t.get() == ticket; });
  if (it != tickets_.end()) {
    tickets_.erase(it);
    dirty_ = true;
  }
}

LoadQueue &artworkLoads() {
  static auto *queue = new LoadQueue(4);  // lives as long as the process
  return *queue;
}

LoadQueue &artworkFallbackLoads() {
  static auto *queue = new LoadQueue(3);
  return *queue;
}

}  // namespace tavro::ui
