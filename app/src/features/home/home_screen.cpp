/*
 * Runs the home page: it listens to the board and library services and, on each change, rebuild
 * chooses the loading, empty or board page. On the board page the sync methods compare new data
 * with what is shown and replace only the parts that differ, so focus and scroll position survive
 * a refresh. Shelves are created late, by materialiseVisible, as their slots come near the
 * viewport. Two rearming timers rotate the hero and refresh the data, and an event filter notes
 * hover and first paints. A page without a localization scope, or not yet shown when its first
 * rows arrive, waits in buildPending_ until event resumes it.
 */
#include "features/home/home_screen.h"

#include "features/home/continue_watching_menu.h"
#include "features/home/home_logic.h"
#include "features/home/home_notices.h"
#include "features/home/home_widgets.h"
#include "async/guard.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "services/addons_service.h"
#include "services/board_service.h"
#include "services/library_service.h"
#include "services/services.h"
#include "services/settings_service.h"
#include "services/update_service.h"
#include "trace/trace.h"
#include "ui/artwork/artwork_pipeline.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/overlay/messenger.h"
#include "ui/router/catalog_args.h"
#include "ui/router/location.h"
#include "ui/router/router.h"
#include "ui/scroll/scroll_view.h"
#include "ui/scroll/smooth_wheel.h"
#include "ui/theme/space.h"
#include "ui/widgets/shelf.h"
#include "ui/widgets/entrance_reveal.h"
#include "ui/widgets/hero_banner.h"
#include "ui/widgets/skeleton.h"
#include "ui/widgets/skeleton_loading.h"
#include "ui/widgets/poster_card.h"

#include <QApplication>
#include <QEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace tavro {

namespace home {

// One board row's place on the page. The shelf is built only once the place
// comes near the visible part of the page.
class ShelfSlot : public QWidget {
 public:
  // The slot is a fixed-height place that exists for every row from the start, so the page has
  // nearly its full length before most shelves are built.
  ShelfSlot(CatalogRow row, QWidget *parent)
      : QWidget(parent), row_(std::make_shared<CatalogRow>(std::move(row))) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
  }

  const CatalogRow &row() const { return *row_; }
  // Shared with the shelf's actions, so they always act on the latest row.
  const std::shared_ptr<CatalogRow> &rowHolder() const { return row_; }
  // Writes into the shared row instead of replacing the pointer, so the actions of a shelf already
  // built see the new data.
  void setRow(CatalogRow row) { *row_ = std::move(row); }
  bool isBuilt() const { return !built_.isNull(); }
  // Null until a shelf has been built, and again after drop.
  ui::RowShelf *shelf() const { return shelf_; }

  void setBuilt(QWidget *built) {
    built_ = built;
    // The built widget is the reveal wrapper, so the shelf is looked up among its children.
    shelf_ = built->findChild<ui::RowShelf *>();
    layout()->addWidget(built);
    // The estimate only grows, and it is shared by all slots, so places not built yet take the
    // height of the tallest shelf seen so far.
    builtHeight() = std::max(builtHeight(), built->sizeHint().height());
    updateGeometry();
  }
  void drop() {
    // Deleting the widget clears the QPointer, so isBuilt turns false and sizeHint falls back to
    // the shared estimate.
    delete built_;
    shelf_ = nullptr;
    updateGeometry();
  }
  QSize sizeHint() const override {
    return QSize(400, built_ ? built_->sizeHint().height() : builtHeight());
  }

 private:
  // Every board shelf has the same height; the first one built tells it.
  static int &builtHeight() {
    static int height = HomeScreen::kShelfHeight + ui::RowShelf::rowTop + 44;
    return height;
  }

  std::shared_ptr<CatalogRow> row_;
  QPointer<QWidget> built_;
  QPointer<ui::RowShelf> shelf_;
};

}  // namespace home

namespace {

constexpr qreal kBuildAhead = 400;  // px beyond the viewport where shelves are built

// Wraps each item in an otherwise blank row, so the hero is compared by the same field list as the
// shelves. No item yet counts as different.
bool samePreview(const std::optional<MetaPreview> &a, const MetaPreview &b) {
  if (!a) return false;
  CatalogRow x;
  CatalogRow y;
  x.items = {*a};
  y.items = {b};
  return home::sameRow(x, y);
}

}  // namespace

