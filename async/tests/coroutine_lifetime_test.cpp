// Object lifetimes across co_await with the compiler we ship with: every object
// a coroutine creates around a suspension is destroyed exactly once, on the
// value, error and owner-gone paths.
#include "async/guard.h"
#include "async/worker.h"
#include "testing/wait.h"

#include <QObject>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>

namespace tavro {
namespace {

// Records every live instance by address; destroying one that is not live
// (a double destroy) is counted instead of corrupting the heap silently.
class Tracked {
 public:
  static std::set<const void *> &live() {
    static std::set<const void *> s;
    return s;
  }
  static int &badDestroys() {
    static int n = 0;
    return n;
  }

  explicit Tracked(int v = 0) : value(v) { live().insert(this); }
  Tracked(const Tracked &o) : value(o.value) { live().insert(this); }
  Tracked(Tracked &&o) noexcept : value(o.value) { live().insert(this); }
  Tracked &operator=(const Tracked &) = default;
  ~Tracked() {
    if (live().erase(this) == 0) ++badDestroys();
  }
  int value;
};

// Fails the test when a case leaks or destroys an instance twice.
class CoroutineLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    Tracked::live().clear();
    Tracked::badDestroys() = 0;
  }
  void expectBalanced() {
    // A worker job may still hold its copy for a moment after the owner went away.
    testing::waitUntil([] { return Tracked::live().empty(); });
    EXPECT_EQ(Tracked::badDestroys(), 0) << "an instance was destroyed twice";
    EXPECT_TRUE(Tracked::live().empty()) << Tracked::live().size() << " instance(s) leaked";
  }
  void TearDown() override { expectBalanced(); }
};

class Owner : public QObject {};

Future<int> valueLater(Completer<int> &c) { return c.future(); }
Future<int> passThrough(Tracked t, Future<int> f) {
  int v = co_await f;
  co_return v + t.value;
}
Future<Tracked> trackedFrom(Future<int> f) {
  int v = co_await f;
  co_return Tracked(v);
}

// How the awaited future ends, and whether the owner survives the wait.
enum class End { Value, Error, OwnerGone };

void finish(End end, Completer<int> &c, std::unique_ptr<Owner> &owner) {
  if (end == End::OwnerGone) owner.reset();
  if (end == End::Error) {
    c.completeError(std::make_exception_ptr(std::runtime_error("failed")));
  } else {
    c.complete(1);
  }
}

void settle(const Future<int> &f) {
  testing::waitUntil([&] { return f.isReady(); });
  (void)f.error();
}

struct Callable {
  Tracked t;
  int operator()() const { return t.value; }
};

// GCC 12 destroys a lambda closure with captures, or any brace-initialised
// aggregate with members that have destructors, twice when it is built inside
// the awaited expression, even when the await does not suspend:
//   co_await g(runOnWorker([image, device] { ... }));   // double destroy
//   co_await runOnWorker(Callable{Tracked(4)});          // double destroy
// Safe: build the future in a named local first, then await it:
//   auto f = runOnWorker([image, device] { ... });
//   co_await g(std::move(f));
TEST_F(CoroutineLifetime, ClosureBuiltBeforeTheAwaitIsDestroyedOnce) {
  for (End end : {End::Value, End::Error, End::OwnerGone}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto owner = std::make_unique<Owner>();
    Completer<int> gate;
    auto run = [](Owner *o, Future<int> gateFuture) -> Future<int> {
      auto g = guardOf(o);
      Tracked t(2);
      auto f = runOnWorker([t, gateFuture] { return t.value; });
      int v = co_await g(std::move(f));
      auto byCallable = runOnWorker(Callable{Tracked(4)});
      v += co_await g(std::move(byCallable));
      co_return v + co_await g(gateFuture);
    };
    auto result = run(owner.get(), gate.future());
    finish(end, gate, owner);
    settle(result);
    expectBalanced();
  }
}

// Temporaries that are not closures (a by-value argument, a guard awaiter over
// a coroutine's future) inside the awaited expression.
TEST_F(CoroutineLifetime, OtherTemporariesInsideTheAwaitAreDestroyedOnce) {
  for (End end : {End::Value, End::Error, End::OwnerGone}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto owner = std::make_unique<Owner>();
    Completer<int> c;
    auto run = [](Owner *o, Completer<int> &c) -> Future<int> {
      auto g = guardOf(o);
      int v = co_await g(passThrough(Tracked(3), valueLater(c)));
      co_return v;
    };
    auto result = run(owner.get(), c);
    finish(end, c, owner);
    settle(result);
    expectBalanced();
  }
}

// A local initialised by co_await inside a try whose handler cleans up and
// rethrows, returned from inside the try.
Future<Tracked> loadOrForget(Future<int> f, int &handled) {
  try {
    Tracked t = co_await trackedFrom(f);
    co_return t;
  } catch (const std::runtime_error &) {
    ++handled;
    throw;
  }
}

TEST_F(CoroutineLifetime, LocalFromAwaitInsideTryWithRethrowIsDestroyedOnce) {
  for (End end : {End::Value, End::Error, End::OwnerGone}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto owner = std::make_unique<Owner>();
    Completer<int> c;
    int handled = 0;
    auto run = [](Owner *o, Future<int> f, int &handled) -> Future<int> {
      auto g = guardOf(o);
      auto loading = loadOrForget(f, handled);
      Tracked t = co_await g(std::move(loading));
      co_return t.value;
    };
    auto result = run(owner.get(), c.future(), handled);
    finish(end, c, owner);
    settle(result);
    EXPECT_EQ(handled, end == End::Error ? 1 : 0);
    expectBalanced();
  }
}

// co_await inside a try whose handler does not rethrow but ends with a fallback.
TEST_F(CoroutineLifetime, LocalFromAwaitInsideTryWithFallbackIsDestroyedOnce) {
  for (End end : {End::Value, End::Error, End::OwnerGone}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto owner = std::make_unique<Owner>();
    Completer<int> c;
    auto run = [](Owner *o, Future<int> f) -> Future<int> {
      auto g = guardOf(o);
      Tracked outside(5);
      try {
        Tracked t = co_await g(trackedFrom(f));
        co_return t.value + outside.value;
      } catch (const std::runtime_error &) {
        Tracked fallback(-1);
        co_return fallback.value;
      }
    };
    auto result = run(owner.get(), c.future());
    finish(end, c, owner);
    settle(result);
    if (end == End::Value) {
      EXPECT_EQ(result.result(), 6);
    }
    if (end == End::Error) {
      EXPECT_EQ(result.result(), -1);
    }
    expectBalanced();
  }
}

}  // namespace
}  // namespace tavro
