/*
 * Decisions over metadata and progress rows that need no widget; only ProgressMap keeps data
 * between calls. The page builds the map from a list of rows and hands it to the label, request
 * and watched-state functions, which look up a film by its metadata id and an episode by its video
 * id. A video without a row counts as not started and not watched.
 */
#include "features/details/details_logic.h"

#include "app_localizations.h"
#include "ui/overlay/external_link.h"

#include <QUrl>

#include <cmath>

namespace tavro::details {

// The hash stores positions in rows_, so the rows A, B and a second A end as two entries, with the
// newer A still at position 0. Rows are not removed or reordered, which keeps the stored positions
// right.
ProgressMap::ProgressMap(const QList<WatchProgress> &rows) {
  for (const WatchProgress &row : rows) {
    const auto it = index_.constFind(row.videoId);
    if (it != index_.constEnd()) {
      rows_[*it] = row;
    } else {
      index_.insert(row.videoId, rows_.size());
      rows_.append(row);
    }
  }
}

// The result points into the map's own list: null for an unknown video, and not to be kept once
// the map is replaced or destroyed.
const WatchProgress *ProgressMap::find(const QString &videoId) const {
  const auto it = index_.constFind(videoId);
  return it == index_.constEnd() ? nullptr : &rows_[*it];
}

bool isResumable(const WatchProgress &row) { return !row.watched && row.positionSecs > kResumeAfterSecs; }

QString videoLabel(const VideoEntry &video) {
  if (video.season) {
    const auto number = video.episode ? video.episode : video.number;
    return QStringLiteral("S%1 · E%2").arg(*video.season).arg(number ? QString::number(*number) : QStringLiteral("?"));
  }
  if (video.name) return *video.name;
  if (video.title) return *video.title;
  return video.id;
}

QString playLabel(const AppLocalizations &t, const MetaDetail &meta, const std::optional<VideoEntry> &next,
                  const ProgressMap &progress) {
  if (meta.isSeries()) {
    if (!next) return t.play();
    const QString label = videoLabel(*next);
    const WatchProgress *row = progress.find(next->id);
    return row && isResumable(*row) ? t.resumeTag(label) : t.playTag(label);
  }
  const WatchProgress *row = progress.find(meta.id);
  if (!row || !isResumable(*row)) return t.play();
  // A film of 5400 s stopped at 1830 s has 59.5 minutes left and shows 59. A position past the
  // duration gives a negative value and, like anything under one minute, ends in the plain resume
  // text.
  const double left = (row->durationSecs - row->positionSecs) / 60.0;
  const qint64 minutes = std::isfinite(left) ? qint64(std::trunc(left)) : 0;
  return minutes < 1 ? t.resume() : t.resumeMinLeft(minutes);
}

std::optional<double> filmResumeAt(const ProgressMap &progress, const QString &metaId) {
  const WatchProgress *row = progress.find(metaId);
  if (!row || row->watched) return std::nullopt;
  return row->positionSecs;
}

PlayRequest movieRequest(const MetaDetail &meta, const QString &screenType, const ProgressMap &progress) {
  PlayRequest request;
  request.mediaType = meta.type && !meta.type->isEmpty() ? *meta.type : screenType;
  request.videoId = meta.id;
  request.metaId = meta.id;
  request.metaName = meta.name && !meta.name->isEmpty() ? *meta.name : meta.id;
  request.title = request.metaName;
  request.poster = meta.poster;
  request.resumeAt = filmResumeAt(progress, meta.id);
  return request;
}

QStringList peopleOf(const MetaDetail &meta) {
  QStringList out;
  for (const QStringList &names : {meta.directors(), meta.cast}) {
    for (const QString &name : names) {
      if (out.size() == kMaxPeople) return out;
      if (!out.contains(name)) out.append(name);
    }
  }
  return out;
}

SeriesWatchState seriesWatchState(const MetaDetail &meta, const ProgressMap &progress, const QDateTime &now) {
  const QList<VideoEntry> released = meta.releasedInOrder(now);
  SeriesWatchState state;
  state.hasReleased = !released.isEmpty();
  state.allWatched = state.hasReleased;
  // One released episode without a watched row settles the answer, so the search stops there.
  for (const VideoEntry &video : released) {
    const WatchProgress *row = progress.find(video.id);
    if (!row || !row->watched) {
      state.allWatched = false;
      break;
    }
  }
  return state;
}

bool isOpenableLink(const QString &address) { return ui::isSafeExternalLink(QUrl(address, QUrl::StrictMode)); }

}  // namespace tavro::details