HomeDeps HomeDeps::app() {
  HomeDeps deps;
  deps.board = &Services::board();
  deps.library = &Services::library();
  deps.addons = &Services::addons();
  deps.updates = &Services::updates();
  deps.settingsGet = [](const QString &key) { return TavroCore::settingsGet(key); };
  deps.settingsSet = [](const QString &key, const QString &value) { return TavroCore::settingsSet(key, value); };
  deps.addonInstall = [](const QString &url) { return TavroCore::addonInstall(url); };
  deps.defaultAddons = [] { return home::defaultAddonUrls(); };
  deps.push = [](const QString &location, std::any argument) {
    // The router is looked up at each call, so these dependencies can be made before it exists.
    if (ui::Router *router = ui::Router::instance()) router->push(location, std::move(argument));
  };
  // Asked again at every hero tick, so a change of the setting takes effect without building the
  // page anew.
  deps.reducedMotion = [] { return ui::platformDisablesAnimations() || SettingsService::reduceEffects; };
  deps.precache = [](const QString &url, int width) {
    // Only warms the cache: a failure shows up when the banner loads it.
    ui::loadArtworkImage(url, width).then([](const QImage &) {}, [](std::exception_ptr) {});
  };
  deps.addonGuideUrl = home::addonGuideUrl();
  deps.scheduler = &ui::systemScheduler();
  return deps;
}

HomeScreen::HomeScreen(HomeDeps deps, QWidget *parent) : QWidget(parent), deps_(std::move(deps)) {
  // Started first, so the paint times logged later include the construction of the page.
  stopwatch_.start();
  setObjectName(QStringLiteral("homeScreen"));
  if (!deps_.scheduler) deps_.scheduler = &ui::systemScheduler();
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);

  // The anchors keep these callbacks outside the page, so they hold a QPointer and do nothing once
  // the page is gone.
  const QPointer<HomeScreen> self(this);
  ui::TvAnchors::homeTop.set(this, [self] {
    if (self) self->toHomeTop();
  });
  ui::TvAnchors::setPageEntry(this, QStringLiteral("/"), [self] {
    if (self) self->focusHeroTop();
  });
  // Coming back, the control that opened a page may have been rebuilt meanwhile
  // (progress saved under the player): its namesake takes the focus, else the
  // first Continue-watching card, else the top-left control.
  ui::setFocusEntry(this, [self]() -> QWidget * { return self ? self->returnControl() : nullptr; });
  connect(qApp, &QApplication::focusChanged, this, &HomeScreen::onFocusChanged);
  // Started before listening: a board read ahead of the page fills it at once, and
  // the build below shows that state without first laying out the loading page.
  deps_.board->start();
  deps_.library->refresh();
  connect(deps_.board, &BoardService::changed, this, &HomeScreen::rebuild);
  connect(deps_.library, &LibraryService::changed, this, &HomeScreen::rebuild);
  armRefresh();
  armHero();
  // Usually only marks the build as pending when the page has no window yet; event picks it up
  // from there.
  rebuild();
}

HomeScreen::~HomeScreen() {
  // The pages go while this object is whole: deleting them moves the focus,
  // and the focus handler and the hero's event filter must not see a half-gone page.
  disconnect(qApp, nullptr, this, nullptr);
  // Deleted by hand: left to the base class, the child widgets would go only after the members of
  // this class.
  dropBoardPage();
  delete loading_;
  delete emptyPage_;
  ui::TvAnchors::homeTop.clearIfOwned(this);
  ui::TvAnchors::clearPageEntry(this);
  // The timer callbacks hold a plain pointer to this page, so a pending one must not fire after
  // it.
  if (heroTimer_) deps_.scheduler->cancel(heroTimer_);
  if (refreshTimer_) deps_.scheduler->cancel(refreshTimer_);
  if (paintStorePending_) qApp->removeEventFilter(this);
}

// ---- timers ----

void HomeScreen::armHero() {
  heroTimer_ = deps_.scheduler->after(deps_.heroPeriod, [this] { heroTick(); });
}

void HomeScreen::armRefresh() {
  refreshTimer_ = deps_.scheduler->after(deps_.refreshPeriod, [this] { refreshTick(); });
}

void HomeScreen::heroTick() {
  // Rearmed before the checks below, so a tick skipped for hover or focus delays the rotation but
  // does not end it.
  armHero();
  const bool reduced = deps_.reducedMotion && deps_.reducedMotion();
  const bool heroFocused = heroButton_ && QApplication::focusWidget() == heroButton_;
  if (reduced || heroHovered_ || heroFocused) return;
  // The index grows without being wrapped; syncHero and nextHeroImage reduce it by the current
  // number of candidates, which can change between ticks.
  ++heroIndex_;
  if (layout_ == Layout::Board) syncHero(rows_, true);
  precacheNextHero();
}

void HomeScreen::refreshTick() {
  armRefresh();
  deps_.board->refresh();
  deps_.library->refresh();
}

void HomeScreen::precacheNextHero() {
  // Runs after the index has advanced, so this is the image of the following tick.
  const auto image = home::nextHeroImage(rows_, heroIndex_);
  if (image && deps_.precache) deps_.precache(*image, home::kHeroPrecacheWidth);
}

// ---- building ----

