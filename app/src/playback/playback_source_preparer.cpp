/*
 * Sorts a stream into one of two paths. A direct one is answered at once from the stream's own
 * fields; a torrent one reserves its hash in inFlight_, starts a session in the core, puts a lease
 * on it and reads the reply into the result. Cancelling the operation during the start call
 * cancels by hash, while any failure after a session exists stops it through the lease. The hash
 * is given back after that clean-up, and then the result or the error reaches the caller.
 */
#include "playback/playback_source_preparer.h"

#include "playback/playback_lifecycle.h"
#include "playback/playback_source_lease.h"
#include "model/core_native.h"
#include "model/errors.h"
#include "trace/trace.h"

#include <cmath>

namespace tavro {
namespace {

const QString kPlayer = QStringLiteral("player");

bool isHttp(const std::optional<QString> &url) {
  return url && (url->startsWith(QLatin1String("http://")) || url->startsWith(QLatin1String("https://")));
}

qint64 truncated(double value) { return static_cast<qint64>(std::trunc(value)); }

// A number member truncated toward zero; none when absent or null.
std::optional<qint64> optionalWhole(const json::Json &reply, const char *name) {
  const auto it = reply.find(name);
  if (it == reply.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw TypeError(std::string("\"") + name + "\" is not a number");
  const double value = it->get<double>();
  // Casting a NaN or a value too large for qint64 is undefined, so both are refused first. Up to
  // this bound a double also holds whole numbers exactly. Of the values let through, 3.9 becomes 3
  // and -3.9 becomes -3.
  if (!std::isfinite(value) || std::abs(value) > 9.0e15) throw TypeError(std::string("\"") + name + "\" is out of range");
  return truncated(value);
}

std::optional<QString> optionalText(const json::Json &reply, const char *name) {
  const auto it = reply.find(name);
  if (it == reply.end() || it->is_null()) return std::nullopt;
  // A wrong type throws where an absent member gives none. In prepareTorrent that throw comes
  // after the lease exists, so a malformed reply also stops the session.
  if (!it->is_string()) throw TypeError(std::string("\"") + name + "\" is not text");
  return QString::fromStdString(it->get<std::string>());
}

// Shared between a preparation and the cancellation it arranged.
struct StartState {
  // True while the start call is unanswered; the cancellation handler does nothing once it is
  // false.
  bool running = true;
  // Ready from the outset, so waiting for it costs nothing when no cancellation was sent.
  Future<void> pendingCancel = Future<void>::ready();
};

// Logs a failure and swallows it, so that awaiting the result cannot replace the preparation's own
// outcome. The parameters are taken by value because the coroutine still needs them after its
// caller has moved on.
Future<void> cancelQuietly(std::function<Future<bool>(const QString &)> cancel, QString key) {
  try {
    co_await cancel(key);
  } catch (const std::exception &e) {
    Trace::warn(kPlayer, QStringLiteral("source cancellation failed: ") + QString::fromUtf8(e.what()));
  } catch (...) {
    Trace::warn(kPlayer, QStringLiteral("source cancellation failed: ") + errorText(std::current_exception()));
  }
}

}  // namespace

QList<TorrentFile> TorrentFile::parseList(const json::Json &value) {
  QList<TorrentFile> files;
  if (!value.is_array()) return files;
  for (const auto &element : value) {
    if (!element.is_object()) continue;
    const auto index = element.find("index");
    const auto name = element.find("name");
    const auto size = element.find("size");
    // One unusable element is skipped and the rest of the list is kept, unlike the single members
    // above, whose wrong type fails the whole preparation.
    if (index == element.end() || !index->is_number() || name == element.end() || !name->is_string() ||
        size == element.end() || !size->is_number()) {
      continue;
    }
    const double i = index->get<double>();
    const double s = size->get<double>();
    // Out of range for an integer: the element is as unusable as a wrong type.
    if (!std::isfinite(i) || !std::isfinite(s) || std::abs(i) > 9.0e15 || std::abs(s) > 9.0e18) continue;
    files.append(TorrentFile{truncated(i), QString::fromStdString(name->get<std::string>()), truncated(s)});
  }
  return files;
}

PlaybackSourcePreparer::Ops PlaybackSourcePreparer::Ops::core() {
  Ops ops;
  ops.startTorrent = [](const StreamEntry &stream, const QString &title) {
    QString name = title;
    if (stream.title && !stream.title->isEmpty()) {
      name = *stream.title;
    } else if (stream.name && !stream.name->isEmpty()) {
      name = *stream.name;
    }
    return TavroCore::torrentStreamStart(stream.infoHash.value_or(QString()), stream.trackers(), stream.fileIdx, name);
  };
  ops.stopTorrent = [](qint64 id) { return TavroCore::torrentStreamStop(id); };
  ops.cancelTorrent = [](const QString &infoHash) { return TavroCore::torrentStreamCancel(infoHash); };
  return ops;
}

PlaybackSourcePreparer &PlaybackSourcePreparer::instance() {
  static PlaybackSourcePreparer preparer(Ops::core());
  return preparer;
}

Future<PreparedPlaybackSource> PlaybackSourcePreparer::prepare(StreamEntry stream,
                                                               std::shared_ptr<PlaybackOperation> operation,
                                                               QString title) {
  // Checked before the hash is reserved, so this refusal leaves nothing to undo.
  if (operation && !operation->isCurrent()) {
    return Future<PreparedPlaybackSource>::failed(std::make_exception_ptr(PlaybackPreparationCancelled()));
  }
  const bool hasHash = stream.infoHash && !stream.infoHash->isEmpty();
  // An http or https address wins even when the stream also has a hash. With a hash and some other
  // kind of address the torrent path is taken; without a hash any non-empty address is passed on
  // as it is.
  if (isHttp(stream.url) || !hasHash) {
    if (!stream.url || stream.url->isEmpty()) {
      return Future<PreparedPlaybackSource>::failed(
          std::make_exception_ptr(PlaybackStateError(QStringLiteral("Source has no playable URL"))));
    }
    PreparedPlaybackSource direct;
    direct.url = *stream.url;
    direct.fileName = stream.filenameHint();
    direct.headers = stream.requestHeaders();
    return Future<PreparedPlaybackSource>::ready(std::move(direct));
  }
  // Lower-cased as in isPreparing, so two spellings of one hash meet in the same entry.
  const QString key = stream.infoHash->toLower();
  // A second request is refused, not joined to the first, because each result carries a lease of
  // its own.
  if (inFlight_.contains(key)) {
    return Future<PreparedPlaybackSource>::failed(
        std::make_exception_ptr(PlaybackStateError(QStringLiteral("This torrent is already being prepared"))));
  }
  auto token = std::make_shared<Token>();
  // Reserved before the coroutine is entered; from here prepareTorrent has to remove the entry on
  // success and failure alike.
  inFlight_.insert(key, token);
  return prepareTorrent(this, std::move(stream), std::move(operation), std::move(title), key, token);
}

Future<PreparedPlaybackSource> PlaybackSourcePreparer::prepareTorrent(PlaybackSourcePreparer *self,
                                                                      StreamEntry stream,
                                                                      std::shared_ptr<PlaybackOperation> operation,
                                                                      QString title, QString key,
                                                                      std::shared_ptr<Token> token) {
  auto start = std::make_shared<StartState>();
  if (operation) {
    // The handler holds copies and the shared state, so it can still run after this coroutine has
    // ended. It matters only while the start is unanswered: later there is a session id, and the
    // isCurrent check below stops that session through its lease.
    operation->cancelled().then([start, cancel = self->ops_.cancelTorrent, key] {
      if (!start->running) return;
      start->pendingCancel = cancelQuietly(cancel, key);
    });
  }
  std::exception_ptr failure;
  std::optional<PreparedPlaybackSource> prepared;
  try {
    json::Json reply;
    try {
      reply = co_await self->ops_.startTorrent(stream, title);
    } catch (...) {
      // Cleared before the error travels on, so a cancellation arriving from now on sends nothing
      // for a start that has already failed.
      start->running = false;
      throw;
    }
    start->running = false;
    const auto id = reply.is_object() ? reply.find("id") : reply.end();
    if (!reply.is_object() || id == reply.end() || !id->is_number() || !std::isfinite(id->get<double>())) {
      throw PlaybackStateError(QStringLiteral("Torrent start returned no owned session"));
    }
    // Made before the rest of the reply is examined: the session is already running, and each
    // failure from here on needs something to stop it with.
    auto lease = PlaybackSourceLease::create(truncated(id->get<double>()), self->ops_.stopTorrent);
    // A catch block may not contain co_await, so the error is carried out of it here and the
    // session is stopped afterwards. The outer failure variable serves the same purpose for the
    // wait on pendingCancel.
    std::exception_ptr leasedFailure;
    try {
      // The operation may have been superseded while the start was awaited; its session is then
      // stopped instead of handed over.
      if (operation && !operation->isCurrent()) throw PlaybackPreparationCancelled();
      const auto url = reply.find("url");
      if (url == reply.end() || !url->is_string() || url->get<std::string>().empty()) {
        throw PlaybackStateError(QStringLiteral("Torrent start returned no stream URL"));
      }
      PreparedPlaybackSource source;
      source.url = QString::fromStdString(url->get<std::string>());
      source.fileName = optionalText(reply, "fileName");
      const auto files = reply.find("files");
      if (files != reply.end()) source.files = TorrentFile::parseList(*files);
      source.fileIdx = optionalWhole(reply, "fileIdx");
      source.lease = lease;
      prepared = std::move(source);
    } catch (...) {
      leasedFailure = std::current_exception();
    }
    if (leasedFailure) {
      co_await lease->release();
      std::rethrow_exception(leasedFailure);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  start->running = false;
  // The hash stays reserved until the cancellation has finished. Otherwise a new start of the same
  // torrent could be hit by the cancellation meant for this one.
  co_await start->pendingCancel;
  // The preparer is process-wide and outlives every preparation.
  if (self->inFlight_.value(key) == token) self->inFlight_.remove(key);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*prepared);
}

Future<PreparedPlaybackSource> preparePlaybackSource(const StreamEntry &stream, const QString &title,
                                                     std::shared_ptr<PlaybackOperation> operation) {
  return PlaybackSourcePreparer::instance().prepare(stream, std::move(operation), title);
}

}  // namespace tavro
