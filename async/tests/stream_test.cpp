/*
 * Tests the stream types from both ends: a controller takes items, errors and a close, and a
 * subscription or a StreamIterator receives them. Delivery is asynchronous, so the tests run
 * drainMicrotasks() or waitFor() before they check for delivered events. The cases cover
 * buffering, pause, cancel, errors, broadcast and the lifetime of a context object. Several also
 * check the controller's hooks and hasListener(), because a subscription that ends has to be
 * released on the controller's side too.
 */
#include "async/stream.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tavro {
namespace {

// Records every event of one subscription as text: "1", "error:x", "done".
struct Recorder {
  std::vector<std::string> events;
  // The handlers capture `this`, so a Recorder must stay at its address and outlive delivery to
  // the subscriptions made here.
  StreamSubscription<int> listen(const Stream<int> &s, bool cancelOnError = false) {
    return s.listen([this](const int &v) { events.push_back(std::to_string(v)); },
                    [this](std::exception_ptr e) {
                      // An exception_ptr gives up its message only when rethrown; a type not
                      // derived from std::exception would escape this handler.
                      try {
                        std::rethrow_exception(e);
                      } catch (const std::exception &ex) {
                        events.push_back(std::string("error:") + ex.what());
                      }
                    },
                    [this] { events.push_back("done"); }, cancelOnError);
  }
};

using Events = std::vector<std::string>;

std::exception_ptr error(const char *what) { return std::make_exception_ptr(std::runtime_error(what)); }

TEST(Stream, ItemsBeforeTheFirstListenerAreBufferedInOrder) {
  StreamController<int> ctl;
  int listens = 0;
  ctl.setOnListen([&] { ++listens; });
  ctl.add(1);
  ctl.addError(error("x"));
  ctl.add(2);
  auto closed = ctl.close();
  drainMicrotasks();
  // Nobody has taken the three buffered events yet, so the close stays pending even after the
  // microtasks ran.
  EXPECT_FALSE(closed.isReady());

  Recorder r;
  r.listen(ctl.stream());
  EXPECT_EQ(listens, 1);
  EXPECT_TRUE(r.events.empty()) << "delivery must not happen inside listen()";
  testing::waitFor(closed);
  // The error keeps its place between the two items, and the close comes last, as "done".
  EXPECT_EQ(r.events, (Events{"1", "error:x", "2", "done"}));
  EXPECT_FALSE(ctl.hasListener());
  EXPECT_THROW(ctl.add(3), std::logic_error);
}

TEST(Stream, SingleListenerStreamRefusesASecondListener) {
  StreamController<int> ctl;
  Recorder a;
  // The returned handle is dropped at once and the next listen still throws: losing the handle
  // does not cancel a subscription.
  a.listen(ctl.stream());
  EXPECT_THROW(a.listen(ctl.stream()), std::logic_error);
}

TEST(Stream, PauseHoldsItemsAndResumeDeliversThemInOrder) {
  StreamController<int> ctl;
  std::vector<std::string> hooks;
  ctl.setOnPause([&] { hooks.push_back("pause"); });
  ctl.setOnResume([&] { hooks.push_back("resume"); });
  Recorder r;
  auto sub = r.listen(ctl.stream());
  ctl.add(1);
  // Item 1 is already queued here, so a pause must hold back queued events as well as later ones.
  sub.pause();
  EXPECT_TRUE(sub.isPaused());
  EXPECT_TRUE(ctl.isPaused());
  ctl.add(2);
  drainMicrotasks();
  EXPECT_TRUE(r.events.empty());
  sub.resume();
  // Added after the resume but before any delivery; 3 must not overtake the held 1 and 2.
  ctl.add(3);
  drainMicrotasks();
  EXPECT_EQ(r.events, (Events{"1", "2", "3"}));
  EXPECT_EQ(hooks, (Events{"pause", "resume"}));
}

TEST(Stream, CancelOfAPausedSubscriptionCompletesAndStopsDelivery) {
  StreamController<int> ctl;
  bool cancelled = false;
  ctl.setOnCancel([&] { cancelled = true; });
  Recorder r;
  auto sub = r.listen(ctl.stream());
  sub.pause();
  ctl.add(1);
  auto done = sub.cancel();
  testing::waitFor(done);
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(ctl.hasListener());
  // Adding after the listener left does not throw; neither the held 1 nor this 2 reaches the
  // recorder.
  ctl.add(2);
  auto closed = ctl.close();
  testing::waitFor(closed);  // the listener left, so close completes at once
  EXPECT_TRUE(r.events.empty());
}

TEST(Stream, CancelInsideAHandlerStopsTheRestOfTheBatch) {
  StreamController<int> ctl;
  std::vector<int> seen;
  // Declared before listen() so the handler can capture it; it is assigned by the time a later
  // drain runs the handler.
  StreamSubscription<int> sub;
  sub = ctl.stream().listen([&](const int &v) {
    seen.push_back(v);
    if (v == 2) sub.cancel();
  });
  // All five items are queued before the drain, so 3 to 5 are already waiting when the handler
  // cancels at 2.
  for (int i = 1; i <= 5; ++i) ctl.add(i);
  drainMicrotasks();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(Stream, CancelOnErrorEndsAfterTheFirstError) {
  StreamController<int> ctl;
  Recorder r;
  r.listen(ctl.stream(), true);
  ctl.add(1);
  ctl.addError(error("bad"));
  // Queued before the error is delivered, then dropped by the cancel; no "done" follows either.
  ctl.add(2);
  drainMicrotasks();
  EXPECT_EQ(r.events, (Events{"1", "error:bad"}));
  EXPECT_FALSE(ctl.hasListener());
}

TEST(Stream, ErrorWithoutHandlerGoesToTheUnhandledHook) {
  std::vector<std::exception_ptr> reported;
  auto previous = setUnhandledErrorHandler([&](std::exception_ptr e) { reported.push_back(e); });
  StreamController<int> ctl;
  ctl.stream().listen([](const int &) {});
  ctl.addError(error("lost"));
  drainMicrotasks();
  // Put back before `reported` goes out of scope, because the test's hook holds a reference to it.
  setUnhandledErrorHandler(previous);
  EXPECT_EQ(reported.size(), 1u);
}

TEST(Stream, BroadcastDeliversToCurrentListenersOnly) {
  auto ctl = StreamController<int>::broadcast();
  int listens = 0, cancels = 0;
  ctl.setOnListen([&] { ++listens; });
  ctl.setOnCancel([&] { ++cancels; });
  ctl.add(0);  // nobody listens: dropped
  Recorder a, b;
  auto subA = a.listen(ctl.stream());
  // Still undelivered when b starts to listen, yet b must not get it: what counts is who listens
  // at the moment of add().
  ctl.add(1);
  auto subB = b.listen(ctl.stream());
  ctl.add(2);
  drainMicrotasks();
  subB.pause();
  // The pause of b holds 3 for b alone; a receives it in the next drain.
  ctl.add(3);
  drainMicrotasks();
  EXPECT_EQ(a.events, (Events{"1", "2", "3"}));
  EXPECT_EQ(b.events, (Events{"2"}));
  subB.resume();
  auto closed = ctl.close();
  testing::waitFor(closed);
  EXPECT_EQ(a.events, (Events{"1", "2", "3", "done"}));
  EXPECT_EQ(b.events, (Events{"2", "3", "done"}));
  // Two subscriptions came and went, but each hook ran once for the whole group.
  EXPECT_EQ(listens, 1);
  EXPECT_EQ(cancels, 1);

  Recorder late;
  late.listen(ctl.stream());
  drainMicrotasks();
  EXPECT_EQ(late.events, (Events{"done"}));
}

TEST(Stream, ListeningWithAContextStopsWhenTheContextDies) {
  StreamController<int> ctl;
  bool cancelled = false;
  ctl.setOnCancel([&] { cancelled = true; });
  auto context = std::make_unique<QObject>();
  std::vector<int> seen;
  ctl.stream().listen(context.get(), [&](const int &v) { seen.push_back(v); });
  ctl.add(1);
  drainMicrotasks();
  ctl.add(2);  // queued, but the context dies before delivery
  context.reset();
  drainMicrotasks();
  EXPECT_EQ(seen, (std::vector<int>{1}));
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(ctl.hasListener());
}

// Takes the stream by value, so the coroutine's own copy lives across its suspensions. An error is
// rethrown at co_await and ends up in the returned future.
Future<std::vector<int>> collect(Stream<int> s) {
  std::vector<int> out;
  StreamIterator<int> it(s);
  while (co_await it.moveNext()) out.push_back(it.current());
  co_return out;
}

TEST(Stream, IteratorReadsItemsUntilDoneAndRethrowsErrors) {
  StreamController<int> ctl;
  auto all = collect(ctl.stream());
  for (int i = 1; i <= 3; ++i) ctl.add(i);
  ctl.close();
  EXPECT_EQ(testing::waitFor(all), (std::vector<int>{1, 2, 3}));

  StreamController<int> failing;
  auto partial = collect(failing.stream());
  failing.add(1);
  failing.addError(error("broken"));
  EXPECT_THROW(testing::waitFor(partial), std::runtime_error);
  // The exception left collect(), which destroyed the iterator and with it the subscription.
  EXPECT_FALSE(failing.hasListener());
}

TEST(Stream, IteratorCancelsItsSubscriptionWhenDestroyed) {
  StreamController<int> ctl;
  auto firstOnly = [](Stream<int> s) -> Future<int> {
    StreamIterator<int> it(s);
    co_await it.moveNext();
    co_return it.current();
  };
  auto f = firstOnly(ctl.stream());
  ctl.add(10);
  ctl.add(11);
  EXPECT_EQ(testing::waitFor(f), 10);
  // The iterator went out of scope after one item, so its subscription ended although 11 was never
  // read.
  EXPECT_FALSE(ctl.hasListener());
}

}  // namespace
}  // namespace tavro