void HomeScreen::rebuild() {
  // Texts come from the window's catalogue: a page not yet placed builds once it is.
  buildPending_ = !LocalizationScope::find(this);
  if (buildPending_) return;
  rows_ = deps_.board->rows();
  // A page not yet shown has no window width: its first board would take the
  // compact layout and be built again, the focus lost, once it shows.
  buildPending_ = !rows_.isEmpty() && !view_ && !isVisible();
  if (buildPending_) return;
  if (rows_.isEmpty()) {
    // No rows means an empty board only once the service reports ready; in any other state the
    // loading page stays.
    if (deps_.board->status() == BoardStatus::ready) {
      showEmpty();
    } else {
      showLoading();
    }
    return;
  }
  showBoard(rows_);
  // Measured to the end of the first build that had rows.
  recordBoardPaint(int(rows_.size()));
}

void HomeScreen::showLoading() {
  QStackedLayout *stack = stack_;
  if (!loading_) {
    loading_ = new QWidget(this);
    loading_->setObjectName(QStringLiteral("homeLoading"));
    auto *column = new QVBoxLayout(loading_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new ui::BrowseLoadingIndicator(false, loading_));
    column->addWidget(new ui::HeroSkeleton(loading_));
    column->addSpacing(8);
    column->addWidget(new ui::ShelfSkeleton(loading_));
    column->addSpacing(28);
    column->addWidget(new ui::ShelfSkeleton(loading_));
    column->addStretch(1);
    stack->addWidget(loading_);
  }
  stack->setCurrentWidget(loading_);
  // Leaving the Board state also stops materialiseVisible from building shelves on a page that is
  // not shown.
  layout_ = Layout::Loading;
}

void HomeScreen::showEmpty() {
  QStackedLayout *stack = stack_;
  // Built once and kept, like the loading page, so switching back and forth only changes the
  // current widget of the stack.
  if (!emptyPage_) {
    emptyPage_ = new QWidget(this);
    emptyPage_->setObjectName(QStringLiteral("homeEmpty"));
    auto *column = new QVBoxLayout(emptyPage_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    emptyUpdate_ = new home::UpdateStrip(deps_.updates, emptyPage_);
    column->addWidget(emptyUpdate_);
    empty_ = new home::EmptyBoard([this] { deps_.board->refresh(); }, [this] { restoreDefaults(); }, emptyPage_);
    column->addWidget(empty_, 1);
    stack->addWidget(emptyPage_);
  }
  stack->setCurrentWidget(emptyPage_);
  layout_ = Layout::Empty;
  // With no shelf to wait for, the empty page itself counts as the page's first content.
  noteContentShown();
}

void HomeScreen::buildBoardPage() {
  // Any earlier board page goes first, so the members below never refer to two pages at once.
  dropBoardPage();
  QStackedLayout *stack = stack_;
  boardCompact_ = ui::isCompact(this);
  view_ = new ui::ScrollView(Qt::Vertical, this);
  view_->setObjectName(QStringLiteral("homeScroll"));
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("homeContent"));
  auto *column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  hero_ = new home::HeroSwitcher(content_);
  // The filter records whether the pointer is over the hero, which pauses the rotation in
  // heroTick.
  hero_->installEventFilter(this);
  column->addWidget(hero_);
  status_ = new home::StatusStrip([this] { deps_.board->refresh(); }, content_);
  status_->hide();
  column->addWidget(status_);
  home::GuideCardOps guideOps;
  guideOps.settingsGet = deps_.settingsGet;
  guideOps.settingsSet = deps_.settingsSet;
  // Adapts the page's push, which also takes an argument, to the card's location-only form; an
  // unset push is ignored.
  guideOps.push = [push = deps_.push](const QString &location) {
    if (push) push(location, {});
  };
  guideOps.guideUrl = deps_.addonGuideUrl;
  guide_ = new home::SourcesGuideCard(deps_.addons, std::move(guideOps), content_);
  column->addWidget(guide_);
  update_ = new home::UpdateStrip(deps_.updates, content_);
  column->addWidget(update_);
  continueHost_ = new QWidget(content_);
  auto *continueLayout = new QVBoxLayout(continueHost_);
  continueLayout->setContentsMargins(0, 0, 0, 0);
  // Hidden until syncContinue has entries, so an empty list takes no room.
  continueHost_->hide();
  column->addWidget(continueHost_);
  rowsHost_ = new QWidget(content_);
  auto *rowsLayout = new QVBoxLayout(rowsHost_);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  rowsLayout->setSpacing(0);
  column->addWidget(rowsHost_);
  loadingMore_ = new ui::BrowseLoadingIndicator(true, content_);
  column->addWidget(loadingMore_);
  column->addSpacing(40);
  view_->setContent(content_);
  // Scrolling and a change of the extents can both bring unbuilt slots into range.
  connect(view_, &ui::ScrollView::scrolled, this, &HomeScreen::materialiseVisible);
  connect(view_, &ui::ScrollView::extentsChanged, this, &HomeScreen::materialiseVisible);
  if (boardCompact_) {
    pull_ = new home::PullToRefresh(view_, [this]() -> Future<void> {
      deps_.board->refresh();
      // The pull waits for the library's refresh only; the board's is started beside it and shows
      // up through its own change signal.
      return deps_.library->refresh();
    });
  } else {
    new ui::SmoothWheel(view_, true, 44);
  }
  stack->addWidget(view_);
  retranslate();
}

