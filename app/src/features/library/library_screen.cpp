/*
 * Builds the page's widgets once, with the sections hidden in one scrolled column, then fills them
 * by comparing what the two services hold with copies of what is shown. A notice from the library
 * service runs syncLibrary and one from the downloads service runs syncDownloads, both followed by
 * syncEmpty; these do nothing until syncAll has found a localization scope and set built_. A
 * changed shelf is replaced whole, a download row is reused by its id, and the grid is refilled
 * when its titles differ. Where a replacement exists, the focus moves to it before the old widget
 * is deleted, and takeFocus places the first focus once.
 */
#include "features/library/library_screen.h"

#include "features/catalog/browse_grid.h"
#include "features/home/continue_watching_menu.h"
#include "features/home/home_widgets.h"
#include "features/library/download_tile.h"
#include "features/library/show_in_folder.h"
#include "l10n/l10n.h"
#include "bridge/core_lib.h"
#include "playback/play_args.h"
#include "services/downloads_service.h"
#include "services/library_service.h"
#include "services/services.h"
#include "ui/scroll/page_column.h"
#include "ui/focus/focus_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/options_sheet.h"
#include "ui/router/location.h"
#include "ui/router/router.h"
#include "ui/scroll/scroll_view.h"
#include "ui/scroll/smooth_wheel.h"
#include "ui/theme/icons.h"
#include "ui/theme/palette.h"
#include "ui/theme/space.h"
#include "ui/theme/styled_text.h"
#include "ui/widgets/poster_card.h"
#include "ui/widgets/shelf.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tavro {
namespace {

// Space above the title; applyMargins picks the wide or the compact value each time it runs.
constexpr int kTitleTopWide = 58;
constexpr int kTitleTopCompact = 18;
constexpr int kTitleGap = 26;
constexpr int kHeadingGap = 14;
constexpr int kTileGap = 8;
constexpr int kSavedGap = 46;
constexpr int kEmptyIcon = 56;

// A missing text and an empty one count alike, so callers fall back to the id in both cases.
bool presentText(const std::optional<QString> &text) { return text && !text->isEmpty(); }

// The card inside a shelf entry (a watch-state holder's current card).
QWidget *focusTarget(QWidget *entry) {
  if (auto *watch = qobject_cast<ui::WatchStatePoster *>(entry)) return watch->current();
  return entry;
}

// A vertical host whose section ends with `gap` of space; hidden, it takes none.
QWidget *sectionHost(QWidget *parent, const QString &name, int gap) {
  // The gap is the layout's bottom margin rather than spacing in the page column, so it disappears
  // together with the hidden host. Hosts start hidden, and the sync methods show them once they
  // have content.
  auto *host = new QWidget(parent);
  host->setObjectName(name);
  auto *column = new QVBoxLayout(host);
  column->setContentsMargins(0, 0, 0, gap);
  column->setSpacing(0);
  host->hide();
  return host;
}

// The grid works on MetaPreview while the saved cells need a LibraryItem, so items pass through
// here and come back through itemOf. Only these four fields survive the trip; a cell that needs
// another one needs it added in both functions.
MetaPreview previewOf(const LibraryItem &item) {
  MetaPreview preview;
  preview.id = item.id;
  preview.type = item.mediaType;
  preview.name = item.name;
  preview.poster = item.poster;
  return preview;
}

LibraryItem itemOf(const MetaPreview &preview) {
  LibraryItem item;
  item.id = preview.id;
  // Previews made by previewOf carry the item's media type; the fallback serves a preview without
  // one, since the details path needs a type.
  item.mediaType = preview.type.value_or(QStringLiteral("movie"));
  item.name = preview.name;
  item.poster = preview.poster;
  return item;
}

// A continue-watching card with both lines: the shelf must not cut its subtitle
// when the theme's lines are taller than the shelf allows.
int continueCardHeight() {
  // Measures a throwaway card instead of computing the height, so theme fonts are accounted for.
  // The one-letter texts are there only so that both lines take up room; syncContinue uses the
  // larger of this and kContinueHeight.
  ui::PosterCardConfig config;
  config.title = QStringLiteral("M");
  config.subtitle = QStringLiteral("M");
  config.width = LibraryScreen::kContinueWidth;
  config.aspectRatio = 2.0 / 3.0;
  const ui::PosterCard probe(std::move(config));
  return probe.slotSize().height();
}

}  // namespace

