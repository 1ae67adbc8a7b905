/*
 * Checks how a playback route orders its work, holds its source and closes. begin hands out an
 * operation and makes the older one stale, run queues steps one after another and skips stale
 * ones, and an adopted lease stays until releaseSource or close has stopped it. Futures are
 * completed by hand through Completer, which fixes the order of events, and waitFor, waitUntil and
 * settle let queued work proceed.
 */
#include "playback/play_args.h"
#include "playback/playback_lifecycle.h"
#include "playback/playback_source_lease.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace tavro {
namespace {

using testing::waitFor;
using testing::waitUntil;

// A lease whose stops the test completes by hand.
struct ManualStops {
  // One completer for each stop call, the newest at the back, which is the one the tests complete.
  // The stop callback keeps a pointer to this object, so it must outlive its leases; the tests
  // declare it first.
  std::vector<Completer<void>> pending;
  int calls = 0;
  std::shared_ptr<PlaybackSourceLease> lease(qint64 id) {
    return PlaybackSourceLease::create(id, [this](qint64) {
      ++calls;
      pending.emplace_back();
      return pending.back().future();
    });
  }
};

// Gives queued work several turns without waiting for a result. It is meant for checks that
// something has not happened yet, where there is nothing to wait for.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(PlaybackLifecycle, BeginSupersedesAndSkipsStaleSteps) {
  auto lifecycle = PlaybackLifecycle::create();
  auto first = lifecycle->begin();
  // Taken before the second begin, to show below that a new load also outdates seeks.
  const auto seekBefore = lifecycle->supersedeSeek();
  const auto generationBefore = lifecycle->playGeneration();
  Completer<void> blocker;
  int ran = 0;
  // Holds the queue, so the next step is still waiting when the second begin makes its operation
  // stale.
  lifecycle->run(first, [&] { return blocker.future(); });
  auto stale = lifecycle->run(first, [&] {
    ++ran;
    return Future<void>::ready();
  });
  auto second = lifecycle->begin();
  EXPECT_TRUE(first->cancelled().isReady());
  EXPECT_FALSE(first->isCurrent());
  EXPECT_TRUE(second->isCurrent());
  EXPECT_EQ(second->generation(), lifecycle->playGeneration());
  EXPECT_FALSE(lifecycle->isCurrentSeek(generationBefore, seekBefore));
  auto fresh = lifecycle->run(second, [&] {
    ran += 10;
    return Future<void>::ready();
  });
  // Both futures complete, but only the fresh step adds its 10; a result of 11 would mean the
  // stale step had run too.
  blocker.complete();
  waitFor(stale);
  waitFor(fresh);
  EXPECT_EQ(ran, 10);

  // A play request is stale after a newer one, a load or the close.
  const auto play = lifecycle->supersedePlay();
  EXPECT_TRUE(lifecycle->isCurrentPlay(lifecycle->playGeneration(), play));
  // Seeks and plays are numbered apart: a new seek leaves the play request current.
  const auto seek = lifecycle->supersedeSeek();
  EXPECT_TRUE(lifecycle->isCurrentSeek(lifecycle->playGeneration(), seek));
  EXPECT_TRUE(lifecycle->isCurrentPlay(lifecycle->playGeneration(), play));
  lifecycle->supersedePlay();
  EXPECT_FALSE(lifecycle->isCurrentPlay(lifecycle->playGeneration(), play));
  waitFor(lifecycle->close([] { return Future<void>::ready(); }));
  // Even the latest numbers are refused once closed, so being closed counts on its own.
  EXPECT_FALSE(lifecycle->isCurrentSeek(lifecycle->playGeneration(), lifecycle->seekGeneration()));
}

TEST(PlaybackLifecycle, StepErrorsReachTheirCallerOnly) {
  auto lifecycle = PlaybackLifecycle::create();
  auto operation = lifecycle->begin();
  // The callback throws before it has a future to return. run must turn that into a failed future,
  // and the next step of the same operation still runs.
  auto failing = lifecycle->run(operation, []() -> Future<void> { throw std::runtime_error("step"); });
  bool later = false;
  auto next = lifecycle->run(operation, [&] {
    later = true;
    return Future<void>::ready();
  });
  EXPECT_THROW(waitFor(failing), std::runtime_error);
  waitFor(next);
  EXPECT_TRUE(later);
}

