/*
 * Shows the cached board first and then lets a refresh stream replace it row by row. Both fill
 * rowsByPosition_, and rows() applies the user's order when it is read. Each load or refresh takes
 * a new generation_, and a continuation or event holding an older number gives up, so overlapping
 * runs cannot mix their rows. orderGeneration_ does the same for the catalog order. A plain
 * refresh request made during a running load is remembered and served by one follow-up run.
 */
#include "services/board_service.h"

#include "async/guard.h"
#include "bridge/core_lib.h"
#include "model/addon_stream.h"
#include "model/core_native.h"
#include "model/models_meta.h"
#include "services/settings_json.h"
#include "services/settings_keys.h"
#include "trace/trace.h"

#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>

namespace tavro {
namespace {

const QString kOrderKey = keys::boardOrder;
const QString kHiddenKey = keys::boardHiddenCatalogs;

}  // namespace

QString boardStatusText(BoardStatus status) {
  switch (status) {
    case BoardStatus::idle: return QStringLiteral("BoardStatus.idle");
    case BoardStatus::loading: return QStringLiteral("BoardStatus.loading");
    case BoardStatus::refreshing: return QStringLiteral("BoardStatus.refreshing");
    case BoardStatus::ready: return QStringLiteral("BoardStatus.ready");
  }
  return {};
}

namespace {

// The core's cached board, with the read and the decode on the trace: both lie
// on the way to the first painted shelf.
Future<QList<CatalogRow>> tracedCachedBoard() {
  QElapsedTimer timer;
  timer.start();
  const QString text = co_await bridge::homeBoardCached();
  Trace::debug(QStringLiteral("board"),
               QStringLiteral("board: cache read in %1 ms, %2 characters").arg(timer.elapsed()).arg(text.size()));
  timer.restart();
  QList<CatalogRow> rows = co_await decodeBrowsePayload<QList<CatalogRow>>(text, decodeHomeBoard);
  Trace::debug(QStringLiteral("board"),
               QStringLiteral("board: cache decoded in %1 ms, %2 rows").arg(timer.elapsed()).arg(rows.size()));
  co_return rows;
}

}  // namespace

BoardOps BoardOps::core() {
  BoardOps ops;
  ops.homeBoardCached = [] { return tracedCachedBoard(); };
  ops.homeBoardRefresh = [] { return TavroCore::homeBoardRefresh(); };
  ops.settingsGet = [](const QString &key) { return TavroCore::settingsGet(key); };
  ops.settingsSet = [](const QString &key, const QString &value) { return TavroCore::settingsSet(key, value); };
  return ops;
}

BoardService::BoardService(BoardOps ops, QObject *parent) : QObject(parent), ops_(std::move(ops)) {}

QList<CatalogRow> BoardService::rows() const {
  QList<CatalogRow> out;
  out.reserve(qsizetype(rowsByPosition_.size()));
  // Pointers into the map avoid copying each row before the sort; they hold because nothing
  // changes the map in here.
  std::vector<std::pair<int, const CatalogRow *>> keyed;
  keyed.reserve(rowsByPosition_.size());
  for (const auto &[position, row] : rowsByPosition_) {
    // Rows missing from the order share one index, so the stable sort leaves them in position
    // order among themselves. With the order b, a and positions 0 = a, 1 = b, the indexes are 1
    // and 0 and b comes first.
    keyed.emplace_back(orderIndex_.value(row.key, kUnordered), &row);
  }
  // The map is in position order already: a stable sort by order index is enough.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (const auto &entry : keyed) out.append(*entry.second);
  return out;
}

bool BoardService::degraded() const {
  // deliveredRows_ counts empty rows too, so a refresh that brought one empty row and three errors
  // is not degraded, while three errors alone are.
  return status_ == BoardStatus::ready && deliveredRows_ == 0 && !rowErrors_.isEmpty();
}

void BoardService::setOrder(QStringList order) {
  order_ = std::move(order);
  orderIndex_.clear();
  orderIndex_.reserve(order_.size());
  for (int i = 0; i < order_.size(); ++i) orderIndex_.insert(order_.at(i), i);  // a repeat keeps its last place
}

void BoardService::fillFromCache(const QList<CatalogRow> &rows) {
  for (const CatalogRow &row : rows) {
    // Empty rows are left out, as onEvent does by erasing them.
    if (!row.items.isEmpty()) rowsByPosition_[row.position] = row;
  }
}

Future<QStringList> BoardService::catalogOrder() {
  try {
    const auto stored = co_await ops_.settingsGet(kOrderKey);
    co_return keys::stringListOf(stored);
  } catch (...) {
    co_return QStringList{};
  }
}

Future<QSet<QString>> BoardService::hiddenCatalogs() {
  QSet<QString> hidden;
  try {
    const auto stored = co_await ops_.settingsGet(kHiddenKey);
    for (const QString &key : keys::stringListOf(stored)) hidden.insert(key);
  } catch (...) {
    // Never fails: an unreadable store hides nothing.
  }
  co_return hidden;
}

void BoardService::preloadCached() {
  // Works only ahead of start and only once; start then takes over this same read instead of
  // making a second one.
  if (status_ != BoardStatus::idle || preloaded_) return;
  preloaded_ = ops_.homeBoardCached();
  // A failure is start's to handle (it refreshes anyway); until then it is no unhandled error.
  preloaded_->then([](const QList<CatalogRow> &) {}, [](std::exception_ptr) {});
}

Future<void> BoardService::start() {
  if (status_ != BoardStatus::idle) co_return;
  const Guard alive = guardOf(this);
  const qint64 orderGeneration = ++orderGeneration_;
  QPointer<BoardService> self(this);
  // Not awaited, so the order and the cached rows load side by side. The result is dropped if the
  // order was set or reloaded meanwhile.
  catalogOrder().then([self, orderGeneration](const QStringList &order) {
    if (self && self->orderGeneration_ == orderGeneration) {
      self->setOrder(order);
      emit self->changed();
    }
  });
  const qint64 generation = ++generation_;
  // Set before the first wait on the cache, so that a refresh requested meanwhile is queued behind
  // this load.
  status_ = BoardStatus::loading;
  emit changed();
  bool gone = false;
  try {
    Future<QList<CatalogRow>> read = preloaded_ ? *preloaded_ : ops_.homeBoardCached();
    preloaded_.reset();
    const QList<CatalogRow> cached = co_await alive(read);
    // A newer run owns the rows by now, and the older cache must not be laid over them.
    if (generation_ != generation) {
      gone = true;
    } else {
      fillFromCache(cached);
    }
  } catch (...) {
    // The refresh starts anyway.
  }
  if (gone || generation_ != generation) co_return;
  co_await alive(beginRefresh());
}

Future<void> BoardService::refresh() {
  if (status_ == BoardStatus::loading || status_ == BoardStatus::refreshing) {
    // A flag and not a count: five requests during one run lead to one further run. The returned
    // future completes at once and does not wait for it.
    refreshPending_ = true;
    return Future<void>::ready();
  }
  return beginRefresh();
}

Future<void> BoardService::beginRefresh() {
  const Guard alive = guardOf(this);
  preloaded_.reset();  // past the first load: a read ahead of it is of no use any more
  // From here on, events of the previous subscription are ignored even while its cancellation is
  // still pending.
  const qint64 generation = ++generation_;
  status_ = BoardStatus::refreshing;
  rowErrors_.clear();
  deliveredRows_ = 0;
  emit changed();
  if (auto old = subscription_) {
    try {
      co_await alive(old->cancel());
    } catch (...) {
      // Giving the old operation back failed; the new refresh goes on.
    }
    // Another refresh may have stored its own subscription during the wait; that one must stay.
    if (subscription_ == old) subscription_.reset();
  }
  // A later call overtook this one while it waited, and it does the listening.
  if (generation_ != generation) co_return;
  QPointer<BoardService> self(this);
  try {
    auto subscription = std::make_shared<AddonSubscription>(ops_.homeBoardRefresh().listen(
        [self, generation](const BoardEvent &event) {
          if (self) self->onEvent(generation, event);
        },
        [self, generation](std::exception_ptr) {
          if (self) self->finishRefresh(generation, std::nullopt);
        },
        [self, generation] {
          if (self) self->finishRefresh(generation, std::nullopt);
        }));
    // The run may already be over or replaced when listen returns, for instance if an event was
    // delivered during the call. The subscription is then given back instead of kept.
    if (generation_ != generation) {
      subscription->cancel().then([] {}, [](std::exception_ptr) {});
    } else {
      subscription_ = std::move(subscription);
    }
  } catch (...) {
    // A refresh that could not be started ends like one whose stream failed, so the status does
    // not stay at refreshing.
    finishRefresh(generation, std::nullopt);
  }
}

void BoardService::onEvent(qint64 generation, const BoardEvent &event) {
  if (generation != generation_) return;
  if (const auto *row = std::get_if<BoardRowEvent>(&event)) {
    // Counted before the empty check, because an empty row is still an answer.
    ++deliveredRows_;
    if (row->row.items.isEmpty()) {
      rowsByPosition_.erase(row->row.position);
    } else {
      rowsByPosition_[row->row.position] = row->row;
    }
    emit changed();
  } else if (const auto *error = std::get_if<BoardRowErrorEvent>(&event)) {
    // The row already shown is left in place; the error is only recorded.
    rowErrors_.append(*error);
  } else if (const auto *done = std::get_if<BoardDoneEvent>(&event)) {
    finishRefresh(generation, done->total);
  }
}

void BoardService::finishRefresh(qint64 generation, std::optional<qint64> total) {
  if (generation != generation_) return;
  // The stream's end follows its done event: drop it.
  ++generation_;
  // With a total of 5, positions 0 to 4 stay and everything from 5 on is left over from a longer
  // board. A run that ended without a total proves nothing about the length, so its rows all stay.
  if (total) rowsByPosition_.erase(rowsByPosition_.lower_bound(*total), rowsByPosition_.end());
  // The status goes from one refresh straight to the next without passing through ready.
  if (refreshPending_) {
    refreshPending_ = false;
    beginRefresh().then([] {}, [](std::exception_ptr) {});
    return;
  }
  status_ = BoardStatus::ready;
  emit changed();
}

Future<void> BoardService::refreshAfterSync() {
  const Guard alive = guardOf(this);
  const qint64 orderGeneration = ++orderGeneration_;
  // Taken before the cache is read, so a refresh already running cannot add its rows from before
  // the sync.
  const qint64 generation = ++generation_;
  // The refresh at the end of this method answers that request as well.
  refreshPending_ = false;
  QList<CatalogRow> cached;
  try {
    cached = co_await alive(ops_.homeBoardCached());
  } catch (...) {
    if (generation_ == generation) {
      // The run that was under way has just lost its generation and can no longer set this itself.
      status_ = BoardStatus::ready;
      emit changed();
    }
    throw;
  }
  if (generation_ != generation) co_return;
  QStringList order = co_await alive(catalogOrder());
  if (generation_ != generation) co_return;
  // Skipped when the user reordered the board during the reads: that order is newer than the
  // stored one.
  if (orderGeneration_ == orderGeneration) setOrder(std::move(order));
  // Cleared only now that both reads are done, so the old rows stay visible until their
  // replacement is at hand.
  rowsByPosition_.clear();
  fillFromCache(cached);
  co_await alive(beginRefresh());
}

Future<void> BoardService::setCatalogOrder(QStringList keys) {
  // Makes any stored order still being read count as outdated, so it cannot undo this one.
  ++orderGeneration_;
  setOrder(std::move(keys));
  emit changed();
  return ops_.settingsSet(kOrderKey, textArrayJson(order_));
}

Future<void> BoardService::setCatalogHidden(QString key, bool hidden) {
  const Guard alive = guardOf(this);
  {
    // Held across read, change and write, so two calls cannot start from the same set and lose one
    // of the changes. The block ends before the refresh, which needs no lock.
    auto held = co_await hiddenLock_.acquire();
    QSet<QString> set = co_await alive(hiddenCatalogs());
    const qsizetype before = set.size();
    if (hidden) {
      set.insert(key);
    } else {
      set.remove(key);
    }
    // Inserting a key already there or removing an absent one keeps the size, and then there is
    // nothing to store or refresh.
    if (set.size() == before) co_return;
    QStringList sorted(set.begin(), set.end());
    // A QSet has no fixed order; sorting gives the same set the same stored text.
    std::sort(sorted.begin(), sorted.end());
    co_await alive(ops_.settingsSet(kHiddenKey, textArrayJson(sorted)));
  }
  // Cuts off a running refresh at once, since its next event could bring back the row erased
  // below. A row being shown again has to wait for the new refresh.
  ++generation_;
  refreshPending_ = false;
  if (hidden) {
    std::erase_if(rowsByPosition_, [&key](const auto &entry) { return entry.second.key == key; });
  }
  co_await alive(beginRefresh());
}

}  // namespace tavro
