/*
 * Gathers a catalogue page by page into two lists: the titles in order of arrival, and those to
 * show. loadMore drops ids already seen and feeds both lists; a new genre, a retry or another
 * order reworks them and emits changed. The generation number ties a request to the genre it was
 * made for, so an answer that comes after a genre change is ignored.
 */
#include "features/catalog/catalog_paging.h"

#include "async/guard.h"
#include "model/core_native.h"

namespace tavro {

CatalogPageSource corePageSource() {
  return [](const CatalogPageRequest &r) {
    return TavroCore::catalogPage(r.transportUrl, r.mediaType, r.catalogId, r.genre, r.skip);
  };
}

CatalogPaging::CatalogPaging(ui::CatalogArgs args, CatalogPageSource source, QObject *parent)
    : QObject(parent), args_(std::move(args)), source_(std::move(source)) {}

CatalogPaging::~CatalogPaging() { dispose(); }

void CatalogPaging::dispose() {
  if (disposed_) return;
  disposed_ = true;
  ++generation_;
}

bool CatalogPaging::collecting() const {
  return sort_ != DiscoverSort::Curated && hasMore_ && collected_.size() < kCollectTarget;
}

void CatalogPaging::resort() {
  shown_ = sortPreviews(collected_, sort_);
  ++shownResets_;
}

void CatalogPaging::emptyShown() {
  shown_.clear();
  ++shownResets_;
}

Future<void> CatalogPaging::loadMore() {
  if (disposed_ || loading_ || !hasMore_) co_return;
  const Guard alive = guardOf(this);
  // Set before the signal, so a listener that calls loadMore from changed() returns at once.
  loading_ = true;
  const quint64 generation = generation_;
  emit changed();
  CatalogPageRequest request{args_.transportUrl, args_.mediaType, args_.catalogId, genre_, skip_};
  try {
    Future<CatalogPageResult> pending = source_(request);
    const CatalogPageResult page = co_await alive(std::move(pending));
    if (!disposed_ && generation == generation_) {
      error_ = nullptr;
      // Repeated titles count too: a page of 100 with 10 repeats moves skip by 100, while
      // collected_ grows by 90.
      skip_ += static_cast<quint32>(page.items.size());
      QList<MetaPreview> fresh;
      for (const MetaPreview &item : page.items) {
        if (seenIds_.contains(item.id)) continue;
        seenIds_.insert(item.id);
        fresh.append(item);
      }
      // Must be read before the append: going from 200 to 300 titles sorts the whole list for the
      // first time, while a page arriving at 300 is sorted alone and added at the end.
      const bool shownBefore = sort_ != DiscoverSort::Curated && collected_.size() >= kCollectTarget;
      collected_.append(fresh);
      // A page that brings only titles already seen ends paging: the catalogue repeats itself.
      hasMore_ = page.hasMore && !fresh.isEmpty();
      if (sort_ == DiscoverSort::Curated) {
        shown_.append(fresh);
      } else {
        // A shown sorted view is never reshuffled: later pages append among themselves.
        if (shownBefore) shown_.append(sortPreviews(fresh, sort_));
        if (!collecting() && shown_.isEmpty()) resort();
      }
    }
  } catch (...) {
    if (!disposed_ && generation == generation_) {
      hasMore_ = false;
      error_ = std::current_exception();
      // The titles collected so far show with the error.
      if (sort_ != DiscoverSort::Curated) resort();
    }
  }
  if (disposed_) co_return;
  // Cleared for an outdated answer too, or the loadMore below would return without asking for the
  // new genre.
  loading_ = false;
  const bool current = generation == generation_;
  emit changed();
  emit requestEnded(current);
  // The genre changed meanwhile: its first page now.
  if (!current) (void)loadMore();
}

void CatalogPaging::setGenre(std::optional<QString> genre) {
  if (disposed_) return;
  ++generation_;
  genre_ = std::move(genre);
  error_ = nullptr;
  collected_.clear();
  seenIds_.clear();
  emptyShown();
  skip_ = 0;
  hasMore_ = true;
  emit changed();
  (void)loadMore();
}

void CatalogPaging::retry() {
  if (disposed_ || loading_) return;
  error_ = nullptr;
  hasMore_ = true;
  // A failure at 120 titles put those on show. They must go, or the isEmpty() test in loadMore
  // would keep the full list from being sorted in.
  if (collecting()) emptyShown();
  emit changed();
  (void)loadMore();
}

void CatalogPaging::setSort(DiscoverSort sort) {
  if (disposed_) return;
  sort_ = sort;
  if (sort_ != DiscoverSort::Curated && collecting()) {
    emptyShown();
  } else {
    resort();
  }
  emit changed();
}

}  // namespace tavro