void HomeScreen::dropBoardPage() {
  if (!view_) return;
  // The widgets below belong to the view and go with it. The pointers are then cleared together,
  // since other methods test them to learn whether a board page exists.
  delete view_;
  view_ = nullptr;
  content_ = nullptr;
  hero_ = nullptr;
  heroItem_.reset();
  heroButton_ = nullptr;
  status_ = nullptr;
  guide_ = nullptr;
  update_ = nullptr;
  continueHost_ = nullptr;
  continueShelf_ = nullptr;
  // Cleared along with the shelf, so the next syncContinue sees a difference and builds it again.
  continue_.clear();
  rowsHost_ = nullptr;
  slots_.clear();
  loadingMore_ = nullptr;
  pull_ = nullptr;
}

void HomeScreen::showBoard(const QList<CatalogRow> &rows) {
  // A hidden page has no window width: it keeps its layout until it shows again
  // (a covered home rebuilt as compact lost the focus it must get back).
  const bool fresh = !view_ || (isVisible() && boardCompact_ != ui::isCompact(this));
  // Read before buildBoardPage, which deletes the widget that may hold the focus.
  const bool hadFocus = fresh && focusInside();
  if (fresh) buildBoardPage();
  syncHero(rows, false);
  syncStatus();
  // Comes before the rows because the first board card takes the focus only when continue_ is
  // empty.
  syncContinue();
  syncRows(rows);
  const BoardStatus status = deps_.board->status();
  loadingMore_->setVisible(status == BoardStatus::loading || status == BoardStatus::refreshing);
  QStackedLayout *stack = stack_;
  stack->setCurrentWidget(view_);
  layout_ = Layout::Board;
  // Applied now, so that the position of rowsHost_ used just below already reflects the notices
  // and the continue shelf.
  content_->layout()->activate();
  materialiseVisible();
  // Once the layout has settled, build what then lies in view.
  QTimer::singleShot(0, this, &HomeScreen::materialiseVisible);
  // Only a page built anew can lose its focus this way; focus that was elsewhere in the window is
  // left alone.
  if (hadFocus && !focusInside() && heroButton_) heroButton_->setFocus(Qt::OtherFocusReason);
}

void HomeScreen::syncHero(const QList<CatalogRow> &rows, bool fade) {
  const QList<MetaPreview> candidates = home::heroCandidates(rows);
  if (candidates.isEmpty()) {
    // Tells the switcher to clear itself only when something is shown, so repeated empty updates
    // do nothing.
    if (hero_->current() || heroItem_) hero_->show(nullptr, false);
    heroItem_.reset();
    heroButton_ = nullptr;
    return;
  }
  // With six candidates, index 7 shows candidate 1. If a refresh changes their number, the same
  // index can land on another title.
  const MetaPreview &item = candidates[qsizetype(heroIndex_ % candidates.size())];
  // An unchanged item keeps its banner, and with it the focus and any running transition.
  if (samePreview(heroItem_, item)) return;
  // Noted before the swap, because the focused button belongs to the banner about to be replaced.
  const bool hadFocus = heroButton_ && QApplication::focusWidget() == heroButton_;
  // Only another title may fade; new data for the same title is swapped in without it, even on a
  // tick.
  const bool changed = heroItem_ && heroItem_->id != item.id;
  // The first row exists here, since a list without rows yields no candidates.
  const QString fallbackType = rows.first().mediaType;
  auto *banner = new ui::HeroBanner(
      item, [this, item, fallbackType] { openDetails(item, fallbackType); }, deps_.library);
  heroItem_ = item;
  heroButton_ = banner->mainButton();
  hero_->show(banner, fade && changed);
  if (hadFocus && heroButton_) heroButton_->setFocus(Qt::OtherFocusReason);
}

void HomeScreen::syncStatus() {
  if (!LocalizationScope::find(this)) return;
  const auto text = home::statusStripText(deps_.board->status(), int(deps_.board->rowErrors().size()),
                                          deps_.board->degraded(), L10nX::t(this));
  // The text is left as it is when there is none to show, because the strip is hidden right after.
  if (text) status_->setText(*text);
  status_->setVisible(text.has_value());
}

