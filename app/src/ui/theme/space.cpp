/*
 * Picks the page margin from the width of the widget's window.
 */
#include "ui/theme/space.h"

#include <QWidget>

namespace tavro::ui {

namespace {
qreal windowWidthOf(const QWidget *widget) {
  if (widget == nullptr || !widget->isVisible()) {
    return 0;
  }
  return widget->window()->width();
}
}  // namespace

// Written as a negated >= so that NaN also counts as compact; 719.5 is compact, 720 is not.
bool isCompactWidth(qreal windowWidth) { return !(windowWidth >= PvSpace::compactBreakpoint); }

bool isCompact(const QWidget *widget) { return isCompactWidth(windowWidthOf(widget)); }

qreal PvSpace::pageFor(qreal windowWidth) { return isCompactWidth(windowWidth) ? pageCompact : pageWide; }

qreal PvSpace::pageOf(const QWidget *widget) { return pageFor(windowWidthOf(widget)); }

}  // namespace tavro::ui
