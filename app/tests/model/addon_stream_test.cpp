/*
 * Drives a cancellable add-on stream through its life by hand: an id is reserved, a native stream
 * is opened with it, its texts are decoded in order, and the id is given back when the stream ends
 * or is cancelled. Core plays the other side and notes the calls that reach it, while Recorder
 * flattens what the listener sees into strings, so a whole run compares as one list. Steps run
 * from queued tasks, so the tests drain or wait before they check an effect. The last test covers
 * the payload decoder, which moves large texts to a worker thread.
 */
#include "model/addon_stream.h"

#include "testing/wait.h"

#include <QThread>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tavro {
namespace {

using testing::waitFor;
using testing::waitUntil;

// What the listener saw, in order: "v:<item>", "e:<error>", "done".
struct Recorder {
  std::vector<std::string> events;
  bool done = false;

  // The callbacks capture this recorder, so it must stay in place for as long as the stream can
  // still deliver.
  AddonSubscription listen(const AddonStream<std::string> &stream) {
    return stream.listen([this](const std::string &v) { events.push_back("v:" + v); },
                         [this](std::exception_ptr e) {
                           // An exception_ptr can't be read directly; rethrowing it is the way to
                           // its message.
                           try {
                             std::rethrow_exception(e);
                           } catch (const std::exception &x) {
                             events.push_back(std::string("e:") + x.what());
                           }
                         },
                         [this] {
                           events.push_back("done");
                           done = true;
                         });
  }
};

// The core side of one operation, scripted by hand.
struct Core {
  Completer<std::string> reservation;
  StreamController<std::string> native;
  int opens = 0;
  std::vector<std::string> givenBack;
  // Both errors are read when the callback runs, not when the stream is made, so a test may set
  // them any time before that step.
  std::exception_ptr giveBackError;
  std::exception_ptr openError;

  AddonStream<std::string> stream() {
    // The callbacks are, in order: reserve an id, open the native stream, decode one text, give
    // the id back. They hold a pointer to this Core, which must outlive the operation.
    return cancellableAddonStream<std::string, std::string>(
        [this] { return reservation.future(); },
        [this](const std::string &id) {
          ++opens;
          EXPECT_EQ(id, "op-1");
          if (openError) std::rethrow_exception(openError);
          return native.stream();
        },
        [](const std::string &text) {
          // Throws from the decoder itself instead of returning a failed future; the stream must
          // treat this as an error of that one item.
          if (text == "bad") throw std::runtime_error("undecodable");
          return Future<std::string>::ready("<" + text + ">");
        },
        [this](const std::string &id) {
          // Noted before the outcome is chosen, so a failing give-back counts as an attempt and a
          // second try would show up in the list.
          givenBack.push_back(id);
          return giveBackError ? Future<void>::failed(giveBackError) : Future<void>::ready();
        });
  }
};

std::exception_ptr error(const char *text) { return std::make_exception_ptr(std::runtime_error(text)); }

TEST(CancellableAddonStream, NormalRunGivesTheIdBackOnceAtTheEnd) {
  Core core;
  Recorder rec;
  const AddonStream<std::string> stream = core.stream();
  drainMicrotasks();
  EXPECT_EQ(core.opens, 0); // nothing before listen
  auto sub = rec.listen(stream);
  core.reservation.complete("op-1");
  waitUntil([&] { return core.opens == 1; });
  // All items and the end are queued before any is handled. "bad" costs only its own place: "b"
  // still arrives after the error, and "done" comes last.
  core.native.add("a");
  core.native.add("bad");
  core.native.add("b");
  core.native.close();
  ASSERT_TRUE(waitUntil([&] { return rec.done; }));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"v:<a>", "e:undecodable", "v:<b>", "done"}));
  EXPECT_EQ(core.givenBack, std::vector<std::string>{"op-1"});
  // A cancel after the end gives nothing back again.
  waitFor(sub.cancel());
  EXPECT_EQ(core.givenBack.size(), 1u);
  // The stream takes a single listener; a second listen throws even though the first run is over.
  EXPECT_THROW(rec.listen(stream), std::logic_error);
}

TEST(CancellableAddonStream, DroppedHandleStillRunsToTheEnd) {
  Core core;
  Recorder rec;
  // Both the subscription and the stream are temporaries that die with this statement, so the
  // operation has to keep itself alive. Dropping the handle is not a cancel.
  rec.listen(core.stream()); // handle dropped at once
  core.reservation.complete("op-1");
  ASSERT_TRUE(waitUntil([&] { return core.native.hasListener(); }));
  core.native.add("a");
  core.native.close();
  ASSERT_TRUE(waitUntil([&] { return rec.done; }));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"v:<a>", "done"}));
  EXPECT_EQ(core.givenBack, std::vector<std::string>{"op-1"});
}