LibraryDeps LibraryDeps::app() {
  LibraryDeps deps;
  deps.library = &Services::library();
  deps.downloads = &Services::downloads();
  // The router is looked up at each push, not when the deps are made, so the page can be created
  // before a router exists; a push without one does nothing.
  deps.push = [](const QString &location, std::any argument) {
    if (ui::Router *router = ui::Router::instance()) router->push(location, std::move(argument));
  };
  deps.libraryRemove = [](const QString &id, const QString &type) { return bridge::libraryRemove(id, type); };
  deps.showInFolder = [](const QString &filePath) { library::showInFolder(filePath); };
  return deps;
}

LibraryScreen::LibraryScreen(LibraryDeps deps, QWidget *parent) : QWidget(parent), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("libraryScreen"));
  // Callers may fill in only some of the deps: a null service falls back to the application's own,
  // so later code uses both pointers unchecked. The callbacks get no such default.
  if (!deps_.library) deps_.library = &Services::library();
  if (!deps_.downloads) deps_.downloads = &Services::downloads();
  build();

  // The page-entry callback is held by TvAnchors, outside this object, so it checks a guarded
  // pointer before touching the page.
  const QPointer<LibraryScreen> self(this);
  ui::TvAnchors::setPageEntry(this, QStringLiteral("/library"), [self] {
    if (!self) return;
    if (QWidget *target = self->firstFocusable()) target->setFocus(Qt::OtherFocusReason);
  });
  // The empty state depends on both services, so either notice ends by checking it again.
  connect(deps_.library, &LibraryService::changed, this, [this] {
    syncLibrary();
    syncEmpty();
  });
  connect(deps_.downloads, &DownloadsService::changed, this, [this] {
    syncDownloads();
    syncEmpty();
  });
  // Both are the services' own: their failures stay there.
  deps_.library->refresh();
  // A notice that arrives during these calls, before syncAll, finds built_ false and is ignored;
  // syncAll then reads the services' current state, so nothing is lost.
  deps_.downloads->refresh();
  syncAll();
}

LibraryScreen::~LibraryScreen() { ui::TvAnchors::clearPageEntry(this); }

// ---- building ----