TEST(PlaybackLifecycle, AdoptionRules) {
  ManualStops stops;
  auto lifecycle = PlaybackLifecycle::create();
  EXPECT_TRUE(lifecycle->releaseSource().isReady());  // nothing adopted
  lifecycle->adopt(nullptr);                           // nothing over nothing
  auto lease = stops.lease(1);
  lifecycle->adopt(lease);
  lifecycle->adopt(lease);  // the same again
  // While a lease is held, neither null nor another lease may replace it, and the refused call
  // leaves the held one in place.
  const struct {
    std::shared_ptr<PlaybackSourceLease> other;
  } refused[] = {{nullptr}, {stops.lease(2)}};
  for (const auto &row : refused) {
    try {
      lifecycle->adopt(row.other);
      ADD_FAILURE() << "adopted over a lease";
    } catch (const PlaybackStateError &e) {
      EXPECT_STREQ(e.what(), "Release the previous source before adopting another");
    }
    EXPECT_EQ(lifecycle->adoptedLease(), lease);
  }

  // A failed release keeps the lease; the next one stops again.
  auto failed = lifecycle->releaseSource();
  ASSERT_EQ(stops.calls, 1);
  stops.pending.back().completeError(std::make_exception_ptr(std::runtime_error("stop")));
  EXPECT_THROW(waitFor(failed), std::runtime_error);
  EXPECT_EQ(lifecycle->adoptedLease(), lease);
  auto retried = lifecycle->releaseSource();
  // The second stop added a new completer, so the count is checked before the back one is used.
  ASSERT_EQ(stops.calls, 2);
  stops.pending.back().complete();
  waitFor(retried);
  EXPECT_EQ(lifecycle->adoptedLease(), nullptr);
  lifecycle->adopt(stops.lease(3));

  // close also stops the adopted lease, so that stop has to be completed or the wait would not
  // end.
  auto closing = lifecycle->close([] { return Future<void>::ready(); });
  stops.pending.back().complete();
  waitFor(closing);
  // Both begin and adopt must refuse with the same message after the close.
  for (auto attempt : {0, 1}) {
    (void)attempt;
    try {
      if (attempt == 0) {
        lifecycle->begin();
      } else {
        lifecycle->adopt(stops.lease(4));
      }
      ADD_FAILURE() << "accepted after close";
    } catch (const PlaybackStateError &e) {
      EXPECT_STREQ(e.what(), "Playback route is closed");
    }
  }
}

TEST(PlaybackLifecycle, CloseStopsAtOnceRunsFinalStepOnceAfterQueuedSteps) {
  ManualStops stops;
  auto lifecycle = PlaybackLifecycle::create();
  auto operation = lifecycle->begin();
  lifecycle->adopt(stops.lease(9));
  // Keeps a step running while close is called, which separates what close does at once from what
  // waits for the queue.
  Completer<void> queued;
  QStringList order;
  lifecycle->run(operation, [&] {
    order << "queued";
    return queued.future();
  });
  Completer<void> finalDone;
  int finals = 0;
  auto finalStep = [&] {
    ++finals;
    order << "final";
    return finalDone.future();
  };
  // The second call joins the first: both futures share one state, and the final step runs once.
  auto first = lifecycle->close(finalStep);
  auto second = lifecycle->close(finalStep);
  EXPECT_EQ(first.state(), second.state());
  EXPECT_TRUE(operation->cancelled().isReady());
  EXPECT_EQ(stops.calls, 1);  // before the queued step ended
  EXPECT_EQ(finals, 0);
  // Queued after close: skipped, completes normally.
  bool late = false;
  auto skipped = lifecycle->run(operation, [&] {
    late = true;
    return Future<void>::ready();
  });
  queued.complete();
  waitUntil([&] { return finals == 1; });
  finalDone.complete();
  // Gives close the chance to end too early. It needs both the final step and the stop, and the
  // stop is still open.
  settle();
  EXPECT_FALSE(first.isReady());  // the stop is still running
  stops.pending.back().complete();
  waitFor(first);
  waitFor(skipped);
  EXPECT_FALSE(late);
  EXPECT_EQ(finals, 1);
  EXPECT_EQ(stops.calls, 1);
  EXPECT_EQ(order, (QStringList{"queued", "final"}));
  // After success a further close returns the finished future and starts nothing.
  EXPECT_EQ(lifecycle->close(finalStep).state(), first.state());
}

