/*
 * Decides, from metadata and watch progress alone, which season a series page opens on, which
 * episode Play targets and how a long season is cut into ranges. A range is known by the
 * zero-based index of its first episode, and that index links rangeFor(), rangeStarts(),
 * visibleEpisodes() and rangeLabel().
 */
#include "features/details/series_logic.h"

#include "app_localizations.h"

namespace tavro::details {

std::optional<qint64> initialSeason(const MetaDetail &meta, const QList<WatchProgress> &rows,
                                    std::optional<qint64> linkSeason) {
  if (!meta.isSeries()) return std::nullopt;
  const QList<qint64> seasons = meta.seasons();
  if (seasons.isEmpty()) return std::nullopt;
  if (linkSeason && seasons.contains(*linkSeason)) return linkSeason;
  // The order of the rows decides: the first unwatched one wins, and rows with no season, or one
  // the series lacks, are passed over.
  for (const WatchProgress &row : rows) {
    if (!row.watched && row.season && seasons.contains(*row.season)) return row.season;
  }
  return seasons.front();
}

std::optional<VideoEntry> nextEpisode(const MetaDetail &meta, const ProgressMap &progress, const QDateTime &now) {
  const QList<VideoEntry> released = meta.releasedInOrder(now);
  if (released.isEmpty()) return std::nullopt;
  const WatchProgress *latest = nullptr;
  for (const WatchProgress &row : progress.rows()) {
    // On equal times the earlier row stays.
    if (!row.watched && (!latest || row.updatedAt > latest->updatedAt)) latest = &row;
  }
  // The most recently updated unfinished episode wins, but if its video is not among the released
  // ones the search goes on below.
  if (latest) {
    for (const VideoEntry &video : released) {
      if (video.id == latest->videoId) return video;
    }
  }
  for (const VideoEntry &video : released) {
    const WatchProgress *row = progress.find(video.id);
    if (!row || !row->watched) return video;
  }
  // With everything released already watched, Play still gets a target: the last released episode.
  return released.back();
}

qint64 rangeFor(const MetaDetail &meta, std::optional<qint64> season, const std::optional<VideoEntry> &next) {
  if (!season || !next) return 0;
  const QList<VideoEntry> episodes = meta.episodesOf(*season);
  if (episodes.size() <= kRangeSize) return 0;
  for (qsizetype i = 0; i < episodes.size(); ++i) {
    // Integer division rounds down to the range start: with ranges of 100, index 134 gives 134 /
    // 100 * 100 = 100.
    if (episodes[i].id == next->id) return i / kRangeSize * kRangeSize;
  }
  return 0;
}

QList<VideoEntry> visibleEpisodes(const QList<VideoEntry> &episodes, qint64 rangeStart) {
  const qsizetype count = episodes.size();
  if (count <= kRangeSize) return episodes;
  // A start past the end is clamped, so the result is never empty: of 250 episodes, start 200
  // gives the last 50 and start 300 becomes 249, a single episode.
  const qsizetype start = qBound<qsizetype>(0, rangeStart, count - 1);
  const qsizetype end = qBound<qsizetype>(0, start + kRangeSize, count);
  return episodes.mid(start, end - start);
}

QList<qint64> rangeStarts(qsizetype episodeCount) {
  QList<qint64> out;
  if (episodeCount <= kRangeSize) return out;
  for (qint64 start = 0; start < episodeCount; start += kRangeSize) out.append(start);
  return out;
}

namespace {
std::optional<qint64> numberOf(const VideoEntry &video) { return video.episode ? video.episode : video.number; }
}  // namespace

QString rangeLabel(const QList<VideoEntry> &episodes, qint64 rangeStart) {
  const qsizetype count = episodes.size();
  if (count == 0) return QString();
  const qsizetype start = qBound<qsizetype>(0, rangeStart, count - 1);
  const qsizetype end = qBound<qsizetype>(0, start + kRangeSize, count);
  // Without a number the one-based position stands in: start 100 gives 101, while end is exclusive
  // and so already equals the last position.
  const qint64 first = numberOf(episodes[start]).value_or(start + 1);
  const qint64 last = numberOf(episodes[end - 1]).value_or(end);
  return QStringLiteral("%1\u2013%2").arg(first).arg(last);
}

QString seasonLabel(const AppLocalizations &t, qint64 season) {
  return season == 0 ? t.specials() : t.seasonN(season);
}

QString episodeNumberText(const VideoEntry &video) {
  const std::optional<qint64> number = numberOf(video);
  return number ? QString::number(*number) : QStringLiteral("\u2013");
}

QString displayName(const VideoEntry &video) {
  if (video.name && !video.name->isEmpty()) return *video.name;
  if (video.title && !video.title->isEmpty()) return *video.title;
  return video.id;
}

}  // namespace tavro::details