void LibraryScreen::build() {
  // The top margin here is provisional: applyMargins, called at the end of build, sets it again
  // for the actual page width.
  const ui::PageColumn page = ui::pageColumn(this, QStringLiteral("library"), QMargins(0, kTitleTopWide, 0, 0), 0);
  scroll_ = page.scroll;
  content_ = page.content;
  QVBoxLayout *column = page.column;

  titleRow_ = new QWidget(content_);
  auto *titleLayout = new QHBoxLayout(titleRow_);
  title_ = new ui::StyledLabel(QString(), ui::TextRole::DisplayMedium, 1, titleRow_);
  title_->setObjectName(QStringLiteral("libraryTitle"));
  titleLayout->addWidget(title_);
  column->addWidget(titleRow_);
  column->addSpacing(kTitleGap);

  empty_ = new QWidget(content_);
  empty_->setObjectName(QStringLiteral("libraryEmpty"));
  auto *emptyColumn = new QVBoxLayout(empty_);
  emptyColumn->setSpacing(12);
  // This stretch and the one after the body text centre the icon and texts vertically in the
  // minimum height that applyMargins gives the empty state.
  emptyColumn->addStretch(1);
  emptyColumn->addWidget(new home::IconGlyph(ui::Icon::BookmarkBorder, kEmptyIcon, ui::palette::textSecondary, empty_),
                         0, Qt::AlignHCenter);
  emptyTitle_ = new ui::StyledLabel(QString(), ui::TextRole::TitleLarge, 2, empty_);
  emptyTitle_->setObjectName(QStringLiteral("emptyTitle"));
  emptyTitle_->setAlignment(Qt::AlignHCenter);
  emptyColumn->addWidget(emptyTitle_);
  emptyBody_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 4, empty_);
  emptyBody_->setObjectName(QStringLiteral("emptyBody"));
  emptyBody_->setAlignment(Qt::AlignHCenter);
  emptyBody_->setColor(ui::argb(ui::palette::textSecondary));
  emptyBody_->setMaximumWidth(520);
  emptyColumn->addWidget(emptyBody_, 0, Qt::AlignHCenter);
  emptyColumn->addStretch(1);
  empty_->hide();
  column->addWidget(empty_);

  continueHost_ = sectionHost(content_, QStringLiteral("continueSection"), kSectionGap);
  column->addWidget(continueHost_);

  downloadsHost_ = sectionHost(content_, QStringLiteral("downloadsSection"), kSectionGap);
  downloadsHeading_ = new ui::StyledLabel(QString(), ui::TextRole::TitleLarge, 1, downloadsHost_);
  downloadsHeading_->setObjectName(QStringLiteral("downloadsHeading"));
  downloadsHost_->layout()->addWidget(downloadsHeading_);
  static_cast<QVBoxLayout *>(downloadsHost_->layout())->addSpacing(kHeadingGap);
  // The rows get a layout of their own, so syncDownloads can empty and refill it without
  // disturbing the heading and the spacing above.
  tileColumn_ = new QVBoxLayout();
  tileColumn_->setSpacing(kTileGap);
  static_cast<QVBoxLayout *>(downloadsHost_->layout())->addLayout(tileColumn_);
  column->addWidget(downloadsHost_);

  recentHost_ = sectionHost(content_, QStringLiteral("recentSection"), kSectionGap);
  column->addWidget(recentHost_);
  upcomingHost_ = sectionHost(content_, QStringLiteral("upcomingSection"), kSectionGap);
  column->addWidget(upcomingHost_);

  savedHost_ = sectionHost(content_, QStringLiteral("savedSection"), kSavedGap);
  savedHeader_ = new QWidget(savedHost_);
  auto *header = new QHBoxLayout(savedHeader_);
  header->setSpacing(8);
  savedHeading_ = new ui::StyledLabel(QString(), ui::TextRole::TitleLarge, 1, savedHeader_);
  savedHeading_->setObjectName(QStringLiteral("savedHeading"));
  header->addWidget(savedHeading_, 0, Qt::AlignVCenter);
  header->addSpacing(8);
  // The filter values are also the keys of chips_. retranslate, firstFocusable and syncSaved look
  // chips up by them, so a filter in use must have a chip made here.
  for (const QString &value : {library::kFilterAll, library::kFilterMovies, library::kFilterSeries}) {
    auto *chip = new ui::TvChip(QString(), savedHeader_);
    chip->setObjectName(QStringLiteral("filter:") + value);
    connect(chip, &ui::TvControl::activated, this, [this, value] { setFilter(value); });
    header->addWidget(chip, 0, Qt::AlignVCenter);
    chips_[value] = chip;
  }
  header->addStretch(1);
  sort_ = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::SortByAlpha, savedHeader_);
  sort_->setObjectName(QStringLiteral("sort"));
  connect(sort_, &ui::TvControl::activated, this, &LibraryScreen::toggleSort);
  header->addWidget(sort_, 0, Qt::AlignVCenter);
  savedHost_->layout()->addWidget(savedHeader_);
  // The grid's own top padding keeps the focused card's growth clear of the header.
  static_cast<QVBoxLayout *>(savedHost_->layout())->addSpacing(kHeadingGap - BrowseGrid::kPadTop / 2);
  // The grid hands back the preview it was given, and itemOf turns it into the item that
  // buildSavedCell expects.
  grid_ = new BrowseGrid([this](const MetaPreview &item, qreal width) { return buildSavedCell(itemOf(item), width); },
                         savedHost_);
  grid_->setObjectName(QStringLiteral("savedGrid"));
  savedHost_->layout()->addWidget(grid_);
  column->addWidget(savedHost_);
  // Takes up the spare height, so that short content stays at the top instead of spreading over
  // the page.
  column->addStretch(1);
  scroll_->setContent(content_);
  // Has to come last: it reaches into the layouts of the title, the empty state, the downloads,
  // the saved header and the grid, which must all exist.
  applyMargins();
}

