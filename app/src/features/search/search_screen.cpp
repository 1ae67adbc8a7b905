/*
 * Runs searches from a text field and shows the results as one shelf per section. Typed text waits
 * for a debounce, while Enter, a recent query and clearing search at once; all of them end in the
 * search service's run(). The service's changed signal leads to sync(), which brings every part of
 * the page in line with the service's state. New shelves start without cards, and
 * fillNearViewport() builds those once a shelf comes near the visible area. Rebuilding can remove
 * the focused control, so the code notes focus beforehand and puts it back or hands it to the
 * field.
 */
#include "features/search/search_screen.h"

#include "features/catalog/browse_grid.h"
#include "features/search/search_widgets.h"
#include "l10n/l10n.h"
#include "services/library_service.h"
#include "services/search_service.h"
#include "services/services.h"
#include "ui/focus/focus_group.h"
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
#include "ui/theme/theme.h"
#include "ui/widgets/shelf.h"
#include "ui/widgets/skeleton_loading.h"
#include "ui/widgets/sort_chips.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace tavro {

namespace {

const QString kRoute = QStringLiteral("/search");
constexpr int kFieldTextPx = 22;

bool sameItem(const MetaPreview &a, const MetaPreview &b) {
  // Only these fields decide whether a filled shelf is rebuilt; a difference in any other field of
  // the preview leaves its cards as they are.
  return a.id == b.id && a.type == b.type && a.name == b.name && a.poster == b.poster &&
         a.releaseInfo == b.releaseInfo && a.imdbRating == b.imdbRating;
}

bool sameItems(const QList<MetaPreview> &a, const QList<MetaPreview> &b) {
  // With both end iterators given, lists of different length compare unequal instead of being read
  // past the shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameItem);
}

// Out of its row at once; deleted later, as it may be the control being activated.
void drop(QWidget *widget) {
  // syncShelves() may pass a shelf pointer that has already become null.
  if (!widget) return;
  if (QWidget *parent = widget->parentWidget(); parent && parent->layout()) parent->layout()->removeWidget(widget);
  widget->hide();
  widget->deleteLater();
}

// The index of the shelf entry holding focus, or -1.
int focusedEntry(const ui::RowShelf *shelf) {
  const QWidget *focused = QApplication::focusWidget();
  if (!shelf || !focused || !shelf->isAncestorOf(focused)) return -1;
  for (int i = 0; i < shelf->entryCount(); ++i) {
    const QWidget *entry = shelf->entry(i);
    // Focus usually sits on a control inside the entry, so descendants count as well as the entry
    // itself.
    if (entry && (entry == focused || entry->isAncestorOf(focused))) return i;
  }
  return -1;
}

void focusEntry(ui::RowShelf *shelf, int index) {
  // An index of -1 from focusedEntry() does nothing here, so the two can be paired around a
  // rebuild without giving focus to a shelf that had none.
  if (!shelf || index < 0 || shelf->entryCount() == 0) return;
  // A shorter list falls back to its last entry: index 4 with 3 entries left focuses entry 2.
  // Controls inside the entry are tried before the entry itself.
  QWidget *entry = shelf->entry(std::min(index, shelf->entryCount() - 1));
  if (!entry) return;
  for (QWidget *candidate : entry->findChildren<QWidget *>()) {
    if (ui::canTakeFocus(candidate)) {
      candidate->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  if (ui::canTakeFocus(entry)) entry->setFocus(Qt::OtherFocusReason);
}

QString filterType(SearchScreen::TypeFilter filter) {
  switch (filter) {
    case SearchScreen::TypeFilter::Movie:
      return QStringLiteral("movie");
    case SearchScreen::TypeFilter::Series:
      return QStringLiteral("series");
    case SearchScreen::TypeFilter::All:
      break;
  }
  // The empty string stands for no restriction; shows() tests for All before it compares types, so
  // it never matches sections against it.
  return QString();
}

}  // namespace

SearchScreenOps SearchScreenOps::core() {
  SearchScreenOps ops;
  ops.search = &Services::search();
  ops.library = &Services::library();
  ops.push = [](const QString &location) {
    // The router is looked up at each push, and without one the push does nothing.
    if (ui::Router *router = ui::Router::instance()) router->push(location);
  };
  ops.scheduler = &ui::systemScheduler();
  return ops;
}

SearchScreen::SearchScreen(SearchScreenOps ops, QWidget *parent) : QWidget(parent), ops_(std::move(ops)) {
  setObjectName(QStringLiteral("searchScreen"));
  // Callers may leave these three null and get the application's own; push is used as given.
  if (!ops_.search) ops_.search = &Services::search();
  if (!ops_.library) ops_.library = &Services::library();
  if (!ops_.scheduler) ops_.scheduler = &ui::systemScheduler();

  auto *page = new QVBoxLayout(this);
  page->setContentsMargins(0, 28, 0, 0);
  page->setSpacing(0);

  // The field, its frame and its trailing slot.
  field_ = new QLineEdit();
  field_->setObjectName(QStringLiteral("searchField"));
  field_->setFocusPolicy(Qt::StrongFocus);
  field_->setFrame(false);
  QFont font(ui::TavroTheme::textFamily());
  ui::setPixelSizeF(font, kFieldTextPx);
  field_->setFont(font);
  field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: #EEF1F7;"
                                       " selection-background-color: #F2C14E; selection-color: #1C1403; }"));
  QPalette fieldPalette = field_->palette();
  fieldPalette.setColor(QPalette::PlaceholderText, ui::argb(ui::palette::textTertiary));
  field_->setPalette(fieldPalette);
  // setText() does not emit textEdited, so restoring the service's query starts no new search. For
  // the same reason clearField() and chooseRecent() call runNow() themselves.
  field_->setText(ops_.search->query());
  // Ahead of the focus engine's own key filter: the field's arrows are decided here.
  qApp->installEventFilter(this);
  auto *escape = new ui::TvFieldEscape(field_);
  host_ = new ui::TvKeyboardHost(escape, field_);

