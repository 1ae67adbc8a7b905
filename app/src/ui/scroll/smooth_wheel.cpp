#include "ui/scroll/smooth_wheel.h"

#include <QAbstractScrollArea>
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
  // Application-wide: a card, a banner or a shelf under the pointer would take
  // the wheel before the viewport saw it, and the page must scroll anyway.
  qApp->installEventFilter(this);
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

bool SmoothWheel::owns(const QObject *watched) const {
  if (!view_ || !watched->isWidgetType()) {
    return false;
  }
  const auto *widget = static_cast<const QWidget *>(watched);
  QWidget *viewport = view_->viewport();
  if (widget != viewport && !viewport->isAncestorOf(widget)) {
    return false;
  }
  // A vertical list or a text area of its own inside the page scrolls itself.
  for (const QWidget *w = widget; w != nullptr && w != viewport; w = w->parentWidget()) {
    if (const auto *inner = qobject_cast<const ScrollView *>(w)) {
      if (inner->axis() == Qt::Vertical) {
        return false;
      }
      continue;  // a shelf leaves plain vertical steps to the page
    }
    if (qobject_cast<const QAbstractScrollArea *>(w) != nullptr) {
      return false;
    }
  }
  return true;
}

bool SmoothWheel::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Wheel && owns(watched)) {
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
