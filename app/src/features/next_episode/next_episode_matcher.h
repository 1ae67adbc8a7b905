#pragma once
// Finds the next episode's stream that continues the release now playing: a
// sibling file of the same torrent, else a stream of the same group or file
// pattern (favouring the same add-on and binge group), with the same picture,
// sound and languages. It answers with one stream or with nothing, never with
// a guess between equals.
#include "features/streams/release_info.h"
#include "model/models_stream.h"
#include "playback/play_args.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

namespace tavro::next_episode {

// An episode number read from a file name or path.
struct Episode {
  std::optional<qint64> season;
  qint64 episode = 0;

  // Nothing for names without an episode, double episodes and ranges.
  static std::optional<Episode> parse(const QString &path);
  bool operator==(const Episode &) const = default;
};

// The release family of one stream.
class Release {
 public:
  explicit Release(const StreamEntry &stream, const std::optional<QString> &filename = std::nullopt);
  // A family read from a file name alone.
  static Release fromName(const QString &name);

  const QString &filename() const { return filename_; }
  const ReleaseInfo &info() const { return info_; }
  const std::optional<QString> &group() const { return group_; }
  const std::optional<QString> &episodePattern() const { return episodePattern_; }
  const QSet<QString> &languages() const { return languages_; }
  bool dual() const { return dual_; }

  // Asked of the release now playing: can `other` follow it?
  bool compatible(const Release &other, bool requireKnown = true) const;

  // The release group in one comparable form; nothing for technical words.
  static std::optional<QString> normaliseGroup(const std::optional<QString> &group);

 private:
  QString filename_;
  ReleaseInfo info_;
  std::optional<QString> group_;
  std::optional<QString> episodePattern_;
  QSet<QString> languages_;
  bool dual_ = false;
};

using StreamCandidate = std::pair<StreamGroup, StreamEntry>;

class NextEpisodeMatcher {
 public:
  struct Playing {
    StreamEntry current;
    QString transportUrl;
    QString addonName;
    std::optional<qint64> season;
    std::optional<qint64> episode;
    std::optional<qint64> nextSeason;
    std::optional<qint64> nextEpisode;
    std::optional<qint64> fileIdx;
    std::optional<QString> filename;
    QList<TorrentFile> files;
  };

  explicit NextEpisodeMatcher(Playing playing);

  const Playing &playing() const { return playing_; }

  // A sibling file of the playing torrent that is the next episode.
  std::optional<StreamCandidate> fromPack() const;
  std::optional<StreamCandidate> choose(const QList<StreamCandidate> &candidates) const;
  bool sameAddon(const QString &transportUrl) const;
  // Whether the file the core opened for a chosen torrent is the wanted
  // episode of a compatible release.
  bool acceptsPreparedFile(const QString &name) const;

  int score(const StreamGroup &group, const StreamEntry &stream) const;

 private:
  const Release &previous() const;
  bool isNextFile(const QString &name) const;
  bool isNextEpisode(const QString &name) const;
  std::optional<qint64> playingIndex() const;
  StreamEntry fileStream(const TorrentFile &file) const;

  Playing playing_;
  mutable std::optional<Release> previous_;
};

}  // namespace tavro::next_episode
