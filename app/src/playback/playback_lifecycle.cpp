/*
 * Runs the playback steps of one player route strictly one after another and lets newer requests
 * outdate older ones. Each step waits for the chain's previous end and then replaces it; begin
 * makes a new current operation, and queued steps of earlier ones are skipped. Three counters let
 * callers check after a wait whether their play or seek is still wanted. close ends all of this
 * and releases the adopted source lease.
 */
#include "playback/playback_lifecycle.h"

#include "playback/playback_source_lease.h"

namespace tavro {
namespace {

Future<void> absorbErrors(Future<void> step) {
  try {
    co_await step;
  } catch (...) {
    // The step's own caller sees its error; the chain goes on.
  }
}

Future<void> runQueued(Future<void> previous, std::shared_ptr<PlaybackLifecycle> owner,
                       std::shared_ptr<PlaybackOperation> operation, PlaybackStep step) {
  co_await previous;
  // Checked after the wait, because begin or close may have been called meanwhile. A skipped step
  // completes normally, so its caller gets no error.
  if (owner->closed() || !operation->isCurrent()) co_return;
  co_await step();
}

// The release was requested by close before this was queued; here it is only awaited, after the
// final step and even if that step failed.
Future<void> closeQueued(Future<void> previous, PlaybackStep finalStep, Future<void> release) {
  co_await previous;
  std::exception_ptr stepError;
  try {
    co_await finalStep();
  } catch (...) {
    stepError = std::current_exception();
  }
  if (stepError) {
    try {
      co_await release;
    } catch (...) {
      // The final step's error is the one reported.
    }
    std::rethrow_exception(stepError);
  }
  co_await release;
}

}  // namespace

// Holds the lifecycle weakly, since the lifecycle owns its current operation and a strong link
// back would keep both alive.
bool PlaybackOperation::isCurrent() const {
  const auto owner = lifecycle_.lock();
  return owner && !owner->closed() && owner->current().get() == this;
}

void PlaybackOperation::cancel() {
  if (!cancelled_.isCompleted()) cancelled_.complete();
}

std::shared_ptr<PlaybackLifecycle> PlaybackLifecycle::create() {
  return std::shared_ptr<PlaybackLifecycle>(new PlaybackLifecycle());
}

std::shared_ptr<PlaybackOperation> PlaybackLifecycle::begin() {
  if (closed_) throw PlaybackStateError(QStringLiteral("Playback route is closed"));
  // The old operation is cancelled and all counters move on before the new one exists, so no
  // earlier play or seek token stays valid.
  if (current_) current_->cancel();
  ++seekGeneration_;
  ++playRequestGeneration_;
  ++playGeneration_;
  current_ = std::shared_ptr<PlaybackOperation>(new PlaybackOperation(weak_from_this(), playGeneration_));
  return current_;
}

void PlaybackLifecycle::append(const Future<void> &step) { chain_ = absorbErrors(step); }

Future<void> PlaybackLifecycle::run(const std::shared_ptr<PlaybackOperation> &operation, PlaybackStep step) {
  // The old chain end must be read before append replaces it. The caller receives the future with
  // its error, while the chain keeps a version that absorbs it, so one failed step does not block
  // the next.
  Future<void> queued = runQueued(chain_, shared_from_this(), operation, std::move(step));
  append(queued);
  return queued;
}

void PlaybackLifecycle::adopt(const std::shared_ptr<PlaybackSourceLease> &lease) {
  if (closed_) throw PlaybackStateError(QStringLiteral("Playback route is closed"));
  if (adoptedLease_ == lease) return;
  if (adoptedLease_) throw PlaybackStateError(QStringLiteral("Release the previous source before adopting another"));
  adoptedLease_ = lease;
}

// The owner is taken by value to stay alive across the wait. If the release throws, the lease
// stays adopted, so releaseSource can try again and adopt refuses a different one until then.
Future<void> PlaybackLifecycle::releaseAdopted(std::shared_ptr<PlaybackLifecycle> owner,
                                               std::shared_ptr<PlaybackSourceLease> lease) {
  co_await lease->release();
  // A lease adopted while the release ran stays adopted.
  if (owner->adoptedLease_ == lease) owner->adoptedLease_.reset();
}

Future<void> PlaybackLifecycle::releaseSource() {
  if (!adoptedLease_) return Future<void>::ready();
  return releaseAdopted(shared_from_this(), adoptedLease_);
}

Future<void> PlaybackLifecycle::close(PlaybackStep finalStep) {
  // Callers during or after a successful close share its outcome, and their own final step is not
  // run.
  if (closing_) return *closing_;
  if (!closed_) {
    // Set before anything is awaited, so steps still in the queue skip themselves. A retry after a
    // failure finds it set and leaves the counters alone.
    closed_ = true;
    if (current_) current_->cancel();
    ++playGeneration_;
    ++seekGeneration_;
    ++playRequestGeneration_;
  }
  Future<void> release = releaseSource();
  // Awaited below; an early failure must not count as unhandled meanwhile.
  release.state()->markObserved();
  Future<void> outcome = closeQueued(chain_, std::move(finalStep), release);
  closing_ = outcome;
  append(outcome);
  outcome.state()->addCallback([weak = weak_from_this(), state = outcome.state()] {
    auto owner = weak.lock();
    // A failed close is retried by the next call.
    if (owner && state->hasError() && owner->closing_ && owner->closing_->state() == state) owner->closing_.reset();
  });
  return outcome;
}

// Outdates earlier play tokens but keeps the operation current: after this returns 5,
// isCurrentPlay rejects token 4 and accepts 5 for the same generation.
std::int64_t PlaybackLifecycle::supersedePlay() { return ++playRequestGeneration_; }

bool PlaybackLifecycle::isCurrentPlay(std::int64_t generation, std::int64_t playToken) const {
  return !closed_ && generation == playGeneration_ && playToken == playRequestGeneration_;
}

std::int64_t PlaybackLifecycle::supersedeSeek() { return ++seekGeneration_; }

bool PlaybackLifecycle::isCurrentSeek(std::int64_t generation, std::int64_t seekToken) const {
  return !closed_ && generation == playGeneration_ && seekToken == seekGeneration_;
}

}  // namespace tavro
