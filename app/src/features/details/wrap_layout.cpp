/*
 * Flows items into horizontal runs and wraps when the next one no longer fits. Both the height
 * query and the real layout go through place(), so the height reported for a width matches the
 * positions later applied at that width. Empty items take no space in measuring or placing. The
 * layout owns the items in items_ until takeAt() hands one to its caller.
 */
#include "features/details/wrap_layout.h"

#include <QWidget>

namespace tavro::details {

WrapLayout::WrapLayout(int spacing, int runSpacing, QWidget *parent)
    : QLayout(parent), spacing_(spacing), runSpacing_(runSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout() {
  while (QLayoutItem *item = takeAt(0)) delete item;
}

void WrapLayout::addItem(QLayoutItem *item) { items_.append(item); }

QLayoutItem *WrapLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem *WrapLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  // Cached size information is dropped because the remaining items may now need fewer runs.
  invalidate();
  return items_.takeAt(index);
}

void WrapLayout::clear() {
  while (QLayoutItem *item = takeAt(0)) {
    if (QWidget *w = item->widget()) {
      // Deletion waits for the event loop, so the widget is hidden at once; deleting the layout
      // item alone would leave it alive.
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

int WrapLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

QSize WrapLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem *item : items_) {
    // The widest and tallest single item suffice, not their sum, since everything else can wrap.
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  }
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize WrapLayout::sizeHint() const {
  // One run: the widest the row would like to be.
  int width = 0;
  int height = 0;
  for (const QLayoutItem *item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    width += (width > 0 ? spacing_ : 0) + hint.width();
    height = qMax(height, hint.height());
  }
  const QMargins m = contentsMargins();
  return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void WrapLayout::setGeometry(const QRect &rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

int WrapLayout::place(const QRect &rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int y = area.y();
  int total = 0;
  QList<QLayoutItem *> run;
  int runWidth = 0;
  int runHeight = 0;
  const auto flush = [&] {
    if (run.isEmpty()) return;
    if (apply) {
      int x = area.x();
      for (QLayoutItem *item : run) {
        const QSize hint = item->sizeHint();
        // An item wider than the area gets a run to itself and is cut to the area's width.
        const int w = qMin(hint.width(), qMax(area.width(), 0));
        item->setGeometry(QRect(x, y + (runHeight - hint.height()) / 2, w, hint.height()));
        x += w + spacing_;
      }
    }
    total = y + runHeight - area.y();
    y += runHeight + runSpacing_;
    run.clear();
    runWidth = 0;
    runHeight = 0;
  };
  for (QLayoutItem *item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // With width 100 and spacing 8, items of 40, 40 and 30 need 40, 88 and then 126, so the third
    // starts a new run.
    const int needed = runWidth + (run.isEmpty() ? 0 : spacing_) + hint.width();
    if (!run.isEmpty() && needed > area.width()) flush();
    runWidth += (run.isEmpty() ? 0 : spacing_) + hint.width();
    runHeight = qMax(runHeight, hint.height());
    run.append(item);
  }
  // The last run is still pending after the loop; without this its items would be neither placed
  // nor counted.
  flush();
  const QMargins m = contentsMargins();
  return total + m.top() + m.bottom();
}

}  // namespace tavro::details
