/*
 * Declares a Qt object that holds library data in memory and takes its operations as a table of
 * functions. The plain getters hand out the held values at once, while calls returning a Future
 * deliver their outcome later. Poster summaries have a path of their own, with id sets and a timer
 * between ensureSummaries and the batch function runFlush. The changed() signal carries no
 * arguments, so a listener has to read the getters again to learn what differs.
 */
#pragma once
// The client's view of the library and viewing history: continue watching,
// library titles, release calendar and batched watched summaries for posters;
// and the library actions, which the core carries out.
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "async/future.h"
#include "async/timer.h"
#include "model/models_json.h"
#include "model/models_library.h"
#include "model/models_meta.h"
#include "services/single_flight.h"

#include <functional>
#include <optional>
#include <vector>

namespace tavro {

// The JSON object by which the core marks several episodes of a series at once.
json::Json episodeWatchPayload(const MetaDetail &series, const QList<VideoEntry> &episodes, bool watched,
                               const QDateTime &now = QDateTime::currentDateTimeUtc());

// A member left unassigned is an empty std::function, and calling it throws
// std::bad_function_call. A table built by hand must therefore fill each entry that will be used.
struct LibraryOps {
  std::function<Future<QList<WatchProgress>>(qint64 limit)> continueWatching;
  std::function<Future<QList<LibraryItem>>()> libraryList;
  std::function<Future<LibraryCalendar>()> libraryCalendar;
  std::function<Future<QList<WatchSummary>>(const QStringList &metaIds)> watchSummary;
  std::function<Future<void>(const QString &id, const QString &type, std::optional<QString> name,
                             std::optional<QString> poster)>
      libraryAdd;
  std::function<Future<void>(const QString &id, const QString &type)> libraryRemove;
  std::function<Future<bool>(const QString &id, const QString &type)> libraryContains;
  std::function<Future<void>(const QString &videoId, bool dismissed)> setDismissed;
  std::function<Future<void>(const QString &videoId, bool watched)> setWatched;
  std::function<Future<void>(const json::Json &payload)> setEpisodeWatched;
  std::function<Future<MetaDetail>(const QString &type, const QString &id)> getMeta;
  std::function<Future<void>(const QString &videoId, const QString &metaId, const QString &mediaType,
                             std::optional<QString> name, std::optional<QString> poster,
                             std::optional<qint64> season, std::optional<qint64> episode, double positionSecs,
                             double durationSecs)>
      progressUpdate;

  static LibraryOps core();
};

class LibraryService : public QObject {
  Q_OBJECT
 public:
  static constexpr int kBatch = 64;
  static constexpr int kFlushMs = 40;
  static constexpr qint64 kContinueLimit = 20;

  // Passing another table replaces the data source without touching this class. A parent, when
  // given, owns the service and deletes it.
  explicit LibraryService(LibraryOps ops = LibraryOps::core(), QObject *parent = nullptr);

  // The getters here return references to members, so what they refer to changes with the service.
  // Copy the value before holding it across an asynchronous wait; copying a QList is cheap because
  // its data is shared until written.
  const QList<WatchProgress> &continueWatching() const { return continueWatching_; }
  const QList<LibraryItem> &items() const { return items_; }
  const LibraryCalendar &calendar() const { return calendar_; }
  // Also false before any load, so false beside an empty calendar does not prove that a load
  // succeeded.
  bool calendarFailed() const { return calendarFailed_; }
  std::optional<WatchSummary> summaryOf(const QString &metaId) const;
  bool contains(const QString &metaId, const QString &mediaType) const;

  Future<void> refresh();
  Future<void> refreshState(bool propagateErrors = false);
  Future<void> refreshCalendar();
  void ensureSummaries(const QStringList &metaIds);

  // The core's own answer (not the cached items).
  Future<bool> libraryContains(const QString &metaId, const QString &mediaType);
  // Explicit add and remove, each followed by a refresh; failures reach the caller.
  Future<void> add(QString metaId, QString mediaType, std::optional<QString> name, std::optional<QString> poster);
  Future<void> remove(QString metaId, QString mediaType);
  // True when the title was added.
  Future<bool> toggle(QString metaId, QString mediaType, std::optional<QString> name, std::optional<QString> poster);
  // Arguments come by value so that the asynchronous work can own them; a reference could dangle
  // once the caller's object is gone.
  Future<void> dismiss(QString videoId);
  Future<void> setWatched(QString videoId, bool watched);
  Future<void> setEpisodeWatched(VideoEntry episode, MetaDetail series, bool watched);
  Future<void> setSeasonWatched(MetaDetail series, qint64 season, bool watched);
  Future<void> setSeriesWatched(MetaDetail series, bool watched);
  Future<void> setProgressWatched(WatchProgress progress, bool watched);
  // Never fails.
  Future<void> reportProgress(QString mediaType, QString metaId, std::optional<QString> name,
                              std::optional<QString> poster, QString videoId, double positionSecs,
                              double durationSecs, std::optional<qint64> season = std::nullopt,
                              std::optional<qint64> episode = std::nullopt);
  Future<void> refreshAfterSync();

 signals:
  void changed();

 private:
  class IdSet {
   public:
    bool contains(const QString &id) const { return index_.contains(id); }
    bool insert(const QString &id);
    void remove(const QString &id);
    // Emptiness and size come from index_, because order_ may still hold entries whose id was
    // removed.
    bool isEmpty() const { return index_.isEmpty(); }
    int size() const { return int(index_.size()); }
    // In insertion order.
    QStringList values() const;
    QStringList takeFirst(int count);
    void clear();

   private:
    void compact();
    // Insertion order with lazy removal: an entry counts while its sequence matches.
    std::vector<std::pair<QString, quint64>> order_;
    // Maps each live id to the sequence of its valid entry. Insert a (0) and b (1), remove a,
    // insert a again (2): order_ may still hold a/0, but index_ says a is 2, so the order reads b,
    // a.
    QHash<QString, quint64> index_;
    // A sequence must not be reused while old entries remain in order_, or a removed entry would
    // count again.
    quint64 next_ = 0;
  };

  void flushSummaries();
  Future<void> runFlush(QStringList batch);
  Future<void> calendarLoop();
  // Takes a list, so one episode, a season or a whole series fits the same call.
  Future<void> sendPayload(const MetaDetail &series, const QList<VideoEntry> &episodes, bool watched);

  LibraryOps ops_;
  QList<WatchProgress> continueWatching_;
  QList<LibraryItem> items_;
  LibraryCalendar calendar_;
  QHash<QString, WatchSummary> summaries_;
  IdSet summaryKnown_;
  IdSet summaryQueue_;
  IdSet summaryInFlight_;
  Timer summaryTimer_;
  SingleFlight<void> calendarPending_;
  bool calendarAgain_ = false;
  bool calendarFailed_ = false;
};

}  // namespace tavro