void HomeScreen::syncContinue() {
  const QList<WatchProgress> &list = deps_.library->continueWatching();
  // The second test asks whether a shelf exists exactly when there are entries. It catches an
  // equal list whose shelf could not be built earlier for lack of a localization scope.
  if (sameProgress(list, continue_) && continueShelf_.isNull() == list.isEmpty()) return;
  continue_ = list;
  // Read while the old shelf is still there; -1 means the focus was not in it.
  const int focused = focusedShelfEntry(continueShelf_);
  QPointer<ui::RowShelf> old = continueShelf_;
  if (continue_.isEmpty() || !LocalizationScope::find(this)) {
    delete old;
    continueHost_->hide();
    return;
  }
  ui::RowShelfConfig config;
  config.title = L10nX::t(this).continueWatching();
  config.itemCount = int(continue_.size());
  config.itemWidth = kItemWidth;
  config.height = kContinueHeight;
  // The builder reads continue_ by index when a card is asked for, so it holds no copy of the
  // list.
  config.itemBuilder = [this](QWidget *, int index) { return buildContinueCard(index); };
  continueShelf_ = new ui::RowShelf(std::move(config), continueHost_);
  continueShelf_->setObjectName(QStringLiteral("continueShelf"));
  // The old shelf goes after the new one is built, so no new card takes the focus by itself.
  delete old;
  continueHost_->layout()->addWidget(continueShelf_);
  continueHost_->show();
  focusShelfEntry(continueShelf_, focused);
  Trace::log(QStringLiteral("home"), QStringLiteral("home: continue watching shows %1").arg(continue_.size()));
}

QWidget *HomeScreen::buildContinueCard(int index) {
  // The list can be cleared or replaced while a shelf with the old count still exists, so an index
  // past its end yields no card.
  if (index < 0 || index >= continue_.size()) return nullptr;
  ContinueCardOps ops;
  ops.library = deps_.library;
  ops.push = [push = deps_.push](const QString &location) {
    if (push) push(location, {});
  };
  ops.removable = true;
  // The first card takes the focus only while nothing on the page has it, so a rebuild never pulls
  // it away from another control.
  return continueWatchingCard(this, continue_[index], kItemWidth, ops, index == 0 && !focusInside());
}

// Matches slots to rows by key. With old rows A, B, C and new rows A, C, D, slot A stays, C is
// found at another place and sets moved, D gets a new slot, and B, left over in byKey, is deleted.
void HomeScreen::syncRows(const QList<CatalogRow> &rows) {
  std::vector<home::ShelfSlot *> next;
  next.reserve(std::size_t(rows.size()));
  QHash<QString, home::ShelfSlot *> byKey;
  for (home::ShelfSlot *slot : slots_) byKey.insert(slot->row().key, slot);
  // A different count sets moved at once, which also keeps the index into slots_ further down
  // within range.
  bool moved = rows.size() != qsizetype(slots_.size());
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const CatalogRow &row = rows[i];
    // Taking the slot out of the hash leaves only slots without a row behind, ready for deletion
    // after the loop.
    home::ShelfSlot *slot = byKey.take(row.key);
    if (!slot) {
      slot = new home::ShelfSlot(row, rowsHost_);
      slot->setObjectName(QStringLiteral("slot:") + row.key);
      moved = true;
    } else if (!home::sameRow(slot->row(), row)) {
      // Has to be asked before setRow, which overwrites the row being compared.
      const bool sameItems = home::sameItems(slot->row(), row);
      slot->setRow(row);
      // A slot not built yet only stores the row; its shelf will be made from the latest data when
      // it comes near.
      if (slot->isBuilt()) {
        if (sameItems) {
          updateShelfHeader(slot);  // the common refresh: a stale copy becomes fresh
        } else {
          rebuildShelf(slot, int(i));
        }
      }
    }
    if (!moved && slots_[std::size_t(i)] != slot) moved = true;
    next.push_back(slot);
  }
  for (home::ShelfSlot *gone : std::as_const(byKey)) delete gone;
  slots_ = std::move(next);
  if (moved) {
    // Deleting a layout item leaves its widget alone, so the slots survive and are added again in
    // the new order. An unchanged order skips this and avoids a new layout pass.
    auto *rowsLayout = static_cast<QVBoxLayout *>(rowsHost_->layout());
    while (rowsLayout->count() > 0) delete rowsLayout->takeAt(0);
    for (home::ShelfSlot *slot : slots_) rowsLayout->addWidget(slot);
  }
}

void HomeScreen::rebuildShelf(home::ShelfSlot *slot, int index) {
  // The focus stays on the same place in the shelf. The new shelf is built
  // before the old one goes, so none of its cards takes the focus by itself.
  const int focused = focusedShelfEntry(slot->shelf());
  QWidget *rebuilt = buildShelf(slot->rowHolder(), index);
  // The old shelf must be gone before setBuilt, which overwrites the pointer to it.
  slot->drop();
  slot->setBuilt(rebuilt);
  focusShelfEntry(slot->shelf(), focused);
}

void HomeScreen::updateShelfHeader(home::ShelfSlot *slot) {
  ui::RowShelf *shelf = slot->shelf();
  // Null for a slot that has no shelf yet.
  if (!shelf) return;
  const CatalogRow &row = slot->row();
  // The see-all and hide actions need no update, as they read the shared row when pressed.
  shelf->setTitle(row.title);
  shelf->setTrailing(row.stale ? L10nX::t(this).refreshing() : row.addonName);
}

