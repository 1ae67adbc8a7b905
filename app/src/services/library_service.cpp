/*
 * Holds the library list, the continue-watching row, the calendar and the watch summaries in
 * memory, and reads them again from the core after a change. User actions call the core first,
 * then refreshState, or refresh when membership changed and the calendar must follow. Summaries
 * are fetched on demand: ensureSummaries queues ids, a short timer collects them, and one batch at
 * a time moves from queued to in flight to known. Known ids are then read again by each
 * refreshState that gets its lists. Marking episodes goes through a JSON payload that names the
 * episodes and those that come after them.
 */
#include "services/library_service.h"

#include "async/guard.h"
#include "bridge/core_lib.h"
#include "model/core_native.h"

#include <QSet>

#include <algorithm>
#include <chrono>

namespace tavro {
namespace {

// Absent values are written as JSON null, so the keys are the same for every episode.
json::Json episodeObject(const VideoEntry &video) {
  json::Json o = json::Json::object();
  o["videoId"] = video.id.toStdString();
  o["season"] = video.season ? json::Json(*video.season) : json::Json(nullptr);
  // The episode field wins; number is used only when it is absent.
  const auto episode = video.episode ? video.episode : video.number;
  o["episode"] = episode ? json::Json(*episode) : json::Json(nullptr);
  if (const auto released = video.releasedDate()) {
    // Integer division truncates toward zero: 1.5 s before 1970 is -1.
    o["releasedAt"] = released->toMSecsSinceEpoch() / 1000;
  } else {
    o["releasedAt"] = nullptr;
  }
  return o;
}

}  // namespace

// Targets are the episodes to mark. Candidates are the released episodes after the last target,
// and are filled only when marking as watched. With E1 to E5 released and E2 and E3 as targets,
// last ends at index 2 and the candidates are E4 and E5. If no target is among the released
// episodes, last stays -1 and there are no candidates.
json::Json episodeWatchPayload(const MetaDetail &series, const QList<VideoEntry> &episodes, bool watched,
                               const QDateTime &now) {
  QSet<QString> targetIds;
  json::Json targets = json::Json::array();
  for (const VideoEntry &e : episodes) {
    targetIds.insert(e.id);
    targets.push_back(episodeObject(e));
  }
  json::Json candidates = json::Json::array();
  if (watched) {
    const QList<VideoEntry> released = series.releasedInOrder(now);
    qsizetype last = -1;
    for (qsizetype i = 0; i < released.size(); ++i) {
      if (targetIds.contains(released.at(i).id)) last = i;
    }
    if (last >= 0) {
      for (qsizetype i = last + 1; i < released.size(); ++i) candidates.push_back(episodeObject(released.at(i)));
    }
  }
  json::Json payload = json::Json::object();
  payload["metaId"] = series.id.toStdString();
  payload["mediaType"] = series.type.value_or(QStringLiteral("series")).toStdString();
  payload["name"] = series.name.value_or(series.id).toStdString();
  payload["poster"] = series.poster ? json::Json(series.poster->toStdString()) : json::Json(nullptr);
  payload["watched"] = watched;
  payload["targets"] = std::move(targets);
  payload["candidates"] = std::move(candidates);
  return payload;
}

LibraryOps LibraryOps::core() {
  LibraryOps ops;
  ops.continueWatching = [](qint64 limit) { return TavroCore::continueWatching(limit); };
  ops.libraryList = [] { return TavroCore::libraryList(); };
  ops.libraryCalendar = [] { return TavroCore::libraryCalendar(); };
  ops.watchSummary = [](const QStringList &ids) { return TavroCore::watchSummary(ids); };
  ops.libraryAdd = [](const QString &id, const QString &type, std::optional<QString> name,
                      std::optional<QString> poster) { return bridge::libraryAdd(id, type, name, poster); };
  ops.libraryRemove = [](const QString &id, const QString &type) { return bridge::libraryRemove(id, type); };
  ops.libraryContains = [](const QString &id, const QString &type) { return bridge::libraryContains(id, type); };
  ops.setDismissed = [](const QString &videoId, bool on) { return bridge::setDismissed(videoId, on); };
  ops.setWatched = [](const QString &videoId, bool on) { return bridge::setWatched(videoId, on); };
  ops.setEpisodeWatched = [](const json::Json &payload) { return TavroCore::setEpisodeWatched(payload); };
  ops.getMeta = [](const QString &type, const QString &id) { return TavroCore::getMeta(type, id, true); };
  ops.progressUpdate = [](const QString &videoId, const QString &metaId, const QString &mediaType,
                          std::optional<QString> name, std::optional<QString> poster, std::optional<qint64> season,
                          std::optional<qint64> episode, double position, double duration) {
    return TavroCore::progressUpdate(videoId, metaId, mediaType, name, poster, season, episode, position, duration);
  };
  return ops;
}

// --- id sets ---

bool LibraryService::IdSet::insert(const QString &id) {
  if (index_.contains(id)) return false;
  const quint64 seq = next_++;
  index_.insert(id, seq);
  order_.emplace_back(id, seq);
  return true;
}

void LibraryService::IdSet::remove(const QString &id) {
  // Removal touches only index_ and leaves the entry in order_ stale, which saves a linear search.
  // The list is compacted once stale entries outweigh live ones: with 10 ids left, when it holds
  // more than 84 entries.
  if (index_.remove(id) > 0 && order_.size() > 2 * size_t(index_.size()) + 64) compact();
}

void LibraryService::IdSet::compact() {
  // The default ~0 stands for an id that is not in index_, so its entries never match and are
  // erased.
  std::erase_if(order_, [this](const auto &entry) { return index_.value(entry.first, ~quint64(0)) != entry.second; });
}

QStringList LibraryService::IdSet::values() const {
  QStringList out;
  out.reserve(index_.size());
  for (const auto &[id, seq] : order_) {
    if (index_.value(id, ~quint64(0)) == seq) out.append(id);
  }
  return out;
}

// Returns the oldest live ids, fewer than count if the set is smaller. They leave index_ after the
// loop and order_ is compacted once, rather than possibly for each id through remove.
QStringList LibraryService::IdSet::takeFirst(int count) {
  QStringList out;
  for (const auto &[id, seq] : order_) {
    if (out.size() == count) break;
    if (index_.value(id, ~quint64(0)) == seq) out.append(id);
  }
  for (const QString &id : out) index_.remove(id);
  compact();
  return out;
}

void LibraryService::IdSet::clear() {
  order_.clear();
  index_.clear();
}

// --- service ---

LibraryService::LibraryService(LibraryOps ops, QObject *parent) : QObject(parent), ops_(std::move(ops)) {}

// Empty both for a title not asked yet and for one the core gave no summary for.
std::optional<WatchSummary> LibraryService::summaryOf(const QString &metaId) const {
  const auto it = summaries_.constFind(metaId);
  return it == summaries_.constEnd() ? std::nullopt : std::optional<WatchSummary>(*it);
}

// Answers from the list of the last refresh; libraryContains asks the core instead.
bool LibraryService::contains(const QString &metaId, const QString &mediaType) const {
  return std::any_of(items_.begin(), items_.end(),
                     [&](const LibraryItem &item) { return item.id == metaId && item.mediaType == mediaType; });
}

Future<void> LibraryService::refresh() {
  const Guard alive = guardOf(this);
  co_await alive(refreshState());
  co_await alive(refreshCalendar());
}

Future<void> LibraryService::refreshState(bool propagateErrors) {
  const Guard alive = guardOf(this);
  try {
    // Both calls are made before either is awaited, so the second need not wait for the first.
    auto cw = ops_.continueWatching(kContinueLimit);
    auto list = ops_.libraryList();
    continueWatching_ = co_await alive(cw);
    items_ = co_await alive(list);
  } catch (...) {
    if (propagateErrors) throw;
    co_return;
  }
  // A copy of the ids, since summaryKnown_ can grow while a batch is awaited.
  const QStringList known = summaryKnown_.values();
  for (qsizetype offset = 0; offset < known.size(); offset += kBatch) {
    const QStringList chunk = known.mid(offset, kBatch);
    QList<WatchSummary> answered;
    try {
      answered = co_await alive(ops_.watchSummary(chunk));
    } catch (...) {
      if (propagateErrors) throw;
      // The remaining titles keep their old summaries, and changed is still emitted because the
      // lists above are new.
      break;
    }
    // A title the core no longer reports loses its summary.
    for (const QString &id : chunk) summaries_.remove(id);
    for (const WatchSummary &s : answered) summaries_.insert(s.metaId, s);
  }
  emit changed();
}

Future<void> LibraryService::refreshCalendar() {
  // A call during a load makes it run once more.
  if (calendarPending_.running()) calendarAgain_ = true;
  return calendarPending_.run([this] { return calendarLoop(); });
}

Future<void> LibraryService::calendarLoop() {
  const Guard alive = guardOf(this);
  do {
    // Reset before the reads, so a request made during them is kept for another round. A failure
    // alone does not repeat the loop; it is only remembered for refreshAfterSync.
    calendarAgain_ = false;
    try {
      calendar_ = co_await alive(ops_.libraryCalendar());
      continueWatching_ = co_await alive(ops_.continueWatching(kContinueLimit));
      calendarFailed_ = false;
      emit changed();
    } catch (...) {
      calendarFailed_ = true;
    }
  } while (calendarAgain_);
}

// An id that is queued, in flight or known is not asked again here. The timer starts only for a
// new id and is left alone when already active, so further calls join the same batch instead of
// delaying it. While a batch is in flight, runFlush starts the timer afterwards.
void LibraryService::ensureSummaries(const QStringList &metaIds) {
  bool added = false;
  for (const QString &id : metaIds) {
    if (id.isEmpty() || summaryKnown_.contains(id) || summaryInFlight_.contains(id) || summaryQueue_.contains(id)) {
      continue;
    }
    summaryQueue_.insert(id);
    added = true;
  }
  if (added && summaryInFlight_.isEmpty() && !summaryTimer_.isActive()) {
    summaryTimer_.start(std::chrono::milliseconds(kFlushMs), [this] { flushSummaries(); }, false);
  }
}

void LibraryService::flushSummaries() {
  summaryTimer_.cancel();
  if (!summaryInFlight_.isEmpty()) return;  // the running batch re-arms the timer
  const QStringList batch = summaryQueue_.takeFirst(kBatch);
  if (batch.isEmpty()) return;
  // Marked before the request goes out, so that ensureSummaries cannot queue the same ids a second
  // time.
  for (const QString &id : batch) summaryInFlight_.insert(id);
  runFlush(batch).then([] {}, [](std::exception_ptr) {});
}

Future<void> LibraryService::runFlush(QStringList batch) {
  const Guard alive = guardOf(this);
  try {
    const QList<WatchSummary> answered = co_await alive(ops_.watchSummary(batch));
    // The whole batch becomes known, not just the answered ids; otherwise a title without a
    // summary would be asked for at every ensureSummaries.
    for (const QString &id : batch) summaryKnown_.insert(id);
    for (const WatchSummary &s : answered) summaries_.insert(s.metaId, s);
    emit changed();
  } catch (...) {
    // Neither known nor queued: a later ensureSummaries asks again.
  }
  // Reached after success and failure alike, as flushSummaries sends nothing while this set is
  // filled. Ids queued during the request, even by a slot of changed, started no timer, so it is
  // started here.
  summaryInFlight_.clear();
  if (!summaryQueue_.isEmpty() && !summaryTimer_.isActive()) {
    summaryTimer_.start(std::chrono::milliseconds(kFlushMs), [this] { flushSummaries(); }, false);
  }
}

// Returns the new state: true when the title is now in the library. A failed core call goes to the
// caller before any refresh.
Future<bool> LibraryService::toggle(QString metaId, QString mediaType, std::optional<QString> name,
                                    std::optional<QString> poster) {
  const Guard alive = guardOf(this);
  // The core's answer, not the cache: the button was labelled from it.
  const bool present = co_await alive(ops_.libraryContains(metaId, mediaType));
  if (present) {
    co_await alive(ops_.libraryRemove(metaId, mediaType));
  } else {
    co_await alive(ops_.libraryAdd(metaId, mediaType, name, poster));
  }
  co_await alive(refresh());
  co_return !present;
}

Future<bool> LibraryService::libraryContains(const QString &metaId, const QString &mediaType) {
  return ops_.libraryContains(metaId, mediaType);
}

Future<void> LibraryService::add(QString metaId, QString mediaType, std::optional<QString> name,
                                 std::optional<QString> poster) {
  const Guard alive = guardOf(this);
  co_await alive(ops_.libraryAdd(metaId, mediaType, name, poster));
  co_await alive(refresh());
}

Future<void> LibraryService::remove(QString metaId, QString mediaType) {
  const Guard alive = guardOf(this);
  co_await alive(ops_.libraryRemove(metaId, mediaType));
  co_await alive(refresh());
}

// Library membership stays the same here and in setWatched, so the calendar is not loaded again.
Future<void> LibraryService::dismiss(QString videoId) {
  const Guard alive = guardOf(this);
  co_await alive(ops_.setDismissed(videoId, true));
  co_await alive(refreshState());
}

Future<void> LibraryService::setWatched(QString videoId, bool watched) {
  const Guard alive = guardOf(this);
  co_await alive(ops_.setWatched(videoId, watched));
  co_await alive(refreshState());
}

Future<void> LibraryService::sendPayload(const MetaDetail &series, const QList<VideoEntry> &episodes, bool watched) {
  const Guard alive = guardOf(this);
  // The references point to the callers' own values, which may be gone once this coroutine
  // suspends. They are read only to build the payload, before the first wait, and must not be used
  // after it.
  co_await alive(ops_.setEpisodeWatched(episodeWatchPayload(series, episodes, watched)));
  co_await alive(refreshState());
}

Future<void> LibraryService::setEpisodeWatched(VideoEntry episode, MetaDetail series, bool watched) {
  return sendPayload(series, {episode}, watched);
}

Future<void> LibraryService::setSeasonWatched(MetaDetail series, qint64 season, bool watched) {
  QList<VideoEntry> released;
  // Taken once, so all episodes of the season are held against the same moment.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (const VideoEntry &e : series.episodesOf(season)) {
    if (e.isReleased(now)) released.append(e);
  }
  // With nothing released there is nothing to mark, so the core is not called.
  if (released.isEmpty()) return Future<void>::ready();
  return sendPayload(series, released, watched);
}