  trailing_ = new QWidget();
  trailing_->setObjectName(QStringLiteral("searchTrailing"));
  // The busy mark and the clear button share this slot, and its fixed size keeps the field from
  // changing width when they swap.
  trailing_->setFixedSize(40, 40);
  auto *trailingRow = new QHBoxLayout(trailing_);
  trailingRow->setContentsMargins(0, 0, 0, 0);
  busy_ = new search::SearchBusyMark(trailing_);
  trailingRow->addWidget(busy_, 0, Qt::AlignCenter);
  clear_ = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::Close, trailing_);
  clear_->setObjectName(QStringLiteral("searchClear"));
  trailingRow->addWidget(clear_, 0, Qt::AlignCenter);

  header_ = new QWidget(this);
  auto *headerRow = new QHBoxLayout(header_);
  headerRow->addWidget(new search::SearchFieldFrame(host_, field_, trailing_, header_));
  page->addWidget(header_);
  page->addSpacing(16);

  recentRow_ = new QWidget(this);
  recentRow_->setObjectName(QStringLiteral("recentRow"));
  new ui::FlowLayout(8, 8, recentRow_);
  page->addWidget(recentRow_);

  typeRow_ = new QWidget(this);
  typeRow_->setObjectName(QStringLiteral("typeRow"));
  new ui::FlowLayout(8, 8, typeRow_);
  // syncTypes() and retranslate() match these chips to filters and labels by index, so the order
  // All, Movie, Series has to be the same in all three places. The chips have no text until
  // retranslate() runs.
  for (const TypeFilter filter : {TypeFilter::All, TypeFilter::Movie, TypeFilter::Series}) {
    auto *chip = new ui::TvChip(QString(), typeRow_);
    const QString type = filterType(filter);
    chip->setObjectName(QStringLiteral("type:") + (type.isEmpty() ? QStringLiteral("all") : type));
    chip->setSelectedFill(ui::SortChips::selectedFill);
    connect(chip, &ui::TvControl::activated, this, [this, filter] { setTypeFilter(filter); });
    typeRow_->layout()->addWidget(chip);
    typeChips_.push_back(chip);
  }
  page->addWidget(typeRow_);

  // The results: a vertical list of shelves, then "Loading more…".
  scroll_ = new ui::ScrollView(Qt::Vertical, this);
  scroll_->setObjectName(QStringLiteral("searchScroll"));
  new ui::SmoothWheel(scroll_, true, 8);
  content_ = new QWidget();
  content_->setObjectName(QStringLiteral("searchContent"));
  // A shelf added below grows the list: only the newly shown part repaints.
  content_->setAttribute(Qt::WA_StaticContents);
  auto *column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 8, 0, 40);
  column->setSpacing(0);
  // The list grows before it lays out: a new shelf never squeezes the others.
  column->setSizeConstraint(QLayout::SetMinimumSize);
  shelfColumn_ = new QVBoxLayout();
  shelfColumn_->setContentsMargins(0, 0, 0, 0);
  shelfColumn_->setSpacing(8);
  column->addLayout(shelfColumn_);
  more_ = new ui::SliverBrowseLoadingIndicator(true, content_);
  more_->setObjectName(QStringLiteral("loadingMore"));
  column->addWidget(more_);
  column->addStretch(1);
  scroll_->setContent(content_);
  page->addWidget(scroll_, 1);
  // Scrolling and a change of extents can both bring an unfilled shelf near the visible area.
  connect(scroll_, &ui::ScrollView::scrolled, this, &SearchScreen::fillNearViewport);
  connect(scroll_, &ui::ScrollView::extentsChanged, this, &SearchScreen::fillNearViewport);

  empty_ = new search::SearchEmptyState(this);
  page->addWidget(empty_, 1);

  // textEdited reports only the user's own edits, while textChanged also covers setText() and
  // clear(), so the clear button follows every change of the text.
  connect(field_, &QLineEdit::textEdited, this, &SearchScreen::onChanged);
  connect(field_, &QLineEdit::returnPressed, this, [this] { onSubmitted(field_->text()); });
  connect(field_, &QLineEdit::textChanged, this, &SearchScreen::syncTrailing);
  connect(clear_, &ui::TvControl::activated, this, &SearchScreen::clearField);
  connect(ops_.search, &SearchService::changed, this, &SearchScreen::sync);

  // The callbacks are held outside the page, so they check a guarded pointer instead of capturing
  // a bare this.
  const QPointer<SearchScreen> self(this);
  ui::TvAnchors::setPageEntry(this, kRoute, [self] {
    if (self) self->focusField();
  });
  ui::setFocusEntry(this, [self]() -> QWidget * { return self ? self->field_ : nullptr; });

  // Needs the header, recent and type rows with their layouts in place. The sync() after it shows
  // at once whatever results the service already holds.
  applyMargins();
  sync();
  // Not awaited: the service ignores a failed read itself.
  (void)ops_.search->loadRecent();
}

