/*
 * Drives futures through completers, coroutines and callbacks, and checks when each side sees the
 * outcome. Completing a future only queues its continuations, so the tests drain the queue or wait
 * before they look at effects. An error that nobody takes goes to the unhandled-error hook when
 * the last handle is dropped, so several tests swap that hook and put the old one back.
 */
#include "async/future.h"
#include "async/timer.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace tavro {
namespace {

// Collects what reaches the unhandled-error hook during one test.
class UnhandledErrors {
 public:
  UnhandledErrors() {
    // The handler keeps a pointer to this object, so the destructor has to put the earlier handler
    // back before messages goes away.
    previous_ = setUnhandledErrorHandler([this](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception &ex) {
        messages.push_back(ex.what());
      }
    });
  }
  ~UnhandledErrors() { setUnhandledErrorHandler(previous_); }
  std::vector<std::string> messages;

 private:
  std::function<void(std::exception_ptr)> previous_;
};

// Awaits a first even when b completes earlier; the value of b then stays in its future until the
// second await.
Future<int> addLater(Future<int> a, Future<int> b) {
  int x = co_await a;
  int y = co_await b;
  co_return x + y;
}

TEST(Future, CoroutineAwaitsCompletersAndReturnsTheSum) {
  Completer<int> a, b;
  auto sum = addLater(a.future(), b.future());
  EXPECT_FALSE(sum.isReady());
  a.complete(2);
  b.complete(40);
  EXPECT_EQ(testing::waitFor(sum), 42);
}

TEST(Future, CoroutineRunsEagerlyUpToItsFirstSuspension) {
  std::vector<std::string> log;
  Completer<void> gate;
  // A coroutine lambda reaches its captures through the closure object, so run has to stay alive
  // until f has finished.
  auto run = [&]() -> Future<void> {
    log.push_back("started");
    co_await gate.future();
    log.push_back("resumed");
  };
  auto f = run();
  EXPECT_EQ(log, (std::vector<std::string>{"started"}));
  gate.complete();
  // Resumption is a microtask: never inside complete().
  EXPECT_EQ(log.size(), 1u);
  testing::waitFor(f);
  EXPECT_EQ(log, (std::vector<std::string>{"started", "resumed"}));
}

TEST(Future, ContinuationsRunInRegistrationOrder) {
  Completer<int> c;
  std::vector<std::string> order;
  auto awaiter = [&](std::string name) -> Future<void> {
    int v = co_await c.future();
    order.push_back(name + std::to_string(v));
  };
  // Each awaiter runs up to its co_await during the call, so the order of these four lines is the
  // registration order.
  auto f1 = awaiter("a");
  c.future().then([&](const int &v) { order.push_back("then" + std::to_string(v)); });
  auto f2 = awaiter("b");
  auto f3 = awaiter("c");
  c.complete(1);
  testing::waitFor(f3);
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "then1", "b1", "c1"}));
}

TEST(Future, ErrorsPropagateThroughAwaitChains) {
  UnhandledErrors unhandled;
  Completer<int> c;
  // No handler here, so the error from c ends inner and becomes the error of its future. The catch
  // in outer then takes it, and neither level leaves anything to report.
  auto inner = [&]() -> Future<int> { co_return co_await c.future() * 2; };
  auto outer = [&]() -> Future<std::string> {
    try {
      co_await inner();
    } catch (const std::runtime_error &e) {
      co_return std::string("caught ") + e.what();
    }
    co_return "no error";
  };
  auto f = outer();
  c.completeError(std::make_exception_ptr(std::runtime_error("boom")));
  EXPECT_EQ(testing::waitFor(f), "caught boom");
  EXPECT_TRUE(unhandled.messages.empty());
}

TEST(Future, UnhandledErrorIsReportedExactlyOnceWhenTheLastHandleGoes) {
  UnhandledErrors unhandled;
  {
    auto failing = []() -> Future<int> {
      co_await delay(1ms);
      throw std::runtime_error("nobody listens");
    };
    auto f = failing();
    // Both handles share one outcome. The error may be reported only after f and copy are both
    // gone, and then once, not once per handle.
    auto copy = f;
    testing::waitUntil([&] { return f.isReady(); });
    EXPECT_TRUE(unhandled.messages.empty()) << "reported while still held";
  }
  EXPECT_EQ(unhandled.messages, (std::vector<std::string>{"nobody listens"}));
}

TEST(Future, HandledErrorsAreNeverReported) {
  UnhandledErrors unhandled;
  auto err = [] { return std::make_exception_ptr(std::runtime_error("handled")); };
  {
    // Four ways to take an error follow: awaiting it, an onError callback, a result() that throws,
    // and reading error(). After any of them, dropping the future reports nothing.
    auto awaited = Future<int>::failed(err());
    auto consume = [](Future<int> f) -> Future<void> {
      try {
        co_await f;
      } catch (...) {
      }
    };
    testing::waitFor(consume(awaited));

    Completer<void> c;
    bool onErrorRan = false;
    c.future().then([] {}, [&](std::exception_ptr) { onErrorRan = true; });
    c.completeError(err());
    testing::waitUntil([&] { return onErrorRan; });

    EXPECT_THROW(Future<int>::failed(err()).result(), std::runtime_error);
    EXPECT_TRUE(Future<void>::failed(err()).error() != nullptr);
  }
  EXPECT_TRUE(unhandled.messages.empty());
}

