/*
 * Builds the discover page and keeps its widgets in step with a DiscoverPager, which holds the
 * filters and titles. User input goes to the pager, its changed signal comes back to sync, and
 * sync brings chips, selects, slider, grid and notices in line with the pager's state. Since sync
 * runs on every change, it rebuilds a row only when its choices differ. Further pages are
 * requested by a page gate, which is prompted after a batch, a sort choice or a return to the
 * page. Stored sort and hidden catalogues are read asynchronously after the first sync.
 */
#include "features/discover/discover_screen.h"

#include "async/guard.h"
#include "features/catalog/browse_grid.h"
#include "features/catalog/browse_page.h"
#include "features/catalog/genre_chip.h"
#include "features/discover/discover_select.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "services/addons_service.h"
#include "services/board_service.h"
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
#include "ui/theme/palette.h"
#include "ui/theme/space.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"
#include "ui/widgets/skeleton.h"
#include "ui/widgets/skeleton_loading.h"
#include "ui/widgets/sort_chips.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavro {

namespace {

const QString kRoute = QStringLiteral("/discover");

// Zero stands for no minimum; 7.5 reads "★ 7.5+".
QString ratingText(double rating, const AppLocalizations &t) {
  if (rating == 0) return t.anyRating();
  return QStringLiteral("\u2605 ") + QString::number(rating, 'f', 1) + QStringLiteral("+");
}

// The first entry has an empty value and means any year; the years follow from newest to oldest.
std::vector<discover::SelectEntry> yearEntries(const AppLocalizations &t) {
  std::vector<discover::SelectEntry> entries{{QString(), t.anyYear()}};
  for (int year = DiscoverPager::kFirstYear; year >= DiscoverPager::kLastYear; --year) {
    entries.push_back({QString::number(year), QString::number(year)});
  }
  return entries;
}

QString yearValue(std::optional<int> year) { return year ? QString::number(*year) : QString(); }

// The inverse of yearValue: "1999" gives 1999, while the empty value of the any-year entry fails
// to parse and clears the bound.
std::optional<int> yearOfValue(const QString &value) {
  bool ok = false;
  const int year = value.toInt(&ok);
  return ok ? std::optional<int>(year) : std::nullopt;
}

// Out of its row at once; deleted later, as it may be the one being activated.
void drop(QWidget *widget) {
  if (QWidget *parent = widget->parentWidget(); parent && parent->layout()) parent->layout()->removeWidget(widget);
  widget->hide();
  widget->deleteLater();
}

// A wrapping row of chips and boxes with the page margin at its sides.
QWidget *flowRow(QWidget *parent, int spacing, int runSpacing) {
  auto *row = new QWidget(parent);
  new ui::FlowLayout(spacing, runSpacing, row);
  return row;
}

// The negative margins centre the handle on the 4px groove: a 16px handle overhangs by (16 - 4) /
// 2 = 6 on each side. With focus it is 14px plus two 2px borders, so 18px, which needs 7 and a
// radius of 9. Change these numbers together.
const char *kSliderStyle =
    "QSlider{min-height:28px;background:transparent;}"
    "QSlider::groove:horizontal{height:4px;background:rgba(255,255,255,46);border-radius:2px;}"
    "QSlider::sub-page:horizontal{background:#F2C14E;border-radius:2px;}"
    "QSlider::add-page:horizontal{background:rgba(255,255,255,46);border-radius:2px;}"
    "QSlider::handle:horizontal{background:#F2C14E;width:16px;height:16px;margin:-6px 0;border-radius:8px;}"
    "QSlider::handle:horizontal:hover{background:#FFD97A;}"
    "QSlider::handle:horizontal:focus{background:#FFD97A;border:2px solid #FFFFFF;width:14px;height:14px;"
    "margin:-7px 0;border-radius:9px;}";

}  // namespace