SearchScreen::~SearchScreen() {
  // Nothing may search after the page went.
  cancelDebounce();
  // QObject would cut the filter and the connection only in its own destructor, when the page's
  // members are already gone.
  qApp->removeEventFilter(this);
  disconnect(ops_.search, nullptr, this, nullptr);
  ui::TvAnchors::clearPageEntry(this);
}

// ---- typing ----

void SearchScreen::onChanged(const QString &text) {
  // Each edit restarts the wait: typing "d", "du", "dun" faster than the debounce runs only "dun".
  cancelDebounce();
  const QPointer<SearchScreen> self(this);
  debounce_ = ops_.scheduler->after(ops_.debounce, [self, text] {
    if (!self) return;
    // Zero means that no call is pending. It is reset before run(), so nothing later tries to
    // cancel a call that has already fired.
    self->debounce_ = 0;
    self->ops_.search->run(text);
  });
}

void SearchScreen::onSubmitted(const QString &text) { runNow(text); }

void SearchScreen::runNow(const QString &text) {
  // Drops the waiting edit first. Otherwise pressing Enter before the debounce ends would search
  // twice, and an older text could run after a newer one.
  cancelDebounce();
  ops_.search->run(text);
}

void SearchScreen::cancelDebounce() {
  if (debounce_ != 0) ops_.scheduler->cancel(debounce_);
  debounce_ = 0;
}