TEST(CancellableAddonStream, CancelBeforeTheReservationCompletes) {
  Core core;
  Recorder rec;
  auto sub = rec.listen(core.stream());
  Future<void> cancelled = sub.cancel();
  Future<void> again = sub.cancel();
  drainMicrotasks();
  // The cancel can't finish yet: the id is still unknown and must be given back once it arrives.
  EXPECT_FALSE(cancelled.isReady());
  core.reservation.complete("op-1");
  waitFor(cancelled);
  // The second cancel has to complete as well, but without a second give-back.
  waitFor(again);
  EXPECT_EQ(core.opens, 0);
  EXPECT_EQ(core.givenBack, std::vector<std::string>{"op-1"});
  // Not even "done" is delivered, as a cancelled listener hears nothing more.
  EXPECT_TRUE(rec.events.empty());
}

TEST(CancellableAddonStream, CancelWhileOpenWithFailingGiveBack) {
  Core core;
  core.giveBackError = error("give-back failed");
  Recorder rec;
  auto sub = rec.listen(core.stream());
  core.reservation.complete("op-1");
  waitUntil([&] { return core.native.hasListener(); });
  core.native.add("a");
  waitUntil([&] { return !rec.events.empty(); });
  Future<void> cancelled = sub.cancel();
  // After a cancel the give-back failure goes to whoever waits on the cancel, since the listener
  // no longer gets events.
  EXPECT_THROW(waitFor(cancelled), std::runtime_error);
  EXPECT_FALSE(core.native.hasListener()); // native subscription cancelled as well
  core.native.add("late");
  drainMicrotasks();
  EXPECT_EQ(rec.events, std::vector<std::string>{"v:<a>"});
  EXPECT_EQ(core.givenBack.size(), 1u);
}

TEST(CancellableAddonStream, FailuresEndTheStream) {
  {
    SCOPED_TRACE("native error item, then the end");
    Core core;
    Recorder rec;
    auto sub = rec.listen(core.stream());
    core.reservation.complete("op-1");
    waitUntil([&] { return core.native.hasListener(); });
    core.native.addError(error("core failed"));
    core.native.close();
    ASSERT_TRUE(waitUntil([&] { return rec.done; }));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"e:core failed", "done"}));
    EXPECT_EQ(core.givenBack.size(), 1u);
  }
  {
    SCOPED_TRACE("reservation fails: nothing to give back");
    Core core;
    Recorder rec;
    auto sub = rec.listen(core.stream());
    core.reservation.completeError(error("no id"));
    // A failed reservation still reports its error and then ends the stream, so a listener waiting
    // for the end isn't left hanging.
    ASSERT_TRUE(waitUntil([&] { return rec.done; }));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"e:no id", "done"}));
    EXPECT_TRUE(core.givenBack.empty());
    waitFor(sub.cancel());
    EXPECT_TRUE(core.givenBack.empty());
  }
  {
    SCOPED_TRACE("open fails and so does the give-back");
    Core core;
    core.openError = error("open failed");
    core.giveBackError = error("give-back failed");
    Recorder rec;
    auto sub = rec.listen(core.stream());
    core.reservation.complete("op-1");
    ASSERT_TRUE(waitUntil([&] { return rec.done; }));
    // The give-back runs before the open error is passed on, so its failure is listed first. Both
    // errors come before "done".
    EXPECT_EQ(rec.events, (std::vector<std::string>{"e:give-back failed", "e:open failed", "done"}));
    waitFor(sub.cancel()); // finished: no second give-back, no error
    EXPECT_EQ(core.givenBack.size(), 1u);
  }
  {
    SCOPED_TRACE("give-back fails after a normal end");
    Core core;
    core.giveBackError = error("give-back failed");
    Recorder rec;
    auto sub = rec.listen(core.stream());
    core.reservation.complete("op-1");
    waitUntil([&] { return core.native.hasListener(); });
    core.native.add("a");
    core.native.close();
    ASSERT_TRUE(waitUntil([&] { return rec.done; }));
    // "done" waits for the outcome of the give-back. Sent any earlier, it would leave this error
    // no place in the stream.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"v:<a>", "e:give-back failed", "done"}));
    waitFor(sub.cancel());
    EXPECT_EQ(core.givenBack.size(), 1u);
  }
}