// Binds the page to the application's core and services. The service pointers are borrowed, and a
// push without a router does nothing.
DiscoverOps DiscoverOps::core() {
  DiscoverOps ops;
  ops.page = corePageSource();
  ops.settingsGet = [](const QString &key) { return TavroCore::settingsGet(key); };
  ops.settingsSet = [](const QString &key, const QString &value) { return TavroCore::settingsSet(key, value); };
  ops.hiddenCatalogs = [] { return Services::board().hiddenCatalogs(); };
  ops.push = [](const QString &location) {
    if (ui::Router *router = ui::Router::instance()) router->push(location);
  };
  ops.addons = &Services::addons();
  ops.library = &Services::library();
  ops.scheduler = &ui::systemScheduler();
  return ops;
}

// A type without its own text gets a capital first letter, so "podcast" reads "Podcast".
QString DiscoverScreen::typeLabel(const QString &mediaType, const AppLocalizations &t) {
  if (mediaType == QLatin1String("movie")) return t.filterMovies();
  if (mediaType == QLatin1String("series")) return t.filterSeries();
  if (mediaType == QLatin1String("anime")) return t.filterAnime();
  if (mediaType == QLatin1String("channel")) return t.filterChannels();
  if (mediaType == QLatin1String("tv")) return t.filterTv();
  if (mediaType.isEmpty()) return mediaType;
  return mediaType.left(1).toUpper() + mediaType.mid(1);
}

