#pragma once
// PlaybackLifecycle keeps one owner's asynchronous playback work orderly: one
// current operation at a time, a serial chain of steps, at most one adopted
// source lease, generation counters that let late results recognise they are
// stale, and one close that releases the source and runs the owner's teardown
// after everything already queued.

#include "async/future.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tavro {

class PlaybackLifecycle;
class PlaybackSourceLease;

// A refusal because of the lifecycle's or a source's state; the text is shown
// to the user as it is.
class PlaybackStateError : public std::logic_error {
 public:
  explicit PlaybackStateError(const QString &message) : std::logic_error(message.toStdString()) {}
};

// Thrown by preparation steps that find their operation no longer current.
class PlaybackPreparationCancelled : public std::exception {
 public:
  const char *what() const noexcept override { return "PlaybackPreparationCancelled"; }
};

// One preparation or load attempt; made only by PlaybackLifecycle::begin.
class PlaybackOperation {
 public:
  PlaybackOperation(const PlaybackOperation &) = delete;
  PlaybackOperation &operator=(const PlaybackOperation &) = delete;

  std::int64_t generation() const { return generation_; }
  // Completes once, when the operation is superseded or its owner closes.
  Future<void> cancelled() const { return cancelled_.future(); }
  bool isCurrent() const;

 private:
  friend class PlaybackLifecycle;
  PlaybackOperation(std::weak_ptr<PlaybackLifecycle> lifecycle, std::int64_t generation)
      : lifecycle_(std::move(lifecycle)), generation_(generation) {}
  void cancel();

  std::weak_ptr<PlaybackLifecycle> lifecycle_;
  std::int64_t generation_;
  Completer<void> cancelled_;
};

using PlaybackStep = std::function<Future<void>()>;

class PlaybackLifecycle : public std::enable_shared_from_this<PlaybackLifecycle> {
 public:
  static std::shared_ptr<PlaybackLifecycle> create();
  PlaybackLifecycle(const PlaybackLifecycle &) = delete;
  PlaybackLifecycle &operator=(const PlaybackLifecycle &) = delete;

  // A new current operation; the previous one is cancelled. Throws
  // PlaybackStateError "Playback route is closed" once closed.
  std::shared_ptr<PlaybackOperation> begin();
  // Runs `step` after every step queued before it, only if then the owner is
  // open and `operation` still current; otherwise completes without running it.
  Future<void> run(const std::shared_ptr<PlaybackOperation> &operation, PlaybackStep step);

  void adopt(const std::shared_ptr<PlaybackSourceLease> &lease);
  // Releases the adopted lease and forgets it; a failure keeps it adopted.
  Future<void> releaseSource();
  // Once: cancels, releases the source at once and runs `finalStep` after the
  // queued steps. A failed close can be retried; a finished one is shared.
  Future<void> close(PlaybackStep finalStep);

  std::int64_t supersedePlay();
  bool isCurrentPlay(std::int64_t generation, std::int64_t playToken) const;
  std::int64_t supersedeSeek();
  bool isCurrentSeek(std::int64_t generation, std::int64_t seekToken) const;

  const std::shared_ptr<PlaybackOperation> &current() const { return current_; }
  const std::shared_ptr<PlaybackSourceLease> &adoptedLease() const { return adoptedLease_; }
  std::int64_t playGeneration() const { return playGeneration_; }
  std::int64_t seekGeneration() const { return seekGeneration_; }
  std::int64_t playRequestGeneration() const { return playRequestGeneration_; }
  bool closed() const { return closed_; }

 private:
  PlaybackLifecycle() = default;
  void append(const Future<void> &step);
  static Future<void> releaseAdopted(std::shared_ptr<PlaybackLifecycle> owner,
                                     std::shared_ptr<PlaybackSourceLease> lease);

  std::shared_ptr<PlaybackOperation> current_;
  std::shared_ptr<PlaybackSourceLease> adoptedLease_;
  Future<void> chain_ = Future<void>::ready();
  std::optional<Future<void>> closing_;
  std::int64_t playGeneration_ = 0;
  std::int64_t seekGeneration_ = 0;
  std::int64_t playRequestGeneration_ = 0;
  bool closed_ = false;
};

}  // namespace tavro
