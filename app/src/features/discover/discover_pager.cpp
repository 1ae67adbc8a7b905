/*
 * Pages catalogue titles for one media type and keeps the filtered, merged list that a view draws.
 * A filter change leads to restart, which builds one cursor per catalogue and calls fetchMore;
 * that sends a batch through fetchPage, where duplicates and filtered titles drop out, and adds
 * the rest to collected_. From there they reach shown_, at once in merge order or sorted after
 * enough have gathered. Code resuming after an await compares its number with generation_, which
 * restart and dispose raise, so a late answer cannot touch newer lists. Listeners redraw on
 * changed and may ask for more on batchEnded.
 */
#include "features/discover/discover_pager.h"

#include "async/guard.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace tavro {

namespace {

int typeRank(const QString &type) {
  if (type == QLatin1String("movie")) return 0;
  if (type == QLatin1String("series")) return 1;
  if (type == QLatin1String("anime")) return 2;
  if (type == QLatin1String("channel")) return 3;
  if (type == QLatin1String("tv")) return 4;
  return 5;
}

}  // namespace

// A key without "|" comes back whole, since section 0 then spans the entire string.
QString catalogTransportUrl(const HomeCatalogView &catalog) { return catalog.key.section(QLatin1Char('|'), 0, 0); }

DiscoverPager::DiscoverPager(CatalogPageSource source, ui::Scheduler *clock, QObject *parent)
    : QObject(parent), source_(std::move(source)), clock_(clock) {}

DiscoverPager::~DiscoverPager() { dispose(); }

// May be called early and again by the destructor; the second call does nothing. Cancelling the
// timer matters because its callback holds a bare this.
void DiscoverPager::dispose() {
  if (disposed_) return;
  disposed_ = true;
  ++generation_;
  cancelSettle();
}

// ---- inputs ----

void DiscoverPager::setAddons(const QList<AddonView> &addons) {
  if (disposed_) return;
  addons_ = addons;
  // The selected catalogue's add-on was disabled or removed: a restart on it
  // would make no cursor, and the first-load check would restart every frame.
  if (catalogKey_ && !catalogPresent(*catalogKey_)) {
    restart();
    return;
  }
  emit changed();
}

// Hidden keys only leave the genre union of unionGenres; restart still builds cursors for those
// catalogues, so no restart is needed here.
void DiscoverPager::setHiddenCatalogs(QSet<QString> keys) {
  if (disposed_) return;
  hidden_ = std::move(keys);
  emit changed();
}

bool DiscoverPager::catalogPresent(const QString &key) const {
  const QList<DiscoverCatalog> entries = catalogs();
  return std::any_of(entries.begin(), entries.end(),
                     [&key](const DiscoverCatalog &entry) { return entry.catalog.key == key; });
}

// ---- filters ----

void DiscoverPager::chooseType(const QString &mediaType) {
  mediaType_ = mediaType;
  catalogKey_.reset();
  genres_.clear();
  restart();
}

void DiscoverPager::chooseCatalog(std::optional<QString> key) {
  if (key && key->isEmpty()) key.reset();
  catalogKey_ = std::move(key);
  genres_.clear();
  restart();
}

void DiscoverPager::toggleGenre(const QString &genre) {
  if (!genres_.removeOne(genre)) genres_.append(genre);
  restart();
}

void DiscoverPager::setYearFrom(std::optional<int> year) {
  yearFrom_ = year;
  restart();
}

void DiscoverPager::setYearTo(std::optional<int> year) {
  yearTo_ = year;
  restart();
}

void DiscoverPager::setMinRating(double rating) {
  // The rating is only stored here; titles are tested against it in passes, so the lists stay as
  // they were until commitRating restarts.
  if (disposed_ || rating == minRating_) return;
  minRating_ = std::clamp(rating, 0.0, kMaxRating);
  emit changed();
}

void DiscoverPager::commitRating() { restart(); }

void DiscoverPager::setSort(DiscoverSort sort) {
  if (disposed_) return;
  sort_ = sort;
  // The new sort_ already counts here: going from curated to sorted with 100 titles after one
  // batch means collecting again, so the view empties until more arrive. Nothing is fetched from
  // here, so the caller has to prompt the next batch.
  if (collecting()) {
    emptyShown();
  } else {
    resort();
  }
  emit changed();
}