// The order matters: missing services are filled in before the pager receives the scheduler, and
// every widget that sync touches exists before changed is connected. The gate comes after the
// scroll view it watches.
DiscoverScreen::DiscoverScreen(DiscoverOps ops, QWidget *parent) : QWidget(parent), ops_(std::move(ops)) {
  setObjectName(QStringLiteral("discoverScreen"));
  if (!ops_.addons) ops_.addons = &Services::addons();
  if (!ops_.library) ops_.library = &Services::library();
  if (!ops_.scheduler) ops_.scheduler = &ui::systemScheduler();
  pager_ = new DiscoverPager(ops_.page, ops_.scheduler, this);

  const ui::PageColumn page = ui::pageColumn(this, QStringLiteral("discover"), QMargins(0, 28, 0, 40), 0);
  scroll_ = page.scroll;
  content_ = page.content;
  QVBoxLayout *column = page.column;

  header_ = new QWidget(content_);
  auto *headerColumn = new QVBoxLayout(header_);
  headerColumn->setSpacing(8);
  title_ = new ui::StyledLabel(QString(), ui::TextRole::DisplayMedium, 1, header_);
  title_->setObjectName(QStringLiteral("discoverTitle"));
  headerColumn->addWidget(title_);
  // Wraps to as many lines as the width needs: narrow windows and long languages.
  intro_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0, header_);
  intro_->setObjectName(QStringLiteral("discoverIntro"));
  intro_->setColor(ui::argb(ui::palette::textSecondary));
  headerColumn->addWidget(intro_);
  column->addWidget(header_);
  column->addSpacing(20);

  typeRow_ = flowRow(content_, 8, 8);
  typeRow_->setObjectName(QStringLiteral("typeRow"));
  column->addWidget(typeRow_);
  // Created as a child of the row but not yet in its layout; syncTypes places it behind the type
  // chips.
  catalogSelect_ = new discover::DiscoverSelect(typeRow_);
  catalogSelect_->setObjectName(QStringLiteral("catalogSelect"));
  catalogSelect_->hide();
  connect(catalogSelect_, &discover::DiscoverSelect::chosen, this,
          [this](const QString &key) { pager_->chooseCatalog(key); });
  column->addSpacing(12);

  genreRow_ = flowRow(content_, 8, 8);
  genreRow_->setObjectName(QStringLiteral("genreRow"));
  column->addWidget(genreRow_);
  column->addSpacing(12);

  filterRow_ = flowRow(content_, 12, 10);
  filterRow_->setObjectName(QStringLiteral("filterRow"));
  yearFrom_ = new discover::DiscoverSelect(filterRow_);
  yearFrom_->setObjectName(QStringLiteral("yearFrom"));
  connect(yearFrom_, &discover::DiscoverSelect::chosen, this,
          [this](const QString &value) { pager_->setYearFrom(yearOfValue(value)); });
  filterRow_->layout()->addWidget(yearFrom_);
  yearTo_ = new discover::DiscoverSelect(filterRow_);
  yearTo_->setObjectName(QStringLiteral("yearTo"));
  connect(yearTo_, &discover::DiscoverSelect::chosen, this,
          [this](const QString &value) { pager_->setYearTo(yearOfValue(value)); });
  filterRow_->layout()->addWidget(yearTo_);

  auto *rating = new QWidget(filterRow_);
  rating->setObjectName(QStringLiteral("ratingControl"));
  auto *ratingLayout = new QHBoxLayout(rating);
  ratingLayout->setContentsMargins(8, 0, 0, 0);
  ratingLayout->setSpacing(12);
  ratingLabel_ = new ui::StyledLabel(QString(), ui::TextRole::LabelLarge, 1, rating);
  ratingLabel_->setObjectName(QStringLiteral("ratingLabel"));
  ratingLayout->addWidget(ratingLabel_);
  ratingSlider_ = new QSlider(Qt::Horizontal);
  ratingSlider_->setObjectName(QStringLiteral("ratingSlider"));
  // The slider counts whole steps of half a point, so step 15 is a rating of 7.5; ratingMoved and
  // sync convert between the two.
  ratingSlider_->setRange(0, kRatingSteps);
  ratingSlider_->setSingleStep(1);
  ratingSlider_->setPageStep(2);
  ratingSlider_->setFocusPolicy(Qt::StrongFocus);
  ratingSlider_->setFixedWidth(200);
  ratingSlider_->setStyleSheet(QString::fromLatin1(kSliderStyle));
  ratingWrap_ = new ui::TvAdjustable(ratingSlider_, rating);
  ratingLayout->addWidget(ratingWrap_);
  filterRow_->layout()->addWidget(rating);
  // Each move shows at once; the end of a change (a release, or a key or wheel
  // step outside a drag) starts over.
  connect(ratingSlider_, &QSlider::valueChanged, this, &DiscoverScreen::ratingMoved);
  connect(ratingSlider_, &QSlider::sliderReleased, this, &DiscoverScreen::commitRating);
  column->addWidget(filterRow_);
  column->addSpacing(12);

  sortRow_ = new QWidget(content_);
  auto *sortLayout = new QHBoxLayout(sortRow_);
  sortLayout->setContentsMargins(0, 0, 0, 0);
  sortChips_ = new ui::SortChips(DiscoverSort::Curated, [this](DiscoverSort sort) { chooseSort(sort); }, sortRow_);
  sortLayout->addWidget(sortChips_);
  column->addWidget(sortRow_);
  column->addSpacing(16);

  BrowseCellOps cellOps;
  cellOps.library = ops_.library;
  cellOps.push = ops_.push;
  grid_ = new BrowseGrid(
      [this, cellOps](const MetaPreview &item, qreal width) {
        // Each cell gets its own copy so that the fallback type is the one selected when the cell
        // is built, not the one from when the page was made.
        BrowseCellOps ops = cellOps;
        ops.fallbackType = pager_->mediaType();
        return browseCell(this, item, width, ops);
      },
      content_);
  column->addWidget(grid_);

  loading_ = std::make_unique<BrowseLoadingRows>(content_, column);
  placeholders_ = new ui::SliverPosterPlaceholders(content_);
  column->addWidget(placeholders_);
  noMatches_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0, content_);
  noMatches_->setObjectName(QStringLiteral("discoverNoMatches"));
  noMatches_->setColor(ui::argb(ui::palette::textSecondary));
  noMatches_->setAlignment(Qt::AlignHCenter);
  noMatches_->setContentsMargins(0, 24, 0, 24);
  column->addWidget(noMatches_);
  column->addStretch(1);
  scroll_->setContent(content_);

  connect(pager_, &DiscoverPager::changed, this, &DiscoverScreen::sync);
  // One batch may leave the view short of titles, for instance when filters drop most of them, so
  // the gate is prompted after each.
  connect(pager_, &DiscoverPager::batchEnded, this, [this] {
    if (gate_) gate_->schedule();
  });
  connect(ops_.addons, &AddonsService::changed, this, [this] { pager_->setAddons(ops_.addons->addons()); });
  gate_ = std::make_unique<ui::LazyPageGate>([this] { return canLoad(); }, [this] { (void)pager_->fetchMore(); },
                                             scroll_, nullptr, ops_.scheduler);
  // Back from a covering page: the gate may load again.
  scheduleWhenUncovered(this, [this] {
    if (gate_) gate_->schedule();
  });
  const QPointer<DiscoverScreen> self(this);
  // The callback is held outside this widget, hence the guarded pointer; the destructor also
  // removes the entry.
  ui::TvAnchors::setPageEntry(this, kRoute, [self] {
    if (self) self->focusEntry();
  });

  applyMargins();
  pager_->setAddons(ops_.addons->addons());
  sync();
  // Not awaited: a failure reaches the application's handler of unhandled errors.
  if (ops_.addons->addons().isEmpty()) (void)ops_.addons->refresh();
  (void)applyStoredSort();
  (void)readHiddenCatalogs();
}

