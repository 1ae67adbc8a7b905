/*
 * Builds the catalogue page and keeps its widgets in step with a CatalogPaging object, which holds
 * the state. Clicks on chips and Retry go to that object, its changed signal runs sync(), and
 * sync() copies the state into the grid, the loading rows, the error block, the chips and the
 * focus. The page gate asks canLoad() and starts further pages; it is scheduled again when a
 * request ends, when the order changes and when the page is uncovered. The constructor's order
 * matters: paging first, then the widgets that read it, then the signals and the gate, and the
 * first request last.
 */
#include "features/catalog/catalog_screen.h"

#include "async/guard.h"
#include "features/catalog/browse_grid.h"
#include "features/catalog/browse_page.h"
#include "features/catalog/genre_chip.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "model/errors.h"
#include "services/library_service.h"
#include "services/services.h"
#include "ui/scroll/page_column.h"
#include "ui/artwork/lazy_page_gate.h"
#include "ui/focus/focus_scope.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/focus/tv_control.h"
#include "ui/focus/tv_text.h"
#include "ui/router/router.h"
#include "ui/scroll/scroll_view.h"
#include "ui/scroll/smooth_wheel.h"
#include "ui/theme/icons.h"
#include "ui/theme/palette.h"
#include "ui/theme/space.h"
#include "ui/theme/styled_text.h"
#include "ui/widgets/poster_card.h"
#include "ui/widgets/side_rail.h"
#include "ui/widgets/skeleton.h"
#include "ui/widgets/skeleton_loading.h"
#include "ui/widgets/sort_chips.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace tavro {

namespace catalog {

// The failure of a page: a cloud-off icon, the error text centred, and Retry.
class ErrorBlock : public QWidget {
 public:
  ErrorBlock(std::function<void()> retry, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("catalogError"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(12);
    icon_ = new QWidget(this);
    icon_->setFixedSize(44, 44);
    // The icon is a plain widget with no painting of its own; eventFilter() below draws it.
    icon_->installEventFilter(this);
    column->addWidget(icon_, 0, Qt::AlignHCenter);
    text_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 4, this);
    text_->setObjectName(QStringLiteral("error-text"));
    text_->setAlignment(Qt::AlignHCenter);
    text_->setColor(ui::argb(ui::palette::textSecondary));
    text_->setMaximumWidth(560);
    column->addWidget(text_, 0, Qt::AlignHCenter);
    retry_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), ui::Icon::Refresh, this);
    retry_->setObjectName(QStringLiteral("retry"));
    connect(retry_, &ui::TvControl::activated, this, std::move(retry));
    column->addWidget(retry_, 0, Qt::AlignHCenter);
  }
  void setTexts(const QString &message, const QString &retry) {
    text_->setText(message);
    retry_->setText(retry);
  }
  QString text() const { return text_->text(); }
  ui::TvButton *retryButton() const { return retry_; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == icon_ && event->type() == QEvent::Paint) {
      QPainter painter(icon_);
      ui::paintIcon(painter, ui::Icon::CloudOff, icon_->rect(), 44, ui::argb(ui::palette::textSecondary));
      // Returning true ends the paint event here, so the icon widget's own handler does not run.
      return true;
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  QWidget *icon_;
  ui::StyledLabel *text_;
  ui::TvButton *retry_;
};

}  // namespace catalog

// The router is looked up at each call, not once, so these operations can be built before a router
// exists; until then push and back do nothing.
CatalogOps CatalogOps::core() {
  CatalogOps ops;
  ops.page = corePageSource();
  ops.settingsGet = [](const QString &key) { return TavroCore::settingsGet(key); };
  ops.settingsSet = [](const QString &key, const QString &value) { return TavroCore::settingsSet(key, value); };
  ops.push = [](const QString &location) {
    if (ui::Router *router = ui::Router::instance()) router->push(location);
  };
  ops.back = [] {
    ui::Router *router = ui::Router::instance();
    if (!router) return;
    if (router->canPop()) {
      router->pop();
    } else {
      // With no page beneath to return to, back leads to the root page instead.
      router->go(QStringLiteral("/"));
    }
  };
  ops.library = &Services::library();
  ops.scheduler = &ui::systemScheduler();
  return ops;
}

