#pragma once
// The paging state of one catalogue page, without widgets: one request at a
// time, the genre narrowing, the sorted view that waits for 240 titles or the
// end, the failure with Retry. The screen shows it and drives it.
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "async/future.h"
#include "features/catalog/discover_sort.h"
#include "model/models_meta.h"
#include "ui/router/catalog_args.h"

#include <exception>
#include <functional>
#include <optional>

namespace tavro {

struct CatalogPageRequest {
  QString transportUrl;
  QString mediaType;
  QString catalogId;
  std::optional<QString> genre;
  quint32 skip = 0;
};
using CatalogPageSource = std::function<Future<CatalogPageResult>(const CatalogPageRequest &)>;

// `TavroCore::catalogPage`.
CatalogPageSource corePageSource();

class CatalogPaging : public QObject {
  Q_OBJECT
 public:
  static constexpr qsizetype kCollectTarget = 240;

  CatalogPaging(ui::CatalogArgs args, CatalogPageSource source, QObject *parent = nullptr);
  ~CatalogPaging() override;

  const ui::CatalogArgs &args() const { return args_; }
  const QList<MetaPreview> &collected() const { return collected_; }
  const QList<MetaPreview> &shown() const { return shown_; }
  quint32 skip() const { return skip_; }
  const std::optional<QString> &genre() const { return genre_; }
  bool loading() const { return loading_; }
  bool hasMore() const { return hasMore_; }
  // The last failure, until a retry or a genre change clears it.
  std::exception_ptr error() const { return error_; }
  DiscoverSort sort() const { return sort_; }
  quint64 generation() const { return generation_; }
  // A sorted view still gathering titles: the grid stays empty meanwhile.
  bool collecting() const;
  // Bumped whenever `shown` is replaced or emptied rather than appended to.
  quint64 shownResets() const { return shownResets_; }

  // One page; nothing while a request is in flight or paging has ended.
  Future<void> loadMore();
  // Starts over on `genre` (none: the whole catalogue); during a request its
  // answer is dropped and the new genre's first page follows it.
  void setGenre(std::optional<QString> genre);
  // Goes on from `skip`, keeping what was collected; only between requests.
  void retry();
  // The chosen order: never starts over, orders what was collected again.
  void setSort(DiscoverSort sort);
  // Every later answer is dropped.
  void dispose();

 signals:
  void changed();
  // A request ended; `current` is false when its generation was left meanwhile.
  void requestEnded(bool current);

 private:
  void resort();
  void emptyShown();

  const ui::CatalogArgs args_;
  CatalogPageSource source_;
  QList<MetaPreview> collected_;
  QSet<QString> seenIds_;
  QList<MetaPreview> shown_;
  quint64 generation_ = 0;
  quint32 skip_ = 0;
  std::optional<QString> genre_;
  bool loading_ = false;
  bool hasMore_ = true;
  bool disposed_ = false;
  std::exception_ptr error_;
  DiscoverSort sort_ = DiscoverSort::Curated;
  quint64 shownResets_ = 0;
};

}  // namespace tavro