// The pager is a child object and would otherwise be deleted only by the base destructor, after
// this class's own members are gone, so it is silenced here first.
DiscoverScreen::~DiscoverScreen() {
  // Every answer still on its way is dropped; the gate stops before the page goes.
  pager_->dispose();
  if (gate_) gate_->dispose();
  gate_.reset();
  ui::TvAnchors::clearPageEntry(this);
}

// Goes straight to the pager rather than through chooseSort, so the value just read is not written
// back. Without a stored sort the pager's default stays.
Future<void> DiscoverScreen::applyStoredSort() {
  const Guard alive = guardOf(this);
  Future<std::optional<DiscoverSort>> pending = readStoredSort(ops_.settingsGet, kSortKey);
  const std::optional<DiscoverSort> sort = co_await alive(std::move(pending));
  if (sort) pager_->setSort(*sort);
}

Future<void> DiscoverScreen::readHiddenCatalogs() {
  if (!ops_.hiddenCatalogs) co_return;
  const Guard alive = guardOf(this);
  QSet<QString> hidden;
  try {
    Future<QSet<QString>> pending = ops_.hiddenCatalogs();
    hidden = co_await alive(std::move(pending));
  } catch (...) {
    // Unreadable: every catalogue's genres count.
    co_return;
  }
  // An empty set equals the starting state, so the extra changed signal and sync are spared.
  if (!hidden.isEmpty()) pager_->setHiddenCatalogs(std::move(hidden));
}

// A page outside any route scope counts as current, so it can still load.
bool DiscoverScreen::isCurrent() const {
  const ui::RouteScope *scope = ui::RouteScope::of(this);
  return !scope || scope->isCurrent();
}

// Asked by the gate before it fetches. A page covered by another does not load; the constructor
// arranges a new prompt for when it is uncovered.
bool DiscoverScreen::canLoad() const { return !pager_->loading() && !pager_->exhausted() && isCurrent(); }

void DiscoverScreen::chooseSort(DiscoverSort sort) {
  pager_->setSort(sort);
  if (ops_.settingsSet) {
    // A failed store keeps the order for this visit only.
    ops_.settingsSet(kSortKey, discoverSortName(sort)).then([] {}, [](std::exception_ptr) {});
  }
  // The pager never fetches on a sort change, yet a switch to a sorted view may need more titles
  // before it can show any, so the gate is prompted here.
  if (gate_) gate_->schedule();
}