QWidget *CatalogScreen::fromRoute(const ui::RouteArgs &args) {
  // Given a pointer, any_cast answers null for an empty or differently typed argument instead of
  // throwing.
  const auto *catalogArgs = std::any_cast<ui::CatalogArgs>(&args.argument);
  // The route needs its argument object; the router shows its error page without one.
  if (!catalogArgs) return nullptr;
  return new CatalogScreen(*catalogArgs);
}

CatalogScreen::CatalogScreen(ui::CatalogArgs args, CatalogOps ops, QWidget *parent)
    : QWidget(parent), ops_(std::move(ops)) {
  setObjectName(QStringLiteral("catalogScreen"));
  // A caller may pass operations with these two left null; they are filled in before the cells and
  // the gate take them.
  if (!ops_.library) ops_.library = &Services::library();
  if (!ops_.scheduler) ops_.scheduler = &ui::systemScheduler();
  // Comes before the widgets, because the title, the genre chips and the cells read their
  // arguments from it. It belongs to this page as a child object.
  paging_ = new CatalogPaging(std::move(args), ops_.page, this);

  auto *body = new QWidget();
  const ui::PageColumn page = ui::pageColumn(body, QStringLiteral("catalog"), QMargins(0, 24, 0, 40), 0);
  scroll_ = page.scroll;
  content_ = page.content;
  QVBoxLayout *column = page.column;

  header_ = new QWidget(content_);
  auto *headerRow = new QHBoxLayout(header_);
  headerRow->setSpacing(16);
  backButton_ = new ui::PageBackButton(header_);
  backButton_->setObjectName(QStringLiteral("back"));
  connect(backButton_, &ui::TvControl::activated, this, [this] {
    if (ops_.back) ops_.back();
  });
  headerRow->addWidget(backButton_, 0, Qt::AlignVCenter);
  title_ = new ui::StyledLabel(paging_->args().title, ui::TextRole::DisplayMedium, 1, header_);
  title_->setObjectName(QStringLiteral("catalogTitle"));
  headerRow->addWidget(title_, 1, Qt::AlignVCenter);
  column->addWidget(header_);
  column->addSpacing(18);

  if (!paging_->args().genres.isEmpty()) {
    auto *rail = new ui::ScrollView(Qt::Horizontal, content_);
    rail->setObjectName(QStringLiteral("genreRow"));
    rail->setFixedHeight(catalog::GenreChip::kHeight + 8);
    auto *strip = new QWidget();
    auto *row = new QHBoxLayout(strip);
    row->setSpacing(8);
    // The object name is also the chip's identity: sync() finds the chip for all genres by
    // "genre-all", since its text is translated, and matches the others by their text.
    auto addChip = [this, row, strip](const QString &text, std::optional<QString> genre) {
      auto *chip = new catalog::GenreChip(text, paging_->genre() == genre, strip);
      chip->setObjectName(genre ? QStringLiteral("genre:") + *genre : QStringLiteral("genre-all"));
      connect(chip, &ui::TvControl::activated, this, [this, genre] { chooseGenre(genre); });
      row->addWidget(chip);
      genreChips_.push_back(chip);
    };
    // Its text stays empty until retranslate(), which relies on this chip being the first in
    // genreChips_.
    addChip(QString(), std::nullopt);
    for (const QString &genre : paging_->args().genres) addChip(genre, genre);
    row->addStretch(1);
    rail->setContent(strip);
    genreRow_ = rail;
    column->addWidget(rail);
    column->addSpacing(12);
  }

  sortRow_ = new QWidget(content_);
  auto *sortLayout = new QHBoxLayout(sortRow_);
  sortLayout->setContentsMargins(0, 0, 0, 0);
  sortChips_ = new ui::SortChips(DiscoverSort::Curated, [this](DiscoverSort sort) { chooseSort(sort); }, sortRow_);
  sortLayout->addWidget(sortChips_);
  column->addWidget(sortRow_);
  column->addSpacing(16);

  BrowseCellOps cellOps;
  cellOps.fallbackType = paging_->args().mediaType;
  cellOps.library = ops_.library;
  cellOps.push = ops_.push;
  // The cell builder keeps its own copy of cellOps, which would otherwise be gone once the
  // constructor returns.
  grid_ = new BrowseGrid(
      [this, cellOps](const MetaPreview &item, qreal width) { return browseCell(this, item, width, cellOps); },
      content_);
  column->addWidget(grid_);

  // The column's order is what the user sees: the error, the loading rows and the placeholders
  // stand below the grid, so titles already shown keep their place when one of them appears.
  error_ = new catalog::ErrorBlock([this] { paging_->retry(); }, content_);
  error_->hide();
  column->addWidget(error_);

  loading_ = std::make_unique<BrowseLoadingRows>(content_, column);
  placeholders_ = new ui::SliverPosterPlaceholders(content_);
  column->addWidget(placeholders_);
  column->addStretch(1);
  scroll_->setContent(content_);

  guard_ = new ui::TvPageFocusGuard(QStringLiteral("catalog"), body, this);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(guard_);

  connect(paging_, &CatalogPaging::changed, this, &CatalogScreen::sync);
  // An outdated answer does not schedule the gate, because loadMore then starts the new genre's
  // first page itself.
  connect(paging_, &CatalogPaging::requestEnded, this, [this](bool current) {
    if (current && gate_) gate_->schedule();
  });
  gate_ = std::make_unique<ui::LazyPageGate>([this] { return canLoad(); }, [this] { (void)paging_->loadMore(); },
                                             scroll_, nullptr, ops_.scheduler);
  // Back from a covering page: the gate may load again.
  scheduleWhenUncovered(this, [this] {
    if (gate_) gate_->schedule();
  });

  applyMargins();
  // Needed once by hand: CatalogPaging has emitted nothing yet, so the widgets would not match its
  // starting state.
  sync();
  (void)applyStoredSort();
  (void)paging_->loadMore();
}