QWidget *HomeScreen::buildShelf(const std::shared_ptr<CatalogRow> &shared, int index) {
  const AppLocalizations &t = L10nX::t(this);
  const CatalogRow &row = *shared;
  ui::RowShelfConfig config;
  config.title = row.title;
  config.trailing = row.stale ? t.refreshing() : row.addonName;
  // Captures the shared row, not a copy, so a shelf whose header alone was updated still opens the
  // catalog with its current address, title and genres.
  config.onSeeAll = [this, shared] {
    ui::CatalogArgs args{shared->transportUrl, shared->mediaType, shared->catalogId, shared->title, shared->genres};
    if (deps_.push) deps_.push(QStringLiteral("/catalog"), std::any(args));
  };
  config.onHide = [this, shared] { hideShelf(*shared); };
  config.itemCount = int(row.items.size());
  config.itemWidth = kItemWidth;
  config.height = kShelfHeight;
  // The index is fixed when the shelf is built and lets only the card at row 0, item 0 ask for the
  // focus.
  config.itemBuilder = [this, shared, index](QWidget *, int item) { return buildBoardCard(shared, index, item); };
  auto *shelf = new ui::RowShelf(std::move(config));
  shelf->setObjectName(QStringLiteral("shelf:") + row.key);
  // The shelf is made without a parent and handed to the wrapper, which setBuilt then places in
  // the slot.
  return new ui::EntranceReveal(shelf, QStringLiteral("shelf:") + row.key, revealed_, index);
}

QWidget *HomeScreen::buildBoardCard(const std::shared_ptr<CatalogRow> &row, int rowIndex, int itemIndex) {
  // The item count was fixed when the shelf was built, while the shared row can get shorter
  // afterwards.
  if (itemIndex < 0 || itemIndex >= row->items.size()) return nullptr;
  const MetaPreview item = row->items[itemIndex];
  const QString fallbackType = row->mediaType;
  const bool first = rowIndex == 0 && itemIndex == 0;
  // The card is made by a function of the watch summary, which WatchStatePoster receives together
  // with the item's id. The item is copied into it, so the card does not depend on later changes
  // to the row.
  auto builder = [this, item, fallbackType, first, row](const std::optional<WatchSummary> &summary) -> QWidget * {
    ui::PosterCardConfig config;
    config.poster = item.poster;
    config.title = home::titleOf(item.name, item.id);
    config.subtitle = item.releaseInfo;
    config.badge = home::ratingBadge(item);
    config.width = kItemWidth;
    config.aspectRatio = 2.0 / 3.0;
    config.watched = summary && summary->watched;
    // A watched title shows its mark without a progress bar; an unwatched one at fraction 0.4
    // shows 0.4, and at 0 no bar.
    if (summary && !summary->watched && summary->fraction > 0) config.progress = summary->fraction;
    config.onTap = [this, item, fallbackType] { openDetails(item, fallbackType); };
    config.onMenu = [this, item, fallbackType, row](QPoint) {
      // The hide entry keeps the shared row, so it hides the shelf by its current key and title.
      std::vector<ui::PosterMenuEntry> extra{
          {L10nX::t(this).hideShelf(), ui::Icon::VisibilityOff, [this, row] { hideShelf(*row); }}};
      ui::showPosterMenu(this, item.id, item.type.value_or(fallbackType), home::titleOf(item.name, item.id),
                         item.poster, std::move(extra), deps_.library);
    };
    // Only the very first card may ask, and only when no continue-watching card comes before it
    // and nothing on the page holds the focus.
    config.autofocus = first && continue_.isEmpty() && !focusInside();
    return new ui::PosterCard(std::move(config));
  };
  return new ui::WatchStatePoster(item.id, std::move(builder), deps_.library);
}

// Walks the slots from the top and builds the unbuilt ones in range. At offset 600 with a viewport
// of 1000 the range is 200 to 2000; with slots 350 high starting at 700, those at 700, 1050, 1400
// and 1750 are built, and 2100 ends the walk. Shelves that scroll out of range stay built.
void HomeScreen::materialiseVisible() {
  if (!view_ || layout_ != Layout::Board || !rowsHost_) return;
  // Places from the slots' own heights: the layout may not have settled yet.
  const qreal viewport = view_->viewportExtent() > 0 ? view_->viewportExtent() : height();
  const qreal top = view_->offset() - kBuildAhead;
  const qreal bottom = view_->offset() + viewport + kBuildAhead;
  int y = rowsHost_->y();
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    home::ShelfSlot *slot = slots_[i];
    const int slotTop = y;
    y += slot->sizeHint().height();
    if (slotTop > bottom) break;
    // By now y is the slot's lower edge, so only slots lying wholly above the range are skipped.
    if (slot->isBuilt() || y < top) continue;
    slot->setBuilt(buildShelf(slot->rowHolder(), int(i)));
    // Only one shelf is watched for its first paint, and none once that paint has been seen.
    if (!shelfPaintSeen_ && !firstShelf_ && slot->shelf()) {
      firstShelf_ = slot->shelf();
      firstShelf_->installEventFilter(this);
      Trace::debug(QStringLiteral("home"),
                   QStringLiteral("home: first shelf built after %1 ms").arg(stopwatch_.elapsed()));
    }
  }
}

