#pragma once
// What the title page decides without a window: progress rows by video, the
// play button's text, the people row and the series' watched state. The
// seasons and episodes have their own rules in series_logic.h.
#include "playback/play_request.h"
#include "model/models_library.h"
#include "model/models_meta.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavro {

class AppLocalizations;

namespace details {

inline constexpr int kMaxPeople = 8;
inline constexpr int kRangeSize = 100;
// Above this position (strictly) a row counts as started.
inline constexpr double kResumeAfterSecs = 30;

// Progress rows keyed by video id, in the order the core listed them; a later
// row of the same video replaces the value but keeps the first one's place.
class ProgressMap {
 public:
  ProgressMap() = default;
  explicit ProgressMap(const QList<WatchProgress> &rows);

  const WatchProgress *find(const QString &videoId) const;
  // In map order.
  const QList<WatchProgress> &rows() const { return rows_; }
  bool isEmpty() const { return rows_.isEmpty(); }

 private:
  QList<WatchProgress> rows_;
  QHash<QString, qsizetype> index_;
};

// Not watched and past the first half minute.
bool isResumable(const WatchProgress &row);

// "S2 · E5" for a video with a season (its episode, else its number, else "?"),
// otherwise its name, title or id.
QString videoLabel(const VideoEntry &video);

// The play button's text. `next` is the series' next video (none for a film or
// a series without one).
QString playLabel(const AppLocalizations &t, const MetaDetail &meta, const std::optional<VideoEntry> &next,
                  const ProgressMap &progress);

// The resume position handed to the sources panel: any unwatched row of the
// film, however short.
std::optional<double> filmResumeAt(const ProgressMap &progress, const QString &metaId);

// The sources panel's request for a title played as one video.
PlayRequest movieRequest(const MetaDetail &meta, const QString &screenType, const ProgressMap &progress);

// Directors then cast, each name once at its first place, at most kMaxPeople.
QStringList peopleOf(const MetaDetail &meta);

struct SeriesWatchState {
  bool hasReleased = false;
  // Every released video has a watched row (false without released videos).
  bool allWatched = false;
};
SeriesWatchState seriesWatchState(const MetaDetail &meta, const ProgressMap &progress,
                                  const QDateTime &now = QDateTime::currentDateTimeUtc());

// Only absolute http and https addresses may be opened outside the client.
bool isOpenableLink(const QString &address);

}  // namespace details
}  // namespace tavro