void LibraryScreen::syncAll() {
  // Texts come from the window's catalogue: a page not yet placed builds once it is.
  if (!LocalizationScope::find(this)) return;
  if (!built_) {
    // Set before retranslate, which returns at once while it is false. retranslate already fills
    // the library part, so the syncLibrary below mostly finds nothing changed.
    built_ = true;
    retranslate();
  }
  syncLibrary();
  syncDownloads();
  syncEmpty();
}

void LibraryScreen::syncLibrary() {
  if (!built_) return;
  syncContinue();
  const LibraryCalendar &calendar = deps_.library->calendar();
  syncCalendar(recentShelf_, recentHost_, recent_, calendar.recent, true);
  syncCalendar(upcomingShelf_, upcomingHost_, upcoming_, calendar.upcoming, false);
  syncSaved();
  // Runs after the shelves and the grid are in place, so that there is something to land on.
  takeFocus();
}

void LibraryScreen::syncEmpty() {
  if (!built_) return;
  const bool empty = library::libraryEmpty(deps_.library->continueWatching(), deps_.library->items(),
                                           deps_.library->calendar(), deps_.downloads->items());
  // True exactly when the widget's state is the wrong one: empty while hidden, or not empty while
  // shown. isHidden reads the widget's own flag, so the test also works while the page itself is
  // not visible.
  if (empty == empty_->isHidden()) {
    empty_->setVisible(empty);
    applyMargins();
  }
}

void LibraryScreen::syncContinue() {
  const QList<WatchProgress> &list = deps_.library->continueWatching();
  // Equal lists are not enough to stop here. retranslate clears the copy, so an empty service list
  // would match it while an old shelf still stands; the second test catches that and lets the
  // shelf be removed.
  if (sameProgress(list, continue_) && continueShelf_.isNull() == list.isEmpty()) return;
  continue_ = list;
  // Read before anything is rebuilt, because the index has to come from the shelf that still holds
  // the focus.
  const int focused = focusedShelfEntry(continueShelf_);
  QPointer<ui::RowShelf> old = continueShelf_;
  if (continue_.isEmpty()) {
    // continueShelf_ is a QPointer and becomes null by this delete, which is what the test at the
    // top relies on next time.
    delete old;
    continueHost_->hide();
    return;
  }
  ui::RowShelfConfig config;
  config.title = L10nX::t(this).continueWatching();
  config.itemCount = int(continue_.size());
  config.itemWidth = kContinueWidth;
  // The fixed height is a minimum; a theme with taller text lines raises it.
  config.height = std::max<qreal>(kContinueHeight, continueCardHeight());
  config.itemBuilder = [this](QWidget *, int index) -> QWidget * {
    // The builder reads continue_ when it is called, not when it is made. The old shelf lives on
    // for a moment after the list is replaced and may hold more entries than the new one, so the
    // index is checked.
    if (index < 0 || index >= continue_.size()) return nullptr;
    ContinueCardOps ops;
    ops.library = deps_.library;
    // Card navigation has no argument, so the two-parameter push is wrapped with an empty one.
    ops.push = [push = deps_.push](const QString &location) {
      if (push) push(location, {});
    };
    return continueWatchingCard(this, continue_[index], kContinueWidth, ops, false);
  };
  continueShelf_ = new ui::RowShelf(std::move(config), continueHost_);
  continueShelf_->setObjectName(QStringLiteral("continueShelf"));
  static_cast<QVBoxLayout *>(continueHost_->layout())->insertWidget(0, continueShelf_);
  continueShelf_->show();
  // Shown before the focus is handed over, since a widget in a hidden host cannot take it.
  continueHost_->show();
  // The old shelf goes after the new one holds the focus, so it never leaves the page.
  focusShelfEntry(continueShelf_, focused);
  delete old;
}

