#pragma once
// Turns a chosen stream into something the engine can open: a direct address
// with its file-name hint and headers, or a torrent stream session the native
// core serves locally, held by a lease. One process never prepares the same
// torrent twice at the same time.

#include "async/future.h"
#include "playback/play_args.h"
#include "model/models_stream.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavro {

class PlaybackOperation;
class PlaybackSourceLease;

struct PreparedPlaybackSource {
  QString url;
  std::optional<QString> fileName;
  std::optional<HeaderList> headers;
  std::shared_ptr<PlaybackSourceLease> lease;
  QList<TorrentFile> files;
  std::optional<qint64> fileIdx;
};

class PlaybackSourcePreparer {
 public:
  struct Ops {
    // The reply object of the core's torrent stream start for a stream.
    std::function<Future<json::Json>(const StreamEntry &stream, const QString &title)> startTorrent;
    std::function<Future<void>(qint64 id)> stopTorrent;
    std::function<Future<bool>(const QString &infoHash)> cancelTorrent;

    // Bound to the native core.
    static Ops core();
  };

  explicit PlaybackSourcePreparer(Ops ops) : ops_(std::move(ops)) {}

  // The process's preparer, bound to the core on first use.
  static PlaybackSourcePreparer &instance();

  Future<PreparedPlaybackSource> prepare(StreamEntry stream, std::shared_ptr<PlaybackOperation> operation,
                                         QString title);

  bool isPreparing(const QString &infoHash) const { return inFlight_.contains(infoHash.toLower()); }

 private:
  struct Token {};
  static Future<PreparedPlaybackSource> prepareTorrent(PlaybackSourcePreparer *self, StreamEntry stream,
                                                       std::shared_ptr<PlaybackOperation> operation, QString title,
                                                       QString key, std::shared_ptr<Token> token);

  Ops ops_;
  QHash<QString, std::shared_ptr<Token>> inFlight_;
};

// Prepares `stream` on the process's preparer. `title` names a torrent that has
// no title or name of its own.
Future<PreparedPlaybackSource> preparePlaybackSource(const StreamEntry &stream, const QString &title,
                                                     std::shared_ptr<PlaybackOperation> operation = nullptr);

}  // namespace tavro