void SearchScreen::clearField() {
  field_->clear();
  runNow(QString());
  // The clear button hides once the text is empty, so focus is moved from it to the field, but
  // only when the page is on screen.
  if (isVisible()) field_->setFocus(Qt::OtherFocusReason);
}

void SearchScreen::chooseRecent(const QString &query) {
  field_->setText(query);
  runNow(query);
}

void SearchScreen::forgetRecent(const QString &query) {
  // The place and the focus are noted before the service is told, because its changed signal leads
  // to syncRecent(), which replaces the chips. Removing the third of three chips gives index 2,
  // clamped to 1, so the new last chip gets focus; removing the first gives 0, the chip that moved
  // up.
  int index = 0;
  for (std::size_t i = 0; i < recent_.size(); ++i) {
    if (recent_[i]->query() == query) index = int(i);
  }
  const bool hadFocus = recentRow_->isAncestorOf(QApplication::focusWidget());
  ops_.search->forgetRecent(query);
  if (!hadFocus) return;
  // Focus stays in the row: the chip that took the removed one's place, else the field.
  if (!recent_.empty()) {
    recent_[std::size_t(std::min(index, int(recent_.size()) - 1))]->chip()->setFocus(Qt::OtherFocusReason);
  } else {
    field_->setFocus(Qt::OtherFocusReason);
  }
}

void SearchScreen::setTypeFilter(TypeFilter filter) {
  // A filter change starts no search: sync() only shows or hides shelves that the service's
  // sections already gave.
  if (filter == filter_) return;
  filter_ = filter;
  sync();
}

bool SearchScreen::shows(const SearchSectionEvent &section) const {
  return filter_ == TypeFilter::All || section.mediaType == filterType(filter_);
}

// ---- building ----

void SearchScreen::sync() {
  // A guarded pointer, since the steps below may remove this control. It stays null when focus
  // lies outside the page, and then sync() has no focus to rescue.
  const QPointer<QWidget> before = isAncestorOf(QApplication::focusWidget()) ? QApplication::focusWidget() : nullptr;
  const bool hadFocus = !before.isNull();
  const QList<SearchSectionEvent> sections = ops_.search->sections();
  const bool running = ops_.search->running();
  syncTrailing();
  syncRecent();
  syncTypes();
  syncShelves(sections);
  // Counts only sections that pass the filter. With Movie chosen and only series found, the empty
  // state shows, while syncTypes() keeps the type row so that another filter can be picked.
  const bool anyShown = std::any_of(sections.begin(), sections.end(),
                                    [this](const SearchSectionEvent &s) { return shows(s); });
  scroll_->setVisible(anyShown);
  more_->setVisible(anyShown && running);
  empty_->setVisible(!anyShown);
  // The same limit of 2 characters decides in syncRecent() whether the recent queries may show.
  if (!anyShown) empty_->setFlags(ops_.search->query().size() >= 2, running);
  // Comes after the list's visibility is set, because it returns at once while scroll_ is hidden.
  fillNearViewport();
  // The focused control went (its row hid or was rebuilt): the field takes over.
  const bool lost = !before || !before->isVisible() || !isAncestorOf(QApplication::focusWidget());
  // A page that is covered by another, or did not hold focus before, must not pull it to its
  // field.
  if (hadFocus && lost && ui::TvAnchors::isCurrentPage(this) && isVisible()) field_->setFocus(Qt::OtherFocusReason);
  takeFocus();
}

void SearchScreen::syncTrailing() {
  const bool running = ops_.search->running();
  busy_->setVisible(running);
  // A running search takes precedence, so the mark and the button are never shown together.
  clear_->setVisible(!running && !field_->text().isEmpty());
}

