#pragma once
// What a series page decides without a window: the season it opens on, the
// episode its play button targets, and the 100-episode ranges of long seasons.
#include "features/details/details_logic.h"
#include "model/models_library.h"
#include "model/models_meta.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace tavro {

class AppLocalizations;

namespace details {

// Episode rows: a tile of 108 and a gap of 8.
inline constexpr int kEpisodeTileHeight = 108;
inline constexpr int kEpisodeRowExtent = 116;

// The season a series page opens on: the link's season when the series has
// it, else the season of the first unwatched row, else the lowest season.
std::optional<qint64> initialSeason(const MetaDetail &meta, const QList<WatchProgress> &rows,
                                    std::optional<qint64> linkSeason);

// The released video the play button of a series targets.
std::optional<VideoEntry> nextEpisode(const MetaDetail &meta, const ProgressMap &progress,
                                      const QDateTime &now = QDateTime::currentDateTimeUtc());

// The start of the 100-episode range that holds `next` within `season`.
qint64 rangeFor(const MetaDetail &meta, std::optional<qint64> season, const std::optional<VideoEntry> &next);

// The episodes of the shown range: a season of 100 or fewer whole.
QList<VideoEntry> visibleEpisodes(const QList<VideoEntry> &episodes, qint64 rangeStart);

// The starts of the ranges of a season (none for 100 episodes or fewer).
QList<qint64> rangeStarts(qsizetype episodeCount);

// "101–200": the episode numbers at both ends of the range.
QString rangeLabel(const QList<VideoEntry> &episodes, qint64 rangeStart);

// "Season 2", or "Specials" for season 0.
QString seasonLabel(const AppLocalizations &t, qint64 season);

// The number a tile shows: episode, else number, else "–".
QString episodeNumberText(const VideoEntry &video);
// Name, else title, else id.
QString displayName(const VideoEntry &video);

}  // namespace details
}  // namespace tavro
