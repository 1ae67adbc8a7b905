/*
 * Checks the lock, the timers and the worker helpers while waiting on the event loop. The lock
 * tests use gates and short delays to fix who holds the lock and who queues at each step. The
 * worker tests compare thread identities and message order, since results and posted calls have to
 * arrive on the thread that runs the test.
 */
#include "async/lock.h"
#include "async/timer.h"
#include "async/worker.h"
#include "testing/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace tavro {
namespace {

TEST(AsyncLock, WaitersGetTheLockInArrivalOrderWithoutOverlap) {
  AsyncLock lock;
  std::vector<std::string> log;
  std::vector<Completer<void>> gates(4);
  auto task = [&](int i) -> Future<void> {
    auto held = co_await lock.acquire();
    log.push_back("in" + std::to_string(i));
    co_await gates[i].future();
    log.push_back("out" + std::to_string(i));
  };
  std::vector<Future<void>> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back(task(i));
  // Task 0 took the free lock during its call, so only tasks 1 to 3 are waiting.
  EXPECT_EQ(lock.waiting(), 3u);
  // Finish them in reverse order; the lock still admits them first come, first served.
  for (int i = 3; i >= 0; --i) gates[i].complete();
  for (auto &t : tasks) testing::waitFor(t);
  EXPECT_EQ(log, (std::vector<std::string>{"in0", "out0", "in1", "out1", "in2", "out2", "in3", "out3"}));
  EXPECT_FALSE(lock.isLocked());
}

TEST(AsyncLock, ALateComerCannotCutInWhileTheLockIsHandedOver) {
  AsyncLock lock;
  std::vector<std::string> log;
  auto next = [&](std::string name) -> Future<void> {
    auto held = co_await lock.acquire();
    log.push_back(name);
  };
  Future<void> queued, late;
  auto first = [&]() -> Future<void> {
    auto held = co_await lock.acquire();
    // The lock is held here, so this call suspends inside acquire() and becomes the first waiter.
    queued = next("queued");
    co_await delay(1ms);
    log.push_back("first");
    // Releasing early opens the gap under test: the waiter has been chosen but has not resumed.
    // The lock must not look free in that gap, or the next acquire() would overtake it.
    held.release();
    late = next("late");  // between the release and the waiter's resumption
  };
  auto a = first();
  testing::waitFor(a);
  testing::waitFor(queued);
  testing::waitFor(late);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "queued", "late"}));
}

TEST(AsyncLock, SynchronizedReturnsTheResultAndReleasesOnError) {
  AsyncLock lock;
  auto ok = lock.synchronized([]() -> Future<int> { co_return 5; });
  EXPECT_EQ(testing::waitFor(ok), 5);
  auto failing = lock.synchronized([]() -> Future<void> {
    // The delay makes the error come after a suspension, so the release has to work on a resumed
    // coroutine too.
    co_await delay(1ms);
    throw std::runtime_error("inside");
  });
  EXPECT_THROW(testing::waitFor(failing), std::runtime_error);
  EXPECT_FALSE(lock.isLocked());
}

TEST(AsyncLock, DestroyingTheLockEndsItsWaitersQuietly) {
  bool ranPastAcquire = false;
  Future<void> waiter;
  Completer<void> finish;
  Future<void> h;
  auto holder = [&](AsyncLock &lock) -> Future<void> {
    auto held = co_await lock.acquire();
    co_await finish.future();
  };
  {
    // Leaving this block destroys the lock while one coroutine holds it and another is queued. The
    // queued one ends with OwnerGone; the holder keeps running until its gate opens.
    AsyncLock lock;
    h = holder(lock);
    waiter = [](AsyncLock &l, bool &flag) -> Future<void> {
      auto held = co_await l.acquire();
      flag = true;
    }(lock, ranPastAcquire);
  }
  EXPECT_THROW(testing::waitFor(waiter), OwnerGone);
  EXPECT_FALSE(ranPastAcquire);
  finish.complete();  // the holder releases into a lock that is gone
  testing::waitFor(h);
}

TEST(Timer, DelayWaitsAtLeastItsDuration) {
  QElapsedTimer clock;
  clock.start();
  testing::waitFor(delay(20ms));
  EXPECT_GE(clock.elapsed(), 20);
}

TEST(Timer, PeriodicFiresUntilCancelledAlsoFromItsOwnCallback) {
  int ticks = 0;
  Timer t;
  t.start(1ms, [&] {
    // The third tick cancels the timer from inside its own timeout signal, which works because the
    // QTimer is deleted later, not during the call.
    if (++ticks == 3) t.cancel();
  }, true);
  EXPECT_TRUE(t.isActive());
  testing::waitUntil([&] { return ticks == 3; });
  EXPECT_FALSE(t.isActive());
  // Ten more periods pass, so a timer that was still running would push ticks above 3.
  testing::waitFor(delay(10ms));
  EXPECT_EQ(ticks, 3);

  bool fired = false;
  {
    auto once = Timer::singleShot(1ms, [&] { fired = true; });
  }  // destroyed before it fired
  testing::waitFor(delay(10ms));
  EXPECT_FALSE(fired);
}

TEST(Worker, RunsOffTheUiThreadAndResumesOnIt) {
  QThread *ui = QThread::currentThread();
  auto job = [&]() -> Future<bool> {
    // This closure captures nothing, so it may be built inside the awaited expression. One with
    // captures belongs in a named local first, because GCC 12 would destroy it twice.
    QThread *ranOn = co_await runOnWorker([] { return QThread::currentThread(); });
    EXPECT_NE(ranOn, ui);
    co_return QThread::currentThread() == ui;
  };
  EXPECT_TRUE(testing::waitFor(job()));

  // The exception leaves the job on a worker thread and is rethrown to whoever waits on the
  // future.
  auto failing = runOnWorker([]() -> int { throw std::runtime_error("worker failed"); });
  EXPECT_THROW(testing::waitFor(failing), std::runtime_error);

  auto moveOnly = runOnWorker([] { return std::make_unique<int>(3); });
  EXPECT_EQ(*testing::waitFor(moveOnly), 3);
}

TEST(Worker, PostToUiThreadFromManyThreadsDeliversEveryCall) {
  std::vector<int> received;
  std::vector<std::unique_ptr<QThread>> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back(QThread::create([&received, t] {
      for (int i = 0; i < 100; ++i) {
        postToUiThread([&received, t, i] {
          Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
          // Packs sender and index into one number: call 57 of sender 2 becomes 2057, split again
          // below by / 1000 and % 1000. The vector needs no mutex, because the appends all run on
          // the UI thread.
          received.push_back(t * 1000 + i);
        });
      }
    }));
    threads.back()->start();
  }
  // wait() blocks this thread without running its events, so the posted calls stay queued until
  // waitUntil below.
  for (auto &th : threads) th->wait();
  testing::waitUntil([&] { return received.size() == 400; });
  // Per sender, order is kept.
  for (int t = 0; t < 4; ++t) {
    // Starts below the first index, 0, so that the first call of each sender passes the check.
    int last = -1;
    for (int v : received) {
      if (v / 1000 == t) {
        EXPECT_GT(v % 1000, last);
        last = v % 1000;
      }
    }
  }
}

}  // namespace
}  // namespace tavro
