#pragma once
// Spacing tokens: the page's outer margin by window width.
#include <QtGlobal>

class QWidget;

namespace tavro::ui {

class PvSpace {
 public:
  static constexpr qreal compactBreakpoint = 720;
  static constexpr qreal pageWide = 32;
  static constexpr qreal pageCompact = 16;

  // The outer horizontal margin of the page holding `widget`; a widget that is
  // not shown, or a window without width, counts as compact.
  static qreal pageOf(const QWidget *widget);
  static qreal pageFor(qreal windowWidth);
};

bool isCompact(const QWidget *widget);
bool isCompactWidth(qreal windowWidth);

}  // namespace tavro::ui