TEST(PlaybackLifecycle, FailedCloseIsRetried) {
  ManualStops stops;
  auto lifecycle = PlaybackLifecycle::create();
  lifecycle->begin();
  // A pointer of the test's own, since the lifecycle drops its lease on success and released() is
  // checked at the end.
  const auto lease = stops.lease(5);
  lifecycle->adopt(lease);
  int finals = 0;
  bool failFinal = true;
  auto finalStep = [&]() -> Future<void> {
    ++finals;
    if (failFinal) return Future<void>::failed(std::make_exception_ptr(std::runtime_error("teardown")));
    return Future<void>::ready();
  };

  // The release fails: close fails with its error after the final step ran.
  failFinal = false;
  auto failed = lifecycle->close(finalStep);
  stops.pending.back().completeError(std::make_exception_ptr(std::runtime_error("stop failed")));
  try {
    waitFor(failed);
    ADD_FAILURE() << "close succeeded";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "stop failed");
  }
  EXPECT_EQ(finals, 1);
  EXPECT_EQ(lifecycle->adoptedLease(), lease);
  settle();

  // Both fail: the final step's error wins, once the release ended.
  failFinal = true;
  const auto generation = lifecycle->playGeneration();
  auto again = lifecycle->close(finalStep);
  // A failed close is not kept: the next call starts a new attempt with its own state and stops
  // the lease again.
  EXPECT_NE(again.state(), failed.state());
  EXPECT_EQ(lifecycle->playGeneration(), generation);  // not bumped twice
  EXPECT_EQ(stops.calls, 2);
  // The final step has already failed here, yet close stays pending until the stop has ended, so
  // its failure is not reported while the stop still runs.
  settle();
  EXPECT_FALSE(again.isReady());
  stops.pending.back().completeError(std::make_exception_ptr(std::runtime_error("stop failed")));
  try {
    waitFor(again);
    ADD_FAILURE() << "close succeeded";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "teardown");
  }
  settle();

  failFinal = false;
  auto done = lifecycle->close(finalStep);
  stops.pending.back().complete();
  waitFor(done);
  // One final step for each of the three attempts, so the step has to bear being repeated.
  EXPECT_EQ(finals, 3);
  EXPECT_EQ(lifecycle->adoptedLease(), nullptr);
  EXPECT_TRUE(lease->released());
}

TEST(PlaybackSourceLease, ReleasesJoinOneStopAndRetryAfterFailure) {
  ManualStops stops;
  auto lease = stops.lease(3);
  // The second release joins the stop in progress, so one failure reaches both callers. A later
  // release starts a new stop.
  auto a = lease->release();
  auto b = lease->release();
  EXPECT_EQ(stops.calls, 1);
  stops.pending.back().completeError(std::make_exception_ptr(std::runtime_error("busy")));
  EXPECT_THROW(waitFor(a), std::runtime_error);
  EXPECT_THROW(waitFor(b), std::runtime_error);
  EXPECT_FALSE(lease->released());
  auto c = lease->release();
  EXPECT_EQ(stops.calls, 2);
  stops.pending.back().complete();
  waitFor(c);
  EXPECT_TRUE(lease->released());
  // Once released, a further call is ready at once and does not stop again.
  EXPECT_TRUE(lease->release().isReady());
  EXPECT_EQ(stops.calls, 2);
}

// Each field gets a value of its own, so one lost in the copy shows up. Only resumeAt changes,
// from 3 to 12.5. The lease is the same shared object, not a second one. A field added to PlayArgs
// is covered only if it is set and compared here too.
TEST(PlayArgs, CopyWithResumeAtKeepsEverythingElse) {
  ManualStops stops;
  PlayArgs args;
  args.url = "http://127.0.0.1/a.mkv";
  args.title = "T";
  args.videoId = "tt1:1:2";
  args.season = 1;
  args.episode = 2;
  args.resumeAt = 3;
  args.httpHeaders = HeaderList{{"User-Agent", "x"}};
  args.files = {TorrentFile{1, "a.mkv", 10}};
  args.fileIdx = 1;
  args.nextVideoId = "tt1:1:3";
  args.torrentSessionId = 7;
  args.lease = stops.lease(7);
  args.isTrailer = true;
  args.audioUrl = "http://127.0.0.1/a.m4a";
  const PlayArgs copy = args.copyWithResumeAt(12.5);
  EXPECT_EQ(copy.resumeAt, 12.5);
  EXPECT_EQ(copy.lease, args.lease);
  EXPECT_EQ(copy.url, args.url);
  EXPECT_EQ(copy.title, args.title);
  EXPECT_EQ(copy.videoId, args.videoId);
  EXPECT_EQ(copy.season, args.season);
  EXPECT_EQ(copy.episode, args.episode);
  EXPECT_EQ(copy.httpHeaders, args.httpHeaders);
  EXPECT_EQ(copy.files, args.files);
  EXPECT_EQ(copy.fileIdx, args.fileIdx);
  EXPECT_EQ(copy.nextVideoId, args.nextVideoId);
  EXPECT_EQ(copy.torrentSessionId, args.torrentSessionId);
  EXPECT_EQ(copy.isTrailer, args.isTrailer);
  EXPECT_EQ(copy.audioUrl, args.audioUrl);
}

}  // namespace
}  // namespace tavro