// During a drag only the label follows, through changed and sync. A key or wheel step has no
// release to wait for and commits at once.
void DiscoverScreen::ratingMoved(int step) {
  pager_->setMinRating(step / 2.0);
  if (!ratingSlider_->isSliderDown()) commitRating();
}

// Compared with the last committed rating, not the last one shown: a drag from 0 to 7.5 and back
// to 0 restarts nothing. Half points are exact in a double, so plain equality works.
void DiscoverScreen::commitRating() {
  // A release without a move is no change.
  if (pager_->minRating() == committedRating_) return;
  committedRating_ = pager_->minRating();
  pager_->commitRating();
}

// ---- building ----

void DiscoverScreen::sync() {
  syncTypes();
  syncCatalogSelect();
  syncGenres();
  syncGrid();
  const DiscoverPager &p = *pager_;
  {
    // Without the blocker, setting the value would call ratingMoved and change the pager from
    // inside its own signal. While the user holds the handle it is left alone, so it does not jump
    // under the pointer.
    const QSignalBlocker quiet(ratingSlider_);
    if (!ratingSlider_->isSliderDown()) ratingSlider_->setValue(int(std::lround(p.minRating() * 2)));
  }
  const bool hasCursors = !p.cursors().empty();
  // Stays true between batches too, for as long as paging can go on; a type without catalogues has
  // no cursors and so shows no row.
  const bool loadingRow = p.loading() || (!p.exhausted() && hasCursors);
  const bool more = !p.collected().isEmpty() && !p.collecting();
  loading_->show(loadingRow, more);
  // A type without any catalogue never loads: no placeholders promising titles.
  placeholders_->setVisible((p.loading() || p.collecting()) && !p.catalogs().isEmpty());
  // Only after paging has ended is it certain that nothing matches. With no cursors paging never
  // ends, so a type without catalogues shows no such message.
  noMatches_->setVisible(p.exhausted() && p.collected().isEmpty());
  sortChips_->setCurrent(p.sort());
  // Texts that follow the filters; the rest changes only with the language.
  yearFrom_->setCurrent(yearValue(p.yearFrom()));
  yearTo_->setCurrent(yearValue(p.yearTo()));
  // The constructor already runs sync, perhaps before a localization scope can be found;
  // retranslate sets the same text.
  if (LocalizationScope::find(this)) {
    const QString rating = ratingText(p.minRating(), L10nX::t(this));
    if (ratingLabel_->text() != rating) ratingLabel_->setText(rating);
  }
  // Only queues a restart and does nothing once cursors exist, so calling it from a handler of
  // changed does not loop.
  pager_->checkFirstLoad();
  takeFocus();
}

void DiscoverScreen::syncTypes() {
  const QStringList types = pager_->availableTypes();
  // Chips are rebuilt only for a different list, so an ordinary change keeps the focused chip
  // alive.
  if (types != shownTypes_) {
    shownTypes_ = types;
    QLayout *row = typeRow_->layout();
    for (ui::TvChip *chip : typeChips_) drop(chip);
    typeChips_.clear();
    // Taken out and added again after the new chips, so the select stays last in the row.
    row->removeWidget(catalogSelect_);
    const AppLocalizations *t = LocalizationScope::find(this) ? &L10nX::t(this) : nullptr;
    for (const QString &type : types) {
      auto *chip = new ui::TvChip(t ? typeLabel(type, *t) : type, typeRow_);
      chip->setObjectName(QStringLiteral("type:") + type);
      chip->setSelectedFill(ui::SortChips::selectedFill);
      connect(chip, &ui::TvControl::activated, this, [this, type] { pager_->chooseType(type); });
      row->addWidget(chip);
      chip->show();
      typeChips_.push_back(chip);
    }
    row->addWidget(catalogSelect_);
  }
  // typeChips_ and shownTypes_ run in parallel, chip i showing type i; retranslate relies on this
  // as well.
  for (std::size_t i = 0; i < typeChips_.size(); ++i) {
    typeChips_[i]->setSelected(shownTypes_[qsizetype(i)] == pager_->mediaType());
  }
}

