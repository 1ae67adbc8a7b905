#pragma once
// A small work queue for artwork: at most `concurrency` jobs at once, started in
// arrival order but only when their element says they may (on screen, not
// scrolling). A change batches into one pump 16 ms later; while work waits and a
// slot is free the pump re-checks every 100 ms. UI thread only.
//
//   auto ticket = artworkLoads().schedule([] { return load(); },
//                                         [w] { return onScreen(w); }, [w] { return onScreen(w); });
//   ticket->cancel();   // withdrawn if waiting; a running job keeps its slot
#include "async/future.h"
#include "ui/artwork/scheduler.h"

#include <QObject>

#include <deque>
#include <functional>
#include <memory>

namespace tavro::ui {

class LoadQueue;

class LoadTicket {
 public:
  using Job = std::function<Future<void>()>;
  using Predicate = std::function<bool()>;

  bool started() const { return started_; }
  bool cancelled() const { return cancelled_; }
  // Withdraws the ticket; idempotent. A started job is not interrupted.
  void cancel();

 private:
  friend class LoadQueue;
  LoadTicket(LoadQueue *queue, Job job, Predicate canStart, Predicate visible)
      : queue_(queue), job_(std::move(job)), canStart_(std::move(canStart)), visible_(std::move(visible)) {}

  LoadQueue *queue_;
  Job job_;
  Predicate canStart_;
  Predicate visible_;
  bool started_ = false;
  bool cancelled_ = false;
};

class LoadQueue : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kBatchDelay{16};
  static constexpr std::chrono::milliseconds kRecheckDelay{100};

  explicit LoadQueue(int concurrency = 4, Scheduler *scheduler = nullptr, QObject *parent = nullptr);
  ~LoadQueue() override;

  int concurrency() const { return concurrency_; }
  int running() const { return running_; }
  std::size_t waiting() const { return tickets_.size(); }

  // The job never runs inside schedule.
  std::shared_ptr<LoadTicket> schedule(LoadTicket::Job job, LoadTicket::Predicate canStart,
                                       LoadTicket::Predicate visible);
  // A job runs, or a waiting ticket reports itself visible.
  bool busy() const;

  // Runs a pump now (benchmarks).
  void pumpNow() { pump(); }

 signals:
  // After a pump in which a ticket was scheduled, started, finished or withdrawn.
  void changed();

 private:
  friend class LoadTicket;
  void wake();
  void arm(std::chrono::milliseconds delay);
  void pump();
  void finish();
  void withdraw(LoadTicket *ticket);

  int concurrency_;
  Scheduler *scheduler_;
  std::deque<std::shared_ptr<LoadTicket>> tickets_;
  int running_ = 0;
  Scheduler::Token timer_ = 0;
  bool dirty_ = false;
  // Lets job completions that arrive after the queue died do nothing.
  std::shared_ptr<LoadQueue *> alive_;
};

// Every first attempt at an artwork image (4 slots).
LoadQueue &artworkLoads();
// Only the lookups of fallback artwork addresses (3 slots).
LoadQueue &artworkFallbackLoads();

}  // namespace tavro::ui
