#include "ui/scroll/smooth_wheel.h"

#include <QApplication>
#include <QPointer>
#include <QWheelEvent>

#include "ui/scroll/curves.h"
#include "ui/scroll/scroll_bar.h"
#include "ui/scroll/scroll_view.h"

namespace tavro::ui {

namespace {
int signOf(qreal v) { return (v > 0) - (v < 0); }
}  // namespace

SmoothWheel::SmoothWheel(ScrollView *view, bool pageScrollbar, qreal scrollbarMargin)
    : QObject(view), view_(view) {
  view->viewport()->installEventFilter(this);
  if (pageScrollbar) {
    view->setScrollbarShown(false);
    bar_ = new ScrollBarOverlay(view, ScrollBarOverlay::pageStyle(scrollbarMargin));
  }
  connect(view, &ScrollView::dragStarted, this, [this] {
    ++wheelSeq_;
    animating_ = false;
  });
}

qreal SmoothWheel::wheelDelta(const QWheelEvent *event) {
  if (!event->pixelDelta().isNull()) {
    return -event->pixelDelta().y();
  }
  return -event->angleDelta().y() / 120.0 * QApplication::wheelScrollLines() * 100.0 / 3.0;
}

bool SmoothWheel::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Wheel && view_ && watched == view_->viewport()) {
    auto *wheel = static_cast<QWheelEvent *>(event);
    // Shift+wheel belongs to the shelves; a page takes plain vertical steps.
    if (wheel->modifiers() & Qt::ShiftModifier) {
      return false;
    }
    const qreal dy = wheelDelta(wheel);
    if (dy == 0) {
      return false;
    }
    scroll(dy);
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void SmoothWheel::scroll(qreal dy) {
  if (!view_) {
    return;
  }
  const int direction = signOf(dy);
  const int previous = signOf(lastDelta_);
  const qreal base = animating_ && direction == previous ? target_ : view_->offset();
  lastDelta_ = dy;
  target_ = qBound(view_->minExtent(), base + dy, view_->maxExtent());
  const int n = ++wheelSeq_;
  animating_ = true;
  QPointer<SmoothWheel> self(this);
  view_->animateTo(target_, stepMs, curves::easeOutCubic(), [self, n](bool) {
    if (self && self->wheelSeq_ == n) {
      self->animating_ = false;
    }
  });
}

}  // namespace tavro::ui