CatalogScreen::~CatalogScreen() {
  // Every answer still on its way is dropped; the gate stops before the page goes.
  paging_->dispose();
  if (gate_) gate_->dispose();
  gate_.reset();
}

// Hands the order straight to paging_, not through chooseSort, which would write the value just
// read back to the settings. With nothing stored, the order stays as it is.
Future<void> CatalogScreen::applyStoredSort() {
  const Guard alive = guardOf(this);
  Future<std::optional<DiscoverSort>> pending = readStoredSort(ops_.settingsGet, kSortKey);
  const std::optional<DiscoverSort> sort = co_await alive(std::move(pending));
  if (sort) paging_->setSort(*sort);
}

// A page outside any route scope counts as current, so it can load without a router.
bool CatalogScreen::isCurrent() const {
  const ui::RouteScope *scope = ui::RouteScope::of(this);
  return !scope || scope->isCurrent();
}

bool CatalogScreen::canLoad() const { return !paging_->loading() && paging_->hasMore() && isCurrent(); }

void CatalogScreen::chooseSort(DiscoverSort sort) {
  paging_->setSort(sort);
  if (ops_.settingsSet) {
    // A failed store keeps the order for this page only.
    ops_.settingsSet(kSortKey, discoverSortName(sort)).then([] {}, [](std::exception_ptr) {});
  }
  // Another order can call for more titles: with 100 loaded, going from Curated to Rating empties
  // the grid and collects up to 240, so the gate has to look again.
  if (gate_) gate_->schedule();
}

void CatalogScreen::chooseGenre(std::optional<QString> genre) { paging_->setGenre(std::move(genre)); }

void CatalogScreen::sync() {
  const CatalogPaging &p = *paging_;
  // Retry hides its own block: the focus moves on to what the page shows next.
  const bool retryFocused = error_->retryButton()->hasFocus();
  // A new reset count means the list was replaced, so the grid starts afresh. Otherwise the list
  // has only grown and its tail is enough: with 100 cells and 150 titles, mid(100) adds the last
  // 50.
  if (p.shownResets() != gridResets_) {
    gridResets_ = p.shownResets();
    grid_->setItems(p.shown());
  } else if (p.shown().size() > grid_->itemCount()) {
    grid_->append(p.shown().mid(grid_->itemCount()));
  }
  const bool failed = p.error() != nullptr;
  // A failure after some titles arrived leaves them in view, with the error block below; only a
  // failure with nothing collected hides the grid.
  grid_->setVisible(!failed || !p.collected().isEmpty());
  error_->setVisible(failed);
  const bool loadingRow = p.loading() || p.hasMore();
  // While a sorted view is collecting, the first form of the row is used although titles have
  // arrived, because the grid is still empty. The row also stays between requests as long as
  // hasMore() holds.
  const bool more = !p.collected().isEmpty() && !p.collecting();
  loading_->show(loadingRow, more);
  placeholders_->setVisible(p.loading() || p.collecting());
  for (catalog::GenreChip *chip : genreChips_) {
    const bool all = chip->objectName() == QLatin1String("genre-all");
    chip->setSelected(all ? !p.genre().has_value() : (p.genre() && chip->text() == *p.genre()));
  }
  sortChips_->setCurrent(p.sort());
  // The error text is set in there, so a new failure needs this call to get its message.
  retranslate();
  if (retryFocused && !failed) {
    // Clearing the flag allows a second landing. Passing true lets it be a chip when the grid has
    // no cell yet, as after a retry of the first page.
    focusTaken_ = false;
    takeFocus(true);
  } else {
    takeFocus();
  }
}

