#pragma once
// What a details or an episode page asks its sources panel to play. The page
// builds a fresh one on every rebuild (with the current resume position).
#include <QString>

#include <optional>

namespace tavro {

struct PlayRequest {
  QString mediaType;
  QString videoId;
  QString metaId;
  QString metaName;
  // Film: the meta name; episode: "{series} — {episode}".
  QString title;
  std::optional<QString> poster;
  std::optional<qint64> season;
  std::optional<qint64> episode;
  // Seconds; none when nothing is saved or the video is watched.
  std::optional<double> resumeAt;
  std::optional<QString> nextVideoId;
  std::optional<qint64> nextSeason;
  std::optional<qint64> nextEpisode;
  std::optional<QString> nextTitle;
};

}  // namespace tavro