// Serves both calendar shelves. `shelf` and `shown` are the page's own members, passed by
// reference and updated here; `shown` must live as long as the shelf, because the item builder
// keeps a reference to it.
void LibraryScreen::syncCalendar(ui::RowShelf *&shelf, QWidget *host, QList<CalendarEntry> &shown,
                                 const QList<CalendarEntry> &entries, bool recent) {
  if (library::sameEntries(entries, shown) && (shelf == nullptr) == entries.isEmpty()) return;
  shown = entries;
  const int focused = focusedShelfEntry(shelf);
  ui::RowShelf *old = shelf;
  // Stays null when there are no entries, and the last line then hides the host.
  shelf = nullptr;
  if (!shown.isEmpty()) {
    const AppLocalizations &t = L10nX::t(this);
    ui::RowShelfConfig config;
    config.title = recent ? t.newEpisodes() : t.comingUp();
    config.itemCount = int(shown.size());
    config.itemWidth = kCalendarWidth;
    config.height = kCalendarHeight;
    config.itemBuilder = [this, &shown](QWidget *, int index) { return buildCalendarCard(shown, index); };
    shelf = new ui::RowShelf(std::move(config), host);
    shelf->setObjectName(recent ? QStringLiteral("recentShelf") : QStringLiteral("upcomingShelf"));
    static_cast<QVBoxLayout *>(host->layout())->insertWidget(0, shelf);
    shelf->show();
    host->show();
    focusShelfEntry(shelf, focused);
  }
  // After focusShelfEntry, so the focus has already moved to the new shelf when the old one goes.
  delete old;
  host->setVisible(shelf != nullptr);
}

QWidget *LibraryScreen::buildCalendarCard(const QList<CalendarEntry> &entries, int index) {
  if (index < 0 || index >= entries.size()) return nullptr;
  // A copy, since the list may be replaced while the card still exists. The tap handler likewise
  // owns its path and push and does not refer to the page.
  const CalendarEntry entry = entries[index];
  ui::PosterCardConfig config;
  config.poster = library::calendarArtwork(entry);
  config.title = entry.name;
  config.subtitle = library::calendarSubtitle(entry, L10nX::t(this));
  config.width = kCalendarWidth;
  config.aspectRatio = 16.0 / 9.0;
  config.onTap = [push = deps_.push, path = library::calendarPath(entry)] {
    if (push) push(path, {});
  };
  auto *card = new ui::PosterCard(std::move(config));
  card->setObjectName(QStringLiteral("calendar-") + entry.video.id);
  return card;
}

void LibraryScreen::syncSaved() {
  const QList<LibraryItem> &items = deps_.library->items();
  // Tests the unfiltered list. When titles exist but the filter matches none, such as only movies
  // under the series filter, the section stays visible with an empty grid, so the user can still
  // reach the chips and change the filter.
  if (items.isEmpty()) {
    savedHost_->hide();
    if (!shown_.isEmpty()) {
      shown_.clear();
      grid_->setItems({});
    }
    return;
  }
  for (const auto &[value, chip] : chips_) chip->setSelected(value == filter_);
  // The button shows the order a press would switch to, not the current one: sorted by name, it
  // carries the clock icon and the "by recent" text.
  sort_->setIcon(sortByName_ ? ui::Icon::Schedule : ui::Icon::SortByAlpha);
  const AppLocalizations &t = L10nX::t(this);
  const QString tip = sortByName_ ? t.sortByRecent() : t.sortByName();
  sort_->setToolTip(tip);
  sort_->setAccessibleName(tip);
  QList<LibraryItem> titles = library::savedTitles(items, filter_, sortByName_);
  // A notice that leaves the titles as they were ends here for the grid, so its cells and their
  // artwork are kept.
  if (!library::sameTitles(titles, shown_)) {
    shown_ = std::move(titles);
    QList<MetaPreview> previews;
    previews.reserve(shown_.size());
    for (const LibraryItem &item : std::as_const(shown_)) previews.append(previewOf(item));
    // The cell holding the focus is made again: the focus stays on the page.
    const bool focusInGrid = grid_->isAncestorOf(QApplication::focusWidget());
    // The chip of the current filter takes the focus before setItems replaces the cells.
    if (focusInGrid) chips_[filter_]->setFocus(Qt::OtherFocusReason);
    grid_->setItems(previews);
  }
  savedHost_->show();
}

