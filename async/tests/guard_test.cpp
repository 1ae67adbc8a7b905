/*
 * Checks how a guarded await ties a coroutine to the life of a QObject. While the owner lives,
 * values and errors pass through as usual. Once it is deleted, the coroutine ends at its guarded
 * await, its frame is destroyed and its callers get OwnerGone, which is not reported as an
 * unhandled error.
 */
#include "async/guard.h"
#include "async/timer.h"
#include "testing/wait.h"

#include <QObject>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace tavro {
namespace {

// A screen-like owner whose coroutine writes into it after each await. Under the
// sanitizer build any write after deletion is a heap-use-after-free.
class Screen : public QObject {
 public:
  std::vector<std::string> log;
  int value = 0;

  Future<int> load(Future<int> source) {
    // The guard is made before the first suspension, while this object is certain to exist.
    auto g = guardOf(this);
    log.push_back("start");
    int v = co_await g(source);
    value = v;
    log.push_back("loaded");
    co_return v;
  }
};

// Sets a flag when the coroutine frame holding it is destroyed.
struct FrameProbe {
  bool *destroyed;
  ~FrameProbe() { *destroyed = true; }
};

TEST(Guard, LiveOwnerGetsTheValueAndTheError) {
  Screen screen;
  Completer<int> c;
  auto f = screen.load(c.future());
  c.complete(9);
  EXPECT_EQ(testing::waitFor(f), 9);
  EXPECT_EQ(screen.value, 9);

  auto failing = screen.load(Future<int>::failed(std::make_exception_ptr(std::runtime_error("e"))));
  EXPECT_THROW(testing::waitFor(failing), std::runtime_error);
}

TEST(Guard, OwnerDeletedWhileWaitingIsNeverTouchedAndNothingIsReported) {
  std::vector<std::exception_ptr> reported;
  auto previous = setUnhandledErrorHandler([&](std::exception_ptr e) { reported.push_back(e); });

  // Table: how the awaited future ends after the owner is gone.
  enum class Then { Completes, Fails, NeverCompletes, CompletedBeforeDeletion };
  for (Then then : {Then::Completes, Then::Fails, Then::NeverCompletes, Then::CompletedBeforeDeletion}) {
    SCOPED_TRACE(static_cast<int>(then));
    auto screen = std::make_unique<Screen>();
    Completer<int> source;
    bool frameGone = false;
    auto run = [&](Screen *owner) -> Future<void> {
      FrameProbe probe{&frameGone};
      auto g = guardOf(owner);
      int v = co_await g(source.future());
      owner->value = v;  // must never run
    };
    auto f = run(screen.get());
    if (then == Then::CompletedBeforeDeletion) source.complete(1);  // resume queued, not run yet
    // Deletion wins over a completion that is still queued: in the CompletedBeforeDeletion case
    // the value 1 has already been set, yet the line after the await does not run.
    screen.reset();
    if (then == Then::Completes) source.complete(1);
    // This error arrives when the coroutine no longer waits for it, and it must not reach the hook
    // either.
    if (then == Then::Fails) source.completeError(std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_THROW(testing::waitFor(f), OwnerGone);
    EXPECT_TRUE(frameGone);
  }
  // Both ends go away here: the completer at the end of the return expression, then the screen as
  // the lambda exits.
  auto orphan = [] {
    Screen screen;
    return screen.load(Completer<int>().future());
  }();
  drainMicrotasks();
  EXPECT_TRUE(orphan.isReady());
  // Dropping the handle could trigger a report, so it happens while the collecting handler is
  // still installed.
  orphan = Future<int>();

  setUnhandledErrorHandler(previous);
  EXPECT_TRUE(reported.empty());
}

TEST(Guard, AwaitAfterTheOwnerIsAlreadyGoneEndsAtThatAwait) {
  Screen *raw = nullptr;
  std::vector<std::string> log;
  Completer<void> step;
  auto run = [&]() -> Future<void> {
    auto screen = std::make_unique<Screen>();
    raw = screen.get();
    auto g = guardOf(raw);
    co_await g(step.future());
    log.push_back("first");
    screen.reset();  // the owner dies between two guarded awaits
    // The awaited future is ready, so only the owner check can stop the coroutine here. A guarded
    // await makes that check even when it has nothing to wait for.
    co_await g(Future<void>::ready());
    log.push_back("second");
  };
  auto f = run();
  step.complete();
  EXPECT_THROW(testing::waitFor(f), OwnerGone);
  EXPECT_EQ(log, (std::vector<std::string>{"first"}));
}

TEST(Guard, CallersOfAnEndedCoroutineSeeOwnerGone) {
  auto screen = std::make_unique<Screen>();
  Completer<int> source;
  auto inner = screen->load(source.future());
  // An unguarded await gets OwnerGone as an ordinary exception. The closure is a temporary that
  // dies before the coroutine resumes, so the future comes in as a parameter, which the frame
  // keeps.
  auto outer = [](Future<int> f) -> Future<std::string> {
    try {
      co_await f;
    } catch (const OwnerGone &) {
      co_return "gone";
    }
    co_return "value";
  }(inner);
  screen.reset();
  EXPECT_EQ(testing::waitFor(outer), "gone");
}

}  // namespace
}  // namespace tavro
