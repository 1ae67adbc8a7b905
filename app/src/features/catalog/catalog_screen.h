#pragma once
// The page at "/catalog": one catalogue of one add-on as an endless poster grid,
// narrowed by the genre chips and ordered by the sort chips. The paging state
// lives in `CatalogPaging`; this page shows it and asks for the next page as
// the user nears the end.
#include <QPointer>
#include <QWidget>

#include "async/future.h"
#include "features/catalog/catalog_paging.h"
#include "services/settings_keys.h"
#include "ui/artwork/scheduler.h"
#include "ui/router/catalog_args.h"
#include "ui/router/router.h"
#include "ui/widgets/page_events.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavro {

class LibraryService;
class BrowseGrid;
class BrowseLoadingRows;

namespace ui {
class BrowseLoadingIndicator;
class LazyPageGate;
class PageBackButton;
class ScrollView;
class SliverPosterPlaceholders;
class SortChips;
class StyledLabel;
class TvButton;
class TvPageFocusGuard;
}  // namespace ui

namespace catalog {
class GenreChip;
class ErrorBlock;
}  // namespace catalog

// What the page reaches outside itself; core() binds the running client's.
struct CatalogOps {
  CatalogPageSource page;
  std::function<Future<std::optional<QString>>(const QString &key)> settingsGet;
  std::function<Future<void>(const QString &key, const QString &value)> settingsSet;
  std::function<void(const QString &location)> push;
  // Leaves the page (the back button).
  std::function<void()> back;
  LibraryService *library = nullptr;
  ui::Scheduler *scheduler = nullptr;

  static CatalogOps core();
};

class CatalogScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr QLatin1StringView kSortKey = keys::catalogSort;

  explicit CatalogScreen(ui::CatalogArgs args, CatalogOps ops = CatalogOps::core(), QWidget *parent = nullptr);
  ~CatalogScreen() override;

  // The route table's factory for "/catalog".
  static QWidget *fromRoute(const ui::RouteArgs &args);

  const ui::CatalogArgs &args() const { return paging_->args(); }
  CatalogPaging *paging() const { return paging_; }
  BrowseGrid *grid() const { return grid_; }
  ui::ScrollView *scrollView() const { return scroll_; }
  ui::SortChips *sortChips() const { return sortChips_; }
  // The genre row (null without genres) and its chips, "All" first.
  QWidget *genreRow() const { return genreRow_; }
  std::vector<catalog::GenreChip *> genreChips() const { return genreChips_; }
  ui::BrowseLoadingIndicator *loadingRow() const;
  ui::SliverPosterPlaceholders *placeholders() const { return placeholders_; }
  QWidget *errorBlock() const;
  ui::TvButton *retryButton() const;
  // The error's text while the error block shows.
  std::optional<QString> errorText() const;
  ui::LazyPageGate *pageGate() const { return gate_.get(); }

  void chooseSort(DiscoverSort sort);
  void chooseGenre(std::optional<QString> genre);

 protected:
  bool event(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  Future<void> applyStoredSort();
  void sync();
  void retranslate();
  // Once, onto the first title (or Retry); `anywhere` also lands on a chip.
  void takeFocus(bool anywhere = false);
  void applyMargins();
  bool canLoad() const;
  bool isCurrent() const;

  CatalogOps ops_;
  CatalogPaging *paging_;
  std::unique_ptr<ui::LazyPageGate> gate_;
  quint64 gridResets_ = 0;
  bool focusTaken_ = false;
  ui::PageEvents pageEvents_{this, [this] { retranslate(); }, [this] { takeFocus(); }, [this] { retranslate(); }};

  ui::TvPageFocusGuard *guard_ = nullptr;
  ui::ScrollView *scroll_ = nullptr;
  QWidget *content_ = nullptr;
  QWidget *header_ = nullptr;
  ui::PageBackButton *backButton_ = nullptr;
  ui::StyledLabel *title_ = nullptr;
  QWidget *genreRow_ = nullptr;
  std::vector<catalog::GenreChip *> genreChips_;
  QWidget *sortRow_ = nullptr;
  ui::SortChips *sortChips_ = nullptr;
  BrowseGrid *grid_ = nullptr;
  catalog::ErrorBlock *error_ = nullptr;
  std::unique_ptr<BrowseLoadingRows> loading_;
  ui::SliverPosterPlaceholders *placeholders_ = nullptr;
};

}  // namespace tavro