void SearchScreen::syncRecent() {
  // Recent queries show only while there are no sections, the query has fewer than 2 characters
  // and the service has some to offer.
  const bool show = ops_.search->sections().isEmpty() && ops_.search->query().size() < 2 &&
                    !ops_.search->recent().isEmpty();
  const QStringList recent = show ? ops_.search->recent() : QStringList();
  // Unchanged queries keep their chips, and with them the focus; sync() runs on every change of
  // the service, so rebuilding each time would lose it.
  if (recent != shownRecent_) {
    shownRecent_ = recent;
    for (search::RecentChip *chip : recent_) drop(chip);
    recent_.clear();
    const QString tip = L10nX::t(this).remove();
    for (const QString &query : recent) {
      auto *chip = new search::RecentChip(query, recentRow_);
      chip->setDeleteTooltip(tip);
      connect(chip, &search::RecentChip::chosen, this, &SearchScreen::chooseRecent);
      connect(chip, &search::RecentChip::forgotten, this, &SearchScreen::forgetRecent);
      recentRow_->layout()->addWidget(chip);
      // Qt leaves a child hidden when it is added to a parent that is already visible, so it has
      // to be shown explicitly.
      chip->show();
      recent_.push_back(chip);
    }
  }
  recentRow_->setVisible(!recent_.empty());
}

void SearchScreen::syncTypes() {
  // Depends on all sections, not the filtered ones, so a filter that hides every shelf can still
  // be undone.
  typeRow_->setVisible(!ops_.search->sections().isEmpty());
  const TypeFilter filters[] = {TypeFilter::All, TypeFilter::Movie, TypeFilter::Series};
  for (std::size_t i = 0; i < typeChips_.size(); ++i) {
    if (typeChips_[i]->isSelected() != (filters[i] == filter_)) typeChips_[i]->setSelected(filters[i] == filter_);
  }
}

// Matches shelves to sections by position: slots without a section go, new sections get a shelf,
// and known ones are updated in place. Sections that arrive one after another therefore leave the
// shelves already shown undisturbed.
void SearchScreen::syncShelves(const QList<SearchSectionEvent> &sections) {
  // Positions that are gone first (a new search), so the rest stay in layout order.
  for (auto it = slots_.begin(); it != slots_.end();) {
    const qint64 position = it->first;
    const bool live = std::any_of(sections.begin(), sections.end(),
                                  [position](const SearchSectionEvent &s) { return s.position == position; });
    // A slot whose shelf has been deleted elsewhere is erased too, and the loop below then builds
    // it anew.
    if (live && it->second.shelf) {
      ++it;
    } else {
      drop(it->second.shelf);
      it = slots_.erase(it);
    }
  }
  int index = 0;
  for (const SearchSectionEvent &section : sections) {
    auto it = slots_.find(section.position);
    if (it == slots_.end()) {
      // After every shelf of a lower position.
      ui::RowShelf *shelf = buildShelf(section);
      shelfColumn_->insertWidget(index, shelf);
      it = slots_.emplace(section.position, Slot{section, shelf}).first;
    } else {
      Slot &slot = it->second;
      // Only this section's shelf changes: the others keep their scroll and focus.
      if (slot.section.title != section.title) slot.shelf->setTitle(section.title);
      if (slot.section.addonName != section.addonName) slot.shelf->setTrailing(section.addonName);
      // An unfilled shelf has no cards to replace; fillNearViewport() later builds them from
      // slot.section. The comparison has to come before that copy is overwritten below.
      if (slot.filled && (slot.section.mediaType != section.mediaType || !sameItems(slot.section.items, section.items))) {
        refill(slot.shelf, section);
      }
      slot.section = section;
    }
    // The filter only hides a shelf, so its cards and scroll position are still there when it is
    // shown again.
    it->second.shelf->setVisible(shows(section));
    ++index;
  }
}