TEST(Future, ThenWithoutErrorCallbackLeavesTheErrorUnhandled) {
  UnhandledErrors unhandled;
  {
    Completer<int> c;
    bool valueRan = false;
    // A then() with only a value callback does not count as taking the error, so the hook has
    // received it by the end of the block.
    c.future().then([&](const int &) { valueRan = true; });
    c.completeError(std::make_exception_ptr(std::runtime_error("only onValue")));
    // Without the drain, valueRan would be false merely because no continuation had run yet.
    drainMicrotasks();
    EXPECT_FALSE(valueRan);
  }
  EXPECT_EQ(unhandled.messages, (std::vector<std::string>{"only onValue"}));
}

TEST(Future, CompletingTwiceThrows) {
  Completer<int> c;
  c.complete(1);
  EXPECT_TRUE(c.isCompleted());
  // The rejected second outcomes leave the first one in place: result() still gives 1 below.
  EXPECT_THROW(c.complete(2), std::logic_error);
  EXPECT_THROW(c.completeError(std::make_exception_ptr(std::runtime_error("x"))), std::logic_error);
  EXPECT_EQ(c.future().result(), 1);
  // The temporary completer lives until the end of the full expression, so the future is still
  // pending, not broken, when result() is called.
  EXPECT_THROW(Completer<int>().future().result(), std::logic_error);
}

TEST(Future, ReadyFuturesAndMoveOnlyValues) {
  auto run = []() -> Future<std::unique_ptr<int>> {
    // A unique_ptr has no copy, so the value has to be moved out of the temporary future and then
    // into the returned one.
    auto p = co_await Future<std::unique_ptr<int>>::ready(std::make_unique<int>(7));
    co_return p;
  };
  auto f = run();
  ASSERT_TRUE(f.isReady()) << "awaiting a ready future must not suspend";
  EXPECT_EQ(*f.result(), 7);
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

TEST(Future, DroppingEveryCompleterFailsTheHeldFutureWithBrokenPromise) {
  Future<int> f;
  {
    Completer<int> c;
    // The promise breaks only when c and copy are both gone. Taking f inside the block means that
    // a future is still held at that moment.
    Completer<int> copy = c;
    f = c.future();
  }
  ASSERT_TRUE(f.isReady());
  EXPECT_THROW(f.result(), BrokenPromise);

  // Nobody holds the future: nothing to break, nothing reported.
  std::vector<std::exception_ptr> reported;
  auto previous = setUnhandledErrorHandler([&](std::exception_ptr e) { reported.push_back(e); });
  { Completer<int> unused; }
  setUnhandledErrorHandler(previous);
  EXPECT_TRUE(reported.empty());
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

TEST(Future, WhenAllKeepsInputOrderAndFailsOnTheFirstError) {
  std::vector<Completer<int>> cs(3);
  std::vector<Future<int>> fs;
  for (auto &c : cs) fs.push_back(c.future());
  auto all = whenAll(fs);
  // Completion runs 2, 0, 1, yet the result is 1, 2, 3, because values are placed by input
  // position. With two of three done, the combined future is still pending.
  cs[2].complete(3);
  cs[0].complete(1);
  drainMicrotasks();
  EXPECT_FALSE(all.isReady());
  cs[1].complete(2);
  EXPECT_EQ(testing::waitFor(all), (std::vector<int>{1, 2, 3}));

  UnhandledErrors unhandled;
  Completer<void> slow, failsFirst, failsLater;
  auto failed = whenAll(std::vector{slow.future(), failsFirst.future(), failsLater.future()});
  failsFirst.completeError(std::make_exception_ptr(std::runtime_error("first")));
  drainMicrotasks();
  ASSERT_TRUE(failed.isReady()) << "must not wait for the slow one";
  // The combined future already has its outcome, so this second error changes nothing, and it must
  // not reach the hook either.
  failsLater.completeError(std::make_exception_ptr(std::runtime_error("second")));
  EXPECT_THROW(testing::waitFor(failed), std::runtime_error);
  slow.complete();
  drainMicrotasks();
  EXPECT_TRUE(unhandled.messages.empty());
  // With no inputs there is nothing to wait for, so the result is ready without a drain.
  EXPECT_TRUE(whenAll(std::vector<Future<int>>{}).isReady());
}

TEST(Future, WithTimeoutFailsLateFuturesAndPassesTimelyOnes) {
  Completer<int> late;
  EXPECT_THROW(testing::waitFor(withTimeout(late.future(), 5ms)), TimeoutError);
  late.complete(1);  // arrives after the limit: ignored

  Completer<int> timely;
  // The limit is far longer than this step takes, so the value 4 wins and no timeout may replace
  // it.
  auto f = withTimeout(timely.future(), 5000ms);
  timely.complete(4);
  EXPECT_EQ(testing::waitFor(f), 4);
  EXPECT_THROW(testing::waitFor(withTimeout(Future<void>::failed(std::make_exception_ptr(std::runtime_error("x"))),
                                            5000ms)),
               std::runtime_error);
}

}  // namespace
}  // namespace tavro
