/*
 * Draws a scroll thumb over a ScrollView and turns presses and drags on it into scrolling. The
 * view holds all scroll state; the bar derives thumb length and position from its extents and
 * offset on each paint and press, and keeps only the last drag point. Scrolling repaints the bar,
 * while a change of extents places it anew.
 */
#include "ui/scroll/scroll_bar.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/scroll/curves.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/theme.h"

namespace tavro::ui {

ScrollBarOverlay::Style ScrollBarOverlay::defaultStyle() {
  Style style;
  style.thickness = TavroTheme::scrollbar.thickness;
  style.radius = TavroTheme::scrollbar.radius;
  style.thumb = TavroTheme::scrollbar.thumb;
  return style;
}

ScrollBarOverlay::Style ScrollBarOverlay::pageStyle(qreal scrollbarMargin) {
  Style style;
  style.thumb = 0x55FFFFFF;
  style.mainMargin = scrollbarMargin;
  return style;
}

// A child of the viewport, above the content: a sibling over the viewport would
// keep Qt from blitting the content on a scroll step, and repaint it all.
ScrollBarOverlay::ScrollBarOverlay(ScrollView *view, const Style &style)
    : QWidget(view->viewport()), view_(view), style_(style) {
  setAttribute(Qt::WA_NoSystemBackground);
  connect(view, &ScrollView::scrolled, this, [this] { update(); });
  connect(view, &ScrollView::extentsChanged, this, &ScrollBarOverlay::place);
  place();
}

void ScrollBarOverlay::setStyle(const Style &style) {
  style_ = style;
  place();
}

void ScrollBarOverlay::place() {
  if (!view_) {
    return;
  }
  const QRect area = view_->viewport()->rect();
  // Rounded up so that a fractional thickness is not cut off at the edge.
  const int cross = qCeil(style_.thickness + 2 * style_.crossMargin);
  if (view_->axis() == Qt::Vertical) {
    // QRect::right() is the last pixel inside, hence the 1 added to reach the true edge.
    setGeometry(area.right() + 1 - cross, area.top(), cross, area.height());
  } else {
    setGeometry(area.left(), area.bottom() + 1 - cross, area.width(), cross);
  }
  setVisible(view_->maxExtent() > 0);
  // Content added to the viewport later would otherwise cover the bar.
  raise();
  update();
}

qreal ScrollBarOverlay::along(const QPointF &point) const {
  return view_ && view_->axis() == Qt::Vertical ? point.y() : point.x();
}

// Runs from 0 at the start to 1 at the end, and is 0 when there is nothing to scroll. It uses
// view_ unchecked, so paint and press test it first.
qreal ScrollBarOverlay::fraction() const {
  const qreal range = view_->maxExtent() - view_->minExtent();
  return range > 0 ? (view_->offset() - view_->minExtent()) / range : 0;
}

qreal ScrollBarOverlay::trackLength() const {
  return qMax<qreal>(0, (view_ ? view_->viewportExtent() : 0) - 2 * style_.mainMargin);
}

qreal ScrollBarOverlay::thumbLength() const {
  if (!view_ || view_->contentExtent() <= 0) {
    return 0;
  }
  const qreal track = trackLength();
  const qreal proportional = track * view_->viewportExtent() / view_->contentExtent();
  // With a track and viewport of 400 and content of 1600 the thumb is 100. Very long content would
  // shrink it to nothing, so minThumb holds it up, but never beyond the track.
  return qMin(track, qMax(style_.minThumb, proportional));
}

qreal ScrollBarOverlay::thumbStart() const {
  return style_.mainMargin + fraction() * (trackLength() - thumbLength());
}

// Content distance for each pixel the thumb moves. In the example of track 400, content 1600 and
// thumb 100, the thumb has 300 to travel for 1200 of content, which gives 4.
qreal ScrollBarOverlay::ratio() const {
  const qreal trackRoom = trackLength() - thumbLength();
  if (!view_ || trackRoom <= 0) {
    return 0;
  }
  return (view_->contentExtent() - view_->viewportExtent()) / trackRoom;
}

// This point always lies within the thumb, at its start when scrolled to the top and at its end at
// the bottom, so a press outside the thumb is clearly before or after it.
qreal ScrollBarOverlay::thumbPoint() const {
  return style_.mainMargin + fraction() * (view_->viewportExtent() - 2 * style_.mainMargin);
}

void ScrollBarOverlay::paintEvent(QPaintEvent *) {
  if (!view_ || view_->maxExtent() <= 0) {
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // fromRgba keeps the alpha byte, which the plain QRgb constructor of QColor would drop.
  painter.setBrush(QColor::fromRgba(style_.thumb));
  const qreal start = thumbStart();
  const qreal length = thumbLength();
  QRectF thumb;
  if (view_->axis() == Qt::Vertical) {
    thumb = QRectF(width() - style_.crossMargin - style_.thickness, start, style_.thickness, length);
  } else {
    thumb = QRectF(start, height() - style_.crossMargin - style_.thickness, length, style_.thickness);
  }
  painter.drawRoundedRect(thumb, style_.radius, style_.radius);
}

void ScrollBarOverlay::mousePressEvent(QMouseEvent *event) {
  if (!view_ || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const qreal point = along(event->position());
  const qreal start = thumbStart();
  if (point >= start && point <= start + thumbLength()) {
    // On the screen: the bar itself rides along with a scroll step until the
    // next paint puts it back.
    dragPoint_ = along(event->globalPosition());
    return;
  }
  // A press on the track moves four fifths of a viewport towards it, so some of the old content
  // stays in sight. It sets no drag point, so moving on with the button held does nothing.
  const qreal direction = point > thumbPoint() ? 1 : -1;
  view_->animateTo(view_->offset() + direction * 0.8 * view_->viewportExtent(), 100, curves::easeInOut());
}

void ScrollBarOverlay::mouseMoveEvent(QMouseEvent *event) {
  if (!view_ || !dragPoint_) {
    return;
  }
  const qreal point = along(event->globalPosition());
  const qreal moved = point - *dragPoint_;
  // Each move is measured from the one before, so the offset is read afresh and scrolling from
  // elsewhere during a drag is kept. With a ratio of 4, a move of 5 scrolls by 20.
  dragPoint_ = point;
  if (moved == 0) {
    return;
  }
  const qreal target = qBound(view_->minExtent(), view_->offset() + moved * ratio(), view_->maxExtent());
  if (target != view_->offset()) {
    view_->jumpTo(target);
  }
}

void ScrollBarOverlay::mouseReleaseEvent(QMouseEvent *) { dragPoint_.reset(); }

}  // namespace tavro::ui