// The cell calls the builder with the title's watch summary, possibly more than once, so the
// lambda captures copies of everything it needs and only a guarded pointer to the page.
QWidget *LibraryScreen::buildSavedCell(const LibraryItem &item, qreal width) {
  const QPointer<LibraryScreen> self(this);
  auto builder = [self, item, width, push = deps_.push](const std::optional<WatchSummary> &summary) -> QWidget * {
    ui::PosterCardConfig config;
    config.poster = item.poster;
    config.title = presentText(item.name) ? *item.name : item.id;
    config.width = width;
    config.aspectRatio = 2.0 / 3.0;
    config.watched = summary && summary->watched;
    // The bar is for titles begun but not finished: a fraction of 0.4 on an unwatched title shows
    // 0.4, while a watched title or a fraction of 0 shows none.
    if (summary && !summary->watched && summary->fraction > 0) config.progress = summary->fraction;
    config.onTap = [push, path = ui::detailsPath(item.mediaType, item.id)] {
      if (push) push(path, {});
    };
    config.onMenu = [self, item](QPoint) {
      if (self) self->savedMenu(item);
    };
    return new ui::PosterCard(std::move(config));
  };
  auto *cell = new ui::WatchStatePoster(item.id, std::move(builder), deps_.library);
  cell->setObjectName(QStringLiteral("saved:") + item.id);
  return cell;
}

// Matches rows to the service's items by id: known tiles move from tiles_ to `next` and are
// updated in place, new ids get new tiles, and what is left in tiles_ has been removed by the
// service.
void LibraryScreen::syncDownloads() {
  if (!built_) return;
  const QList<DownloadItem> &items = deps_.downloads->items();
  // Where the focus sat, so a removed row hands it to its neighbour.
  int focusedRow = -1;
  for (qsizetype i = 0; i < tileOrder_.size(); ++i) {
    const auto it = tiles_.find(tileOrder_[i]);
    if (it != tiles_.end() && it->second->isAncestorOf(QApplication::focusWidget())) focusedRow = int(i);
  }
  std::map<qint64, library::DownloadTile *> next;
  QList<qint64> order;
  order.reserve(items.size());
  for (const DownloadItem &item : items) {
    library::DownloadTile *tile = nullptr;
    if (const auto it = tiles_.find(item.id); it != tiles_.end()) {
      tile = it->second;
      // Erasing reused tiles is what makes the remainder of tiles_ the list of rows to delete.
      tiles_.erase(it);
      tile->setItem(item);
    } else {
      library::DownloadTileOps ops;
      ops.play = [this](const DownloadItem &download) { play(download); };
      ops.showInFolder = [show = deps_.showInFolder](const DownloadItem &download) {
        if (show) show(download.filePath);
      };
      // The row's pause, resume and remove go straight to the service; the tiles change when its
      // notice brings syncDownloads back.
      DownloadsService *downloads = deps_.downloads;
      ops.pause = [downloads](qint64 id) { downloads->pause(id); };
      ops.resume = [downloads](qint64 id) { downloads->resume(id); };
      ops.remove = [downloads](qint64 id) { downloads->remove(id); };
      tile = new library::DownloadTile(item, std::move(ops), downloadsHost_);
    }
    next[item.id] = tile;
    order.append(item.id);
  }
  const bool lostFocus = std::any_of(tiles_.begin(), tiles_.end(), [](const auto &gone) {
    return gone.second->isAncestorOf(QApplication::focusWidget());
  });
  // Rows are laid out again only when ids were added, removed or reordered, so a plain progress
  // update leaves the layout alone. takeAt gives up layout items, and deleting those does not
  // delete the tiles.
  if (order != tileOrder_) {
    while (tileColumn_->count() > 0) delete tileColumn_->takeAt(0);
    for (const qint64 id : order) tileColumn_->addWidget(next[id]);
  }
  if (lostFocus) {
    QWidget *target = nullptr;
    if (!order.isEmpty()) {
      // The row that moved up into the gap gets the focus, or the new last row. With three rows,
      // removing the one at index 1 selects the former third, now at index 1; removing the one at
      // index 2 gives min(2, 1) = 1, the row before it.
      const auto &buttons = next[order[std::min<qsizetype>(focusedRow, order.size() - 1)]]->buttons();
      if (!buttons.empty()) target = buttons.back().second;
    }
    if (!target) target = firstFocusable();
    if (target) target->setFocus(Qt::OtherFocusReason);
  }
  for (auto &[id, gone] : tiles_) delete gone;
  tiles_ = std::move(next);
  // Replaced together with tiles_, because downloadTiles looks up each id of this list in the map
  // and expects to find it.
  tileOrder_ = std::move(order);
  downloadsHost_->setVisible(!tiles_.empty());
  takeFocus();
}