// ---- derived ----

QList<DiscoverCatalog> DiscoverPager::catalogs() const {
  QList<DiscoverCatalog> out;
  for (const AddonView &addon : addons_) {
    if (!addon.enabled) continue;
    for (const HomeCatalogView &catalog : addon.homeCatalogs) {
      if (catalog.mediaType == mediaType_) out.append(DiscoverCatalog{addon.name, catalog});
    }
  }
  return out;
}

QStringList DiscoverPager::availableTypes() const {
  // Both types are offered even before an add-on is known, so the type choice is never empty.
  QStringList types{QStringLiteral("movie"), QStringLiteral("series")};
  for (const AddonView &addon : addons_) {
    if (!addon.enabled) continue;
    for (const HomeCatalogView &catalog : addon.homeCatalogs) {
      if (!types.contains(catalog.mediaType)) types.append(catalog.mediaType);
    }
  }
  std::sort(types.begin(), types.end(), [](const QString &a, const QString &b) {
    const int ra = typeRank(a);
    const int rb = typeRank(b);
    return ra != rb ? ra < rb : a < b;
  });
  return types;
}

std::optional<DiscoverCatalog> DiscoverPager::source() const {
  if (!catalogKey_) return std::nullopt;
  for (const DiscoverCatalog &entry : catalogs()) {
    if (entry.catalog.key == *catalogKey_) return entry;
  }
  return std::nullopt;
}

QStringList DiscoverPager::genreChoices() const {
  if (const std::optional<DiscoverCatalog> selected = source()) return selected->catalog.genres;
  return unionGenres();
}

// Genres are matched without regard to case and the first spelling met is kept: "Drama" followed
// by "drama" yields one entry, "Drama".
QStringList DiscoverPager::unionGenres() const {
  QStringList out;
  QSet<QString> met;
  for (const DiscoverCatalog &entry : catalogs()) {
    if (hidden_.contains(entry.catalog.key)) continue;
    for (const QString &genre : entry.catalog.genres) {
      const QString lower = genre.toLower();
      if (met.contains(lower)) continue;
      met.insert(lower);
      out.append(genre);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
  return out;
}

// The sorted view is held back while this is true. Reaching 240 titles, sending the third batch,
// the settle timer or the end of paging each ends the wait.
bool DiscoverPager::collecting() const {
  return sorted() && !exhausted_ && !settled_ && collected_.size() < kCollectTarget && batches_ < kCollectBatches;
}

// Shares the 30 pages among the catalogues, rounding up. Five catalogues get (30 + 4) / 5 = 6
// pages each; two would get 15 and are cut to 12; ten would get 3 and are raised to 4, or to 6
// when sorted.
int DiscoverPager::perCatalogPages() const {
  if (catalogKey_) return kSelectedBudget;
  const qsizetype n = cursors_.empty() ? catalogs().size() : qsizetype(cursors_.size());
  if (n == 0) return kSelectedBudget;
  const int pages = int((kPageBudget + n - 1) / n);
  return std::clamp(pages, sorted() ? 6 : 4, kSelectedBudget);
}

// A title must carry every chosen genre, not just one of them. Once a year bound or a minimum
// rating is set, a title without that value fails; both year bounds are inclusive.
bool DiscoverPager::passes(const MetaPreview &item) const {
  if (!genres_.isEmpty()) {
    QSet<QString> carried;
    for (const QString &genre : item.genres) carried.insert(genre.toLower());
    for (const QString &genre : genres_) {
      if (!carried.contains(genre.toLower())) return false;
    }
  }
  if (yearFrom_ || yearTo_) {
    const std::optional<int> year = previewYear(item);
    if (!year) return false;
    if (yearFrom_ && *year < *yearFrom_) return false;
    if (yearTo_ && *year > *yearTo_) return false;
  }
  if (minRating_ > 0) {
    const std::optional<double> rating = previewRating(item);
    if (!rating || *rating < minRating_) return false;
  }
  return true;
}

// ---- paging ----

void DiscoverPager::restart() {
  if (disposed_) return;
  // Raised before the lists are cleared, so a batch still in flight finds itself outdated when it
  // resumes.
  ++generation_;
  ++restarts_;
  const QList<DiscoverCatalog> entries = catalogs();
  if (catalogKey_ && !catalogPresent(*catalogKey_)) catalogKey_.reset();
  collected_.clear();
  emptyShown();
  seenIds_.clear();
  cursors_.clear();
  for (const DiscoverCatalog &entry : entries) {
    if (catalogKey_ && entry.catalog.key != *catalogKey_) continue;
    auto cursor = std::make_shared<DiscoverCursor>();
    cursor->catalog = entry.catalog;
    cursors_.push_back(std::move(cursor));
  }
  pagesFetched_ = 0;
  batches_ = 0;
  settled_ = false;
  exhausted_ = false;
  // An outdated batch returns without clearing this flag, so it must be cleared here or the
  // fetchMore below would refuse to start.
  loading_ = false;
  cancelSettle();
  if (clock_) settleTimer_ = clock_->after(kSettle, [this] { settle(); });
  emit changed();
  (void)fetchMore();
}

void DiscoverPager::settle() {
  settleTimer_ = 0;
  // With nothing collected after three seconds there is nothing to show, so the view keeps waiting
  // for the other limits; the timer is not set again.
  if (disposed_ || !collecting() || collected_.isEmpty()) return;
  settled_ = true;
  resort();
  emit changed();
}

void DiscoverPager::cancelSettle() {
  if (settleTimer_ && clock_) clock_->cancel(settleTimer_);
  settleTimer_ = 0;
}

void DiscoverPager::checkFirstLoad() {
  if (disposed_ || firstLoadQueued_) return;
  if (!collected_.isEmpty() || loading_ || exhausted_ || !cursors_.empty() || catalogs().isEmpty()) return;
  firstLoadQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        firstLoadQueued_ = false;
        // Checked again because a filter change may have restarted between queueing and this call.
        if (!disposed_ && cursors_.empty()) restart();
      },
      Qt::QueuedConnection);
}

