#pragma once
// The Discover section ("/discover"): the catalogues of every enabled add-on
// for one media type merged into one poster grid, narrowed by catalogue,
// genres, a year range and a minimum rating, in one of the five sort orders.
// The paging rules live in `DiscoverPager`; this page shows its state and asks
// for the next batch as the user nears the end.
#include <QPointer>
#include <QSet>
#include <QWidget>

#include "async/future.h"
#include "features/catalog/catalog_paging.h"
#include "features/discover/discover_pager.h"
#include "services/settings_keys.h"
#include "ui/artwork/scheduler.h"
#include "ui/widgets/page_events.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSlider;

namespace tavro {

class AddonsService;
class AppLocalizations;
class BrowseGrid;
class BrowseLoadingRows;
class LibraryService;

namespace catalog {
class GenreChip;
}

namespace discover {
class DiscoverSelect;
}

namespace ui {
class BrowseLoadingIndicator;
class LazyPageGate;
class ScrollView;
class SliverPosterPlaceholders;
class SortChips;
class StyledLabel;
class TvAdjustable;
class TvChip;
}  // namespace ui

// What the page reaches outside itself; core() binds the running client's.
struct DiscoverOps {
  CatalogPageSource page;
  std::function<Future<std::optional<QString>>(const QString &key)> settingsGet;
  std::function<Future<void>(const QString &key, const QString &value)> settingsSet;
  // The catalogue keys hidden from Home.
  std::function<Future<QSet<QString>>()> hiddenCatalogs;
  std::function<void(const QString &location)> push;
  AddonsService *addons = nullptr;
  LibraryService *library = nullptr;
  ui::Scheduler *scheduler = nullptr;

  static DiscoverOps core();
};

class DiscoverScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr QLatin1StringView kSortKey = keys::discoverSort;
  // The slider's steps are halves: 0 to 9 in 18 steps.
  static constexpr int kRatingSteps = 18;

  explicit DiscoverScreen(DiscoverOps ops = DiscoverOps::core(), QWidget *parent = nullptr);
  ~DiscoverScreen() override;

  // The label of a media type chip: the five known types by their keys, any
  // other with its first character upper-cased.
  static QString typeLabel(const QString &mediaType, const AppLocalizations &t);

  DiscoverPager *pager() const { return pager_; }
  BrowseGrid *grid() const { return grid_; }
  ui::ScrollView *scrollView() const { return scroll_; }
  ui::StyledLabel *intro() const { return intro_; }
  const std::vector<ui::TvChip *> &typeChips() const { return typeChips_; }
  // Shown only when the type has more than one catalogue.
  discover::DiscoverSelect *catalogSelect() const { return catalogSelect_; }
  const std::vector<catalog::GenreChip *> &genreChips() const { return genreChips_; }
  discover::DiscoverSelect *yearFromSelect() const { return yearFrom_; }
  discover::DiscoverSelect *yearToSelect() const { return yearTo_; }
  QSlider *ratingSlider() const { return ratingSlider_; }
  ui::StyledLabel *ratingLabel() const { return ratingLabel_; }
  ui::SortChips *sortChips() const { return sortChips_; }
  ui::BrowseLoadingIndicator *loadingRow() const;
  ui::SliverPosterPlaceholders *placeholders() const { return placeholders_; }
  // The no-match text while it shows, else null.
  ui::StyledLabel *noMatches() const;
  ui::LazyPageGate *pageGate() const { return gate_.get(); }

  void chooseSort(DiscoverSort sort);

 protected:
  bool event(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  Future<void> applyStoredSort();
  Future<void> readHiddenCatalogs();
  void sync();
  void syncTypes();
  void syncCatalogSelect();
  void syncGenres();
  void syncGrid();
  void retranslate();
  void ratingMoved(int step);
  void commitRating();
  void takeFocus();
  void focusEntry();
  void applyMargins();
  bool canLoad() const;
  bool isCurrent() const;

  DiscoverOps ops_;
  DiscoverPager *pager_;
  std::unique_ptr<ui::LazyPageGate> gate_;
  quint64 gridResets_ = 0;
  double committedRating_ = 0;
  bool focusTaken_ = false;
  ui::PageEvents pageEvents_{this,
                             [this] {
                               retranslate();
                               syncCatalogSelect();
                             },
                             [this] { takeFocus(); }, [this] { retranslate(); }};
  QStringList shownTypes_;
  QStringList shownGenres_;

  ui::ScrollView *scroll_ = nullptr;
  QWidget *content_ = nullptr;
  QWidget *header_ = nullptr;
  ui::StyledLabel *title_ = nullptr;
  ui::StyledLabel *intro_ = nullptr;
  QWidget *typeRow_ = nullptr;
  std::vector<ui::TvChip *> typeChips_;
  discover::DiscoverSelect *catalogSelect_ = nullptr;
  QWidget *genreRow_ = nullptr;
  std::vector<catalog::GenreChip *> genreChips_;
  QWidget *filterRow_ = nullptr;
  discover::DiscoverSelect *yearFrom_ = nullptr;
  discover::DiscoverSelect *yearTo_ = nullptr;
  ui::StyledLabel *ratingLabel_ = nullptr;
  QSlider *ratingSlider_ = nullptr;
  ui::TvAdjustable *ratingWrap_ = nullptr;
  QWidget *sortRow_ = nullptr;
  ui::SortChips *sortChips_ = nullptr;
  BrowseGrid *grid_ = nullptr;
  std::unique_ptr<BrowseLoadingRows> loading_;
  ui::SliverPosterPlaceholders *placeholders_ = nullptr;
  ui::StyledLabel *noMatches_ = nullptr;
};

}  // namespace tavro