bool HomeScreen::focusInside() const {
  QWidget *focused = QApplication::focusWidget();
  return focused && isAncestorOf(focused);
}

void HomeScreen::retranslate() {
  if (!view_) return;
  // Shelf labels and card lines are this page's texts: build them again.
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i]->isBuilt()) rebuildShelf(slots_[i], int(i));
  }
  // Emptying the remembered list makes the next syncContinue build the shelf again, even when the
  // entries are the same.
  continue_.clear();
  status_->retranslate();
  // On another page the clearing above is enough: the texts are renewed when the board shows
  // again.
  if (layout_ == Layout::Board) {
    syncStatus();
    syncContinue();
    materialiseVisible();
  }
}

// ---- actions ----

void HomeScreen::openDetails(const MetaPreview &item, const QString &fallbackType) {
  if (deps_.push) deps_.push(ui::detailsPath(item.type.value_or(fallbackType), item.id), {});
}

void HomeScreen::hideShelf(const CatalogRow &row) {
  // Made before the board is told, since a board change runs rebuild, which can delete the slot
  // this row belongs to.
  const QString text = L10nX::t(this).shelfHidden(row.title);
  deps_.board->setCatalogHidden(row.key, true);
  ui::showSnack(text);
}

Future<void> HomeScreen::restoreDefaults() {
  home::RestoreOps ops;
  ops.install = deps_.addonInstall;
  // Copied into locals so the functions below do not capture the page, which may be closed while
  // add-ons are still installing.
  AddonsService *addons = deps_.addons;
  BoardService *board = deps_.board;
  ops.refreshAddons = [addons] { return addons->refresh(); };
  ops.refreshBoard = [board] { board->refresh(); };
  return home::restoreDefaultAddons(std::move(ops), deps_.defaultAddons ? deps_.defaultAddons() : QStringList());
}

// Needs a board page: callers check view_ first. The future completes when the animation reports
// back, whatever flag it brings.
Future<void> HomeScreen::scrollTo(qreal offset) {
  Completer<void> done;
  view_->animateTo(offset, kScrollMs, QEasingCurve::OutCubic, [done](bool) mutable {
    // A Completer may be completed only once, so a repeated report is ignored.
    if (!done.isCompleted()) done.complete();
  });
  return done.future();
}

Future<void> HomeScreen::focusHeroTop() {
  const Guard alive = guardOf(this);
  if (!ui::TvAnchors::isCurrentPage(this)) co_return;
  if (view_ && layout_ == Layout::Board) co_await alive(scrollTo(0));
  // Asked again because the user may have moved to another page during the scroll, and the focus
  // must not be taken from there.
  if (!ui::TvAnchors::isCurrentPage(this)) co_return;
  if (heroButton_) heroButton_->setFocus(Qt::OtherFocusReason);
}

// From offset 1500 the first press scrolls to 800 and leaves the focus alone; the next finds 800,
// within the limit of 900, and goes on to the hero.
Future<void> HomeScreen::toHomeTop() {
  const Guard alive = guardOf(this);
  if (!ui::TvAnchors::isCurrentPage(this)) co_return;
  if (view_ && layout_ == Layout::Board) {
    if (const auto target = home::upTarget(view_->offset())) {
      co_await alive(scrollTo(*target));
      co_return;
    }
  }
  co_await alive(focusHeroTop());
}

QWidget *HomeScreen::returnControl() const {
  if (!lastFocusName_.isEmpty()) {
    // Looked up by name because a rebuilt control is a new object under the same name. One that
    // exists but is not visible is passed over.
    QWidget *named = findChild<QWidget *>(lastFocusName_);
    if (named != nullptr && named->isVisible()) return named;
  }
  if (continueShelf_) {
    if (QWidget *card = continueShelf_->entry(0)) return card;
  }
  return ui::topLeftControl(const_cast<HomeScreen *>(this));
}

void HomeScreen::onFocusChanged(QWidget *old, QWidget *now) {
  // Remembered only for controls of this page, so the name survives while another page or a sheet
  // has the focus.
  if (now != nullptr && isAncestorOf(now)) lastFocusName_ = now->objectName();
  if (!heroButton_ || now != heroButton_ || old == now) return;
  // Brings the whole hero into view when its button gets the focus from further down. After
  // focusHeroTop the offset is already near zero, so no second scroll starts.
  if (view_ && layout_ == Layout::Board && view_->offset() > 1) scrollTo(0);
}

// ---- paint time ----

void HomeScreen::noteContentShown() {
  // The exchange returns the earlier value, so the signal goes out once, whether the empty page or
  // the first shelf's paint gets here first.
  if (std::exchange(contentShown_, true)) return;
  emit contentShown();
}