Future<void> DiscoverPager::fetchMore() {
  if (disposed_ || loading_ || exhausted_ || cursors_.empty()) co_return;
  const Guard alive = guardOf(this);
  loading_ = true;
  const quint64 generation = generation_;
  emit changed();
  // Only a single genre goes into the request. With two or more, pages are asked for without a
  // genre and passes does the narrowing.
  const std::optional<QString> genre = genres_.size() == 1 ? std::optional<QString>(genres_.front()) : std::nullopt;

  // Fewest pages first; equal counts keep the list order.
  const int budget = perCatalogPages();
  std::vector<std::shared_ptr<DiscoverCursor>> open;
  for (const auto &cursor : cursors_) {
    if (!cursor->done && cursor->pages < budget) open.push_back(cursor);
  }
  // Spreads batches evenly: for catalogues A to E the first batch takes A, B, C, the second D, E,
  // A and the third B, C, D, as long as none runs out.
  std::stable_sort(open.begin(), open.end(), [](const auto &a, const auto &b) { return a->pages < b->pages; });
  const int room = std::clamp(kPageBudget - pagesFetched_, 0, kBatchWidth);
  if (open.size() > std::size_t(room)) open.resize(std::size_t(room));

  if (open.empty() || pagesFetched_ >= kPageBudget) {
    exhausted_ = true;
  } else {
    // Counted when sent, so a page that fails still uses up budget.
    pagesFetched_ += int(open.size());
    ++batches_;
    try {
      std::vector<Future<QList<MetaPreview>>> pending;
      for (const auto &cursor : open) pending.push_back(fetchPage(cursor, genre, generation));
      Future<std::vector<QList<MetaPreview>>> all = whenAll(std::move(pending));
      const std::vector<QList<MetaPreview>> results = co_await alive(std::move(all));
      // A restart meanwhile owns the lists and cursors now.
      if (disposed_ || generation != generation_) co_return;

      QList<MetaPreview> merged;
      std::size_t longest = 0;
      for (const auto &result : results) longest = std::max(longest, std::size_t(result.size()));
      // Takes one title from each page in turn, so no catalogue fills the top: pages a1 a2 a3 and
      // b1 merge to a1 b1 a2 a3.
      for (std::size_t i = 0; i < longest; ++i) {
        for (const auto &result : results) {
          if (i < std::size_t(result.size())) merged.append(result[qsizetype(i)]);
        }
      }
      collected_.append(merged);

      if (pagesFetched_ >= kPageBudget) {
        exhausted_ = true;
      } else {
        // Worked out again because setSort may have run during the await without changing the
        // generation. With ten catalogues a switch to a sorted view lifts the limit from 4 to 6
        // pages.
        const int limit = perCatalogPages();
        exhausted_ = std::all_of(cursors_.begin(), cursors_.end(),
                                 [limit](const auto &cursor) { return cursor->done || cursor->pages >= limit; });
      }

      if (!sorted()) {
        shown_.append(merged);
      } else if (!collecting()) {
        // A shown sorted view is never reshuffled: later batches append among themselves.
        if (shown_.isEmpty()) {
          resort();
        } else {
          shown_.append(sortPreviews(merged, sort_));
        }
      }
    } catch (...) {
      if (!disposed_ && generation == generation_) exhausted_ = true;
    }
  }

  if (disposed_ || generation != generation_) co_return;
  // Covers paging that ended without a batch to show, such as a failure or no open cursor: what
  // was collected still appears.
  if (sorted() && exhausted_ && shown_.isEmpty()) resort();
  loading_ = false;
  emit changed();
  if (collecting()) {
    // Still gathering for the sorted view: the next batch follows without the user.
    QMetaObject::invokeMethod(this, [this] { (void)fetchMore(); }, Qt::QueuedConnection);
  } else {
    emit batchEnded();
  }
}