Future<void> LibraryService::setSeriesWatched(MetaDetail series, bool watched) {
  const QList<VideoEntry> released = series.releasedInOrder();
  if (released.isEmpty()) return Future<void>::ready();
  return sendPayload(series, released, watched);
}

// A movie is marked by its video id alone. Anything else needs the metadata, because the payload
// also lists the later episodes. If the metadata fails to load or does not know the video, only
// that video is marked.
Future<void> LibraryService::setProgressWatched(WatchProgress progress, bool watched) {
  const Guard alive = guardOf(this);
  if (progress.mediaType == QStringLiteral("movie") && !progress.season && !progress.episode) {
    co_await alive(setWatched(progress.videoId, watched));
    co_return;
  }
  std::optional<MetaDetail> meta;
  try {
    meta = co_await alive(ops_.getMeta(progress.mediaType, progress.metaId));
  } catch (...) {
    // Without metadata the single video is marked.
  }
  const auto video = meta ? meta->videoById(progress.videoId) : std::nullopt;
  // The fallback stands after the try block because C++ allows no co_await inside a catch handler.
  if (!video) {
    co_await alive(setWatched(progress.videoId, watched));
  } else {
    co_await alive(setEpisodeWatched(*video, *meta, watched));
  }
}

// Neither refreshes nor emits changed, so continueWatching_ shows the new position only after a
// later refresh. No member is used after the await, hence no guard.
Future<void> LibraryService::reportProgress(QString mediaType, QString metaId, std::optional<QString> name,
                                            std::optional<QString> poster, QString videoId, double positionSecs,
                                            double durationSecs, std::optional<qint64> season,
                                            std::optional<qint64> episode) {
  try {
    co_await ops_.progressUpdate(videoId, metaId, mediaType, name, poster, season, episode, positionSecs,
                                 durationSecs);
  } catch (...) {
    // Called every few seconds while playing: a lost report is replaced by the next.
  }
}

Future<void> LibraryService::refreshAfterSync() {
  const Guard alive = guardOf(this);
  const auto membership = [this] {
    QSet<QString> keys;
    // The zero character keeps the two parts apart: without it, type "ab" with id "c" and type "a"
    // with id "bc" would give the same key.
    for (const LibraryItem &item : items_) keys.insert(item.mediaType + QChar(0) + item.id);
    return keys;
  };
  const QSet<QString> before = membership();
  // Errors are passed on here, so the caller learns that the synced state could not be read.
  co_await alive(refreshState(true));
  // The calendar is loaded again only if titles came or went, or if its last load failed. It is
  // not awaited, so this future can complete before the calendar is there.
  if (membership() != before || calendarFailed_) refreshCalendar().then([] {}, [](std::exception_ptr) {});
}

}  // namespace tavro