// With one catalogue or none there is nothing to choose, so the select is hidden and its old
// entries stay untouched.
void DiscoverScreen::syncCatalogSelect() {
  const QList<DiscoverCatalog> catalogs = pager_->catalogs();
  catalogSelect_->setVisible(catalogs.size() > 1);
  if (catalogs.size() <= 1) return;
  const AppLocalizations *t = LocalizationScope::find(this) ? &L10nX::t(this) : nullptr;
  // The entry for all catalogues comes first with an empty key, which chooseCatalog turns into no
  // selection; retranslate relies on that position to replace the label.
  std::vector<discover::SelectEntry> entries{{QString(), t ? t->allCatalogs() : QString()}};
  for (const DiscoverCatalog &entry : catalogs) {
    entries.push_back({entry.catalog.key, entry.catalog.name + QStringLiteral(" \u00b7 ") + entry.addonName});
  }
  const QString current = pager_->catalogKey().value_or(QString());
  // Labels are compared as well as keys, because an add-on or catalogue can change its name while
  // the key stays the same.
  const auto same = [](const discover::SelectEntry &a, const discover::SelectEntry &b) {
    return a.value == b.value && a.label == b.label;
  };
  const std::vector<discover::SelectEntry> &shown = catalogSelect_->entries();
  if (std::equal(entries.begin(), entries.end(), shown.begin(), shown.end(), same)) {
    catalogSelect_->setCurrent(current);
  } else {
    catalogSelect_->setEntries(std::move(entries), current);
  }
}

void DiscoverScreen::syncGenres() {
  const QStringList choices = pager_->genreChoices();
  if (choices != shownGenres_) {
    shownGenres_ = choices;
    // The focused chip may go: focus moves to the row's first chip, not into the void.
    const bool hadFocus = genreRow_->isAncestorOf(QApplication::focusWidget());
    for (catalog::GenreChip *chip : genreChips_) drop(chip);
    genreChips_.clear();
    for (const QString &genre : choices) {
      auto *chip = new catalog::GenreChip(genre, false, genreRow_);
      chip->setObjectName(QStringLiteral("genre:") + genre);
      connect(chip, &ui::TvControl::activated, this, [this, genre] { pager_->toggleGenre(genre); });
      genreRow_->layout()->addWidget(chip);
      chip->show();
      genreChips_.push_back(chip);
    }
    if (hadFocus && !genreChips_.empty()) genreChips_.front()->setFocus(Qt::OtherFocusReason);
  }
  genreRow_->setVisible(!genreChips_.empty());
  // The chip's text is the genre exactly as toggleGenre stored it, so a plain lookup finds it.
  for (catalog::GenreChip *chip : genreChips_) chip->setSelected(pager_->genres().contains(chip->text()));
}

// Copies shown titles to the grid with the least rebuilding. A changed reset count means the list
// was replaced; otherwise only the tail is new: with 60 shown and 40 in the grid, mid(40) adds the
// last 20.
void DiscoverScreen::syncGrid() {
  const DiscoverPager &p = *pager_;
  if (p.collecting()) {
    if (grid_->itemCount() > 0) grid_->setItems({});
    // A value the counter will not reach, so the first sync after collecting sets the whole list
    // rather than appending to it.
    gridResets_ = ~quint64(0);
    return;
  }
  if (p.shownResets() != gridResets_) {
    gridResets_ = p.shownResets();
    grid_->setItems(p.shown());
  } else if (p.shown().size() > grid_->itemCount()) {
    grid_->append(p.shown().mid(grid_->itemCount()));
  }
}