// The parameters are taken by value because the coroutine outlives the call; the shared cursor
// also stays valid after restart clears cursors_. A failure never leaves this method, so one bad
// catalogue does not spoil the batch.
Future<QList<MetaPreview>> DiscoverPager::fetchPage(std::shared_ptr<DiscoverCursor> cursor,
                                                    std::optional<QString> genre, quint64 generation) {
  const Guard alive = guardOf(this);
  // Sent as the catalogue writes it; a catalogue that does not list it is asked
  // without one, and the filter applies the genre.
  std::optional<QString> sent;
  if (genre) {
    const QString lower = genre->toLower();
    for (const QString &offered : cursor->catalog.genres) {
      if (offered.toLower() == lower) {
        sent = offered;
        break;
      }
    }
  }
  CatalogPageRequest request;
  request.transportUrl = catalogTransportUrl(cursor->catalog);
  request.mediaType = cursor->catalog.mediaType;
  request.catalogId = cursor->catalog.catalogId;
  request.genre = sent;
  request.skip = cursor->skip;
  QList<MetaPreview> fresh;
  try {
    Future<CatalogPageResult> pending = source_(request);
    const CatalogPageResult page = co_await alive(std::move(pending));
    if (disposed_ || generation != generation_) co_return fresh;
    ++cursor->pages;
    cursor->skip += quint32(page.items.size());
    // An empty page ends the catalogue even if it promises more, since skip would not advance and
    // the same page would be asked for again.
    if (!page.hasMore || page.items.isEmpty()) cursor->done = true;
    for (const MetaPreview &item : page.items) {
      // Seen counts every title received, passing or not.
      if (seenIds_.contains(item.id)) continue;
      // Pages of one batch share this set, so a title offered by two catalogues stays with the
      // answer handled first.
      seenIds_.insert(item.id);
      if (passes(item)) fresh.append(item);
    }
  } catch (...) {
    // A failed page ends its catalogue quietly; the page shows no message.
    if (!disposed_ && generation == generation_) cursor->done = true;
  }
  co_return fresh;
}

void DiscoverPager::resort() {
  shown_ = sortPreviews(collected_, sort_);
  ++shownResets_;
}

// The raised counter tells a view to replace its items; without it, a list that shrank and grew
// again would look like an append.
void DiscoverPager::emptyShown() {
  shown_.clear();
  ++shownResets_;
}

}  // namespace tavro