// ---- actions ----

void LibraryScreen::setFilter(const QString &filter) {
  // The filter must be one of the three values that have a chip. Choosing the current one again
  // leaves the grid as it is, since the titles compare equal.
  filter_ = filter;
  syncSaved();
}

void LibraryScreen::toggleSort() {
  sortByName_ = !sortByName_;
  syncSaved();
}

void LibraryScreen::play(const DownloadItem &item) {
  if (!deps_.push) return;
  // The play arguments travel as the navigation's argument, wrapped in std::any, so the receiver
  // must cast to exactly PlayArgs.
  deps_.push(QStringLiteral("/player"), std::any(library::downloadPlayArgs(item, L10nX::t(this))));
}

// The item is taken by value because the coroutine outlives the call: a reference to the cell's
// copy could dangle once the grid is rebuilt while the sheet is open.
Future<void> LibraryScreen::savedMenu(LibraryItem item) {
  // The page may go while the sheet is open: what follows uses copies.
  const QPointer<LibraryScreen> self(this);
  const AppLocalizations &t = L10nX::t(this);
  // The first field of each option is what the sheet returns, and it is compared by text below, so
  // the two places must agree.
  std::vector<ui::OptionItem<QString>> options{
      {QStringLiteral("remove"), t.removeFromLibrary(), ui::Icon::BookmarkRemove, false, true},
      {QStringLiteral("details"), t.goToDetails(), ui::Icon::Info, false, false},
  };
  const QString title = presentText(item.name) ? *item.name : item.id;
  const auto libraryRemove = deps_.libraryRemove;
  LibraryService *library = deps_.library;
  const auto push = deps_.push;
  const std::optional<QString> choice = co_await ui::showOptions(this, options, title);
  // Without a choice nothing happens.
  if (!choice) co_return;
  if (*choice == QLatin1String("remove")) {
    // Needs no living page: a removal that was chosen goes through even if the page has closed
    // meanwhile. The refresh waits for it, so the service reads the library after the change;
    // going to the details, in contrast, requires the page.
    co_await libraryRemove(item.id, item.mediaType);
    co_await library->refresh();
  } else if (*choice == QLatin1String("details") && self && push) {
    push(ui::detailsPath(item.mediaType, item.id), {});
  }
}

// ---- texts, margins, focus ----

void LibraryScreen::retranslate() {
  if (!built_ || !LocalizationScope::find(this)) return;
  const AppLocalizations &t = L10nX::t(this);
  title_->setText(t.library());
  emptyTitle_->setText(t.shelfEmpty());
  emptyBody_->setText(t.shelfEmptyBody());
  downloadsHeading_->setText(t.downloads());
  savedHeading_->setText(t.saved());
  chips_[library::kFilterAll]->setText(t.allChip());
  chips_[library::kFilterMovies]->setText(t.filterMovies());
  chips_[library::kFilterSeries]->setText(t.filterSeries());
  // The shelves' titles and cards carry texts of the language: build them again.
  continue_.clear();
  // With the copies emptied, the comparisons in syncContinue and syncCalendar see a difference
  // wherever the service has entries, which forces new shelves in the new language.
  recent_.clear();
  upcoming_.clear();
  syncLibrary();
}