void CatalogScreen::retranslate() {
  // The constructor's sync() can come here before the page has a localization scope; the texts
  // then wait for a later call.
  if (!LocalizationScope::find(this)) return;
  const AppLocalizations &t = L10nX::t(this);
  if (!genreChips_.empty()) genreChips_.front()->setText(t.allChip());
  if (paging_->error()) error_->setTexts(friendlyError(this, paging_->error()), t.retry());
}

void CatalogScreen::takeFocus(bool anywhere) {
  // Once, when there is content to land on; never away from where the user is.
  if (focusTaken_ || !isVisible() || !ui::TvAnchors::isCurrentPage(this)) return;
  // Only while focus sits nowhere, on a scope (the page's root) or on a page now covered.
  // The back button counts as free too: the stack's switch puts focus there
  // from Qt's Tab chain when the page is pushed.
  const QWidget *focused = QApplication::focusWidget();
  const bool free = !focused || !focused->isVisible() || ui::isFocusScope(focused) || focused == this ||
                    focused == backButton_;
  if (!anywhere && !free) {
    // The user is already somewhere else on the page, so the single automatic landing is given up
    // for good.
    focusTaken_ = true;
    return;
  }
  QWidget *target = nullptr;
  if (grid_->isVisible() && grid_->cell(0)) {
    target = grid_->cell(0);
    // For a poster wrapped in a WatchStatePoster, the focus goes to the widget that current()
    // returns, if there is one, rather than to the wrapper.
    if (auto *watch = qobject_cast<ui::WatchStatePoster *>(target); watch && watch->current()) target = watch->current();
  } else if (paging_->error()) {
    target = error_->retryButton();
  } else if (anywhere || (!paging_->loading() && !paging_->hasMore())) {
    // An empty catalogue, or titles still coming: the chips are all there is.
    target = genreChips_.empty() ? static_cast<QWidget *>(sortChips_->chip(paging_->sort())) : genreChips_.front();
  }
  // A target that cannot take the focus leaves focusTaken_ false, so the next sync() tries again.
  if (!ui::canFocusNow(target)) return;
  focusTaken_ = true;
  target->setFocus(Qt::OtherFocusReason);
}

// The column was made with no side margins, so each row gets the page's margin here. It is asked
// for again on every resize.
void CatalogScreen::applyMargins() {
  const int margin = int(ui::PvSpace::pageOf(this));
  header_->layout()->setContentsMargins(margin, 0, margin, 0);
  if (genreRow_) {
    // The cast holds because the constructor stores nothing but a ScrollView in genreRow_.
    if (QWidget *strip = static_cast<ui::ScrollView *>(genreRow_)->content()) {
      // The 4 above and 4 below use up the 8 by which the rail is taller than a chip.
      strip->layout()->setContentsMargins(margin, 4, margin, 4);
    }
  }
  sortRow_->layout()->setContentsMargins(margin, 0, margin, 0);
  error_->setContentsMargins(margin, 0, margin, 0);
  grid_->setSidePadding(margin);
}

bool CatalogScreen::event(QEvent *event) {
  // pageEvents_ only looks on: the event goes to QWidget whatever happens here.
  pageEvents_.handle(event);
  return QWidget::event(event);
}

void CatalogScreen::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  applyMargins();
}

ui::BrowseLoadingIndicator *CatalogScreen::loadingRow() const { return loading_->current(); }

QWidget *CatalogScreen::errorBlock() const { return error_; }
ui::TvButton *CatalogScreen::retryButton() const { return error_->retryButton(); }

std::optional<QString> CatalogScreen::errorText() const {
  // The block keeps its last text after a retry hides it, so visibility decides whether there is
  // an error to report.
  if (!error_->isVisibleTo(content_)) return std::nullopt;
  return error_->text();
}

}  // namespace tavro
