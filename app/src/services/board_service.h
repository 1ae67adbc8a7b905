#pragma once
// The rows of the home board: the core's cached copy first, then a streamed
// refresh in which rows arrive one by one; the user's order and hidden rows.
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "async/future.h"
#include "async/lock.h"
#include "model/addon_stream.h"
#include "model/models_events.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tavro {

enum class BoardStatus { idle, loading, refreshing, ready };
QString boardStatusText(BoardStatus status);

struct BoardOps {
  std::function<Future<QList<CatalogRow>>()> homeBoardCached;
  std::function<AddonStream<BoardEvent>()> homeBoardRefresh;
  std::function<Future<std::optional<QString>>(const QString &key)> settingsGet;
  std::function<Future<void>(const QString &key, const QString &value)> settingsSet;

  // Bound to the core.
  static BoardOps core();
};

class BoardService : public QObject {
  Q_OBJECT
 public:
  // Unordered rows follow every ordered one.
  static constexpr int kUnordered = 1 << 20;

  explicit BoardService(BoardOps ops = BoardOps::core(), QObject *parent = nullptr);

  BoardStatus status() const { return status_; }
  const std::map<qint64, CatalogRow> &rowsByPosition() const { return rowsByPosition_; }
  const QList<BoardRowErrorEvent> &rowErrors() const { return rowErrors_; }
  int deliveredRows() const { return deliveredRows_; }
  const QStringList &order() const { return order_; }
  bool refreshPending() const { return refreshPending_; }
  // Sorted by the user's order, then by position.
  QList<CatalogRow> rows() const;
  // The last refresh delivered no row and some failed.
  bool degraded() const;

  // Starts reading the core's cached board ahead of `start` (the start-up does
  // so once the core is open); `start` then takes that read instead of its own.
  // Only while idle, once.
  void preloadCached();
  // First load; only while idle.
  Future<void> start();
  Future<void> refresh();
  // After sync applied remote changes: cached board and order again, then a refresh.
  Future<void> refreshAfterSync();
  // Never fail: empty when absent or unreadable.
  Future<QStringList> catalogOrder();
  Future<QSet<QString>> hiddenCatalogs();
  Future<void> setCatalogOrder(QStringList keys);
  Future<void> setCatalogHidden(QString key, bool hidden);

 signals:
  void changed();

 private:
  Future<void> beginRefresh();
  void finishRefresh(qint64 generation, std::optional<qint64> total);
  void onEvent(qint64 generation, const BoardEvent &event);
  void fillFromCache(const QList<CatalogRow> &rows);
  void setOrder(QStringList order);

  BoardOps ops_;
  BoardStatus status_ = BoardStatus::idle;
  std::map<qint64, CatalogRow> rowsByPosition_;
  QList<BoardRowErrorEvent> rowErrors_;
  int deliveredRows_ = 0;
  qint64 generation_ = 0;
  bool refreshPending_ = false;
  QStringList order_;
  QHash<QString, int> orderIndex_;
  qint64 orderGeneration_ = 0;
  std::shared_ptr<AddonSubscription> subscription_;
  std::optional<Future<QList<CatalogRow>>> preloaded_;
  // Orders read-change-store of the hidden set, so quick switches never lose one.
  AsyncLock hiddenLock_;
};

}  // namespace tavro
