#pragma once
// What an episode's page decides without a window: its play request, its
// neighbours, the title and facts lines and the play button's text.
#include "features/details/details_logic.h"
#include "model/models_library.h"
#include "model/models_meta.h"
#include "playback/play_request.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tavro {

class AppLocalizations;

namespace episode {

inline constexpr qint64 kMaxMinutesLeft = 9999;

// The video's episode, else its number.
std::optional<qint64> episodeNumber(const VideoEntry &video);
// Name, else title, else id.
QString displayName(const VideoEntry &video);
// The meta's name, else its id.
QString seriesName(const MetaDetail &meta);

// The sources panel's request for one episode; next-episode values from the
// released order. Any unwatched position resumes, however short.
PlayRequest episodeRequest(const MetaDetail &meta, const VideoEntry &video, const QString &screenType,
                           const details::ProgressMap &progress,
                           const QDateTime &now = QDateTime::currentDateTimeUtc());

// Videos with a season above 0 (none counts as 0), by season then episode
// number (none counts as 0), released or not.
QList<VideoEntry> orderedVideos(const MetaDetail &meta);
// The entry before `videoId` there; none when it is first or absent.
std::optional<VideoEntry> previousOf(const MetaDetail &meta, const QString &videoId);
// The released video after `videoId` in release order.
std::optional<VideoEntry> nextOf(const MetaDetail &meta, const QString &videoId,
                                 const QDateTime &now = QDateTime::currentDateTimeUtc());

// "3.  Name", with "–" for a missing number.
QString episodeTitle(const VideoEntry &video);
// "S1 · E2" ("?" for a missing number); empty without a season.
QString seasonEpisodeLabel(const VideoEntry &video);
// The season label, the release date (written by `formatDate`) and the runtime
// as sent, those that exist, joined by "  ·  ".
QString factsLine(const MetaDetail &meta, const VideoEntry &video,
                  const std::function<QString(const QDateTime &)> &formatDate);

// Whole minutes left, rounded toward zero and kept within 1..9999.
qint64 minutesLeft(const WatchProgress &row);
// "Resume · {n} min left" when the row is resumable, else "Play".
QString playText(const AppLocalizations &t, const WatchProgress *row);

}  // namespace episode
}  // namespace tavro