// Builds the cards of shelves that overlap the visible area, widened by kBuildAhead above and
// below. With offset 1000 and a viewport of 800, that is from 1000 - kBuildAhead to 1800 +
// kBuildAhead. A filled shelf is skipped from then on, so repeated calls while scrolling cost
// little.
void SearchScreen::fillNearViewport() {
  if (!scroll_->isVisible() || slots_.empty()) return;
  // Places settle first: a shelf just added has none yet.
  content_->layout()->activate();
  // Until the scroll view knows its extent, the page's height stands in, so the first shelves are
  // still filled.
  const int viewport = scroll_->viewportExtent() > 0 ? int(scroll_->viewportExtent()) : height();
  const int top = int(scroll_->offset()) - kBuildAhead;
  const int bottom = int(scroll_->offset()) + viewport + kBuildAhead;
  for (auto &[position, slot] : slots_) {
    // Shelves hidden by the filter wait; setTypeFilter() runs sync(), which comes back here once
    // they are shown.
    if (slot.filled || !slot.shelf || !slot.shelf->isVisibleTo(content_)) continue;
    const QRect place = slot.shelf->geometry();
    if (place.bottom() < top || place.top() > bottom) continue;
    // Marked before the cards are built, so that a nested call, should filling change the extents,
    // does not fill the same shelf again.
    slot.filled = true;
    refill(slot.shelf, slot.section);
  }
}

ui::RowShelf *SearchScreen::buildShelf(const SearchSectionEvent &section) {
  ui::RowShelfConfig config;
  config.title = section.title;
  config.trailing = section.addonName;
  config.itemWidth = kItemWidth;
  config.height = kShelfHeight;
  auto *shelf = new ui::RowShelf(std::move(config), content_);
  shelf->setObjectName(QStringLiteral("shelf:%1").arg(section.position));
  // The fixed height keeps a shelf without cards as tall as a filled one, so filling it later does
  // not move the shelves below.
  shelf->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return shelf;
}

void SearchScreen::refill(ui::RowShelf *shelf, const SearchSectionEvent &section) {
  // setItems() replaces the entries, so the focused index is taken before it and focus is restored
  // after it.
  const int focused = focusedEntry(shelf);
  // The card builder keeps its own copy of the section, since syncShelves() may overwrite
  // slot.section while the shelf still holds the builder. Sharing it spares copying the item list
  // along with the function.
  auto held = std::make_shared<const SearchSectionEvent>(section);
  shelf->setItems(int(section.items.size()), [this, held](QWidget *, int index) { return buildCard(*held, index); });
  focusEntry(shelf, focused);
}

QWidget *SearchScreen::buildCard(const SearchSectionEvent &section, int index) {
  // An index outside the list yields no card, which is why focusedEntry() and focusEntry() allow
  // for null entries.
  if (index < 0 || index >= section.items.size()) return nullptr;
  BrowseCellOps cell;
  cell.fallbackType = section.mediaType;
  cell.library = ops_.library;
  cell.push = ops_.push;
  return browseCell(this, section.items[index], kItemWidth, cell);
}

void SearchScreen::retranslate() {
  const AppLocalizations &t = L10nX::t(this);
  field_->setPlaceholderText(t.searchHint());
  const QString labels[] = {t.allChip(), t.filterMovies(), t.filterSeries()};
  for (std::size_t i = 0; i < typeChips_.size(); ++i) typeChips_[i]->setText(labels[i]);
  // Chips built later get their tooltip in syncRecent(); this covers those already shown.
  for (search::RecentChip *chip : recent_) chip->setDeleteTooltip(t.remove());
  empty_->retranslate();
}

// ---- focus ----

void SearchScreen::focusField() {
  // The anchor may call this while another page is on top, and focus must not move behind that
  // page.
  if (!ui::TvAnchors::isCurrentPage(this)) return;
  field_->setFocus(Qt::OtherFocusReason);
}

void SearchScreen::takeFocus() {
  // Once, when the page first shows as the current one.
  if (focusTaken_ || !isVisible() || !ui::TvAnchors::isCurrentPage(this) || !ui::canFocusNow(field_)) return;
  focusTaken_ = true;
  field_->setFocus(Qt::OtherFocusReason);
}

