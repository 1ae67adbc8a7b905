/*
 * Calls the stop function and shares its one running result. Callers arriving during a stop get
 * the same future, a success lets later releases complete at once, and a failure clears the way
 * for another attempt.
 */
#include "playback/playback_source_lease.h"

#include "model/core_native.h"

namespace tavro {

std::shared_ptr<PlaybackSourceLease> PlaybackSourceLease::create(qint64 id, StopFn stop) {
  return std::shared_ptr<PlaybackSourceLease>(new PlaybackSourceLease(id, std::move(stop)));
}

std::shared_ptr<PlaybackSourceLease> PlaybackSourceLease::forCoreSession(qint64 id) {
  return create(id, [](qint64 session) { return TavroCore::torrentStreamStop(session); });
}

Future<void> PlaybackSourceLease::release() {
  if (released_) return Future<void>::ready();
  if (pending_) return *pending_;
  Completer<void> done;
  // Set before stop_ is called, so that a release made from inside that call joins this one.
  pending_ = done.future();
  Future<void> stopping;
  try {
    stopping = stop_(id_);
  } catch (...) {
    stopping = Future<void>::failed(std::current_exception());
  }
  auto self = shared_from_this();
  stopping.then(
      [self, done]() mutable {
        self->released_ = true;
        self->pending_.reset();
        done.complete();
      },
      [self, done](std::exception_ptr error) mutable {
        self->pending_.reset();
        done.completeError(error);
      });
  return done.future();
}

}  // namespace tavro