void HomeScreen::recordBoardPaint(int rowCount) {
  // Only the first board with rows is measured; later rebuilds leave the recorded time as it is.
  if (paintRecorded_ || rowCount <= 0) return;
  paintRecorded_ = true;
  paintMs_ = stopwatch_.elapsed();
  Trace::log(QStringLiteral("home"), QStringLiteral("home: board painted, %1 rows after %2 ms").arg(rowCount).arg(*paintMs_));
  paintStorePending_ = true;
  // Stored after the next frame of this page.
  qApp->installEventFilter(this);
  // Asks for a paint, so the filter has an event to wait for even if nothing else on the page
  // needs drawing.
  update();
}

void HomeScreen::storePaintTime() {
  if (!paintMs_ || !deps_.settingsSet) return;
  // Diagnostics only: a failed store is dropped.
  deps_.settingsSet(kPaintKey, QString::number(*paintMs_))
      .then([] {}, [](std::exception_ptr) {});
}

// ---- events ----

bool HomeScreen::eventFilter(QObject *watched, QEvent *event) {
  if (hero_ && watched == hero_) {
    // Enter and Leave alone track the hover; heroTick reads the flag.
    if (event->type() == QEvent::Enter) heroHovered_ = true;
    if (event->type() == QEvent::Leave) heroHovered_ = false;
  }
  if (!shelfPaintSeen_ && watched == firstShelf_ && event->type() == QEvent::Paint) {
    // Set before the delayed call is queued, so a second paint of the shelf cannot queue it twice.
    shelfPaintSeen_ = true;
    firstShelf_->removeEventFilter(this);
    // After the frame that holds it has gone to the screen.
    QTimer::singleShot(0, this, [this] {
      Trace::log(QStringLiteral("home"),
                 QStringLiteral("home: first shelf painted after %1 ms").arg(stopwatch_.elapsed()));
      noteContentShown();
    });
  }
  // While installed on the application, the filter sees the events of every object, so the type is
  // checked before the cast to a widget.
  if (paintStorePending_ && event->type() == QEvent::Paint && watched->isWidgetType()) {
    auto *widget = static_cast<QWidget *>(watched);
    // isAncestorOf does not count the page itself, hence the separate comparison.
    if (widget == this || isAncestorOf(widget)) {
      paintStorePending_ = false;
      qApp->removeEventFilter(this);
      QTimer::singleShot(0, this, &HomeScreen::storePaintTime);
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool HomeScreen::event(QEvent *event) {
  // Being placed may bring the localization scope. If the page is still not visible, a board with
  // rows stays pending and the Show event takes over.
  if (buildPending_ && event->type() == QEvent::ParentChange) rebuild();
  // Built once the page has been shown and laid out in its window.
  if (buildPending_ && event->type() == QEvent::Show) {
    // Queued, so it runs after the show has been handled; the flag is tested again because another
    // change may have built the page by then.
    QMetaObject::invokeMethod(this, [this] { if (buildPending_) rebuild(); }, Qt::QueuedConnection);
  }
  // Deferred through retranslateLater_, so the shelves are not rebuilt in the middle of handling
  // the language event.
  if (event->type() == QEvent::LanguageChange) retranslateLater_.ask();
  return QWidget::event(event);
}

void HomeScreen::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  if (view_ && layout_ == Layout::Board && boardCompact_ != ui::isCompact(this)) {
    // The compact layout pulls to refresh, the wide one scrolls smoothly: build the page again.
    QTimer::singleShot(0, this, [this] {
      // Several resizes can queue this before the first one runs, or the width may have gone back;
      // the second test lets only a real difference rebuild the page.
      if (layout_ == Layout::Board && view_ && boardCompact_ != ui::isCompact(this)) {
        dropBoardPage();
        rebuild();
      }
    });
  }
  // A taller window can uncover slots without any scrolling.
  materialiseVisible();
}

std::optional<MetaPreview> HomeScreen::shownHero() const { return heroItem_; }
QWidget *HomeScreen::heroButton() const { return heroButton_; }
QWidget *HomeScreen::heroArea() const { return hero_; }

// Lists the rows in page order, including those whose shelves are not built yet.
QStringList HomeScreen::shelfKeys() const {
  QStringList keys;
  for (const home::ShelfSlot *slot : slots_) keys.append(slot->row().key);
  return keys;
}

int HomeScreen::builtShelves() const {
  return int(std::count_if(slots_.begin(), slots_.end(), [](const home::ShelfSlot *s) { return s->isBuilt(); }));
}

// Null stands for two cases: no row has this key, or its shelf has not been built yet.
ui::RowShelf *HomeScreen::shelfFor(const QString &key) const {
  for (const home::ShelfSlot *slot : slots_) {
    if (slot->row().key == key) return slot->shelf();
  }
  return nullptr;
}

ui::RowShelf *HomeScreen::continueShelf() const { return continueShelf_; }

}  // namespace tavro