// Installed on the application, it sees the events of all objects and picks out the field's key
// presses. Returning true uses up the key; anything else goes on to the field and its usual
// handling.
bool SearchScreen::eventFilter(QObject *watched, QEvent *event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    const auto *key = static_cast<QKeyEvent *>(event);
    // Shift or Ctrl with an arrow selects or jumps within the text, so those stay with the field.
    // The keypad flag is ignored, because arrow keys can carry it.
    if (key->modifiers() & ~Qt::KeypadModifier) return QWidget::eventFilter(watched, event);
    // The field keeps Left and Right for its caret; at its ends they leave it.
    if (key->key() == Qt::Key_Left && field_->cursorPosition() == 0 && !field_->hasSelectedText()) {
      if (ui::FocusGroup *group = ui::FocusGroup::of(field_)) {
        // The key is used up even when nothing lies to the left.
        group->policy().inDirection(field_, ui::TraversalDirection::Left);
        return true;
      }
    }
    // Down from the wide field starts the next row at its left, not under the caret.
    if (key->key() == Qt::Key_Down) {
      QWidget *next = nullptr;
      // Tried in the order they stand on the page: recent queries, type chips, then shelves.
      if (!recent_.empty() && ui::canFocusNow(recent_.front()->chip())) {
        next = recent_.front()->chip();
      } else if (typeRow_->isVisible() && ui::canFocusNow(typeChips_.front())) {
        next = typeChips_.front();
      } else {
        for (ui::RowShelf *shelf : shelves()) {
          // focusEntry() does not tell whether it succeeded, and a shelf without cards takes no
          // focus, so the actual focus is checked before the next shelf is tried.
          focusEntry(shelf, 0);
          if (shelf->isAncestorOf(QApplication::focusWidget())) return true;
        }
      }
      if (next) {
        next->setFocus(Qt::OtherFocusReason);
        return true;
      }
    }
    // Right leaves the field only with the caret after the last character and no selection. If the
    // clear button cannot take focus, the key goes on to the field.
    if (key->key() == Qt::Key_Right && field_->cursorPosition() == field_->text().size() &&
        !field_->hasSelectedText() && ui::canFocusNow(clear_)) {
      clear_->setFocus(Qt::OtherFocusReason);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void SearchScreen::applyMargins() {
  // The page's own layout has no side margins, so the shelves can use the full width; only these
  // three rows are inset.
  const int margin = int(ui::PvSpace::pageOf(this));
  header_->layout()->setContentsMargins(margin, 0, margin, 0);
  recentRow_->layout()->setContentsMargins(margin, 0, margin, 16);
  typeRow_->layout()->setContentsMargins(margin, 0, margin, 8);
}

bool SearchScreen::event(QEvent *event) {
  pageEvents_.handle(event);
  return QWidget::event(event);
}

void SearchScreen::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  applyMargins();
}

// ---- shown parts ----

search::SearchBusyMark *SearchScreen::busyMark() const { return busy_->isVisibleTo(this) ? busy_ : nullptr; }

// Visibility is asked relative to the page, so these getters tell what the page would show even
// while it is itself hidden. A hidden part is returned as null or as an empty list.
ui::TvButton *SearchScreen::clearButton() const { return clear_->isVisibleTo(this) ? clear_ : nullptr; }

std::vector<search::RecentChip *> SearchScreen::recentChips() const {
  return recentRow_->isVisibleTo(this) ? recent_ : std::vector<search::RecentChip *>{};
}

std::vector<ui::TvChip *> SearchScreen::typeChips() const {
  return typeRow_->isVisibleTo(this) ? typeChips_ : std::vector<ui::TvChip *>{};
}

std::vector<ui::RowShelf *> SearchScreen::shelves() const {
  std::vector<ui::RowShelf *> out;
  if (!scroll_->isVisibleTo(this)) return out;
  for (const auto &[position, slot] : slots_) {
    // Shelves hidden by the type filter are left out, so the Down key in eventFilter() never tries
    // one.
    if (slot.shelf && slot.shelf->isVisibleTo(this)) out.push_back(slot.shelf);
  }
  return out;
}

// Unlike shelves(), this also finds a shelf that the filter hides; an unknown position gives null.
ui::RowShelf *SearchScreen::shelfAt(qint64 position) const {
  const auto it = slots_.find(position);
  return it == slots_.end() ? nullptr : it->second.shelf.data();
}

ui::BrowseLoadingIndicator *SearchScreen::loadingMore() const {
  return more_->isVisibleTo(this) ? more_ : nullptr;
}

search::SearchEmptyState *SearchScreen::emptyState() const {
  return empty_->isVisibleTo(this) ? empty_ : nullptr;
}

}  // namespace tavro