TEST(CancellableAddonStream, PausedListenerOpensPaused) {
  Core core;
  Recorder rec;
  auto sub = rec.listen(core.stream());
  // Paused while the id is still pending, when there is no native subscription to pause. The state
  // must be remembered and applied on opening, or the first items would slip through.
  sub.pause();
  core.reservation.complete("op-1");
  ASSERT_TRUE(waitUntil([&] { return core.native.hasListener(); }));
  EXPECT_TRUE(core.native.isPaused());
  core.native.add("a");
  drainMicrotasks();
  EXPECT_TRUE(rec.events.empty());
  sub.resume();
  // Resuming is passed on to the native stream at once, while the held item arrives later from the
  // queue.
  EXPECT_FALSE(core.native.isPaused());
  ASSERT_TRUE(waitUntil([&] { return rec.events.size() == 1; }));
  waitFor(sub.cancel());
  EXPECT_EQ(core.givenBack.size(), 1u);
}

TEST(DecodeBrowsePayload, LargeTextsGoToAWorkerAndKeepTheirPlace) {
  QThread *const ui = QThread::currentThread();
  // Decodes to the text's length, recording where it ran.
  auto decoder = [ui](std::vector<std::pair<size_t, bool>> *log) {
    return [ui, log](std::string_view text) {
      const bool onUi = QThread::currentThread() == ui;
      // Logged on the UI thread only, so the vector is not touched from a worker and needs no
      // lock. The result text carries the thread for both cases.
      if (onUi) log->push_back({text.size(), true});
      return std::to_string(text.size()) + (onUi ? "@ui" : "@worker");
    };
  };
  std::vector<std::pair<size_t, bool>> log;
  // The limit is inclusive: 65536 code units are decoded in place, and one more goes to a worker.
  const std::string atLimit(65536, 'x');
  const std::string overLimit(65537, 'x');
  EXPECT_EQ(waitFor(decodeBrowsePayload<std::string>(atLimit, decoder(&log))), "65536@ui");
  EXPECT_EQ(waitFor(decodeBrowsePayload<std::string>(overLimit, decoder(&log))), "65537@worker");
  // Code units, not bytes: 65536 two-byte characters still fit; one four-byte one counts two.
  const std::string wide = [] {
    std::string s;
    for (int i = 0; i < 65536; ++i) s += "\xc3\xa9";
    return s;
  }();
  // 65536 characters of two bytes make 131072 bytes but only 65536 code units, so the text stays
  // on the UI thread.
  EXPECT_EQ(waitFor(decodeBrowsePayload<std::string>(wide, decoder(&log))), "131072@ui");
  // 65534 units plus a surrogate pair make exactly 65536. With one more "x" below, the sum is
  // 65537 and the text moves to a worker, though it is just one byte longer.
  EXPECT_EQ(waitFor(decodeBrowsePayload<std::string>(std::string(65534, 'x') + "\xf0\x9f\x98\x80",
                                                     decoder(&log))),
            "65538@ui");
  EXPECT_EQ(waitFor(decodeBrowsePayload<std::string>(std::string(65535, 'x') + "\xf0\x9f\x98\x80",
                                                     decoder(&log))),
            "65539@worker");
  EXPECT_EQ(waitFor(decodeBrowsePayload<std::string>(QString(65537, QChar('y')), decoder(&log))), "65537@worker");

  // Through the adapter: the big text's item comes between its neighbours.
  Core core;
  Recorder rec;
  auto stream = cancellableAddonStream<std::string, std::string>(
      [&] { return core.reservation.future(); }, [&](const std::string &) { return core.native.stream(); },
      [&](const std::string &text) { return decodeBrowsePayload<std::string>(text, decoder(&log)); },
      [&](const std::string &id) {
        core.givenBack.push_back(id);
        return Future<void>::ready();
      });
  auto sub = rec.listen(stream);
  core.reservation.complete("op-1");
  waitUntil([&] { return core.native.hasListener(); });
  core.native.add("a");
  // This one is decoded on a worker while "bb" could be done at once. The adapter has to hold "bb"
  // back until the large item is delivered.
  core.native.add(overLimit);
  core.native.add("bb");
  core.native.close();
  ASSERT_TRUE(waitUntil([&] { return rec.done; }));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"v:1@ui", "v:65537@worker", "v:2@ui", "done"}));
}

} // namespace
} // namespace tavro
