#pragma once
// The paging engine of the discover page, without widgets: the catalogues of
// every enabled add-on for one media type, paged in batches of up to three
// pages under a budget of 30 pages per restart, merged title by title,
// de-duplicated by id and filtered by genres, years and a minimum rating. A
// sorted view waits until enough titles are in and is never reshuffled once
// shown. Every filter change restarts; answers of an older restart are dropped.
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "async/future.h"
#include "features/catalog/catalog_paging.h"
#include "features/catalog/discover_sort.h"
#include "model/models_addon.h"
#include "model/models_meta.h"
#include "ui/artwork/scheduler.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tavro {

// One catalogue on offer: the add-on's name and its home catalogue.
struct DiscoverCatalog {
  QString addonName;
  HomeCatalogView catalog;
};

// The paging position of one catalogue within one restart.
struct DiscoverCursor {
  HomeCatalogView catalog;
  // Titles received so far (before de-duplication and filtering): the next offset.
  quint32 skip = 0;
  int pages = 0;
  // No more pages, or a page failed.
  bool done = false;
};

// The add-on's address: the part of a catalogue key before its first "|".
QString catalogTransportUrl(const HomeCatalogView &catalog);

class DiscoverPager : public QObject {
  Q_OBJECT
 public:
  static constexpr int kPageBudget = 30;
  static constexpr int kBatchWidth = 3;
  static constexpr int kSelectedBudget = 12;
  static constexpr qsizetype kCollectTarget = 240;
  static constexpr int kCollectBatches = 3;
  static constexpr std::chrono::milliseconds kSettle{3000};
  // The year choices run from the first down to the last, whatever the clock says.
  static constexpr int kFirstYear = 2026;
  static constexpr int kLastYear = 1950;
  static constexpr double kMaxRating = 9;

  // `clock` runs the settle timer; it must outlive the pager.
  DiscoverPager(CatalogPageSource source, ui::Scheduler *clock, QObject *parent = nullptr);
  ~DiscoverPager() override;

  // ---- what the page knows ----
  // The add-on service's list. When the selected catalogue is gone from it, the
  // selection falls back to every catalogue of the type, with one restart.
  void setAddons(const QList<AddonView> &addons);
  const QList<AddonView> &addons() const { return addons_; }
  void setHiddenCatalogs(QSet<QString> keys);
  const QSet<QString> &hiddenCatalogs() const { return hidden_; }

  // ---- filters; each restarts, except the sort and a rating still being dragged ----
  const QString &mediaType() const { return mediaType_; }
  const std::optional<QString> &catalogKey() const { return catalogKey_; }
  const QStringList &genres() const { return genres_; }
  std::optional<int> yearFrom() const { return yearFrom_; }
  std::optional<int> yearTo() const { return yearTo_; }
  double minRating() const { return minRating_; }
  DiscoverSort sort() const { return sort_; }

  // Also the selected type: the selection of catalogue and genres is cleared.
  void chooseType(const QString &mediaType);
  // None (or the empty key): every catalogue of the type. Clears the genres.
  void chooseCatalog(std::optional<QString> key);
  void toggleGenre(const QString &genre);
  void setYearFrom(std::optional<int> year);
  void setYearTo(std::optional<int> year);
  // Follows the slider without restarting; `commitRating` ends the change.
  void setMinRating(double rating);
  void commitRating();
  // Orders what was collected again; never restarts or fetches.
  void setSort(DiscoverSort sort);

  // ---- derived ----
  QList<DiscoverCatalog> catalogs() const;
  QStringList availableTypes() const;
  // The selected catalogue while it is among the type's catalogues.
  std::optional<DiscoverCatalog> source() const;
  // The genres of the selected catalogue as it writes them, else the union.
  QStringList genreChoices() const;
  QStringList unionGenres() const;
  bool sorted() const { return sort_ != DiscoverSort::Curated; }
  bool collecting() const;
  int perCatalogPages() const;
  bool passes(const MetaPreview &item) const;

  // ---- paging state ----
  const QList<MetaPreview> &shown() const { return shown_; }
  const QList<MetaPreview> &collected() const { return collected_; }
  const QSet<QString> &seenIds() const { return seenIds_; }
  const std::vector<std::shared_ptr<DiscoverCursor>> &cursors() const { return cursors_; }
  int pagesFetched() const { return pagesFetched_; }
  int batches() const { return batches_; }
  bool settled() const { return settled_; }
  bool loading() const { return loading_; }
  bool exhausted() const { return exhausted_; }
  quint64 generation() const { return generation_; }
  int restarts() const { return restarts_; }
  // Bumped whenever `shown` is replaced or emptied rather than appended to.
  quint64 shownResets() const { return shownResets_; }

  // Starts over with the current filters.
  void restart();
  // One batch; nothing while one is in flight, once paging ended or without cursors.
  Future<void> fetchMore();
  // The page's first load: once the add-on list shows catalogues of the type
  // and nothing was started, a restart after the current frame.
  void checkFirstLoad();
  // Every later answer is dropped and the settle timer stops.
  void dispose();

 signals:
  void changed();
  // A batch ended without more to collect at once: the page gate may look.
  void batchEnded();

 private:
  Future<QList<MetaPreview>> fetchPage(std::shared_ptr<DiscoverCursor> cursor, std::optional<QString> genre,
                                       quint64 generation);
  void resort();
  void emptyShown();
  void settle();
  void cancelSettle();
  bool catalogPresent(const QString &key) const;

  CatalogPageSource source_;
  ui::Scheduler *clock_;
  QList<AddonView> addons_;
  QSet<QString> hidden_;

  QString mediaType_ = QStringLiteral("movie");
  std::optional<QString> catalogKey_;
  QStringList genres_;
  std::optional<int> yearFrom_;
  std::optional<int> yearTo_;
  double minRating_ = 0;
  DiscoverSort sort_ = DiscoverSort::Curated;

  QList<MetaPreview> shown_;
  QList<MetaPreview> collected_;
  QSet<QString> seenIds_;
  std::vector<std::shared_ptr<DiscoverCursor>> cursors_;
  int pagesFetched_ = 0;
  int batches_ = 0;
  bool settled_ = false;
  ui::Scheduler::Token settleTimer_ = 0;
  bool loading_ = false;
  bool exhausted_ = false;
  quint64 generation_ = 0;
  int restarts_ = 0;
  quint64 shownResets_ = 0;
  bool disposed_ = false;
  bool firstLoadQueued_ = false;
};

}  // namespace tavro