// Runs at the end of build, on each resize and when the empty state is toggled. The shelves and
// the grid run to the page's edges, so the side margin goes to the saved header and the grid's own
// padding, not to their host.
void LibraryScreen::applyMargins() {
  const int margin = int(ui::PvSpace::pageOf(this));
  const int top = ui::isCompact(this) ? kTitleTopCompact : kTitleTopWide;
  content_->layout()->setContentsMargins(0, top, 0, 0);
  titleRow_->layout()->setContentsMargins(margin, 0, margin, 0);
  empty_->layout()->setContentsMargins(margin, 0, margin, 0);
  downloadsHost_->layout()->setContentsMargins(margin, 0, margin, kSectionGap);
  savedHeader_->layout()->setContentsMargins(margin, 0, margin, 0);
  grid_->setSidePadding(margin);
  // The empty state fills what the title leaves of the view, and centres in it.
  const int remaining = int(scroll_->viewportExtent()) - top - title_->sizeHint().height() - kTitleGap;
  // With a view of 800, a wide top of 58 and a title 40 high, 800 - 58 - 40 - 26 leaves 676. A
  // view of 100 would give -24, which is raised to 0.
  empty_->setMinimumHeight(std::max(0, remaining));
}

// Candidates are gathered in the page's order from top to bottom, and the first that can take the
// focus now wins. Null is a normal result while nothing has loaded.
QWidget *LibraryScreen::firstFocusable() const {
  const auto firstEntry = [](const ui::RowShelf *shelf) -> QWidget * {
    if (!shelf || shelf->entryCount() == 0) return nullptr;
    return focusTarget(shelf->entry(0));
  };
  QList<QWidget *> candidates{firstEntry(continueShelf_)};
  for (const qint64 id : tileOrder_) {
    const auto it = tiles_.find(id);
    if (it != tiles_.end() && !it->second->buttons().empty()) candidates.append(it->second->buttons().front().second);
  }
  candidates.append(firstEntry(recentShelf_));
  candidates.append(firstEntry(upcomingShelf_));
  // Visibility is asked relative to the content, so the answer depends on the section being shown
  // and not on whether the page is on screen yet.
  if (savedHost_->isVisibleTo(content_)) candidates.append(chips_.at(library::kFilterAll));
  for (QWidget *candidate : candidates) {
    if (ui::canFocusNow(candidate)) return candidate;
  }
  return nullptr;
}

void LibraryScreen::takeFocus() {
  // Once, when there is content to land on; never away from where the user is.
  if (focusTaken_ || !isVisible() || !ui::TvAnchors::isCurrentPage(this)) return;
  const QWidget *focused = QApplication::focusWidget();
  // Focus on a real control inside the page means the user is already somewhere, and counts as
  // taken. The page itself and focus scopes are only containers, so focus resting there still gets
  // moved to a control.
  if (focused && focused != this && isAncestorOf(focused) && !ui::isFocusScope(focused)) {
    focusTaken_ = true;
    return;
  }
  QWidget *target = firstFocusable();
  // The flag stays unset, so the next sync tries again once content has arrived.
  if (!target) return;
  // Set before the focus moves, so a call back into this method during setFocus finds it done.
  focusTaken_ = true;
  target->setFocus(Qt::OtherFocusReason);
}

bool LibraryScreen::event(QEvent *event) {
  // Lets PageEvents trigger the late first build, the focus and the retranslation; the event still
  // goes on to QWidget.
  pageEvents_.handle(event);
  return QWidget::event(event);
}

void LibraryScreen::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  applyMargins();
}

ui::RowShelf *LibraryScreen::continueShelf() const { return continueShelf_; }

QList<library::DownloadTile *> LibraryScreen::downloadTiles() const {
  QList<library::DownloadTile *> out;
  for (const qint64 id : tileOrder_) out.append(tiles_.at(id));
  return out;
}

// Null for an id without a row, unlike downloadTiles, which relies on each listed id having one.
library::DownloadTile *LibraryScreen::tileFor(qint64 id) const {
  const auto it = tiles_.find(id);
  return it == tiles_.end() ? nullptr : it->second;
}

ui::TvChip *LibraryScreen::filterChip(const QString &filter) const {
  const auto it = chips_.find(filter);
  return it == chips_.end() ? nullptr : it->second;
}

}  // namespace tavro
