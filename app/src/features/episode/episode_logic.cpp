/*
 * Turns metadata and progress rows into what the episode page shows and plays, using only its
 * arguments. The small fallback helpers for number and name feed the titles, the sort key and the
 * play request, so a change in one of them shows in all of these. Stepping back uses the order
 * built by orderedVideos(), while stepping forward is left to the metadata's own nextAfter().
 */
#include "features/episode/episode_logic.h"

#include "app_localizations.h"

#include <algorithm>
#include <cmath>

namespace tavro::episode {

std::optional<qint64> episodeNumber(const VideoEntry &video) { return video.episode ? video.episode : video.number; }

QString displayName(const VideoEntry &video) {
  if (video.name && !video.name->isEmpty()) return *video.name;
  if (video.title && !video.title->isEmpty()) return *video.title;
  return video.id;
}

QString seriesName(const MetaDetail &meta) { return meta.name && !meta.name->isEmpty() ? *meta.name : meta.id; }

PlayRequest episodeRequest(const MetaDetail &meta, const VideoEntry &video, const QString &screenType,
                           const details::ProgressMap &progress, const QDateTime &now) {
  PlayRequest request;
  // The metadata's type wins; the type from the route only fills in when that is missing or empty.
  request.mediaType = meta.type && !meta.type->isEmpty() ? *meta.type : screenType;
  request.videoId = video.id;
  request.metaId = meta.id;
  request.metaName = seriesName(meta);
  request.title = request.metaName + QStringLiteral(" \u2014 ") + displayName(video);
  request.poster = meta.poster;
  request.season = video.season;
  request.episode = episodeNumber(video);
  // A watched row leaves resumeAt unset, so a finished episode doesn't resume near its end.
  if (const WatchProgress *row = progress.find(video.id); row && !row->watched) request.resumeAt = row->positionSecs;
  // Without a next episode the next fields keep their defaults. The same nextAfter() call backs
  // nextOf(), so the request and the Next button follow one order.
  if (const std::optional<VideoEntry> next = meta.nextAfter(video.id, now)) {
    request.nextVideoId = next->id;
    request.nextSeason = next->season;
    request.nextEpisode = episodeNumber(*next);
    request.nextTitle = displayName(*next);
  }
  return request;
}

QList<VideoEntry> orderedVideos(const MetaDetail &meta) {
  QList<VideoEntry> out;
  for (const VideoEntry &video : meta.videos) {
    if (video.season.value_or(0) > 0) out.append(video);
  }
  // Seasons and numbers compare as integers: S2E1, S1E10, S1E2 becomes S1E2, S1E10, S2E1. The
  // stable sort keeps videos with equal keys in the order the metadata lists them.
  std::stable_sort(out.begin(), out.end(), [](const VideoEntry &a, const VideoEntry &b) {
    const auto key = [](const VideoEntry &v) { return std::pair(v.season.value_or(0), episodeNumber(v).value_or(0)); };
    return key(a) < key(b);
  });
  return out;
}

std::optional<VideoEntry> previousOf(const MetaDetail &meta, const QString &videoId) {
  const QList<VideoEntry> ordered = orderedVideos(meta);
  // Starts at 1 because the first entry has nothing before it. A video without a season above 0
  // isn't in the list, so it gets no previous one either.
  for (qsizetype i = 1; i < ordered.size(); ++i) {
    if (ordered[i].id == videoId) return ordered[i - 1];
  }
  return std::nullopt;
}

std::optional<VideoEntry> nextOf(const MetaDetail &meta, const QString &videoId, const QDateTime &now) {
  return meta.nextAfter(videoId, now);
}

QString episodeTitle(const VideoEntry &video) {
  const std::optional<qint64> number = episodeNumber(video);
  return (number ? QString::number(*number) : QStringLiteral("\u2013")) + QStringLiteral(".  ") + displayName(video);
}

QString seasonEpisodeLabel(const VideoEntry &video) {
  if (!video.season) return QString();
  const std::optional<qint64> number = episodeNumber(video);
  return QStringLiteral("S%1 · E%2").arg(*video.season).arg(number ? QString::number(*number) : QStringLiteral("?"));
}

QString factsLine(const MetaDetail &meta, const VideoEntry &video,
                  const std::function<QString(const QDateTime &)> &formatDate) {
  QStringList parts;
  const QString label = seasonEpisodeLabel(video);
  if (!label.isEmpty()) parts.append(label);
  if (const std::optional<QDateTime> date = video.releasedDate()) {
    parts.append(formatDate(*date));
  }
  if (meta.runtime && !meta.runtime->isEmpty()) parts.append(*meta.runtime);
  return parts.join(QStringLiteral("  ·  "));
}

qint64 minutesLeft(const WatchProgress &row) {
  const double left = (row.durationSecs - row.positionSecs) / 60.0;
  if (!std::isfinite(left)) return 1;
  // The bounds are applied while the value is still a double, because converting one that is out
  // of range to qint64 is undefined. With 810 seconds left, 13.5 becomes 13; 30 seconds give 0 and
  // are raised to 1; a position past the end also gives 1.
  return std::clamp<qint64>(qint64(std::max(-1.0, std::min(left, double(kMaxMinutesLeft) + 1))), 1, kMaxMinutesLeft);
}

QString playText(const AppLocalizations &t, const WatchProgress *row) {
  if (row && details::isResumable(*row)) return t.resumeMinLeft(minutesLeft(*row));
  return t.play();
}

}  // namespace tavro::episode
