/*
 * Lays out titles in a grid of posters and keeps widgets only for the rows near what is on screen.
 * The titles sit in one vector, the live cells in a map keyed by title index, and slot positions
 * are computed from the current width, not stored. Scrolling, extent changes, resizes, showing and
 * appending all lead to one pass that drops far cells and builds missing ones. That pass needs a
 * cell builder and a positive width. The last function makes a cell that fits the builder's
 * signature, whose card follows the title's watch state.
 */
#include "features/catalog/browse_grid.h"

#include "ui/router/location.h"
#include "ui/scroll/scroll_view.h"
#include "ui/widgets/poster_card.h"

#include <QApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tavro {
namespace {

bool present(const std::optional<QString> &text) { return text && !text->isEmpty(); }

// The equality test is needed because isAncestorOf does not count a widget as its own ancestor.
bool holdsFocus(const QWidget *cell) {
  const QWidget *focused = QApplication::focusWidget();
  return focused && (focused == cell || cell->isAncestorOf(focused));
}

}  // namespace

BrowseGrid::BrowseGrid(CellBuilder builder, QWidget *parent) : QWidget(parent), builder_(std::move(builder)) {
  setObjectName(QStringLiteral("browseGrid"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// The connections are cut while the members still exist. QObject would cut them only in its own
// destructor, after the cell map is gone, so a late scroll signal could run a pass over destroyed
// members.
BrowseGrid::~BrowseGrid() {
  QObject::disconnect(scrolled_);
  QObject::disconnect(extents_);
}

// New padding changes the column count and cell width without a resize event, so the cells are
// rebuilt here.
void BrowseGrid::setSidePadding(int padding) {
  if (padding == padding_) return;
  padding_ = padding;
  updateGeometry();
  rebuildCells();
}

// Rounding up adds a column instead of widening the cells: an inner width of 1000 gives 1000 / 188
// = 5.3, so 6 columns, each (1000 - 5 * 16) / 6 = 153.3 wide. At least one column remains at width
// 0, which keeps the divisions by the count valid.
int BrowseGrid::columnsFor(qreal width) {
  return std::max(1, static_cast<int>(std::ceil(width / (kMaxCell + kColumnGap))));
}

qreal BrowseGrid::innerWidthFor(qreal width) const { return std::max<qreal>(0, width - 2 * padding_); }
qreal BrowseGrid::innerWidth() const { return innerWidthFor(width()); }

qreal BrowseGrid::cellWidth() const {
  const qreal inner = innerWidth();
  const int n = columnsFor(inner);
  return std::max<qreal>(0, (inner - (n - 1) * kColumnGap) / n);
}

// Works from the offered width, not the current one, since a layout asks before it resizes. With
// 13 titles, width 1000 and no padding there are 6 columns and 3 rows of 270.35, so the result is
// 38 + ceil(811.05 + 44) = 894.
int BrowseGrid::heightForWidth(int width) const {
  if (items_.empty()) return 0;
  const qreal inner = innerWidthFor(width);
  const int n = columnsFor(inner);
  const qreal cell = std::max<qreal>(0, (inner - (n - 1) * kColumnGap) / n) / kAspect;
  const qsizetype rows = (qsizetype(items_.size()) + n - 1) / n;
  return kPadTop + kPadBottom + static_cast<int>(std::ceil(rows * cell + (rows - 1) * kRowGap));
}

QSize BrowseGrid::sizeHint() const { return QSize(400, heightForWidth(width() > 0 ? width() : 400)); }
QSize BrowseGrid::minimumSizeHint() const { return QSize(0, 0); }

QRect BrowseGrid::slotRect(int index) const {
  const int n = columns();
  const qreal w = cellWidth();
  const qreal h = w / kAspect;
  const int row = index / n;
  const int column = index % n;
  return QRectF(padding_ + column * (w + kColumnGap), kPadTop + row * (h + kRowGap), w, h).toRect();
}

QWidget *BrowseGrid::cell(int index) const {
  const auto it = cells_.find(index);
  return it == cells_.end() ? nullptr : it->second.data();
}

void BrowseGrid::place(int index, QWidget *cell) const {
  const QPoint at = slotRect(index).topLeft();
  // With a paint margin of 10, a slot at (0, 14) puts the holder at (-10, 4), so the poster itself
  // still lines up with the slot.
  if (auto *watch = qobject_cast<ui::WatchStatePoster *>(cell); watch && qobject_cast<ui::PosterCard *>(watch->current())) {
    // The card's glow reaches past its slot; its holder is placed alike.
    const auto *card = static_cast<ui::PosterCard *>(watch->current());
    watch->setGeometry(QRect(at - QPoint(card->paintMargin(), card->paintMargin()), card->size()));
  } else if (auto *card = qobject_cast<ui::PosterCard *>(cell)) {
    card->placeInSlot(at);
  } else {
    cell->setGeometry(slotRect(index));
  }
}

void BrowseGrid::setItems(const QList<MetaPreview> &items) {
  items_.assign(items.begin(), items.end());
  // Cells are keyed by index, so one left in place would go on showing the previous title at that
  // index.
  dropAll();
  updateGeometry();
  materialise();
}

// Earlier indexes do not change, so the built cells stay valid. The vector may reallocate here, so
// a cell must copy what it keeps of its title instead of holding the reference the builder
// received.
void BrowseGrid::append(const QList<MetaPreview> &items) {
  if (items.isEmpty()) return;
  if (items_.capacity() < items_.size() + std::size_t(items.size())) {
    items_.reserve(std::max(items_.size() * 2, items_.size() + std::size_t(items.size())));
  }
  items_.insert(items_.end(), items.begin(), items.end());
  updateGeometry();
  materialise();
}

void BrowseGrid::rebuildCells() {
  // The focus stays on the same title.
  int focused = -1;
  for (const auto &[index, cell] : cells_) {
    if (cell && holdsFocus(cell)) focused = index;
  }
  QList<QPointer<QWidget>> old;
  for (const auto &[index, cell] : cells_) old.append(cell);
  // Emptying the map first makes the pass build every cell in range anew; the old widgets live on
  // in the list until the focus has moved.
  cells_.clear();
  materialise();
  if (QWidget *now = cell(focused)) {
    // The focus belongs on the card inside the watch-state holder, not on the holder.
    if (auto *watch = qobject_cast<ui::WatchStatePoster *>(now); watch && watch->current()) now = watch->current();
    now->setFocus(Qt::OtherFocusReason);
  }
  // The old cells go after the new ones exist, so the focus never falls out of the page.
  for (const QPointer<QWidget> &cell : old) delete cell.data();
}

void BrowseGrid::dropAll() {
  for (auto &[index, cell] : cells_) delete cell.data();
  cells_.clear();
}

// Finds the scroll view around the grid and follows its signals. It runs again on each show,
// reparenting and resize, and does nothing while the view is the same, so connections do not pile
// up.
void BrowseGrid::watchView() {
  ui::ScrollView *view = ui::ScrollView::enclosing(this);
  if (view == view_) return;
  QObject::disconnect(scrolled_);
  QObject::disconnect(extents_);
  view_ = view;
  if (!view) return;
  scrolled_ = connect(view, &ui::ScrollView::scrolled, this, &BrowseGrid::materialise);
  extents_ = connect(view, &ui::ScrollView::extentsChanged, this, &BrowseGrid::materialise);
}

void BrowseGrid::materialise() {
  if (!builder_ || width() <= 0) return;
  // The part of the grid in and near the viewport.
  qreal top = 0;
  qreal bottom = height();
  if (view_ && view_->content() && view_->content()->isAncestorOf(this)) {
    const int y = mapTo(view_->content(), QPoint(0, 0)).y();
    const qreal viewport = view_->viewportExtent() > 0 ? view_->viewportExtent() : view_->height();
    // The viewport's top in grid coordinates: an offset of 1500 with the grid 100 down the content
    // gives 1400.
    top = view_->offset() - y;
    bottom = top + viewport;
  } else if (window()) {
    bottom = window()->height();
  }
  top -= kBuildAhead;
  bottom += kBuildAhead;
  const int n = columns();
  const qreal pitch = cellHeight() + kRowGap;
  if (pitch <= 0 || items_.empty()) {
    dropAll();
    return;
  }
  const qsizetype count = qsizetype(items_.size());
  const qsizetype rows = (count + n - 1) / n;
  // With a pitch of 292.35 and a range of 800 to 2800, the rows are 2 to 9, which for 6 columns
  // means indexes 12 to 59, cut at the last title. The clamps to `rows` and to -1 leave an empty
  // range when the grid lies wholly above or below the viewport.
  const qsizetype firstRow = std::clamp<qsizetype>(static_cast<qsizetype>(std::floor((top - kPadTop) / pitch)), 0, rows);
  const qsizetype lastRow = std::clamp<qsizetype>(static_cast<qsizetype>(std::floor((bottom - kPadTop) / pitch)), -1, rows - 1);
  const int first = static_cast<int>(firstRow * n);
  const int last = static_cast<int>(std::min<qsizetype>(count - 1, (lastRow + 1) * n - 1));
  // Cells far from the viewport go, except the one holding the focus.
  for (auto it = cells_.begin(); it != cells_.end();) {
    QWidget *cell = it->second;
    // Deleting the focused cell would lose the user's place, so it stays until a later pass finds
    // the focus elsewhere.
    const bool keep = cell && ((it->first >= first && it->first <= last) || holdsFocus(cell));
    if (keep) {
      ++it;
      continue;
    }
    delete cell;
    it = cells_.erase(it);
  }
  const qreal w = cellWidth();
  for (int i = first; i <= last; ++i) {
    auto &slot = cells_[i];
    if (slot) continue;
    QWidget *made = builder_(items_[std::size_t(i)], w);
    if (!made) {
      // The lookup above already added an empty entry; removing it keeps the built count right,
      // and the next pass asks the builder again.
      cells_.erase(i);
      continue;
    }
    made->setParent(this);
    place(i, made);
    // setParent hides a widget, so it must be shown again, here only once it is in place.
    made->show();
    slot = made;
  }
}

bool BrowseGrid::event(QEvent *event) {
  switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
      watchView();
      // Several events before the timer fires share one pass. The timer is bound to the grid, so
      // it does not fire after the grid is destroyed.
      if (!materialisePending_) {
        // After the layout has placed this grid.
        materialisePending_ = true;
        QTimer::singleShot(0, this, [this] {
          materialisePending_ = false;
          materialise();
        });
      }
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void BrowseGrid::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  watchView();
  // A new width moves every slot and changes the cells' size; a new height
  // (a page appended) leaves them.
  if (event->oldSize().width() != width()) {
    rebuildCells();
  } else {
    materialise();
  }
}

QWidget *browseCell(QWidget *context, const MetaPreview &item, qreal width, const BrowseCellOps &ops) {
  const QString type = item.type.value_or(ops.fallbackType);
  const QPointer<QWidget> menuContext(context);
  // Everything is captured by value, because the holder keeps this function and may call it after
  // `item` and `ops` are gone. The context is a guarded pointer, which turns null if that widget
  // is destroyed first.
  auto builder = [item, width, type, ops, menuContext](const std::optional<WatchSummary> &summary) -> QWidget * {
    ui::PosterCardConfig config;
    config.poster = item.poster;
    config.title = present(item.name) ? *item.name : item.id;
    config.subtitle = item.releaseInfo;
    if (present(item.imdbRating)) config.badge = QStringLiteral("\u2605 ") + *item.imdbRating;
    config.width = width;
    config.aspectRatio = 2.0 / 3.0;
    config.watched = summary && summary->watched;
    // A watched title shows no progress, even if its summary still carries a fraction.
    if (summary && !summary->watched && summary->fraction > 0) config.progress = summary->fraction;
    config.onTap = [push = ops.push, type, id = item.id] {
      if (push) push(ui::detailsPath(type, id));
    };
    config.onMenu = [item, type, library = ops.library, menuContext](QPoint) {
      if (!menuContext) return;
      (void)ui::showPosterMenu(menuContext, item.id, type, present(item.name) ? *item.name : item.id, item.poster, {},
                               library);
    };
    config.autofocus = false;
    return new ui::PosterCard(std::move(config));
  };
  auto *cell = new ui::WatchStatePoster(item.id, std::move(builder), ops.library);
  cell->setObjectName(QStringLiteral("cell:") + item.id);
  return cell;
}

}  // namespace tavro
