#pragma once
// PlayArgs: everything the player route receives. Built by whoever chose the
// stream (sources panel, remote "open", downloads, trailers, pacing lab) and by
// the player itself when it moves on or seeks.

#include "model/models_stream.h"
#include "model/playback_source.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tavro {

class PlaybackSourceLease;
struct RemoteOpenRequest;

// A file of a torrent as the core listed it.
struct TorrentFile {
  qint64 index = 0;
  QString name;
  qint64 size = 0;

  // Keeps the list elements with a number "index", a text "name" and a number
  // "size" (numbers truncated); anything else, or a value that is not a list,
  // gives fewer or no files.
  static QList<TorrentFile> parseList(const json::Json &value);

  bool operator==(const TorrentFile &) const = default;
};

struct PlayArgs {
  QString url;
  QString title;
  std::optional<QString> streamName;
  QString videoId;
  QString metaId;
  QString metaName;
  QString mediaType;
  std::optional<QString> poster;
  std::optional<qint64> season;
  std::optional<qint64> episode;
  std::optional<double> resumeAt;
  std::optional<QString> filename;
  std::optional<HeaderList> httpHeaders;
  std::optional<QString> bingeGroup;
  std::optional<QString> transportUrl;
  std::optional<PlaybackSource> source;
  std::optional<StreamEntry> entry;
  std::optional<QString> addonName;
  QList<TorrentFile> files;
  std::optional<qint64> fileIdx;
  std::optional<QString> nextVideoId;
  std::optional<qint64> nextSeason;
  std::optional<qint64> nextEpisode;
  std::optional<QString> nextTitle;
  std::optional<qint64> torrentSessionId;
  // Shared with whoever built the value: both may release it, it stops once.
  std::shared_ptr<PlaybackSourceLease> lease;
  bool isTrailer = false;
  std::optional<QString> audioUrl;

  // Every value copied, the resume position replaced.
  PlayArgs copyWithResumeAt(double seconds) const;

  // What a remote controller's "open" command asks to play.
  static PlayArgs fromRemoteOpen(const RemoteOpenRequest &request);
  // A relative local path made absolute against the working directory;
  // addresses with a scheme and absolute paths are kept.
  static QString localAddress(const QString &address);
  // The pacing measurement's fixed arguments around its clip address.
  static PlayArgs forPacingLab(const QString &url);
};

}  // namespace tavro
