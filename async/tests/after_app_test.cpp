// The end of the process: the application goes first, then statics complete
// the work they still hold. Its own program, since it ends its application.
#include "async/app_hold.h"
#include "async/future.h"
#include "async/guard.h"
#include "async/lock.h"
#include "async/microtask.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tavro {
namespace {

TEST(Microtask, WithoutAnApplicationYetSchedulingIsAnError) {
  EXPECT_THROW(scheduleMicrotask([] {}), std::logic_error);
}

TEST(Microtask, WorkCompletedAfterTheApplicationIsGoneIsDropped) {
  int argc = 1;
  char name[] = "after_app_test";
  char *argv[] = {name, nullptr};
  auto *app = new QCoreApplication(argc, argv);
  Completer<int> pending;
  int ran = 0;
  pending.future().then([&](int) { ++ran; });
  delete app;
  EXPECT_NO_THROW(pending.complete(1));
  EXPECT_NO_THROW(scheduleMicrotask([&] { ++ran; }));
  EXPECT_EQ(ran, 0);
}


// Sets a flag when the coroutine frame holding it is destroyed.
struct FrameProbe {
  bool *destroyed;
  ~FrameProbe() { *destroyed = true; }
};

class Owner : public QObject {};

std::unique_ptr<QCoreApplication> makeApp() {
  static int argc = 1;
  static char name[] = "after_app_test";
  static char *argv[] = {name, nullptr};
  return std::make_unique<QCoreApplication>(argc, argv);
}

// A frame whose resumption or end was still queued when the application went
// can never run again: it is destroyed with the application, not left behind,
// and nothing after its await runs.
TEST(Microtask, FramesWaitingOnTheQueueEndWithTheApplication) {
  enum class Case {
    ResumeQueued,
    OwnerGoneBeforeTheEnd,
    OwnerGoneAfterTheApplication,
    LockWaiterQueued,
    PlainResumeQueued
  };
  for (Case c : {Case::ResumeQueued, Case::OwnerGoneBeforeTheEnd, Case::OwnerGoneAfterTheApplication,
                 Case::LockWaiterQueued, Case::PlainResumeQueued}) {
    SCOPED_TRACE(static_cast<int>(c));
    auto app = makeApp();
    bool frameGone = false;
    bool ranOn = false;
    Completer<int> source;
    auto owner = std::make_unique<Owner>();
    AsyncLock lock;
    std::optional<AsyncLock::Guard> held;
    Future<void> run;
    if (c == Case::LockWaiterQueued) {
      AsyncLock::Acquire first = lock.acquire();
      ASSERT_TRUE(first.await_ready());
      held.emplace(first.await_resume());
      run = [](AsyncLock &lock, bool *gone, bool *ran) -> Future<void> {
        FrameProbe probe{gone};
        auto guard = co_await lock.acquire();
        *ran = true;
      }(lock, &frameGone, &ranOn);
    } else if (c == Case::PlainResumeQueued) {
      run = [](Future<int> f, bool *gone, bool *ran) -> Future<void> {
        FrameProbe probe{gone};
        co_await f;
        *ran = true;
      }(source.future(), &frameGone, &ranOn);
    } else {
      run = [](Owner *owner, Future<int> f, bool *gone, bool *ran) -> Future<void> {
        FrameProbe probe{gone};
        auto g = guardOf(owner);
        co_await g(std::move(f));
        *ran = true;
      }(owner.get(), source.future(), &frameGone, &ranOn);
    }
    switch (c) {
      case Case::ResumeQueued:
      case Case::PlainResumeQueued:
        source.complete(1);  // the owner lives; the resumption is queued, never drained
        break;
      case Case::OwnerGoneBeforeTheEnd:
        owner.reset();  // the frame's end is queued, never drained
        break;
      case Case::LockWaiterQueued:
        held.reset();  // the lock passes to the waiter through the queue
        break;
      case Case::OwnerGoneAfterTheApplication:
        break;
    }
    EXPECT_FALSE(frameGone);
    app.reset();
    if (c == Case::OwnerGoneAfterTheApplication) owner.reset();
    EXPECT_TRUE(frameGone);
    EXPECT_FALSE(ranOn);
    EXPECT_TRUE(run.isReady());
  }
}

// Work that holds itself alive is let go by release(), or else by the
// application's end, and a hold let go of once is not let go of again.
TEST(Microtask, HeldWorkIsLetGoByReleaseOrTheApplicationsEnd) {
  struct Work {
    bool *gone;
    AppHold hold;
    ~Work() { *gone = true; }
  };
  for (bool released : {true, false}) {
    SCOPED_TRACE(released);
    auto app = makeApp();
    bool gone = false;
    auto work = std::make_shared<Work>(&gone);
    std::weak_ptr<Work> weak = work;
    work->hold = AppHold(work);
    work.reset();
    ASSERT_FALSE(gone);
    EXPECT_TRUE(weak.lock()->hold.holding());
    if (released) {
      weak.lock()->hold.release();
      EXPECT_TRUE(gone);
    }
    app.reset();
    EXPECT_TRUE(gone);
  }
  // After the application: nothing is held, and letting go is harmless.
  bool gone = false;
  {
    auto work = std::make_shared<Work>(&gone);
    work->hold = AppHold(work);
    EXPECT_FALSE(work->hold.holding());
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace tavro
