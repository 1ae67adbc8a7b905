#pragma once
// The hold on a native torrent stream session: stopping it happens at most once
// however many owners release it; a failed stop can be released again.

#include "async/future.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace tavro {

class PlaybackSourceLease : public std::enable_shared_from_this<PlaybackSourceLease> {
 public:
  using StopFn = std::function<Future<void>(qint64 id)>;

  static std::shared_ptr<PlaybackSourceLease> create(qint64 id, StopFn stop);
  // A lease on a session the core's torrent stream stop ends.
  static std::shared_ptr<PlaybackSourceLease> forCoreSession(qint64 id);

  qint64 id() const { return id_; }
  bool released() const { return released_; }
  bool stopping() const { return pending_.has_value(); }

  // Joins a running stop; completes at once once released.
  Future<void> release();

 private:
  PlaybackSourceLease(qint64 id, StopFn stop) : id_(id), stop_(std::move(stop)) {}

  qint64 id_;
  StopFn stop_;
  std::optional<Future<void>> pending_;
  bool released_ = false;
};

}  // namespace tavro