// Sets the texts that depend on the language. Selects receive new entries because the label of
// their first one is translated, and the current value is passed along so the choice survives.
void DiscoverScreen::retranslate() {
  if (!LocalizationScope::find(this)) return;
  const AppLocalizations &t = L10nX::t(this);
  title_->setText(t.navDiscover());
  intro_->setText(t.discoverIntro());
  for (std::size_t i = 0; i < typeChips_.size(); ++i) typeChips_[i]->setText(typeLabel(shownTypes_[qsizetype(i)], t));
  if (!catalogSelect_->entries().empty()) {
    std::vector<discover::SelectEntry> entries = catalogSelect_->entries();
    entries.front().label = t.allCatalogs();
    catalogSelect_->setEntries(std::move(entries), catalogSelect_->current());
  }
  yearFrom_->setHint(t.yearFrom());
  yearFrom_->setEntries(yearEntries(t), yearValue(pager_->yearFrom()));
  yearTo_->setHint(t.yearTo());
  yearTo_->setEntries(yearEntries(t), yearValue(pager_->yearTo()));
  // As wide as its widest text, so the slider beside it stays put while it moves.
  ratingLabel_->setText(t.anyRating());
  // The label briefly holds the any-rating text to be measured, with 96 as the least width; the
  // next line puts the real text back.
  ratingLabel_->setMinimumWidth(std::max(96, ratingLabel_->sizeHint().width()));
  ratingLabel_->setText(ratingText(pager_->minRating(), t));
  noMatches_->setText(t.discoverNoMatches());
}

// ---- focus ----

void DiscoverScreen::focusEntry() {
  if (!typeChips_.empty() && ui::canFocusNow(typeChips_.front())) typeChips_.front()->setFocus(Qt::OtherFocusReason);
}

void DiscoverScreen::takeFocus() {
  // Once, onto the first type chip; never away from where the user is.
  if (focusTaken_ || !isVisible() || !ui::TvAnchors::isCurrentPage(this)) return;
  const QWidget *focused = QApplication::focusWidget();
  // Focus counts as free when nothing visible holds it, or when it rests on a focus scope or this
  // page rather than on a real control.
  const bool free = !focused || !focused->isVisible() || ui::isFocusScope(focused) || focused == this;
  if (!free) {
    // The user is already somewhere, so the one chance is spent and later syncs do not pull focus
    // away.
    focusTaken_ = true;
    return;
  }
  // focusTaken_ stays false here, so the next sync tries again once a chip exists and can take
  // focus.
  if (typeChips_.empty() || !ui::canFocusNow(typeChips_.front())) return;
  focusTaken_ = true;
  typeChips_.front()->setFocus(Qt::OtherFocusReason);
}

// Margins sit on each row instead of the column, so the grid can span the full width and pad its
// own content. Runs again on each resize.
void DiscoverScreen::applyMargins() {
  const int margin = int(ui::PvSpace::pageOf(this));
  header_->layout()->setContentsMargins(margin, 0, margin, 0);
  typeRow_->layout()->setContentsMargins(margin, 0, margin, 0);
  genreRow_->layout()->setContentsMargins(margin, 0, margin, 0);
  filterRow_->layout()->setContentsMargins(margin, 0, margin, 0);
  sortRow_->layout()->setContentsMargins(margin, 0, margin, 0);
  // The call sets all four sides, so the 24 above and below has to be repeated.
  noMatches_->setContentsMargins(margin, 24, margin, 24);
  grid_->setSidePadding(margin);
}

bool DiscoverScreen::event(QEvent *event) {
  pageEvents_.handle(event);
  return QWidget::event(event);
}

void DiscoverScreen::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  applyMargins();
}

ui::BrowseLoadingIndicator *DiscoverScreen::loadingRow() const { return loading_->current(); }

// Asks whether the notice is shown within the content, so the answer also holds while the page
// itself is off screen.
ui::StyledLabel *DiscoverScreen::noMatches() const { return noMatches_->isVisibleTo(content_) ? noMatches_ : nullptr; }

}  // namespace tavro
