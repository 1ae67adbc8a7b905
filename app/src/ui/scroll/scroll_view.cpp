/*
 * Scrolls one content widget along one axis by placing it at the negative offset inside the
 * viewport. Jumps, animations, flings, drags and wheel steps all end in setOffset(), which moves
 * the content and emits scrolled(). One QVariantAnimation drives both timed moves and flings, with
 * flinging_ telling how its value is read, so a new move first stops the running one. An
 * application-wide event filter turns mouse presses into drags and calls beginDrag(), dragBy() and
 * endDrag() in that order. After scrolling, a zero-delay timer brings hover state back in line
 * with the pointer.
 */
#include "ui/scroll/scroll_view.h"

#include "ui/scroll/pointer_drag.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include "ui/scroll/curves.h"
#include "ui/scroll/scroll_bar.h"
#include "ui/theme/palette.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>
#include <vector>

namespace tavro::ui {

// An easing spline has to end at (1, 1), so the last point of the single segment is fixed and the
// two control points alone shape the curve.
QEasingCurve curves::easeInOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

QEasingCurve curves::easeOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

namespace {

// Dynamic property that keepPointerDrag() sets and press() reads.
const char *const kOwnsPointerDrag = "tavroOwnsPointerDrag";

// Friction of the fling: velocity falls by e every 1/k seconds.
constexpr qreal flingFriction = 4.2;
// Serves twice: a slower release starts no fling, and a fling's duration is the time friction
// needs to bring it down to this speed.
constexpr qreal flingStopVelocity = 20;  // px/s

// Turns a press and moves over any widget inside ScrollViews into a drag of the
// innermost view whose axis the movement follows. QScroller is not used: its
// mouse gesture holds presses back from children and breaks hover.
class DragRecogniser : public QObject {
 public:
  // Every ScrollView constructor calls this, but one filter serves the whole application. Without
  // a QApplication nothing is installed and a later call tries again.
  static void ensureInstalled() {
    static DragRecogniser *recogniser = nullptr;
    if (recogniser == nullptr && qApp != nullptr) {
      recogniser = new DragRecogniser(qApp);
      qApp->installEventFilter(recogniser);
    }
  }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        return press(watched, static_cast<QMouseEvent *>(event));
      case QEvent::MouseMove:
        return move(static_cast<QMouseEvent *>(event));
      case QEvent::MouseButtonRelease:
        return release(static_cast<QMouseEvent *>(event));
      default:
        return false;
    }
  }

 private:
  using QObject::QObject;

  struct Sample {
    qint64 ms;
    QPointF global;
  };

  // Sample times are compared with each other, so the event's own timestamp is preferred; the
  // local clock stands in for events that carry none.
  qint64 stamp(const QInputEvent *event) {
    if (!clock_.isValid()) {
      clock_.start();
    }
    return event->timestamp() != 0 ? static_cast<qint64>(event->timestamp()) : clock_.elapsed();
  }

  bool press(QObject *watched, QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !watched->isWidgetType()) {
      return false;
    }
    auto *widget = static_cast<QWidget *>(watched);
    // An ignored press is sent on to the parent widget and passes this filter again. Starting over
    // then would replace pressed_, the widget that first got the press, with its parent.
    if (tracking_ && !samples_.empty() && samples_.front().ms == stamp(event) &&
        pressGlobal_ == event->globalPosition()) {
      return false;  // the same press seen again while it propagates to a parent
    }
    reset();
    // Collected from the innermost view outwards, the order in which move() offers them the drag.
    for (ScrollView *view = ScrollView::enclosing(widget); view != nullptr; view = ScrollView::enclosing(view)) {
      views_.push_back(view);
    }
    // Only the widget that receives the press is tested, so a child of a marked widget does not
    // inherit the mark.
    if (views_.empty() || dynamic_cast<ScrollBarOverlay *>(widget) != nullptr ||
        widget->property(kOwnsPointerDrag).toBool()) {
      views_.clear();
      return false;
    }
    tracking_ = true;
    pressed_ = widget;
    pressGlobal_ = event->globalPosition();
    samples_.push_back({stamp(event), pressGlobal_});
    // The press is passed on even while it is tracked, because it may still turn out to be a
    // click.
    return false;
  }

  bool move(QMouseEvent *event) {
    if (!tracking_ || !(event->buttons() & Qt::LeftButton)) {
      return false;
    }
    const QPointF global = event->globalPosition();
    const qint64 now = stamp(event);
    if (!samples_.empty() && samples_.back().ms == now && samples_.back().global == global) {
      return dragging_ != nullptr;  // the same move seen again while it propagates
    }
    samples_.push_back({now, global});
    // Old samples are dropped so that release() measures recent speed, not the average of the
    // whole drag.
    while (samples_.size() > 2 && now - samples_.front().ms > 100) {
      samples_.pop_front();
    }
    const QPointF delta = global - pressGlobal_;
    const int threshold = QApplication::startDragDistance();
    if (dragging_ == nullptr) {
      for (const QPointer<ScrollView> &view : views_) {
        // A view whose content fits cannot scroll, so the drag goes to the next view outwards.
        if (!view || view->maxExtent() <= 0) {
          continue;
        }
        const bool vertical = view->axis() == Qt::Vertical;
        const qreal along = std::abs(vertical ? delta.y() : delta.x());
        const qreal cross = std::abs(vertical ? delta.x() : delta.y());
        // With a threshold of 10, a movement of (3, 12) gives a horizontal shelf along 3 and cross
        // 12, which fails, while the vertical page around it gets 12 against 3 and takes the drag.
        // On an exact diagonal the inner view wins.
        if (along >= threshold && along >= cross) {
          dragging_ = view;
          break;
        }
      }
      if (dragging_ == nullptr) {
        return false;
      }
      cancelPress(event);
      // The content follows from the point where the movement became a drag.
      const bool vertical = dragging_->axis() == Qt::Vertical;
      const qreal past = vertical ? delta.y() : delta.x();
      const qreal slop = past > 0 ? threshold : -threshold;
      // Moving the origin by the threshold avoids a jump at the start. With a threshold of 10, a
      // press at y 300 and a pointer now at 312 give an origin of 310, so the content moves 2
      // pixels, not 12.
      dragOrigin_ = pressGlobal_ + (vertical ? QPointF(0, slop) : QPointF(slop, 0));
      dragging_->beginDrag();
    }
    // Checked again because beginDrag() emits signals, and a slot may have destroyed the view.
    if (dragging_) {
      const QPointF moved = global - dragOrigin_;
      dragging_->dragBy(dragging_->axis() == Qt::Vertical ? moved.y() : moved.x());
    }
    return true;
  }

  bool release(QMouseEvent *event) {
    if (!tracking_ || event->button() != Qt::LeftButton) {
      return false;
    }
    // Read before reset() clears dragging_. Returning true keeps the release that ends a drag from
    // the widget under the pointer.
    const bool dragged = dragging_ != nullptr;
    if (dragging_) {
      // Velocity over the last 100 ms; a pointer that rested before the release has none.
      qreal velocity = 0;
      const qint64 now = stamp(event);
      samples_.push_back({now, event->globalPosition()});
      // Unlike in move(), no minimum is kept: after a rest of more than 100 ms the release is the
      // one sample left and the velocity stays 0.
      while (!samples_.empty() && now - samples_.front().ms > 100) {
        samples_.pop_front();
      }
      if (samples_.size() >= 2) {
        const qint64 span = samples_.back().ms - samples_.front().ms;
        if (span > 0) {
          const QPointF d = samples_.back().global - samples_.front().global;
          // From y 500 at 940 ms to y 440 at 1000 ms is -60 pixels in 60 ms, or -1000 px/s. The
          // sign follows the pointer; endDrag() turns it into a scroll direction.
          velocity = (dragging_->axis() == Qt::Vertical ? d.y() : d.x()) * 1000.0 / static_cast<qreal>(span);
        }
      }
      dragging_->endDrag(velocity);
    }
    reset();
    return dragged;
  }

  // The widget under the press gets a release far outside itself: it drops its
  // pressed state without a click.
  void cancelPress(QMouseEvent *event) {
    if (!pressed_) {
      return;
    }
    const QPointF outside(-100000, -100000);
    QMouseEvent cancel(QEvent::MouseButtonRelease, outside, outside, Qt::LeftButton, Qt::NoButton,
                       event->modifiers());
    QPointer<QWidget> target = pressed_;
    pressed_ = nullptr;
    inCancel_ = true;
    QApplication::sendEvent(target, &cancel);
    inCancel_ = false;
  }

  void reset() {
    // sendEvent() runs the application's filters too, so the release made in cancelPress() leads
    // back here through release(). Clearing the state now would end the drag that move() is just
    // starting.
    if (inCancel_) {
      return;
    }
    tracking_ = false;
    views_.clear();
    dragging_ = nullptr;
    pressed_ = nullptr;
    samples_.clear();
  }

  bool tracking_ = false;
  bool inCancel_ = false;
  std::vector<QPointer<ScrollView>> views_;
  QPointer<ScrollView> dragging_;
  QPointer<QWidget> pressed_;
  QPointF pressGlobal_;
  QPointF dragOrigin_;
  std::deque<Sample> samples_;
  QElapsedTimer clock_;
};

// Scrolling the viewport moves the content too, but lets Qt blit what stays in
// view and repaint only the strip that comes in; a moved child that is not
// opaque is repainted whole, and a step of the wheel would repaint the page.
// The overlay bars ride along with a scroll step and go back to their place
// just before the window paints. Moved back at once, they would leave the
// backing store invalid under them, and Qt refuses to blit a second step over
// invalid pixels: the whole viewport would repaint whenever two steps (or a
// page step and a shelf step) fall into one frame.
class ScrollBarReturn : public QObject {
 public:
  // The helper is a child of the viewport, so there is one for each viewport and it is destroyed
  // with it.
  static ScrollBarReturn &of(QWidget *viewport) {
    for (QObject *child : viewport->children()) {
      if (auto *found = dynamic_cast<ScrollBarReturn *>(child)) return *found;
    }
    return *new ScrollBarReturn(viewport);
  }

  // `bars` were just moved by `by` with the content.
  void ride(const std::vector<QWidget *> &bars, const QPoint &by) {
    for (QWidget *bar : bars) {
      auto found = std::find_if(riding_.begin(), riding_.end(), [&](const Rider &r) { return r.bar == bar; });
      if (found == riding_.end()) {
        // Home is where the bar stood before its first step, and later steps update just `now`. A
        // bar at y 0 carried by -30 and then -20 keeps home 0 while `now` goes to -30 and then
        // -50.
        riding_.push_back({bar, bar->pos() - by, bar->pos()});
      } else {
        found->now = bar->pos();
      }
    }
    QWidget *window = static_cast<QWidget *>(parent())->window();
    // The filter follows the viewport if it has been moved to another window, since the update
    // request goes to the top-level widget.
    if (window != watched_) {
      if (watched_) watched_->removeEventFilter(this);
      watched_ = window;
      window->installEventFilter(this);
    }
  }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::UpdateRequest && watched == watched_ && !riding_.empty()) {
      // The list is emptied before any bar moves, so whatever the moves set off cannot change the
      // list being walked.
      for (const Rider &rider : std::exchange(riding_, {})) {
        // A bar placed anew meanwhile (a resize) stays where it was put.
        if (rider.bar && rider.bar->pos() == rider.now) rider.bar->move(rider.home);
      }
    }
    // The update request has to go on to the window, which still needs to paint.
    return false;
  }

 private:
  struct Rider {
    QPointer<QWidget> bar;
    QPoint home;
    QPoint now;
  };
  explicit ScrollBarReturn(QWidget *viewport) : QObject(viewport) {}
  std::vector<Rider> riding_;
  QPointer<QWidget> watched_;
};

// `place` is the content's wanted position in the viewport. The result is the same on both paths;
// they differ in how much is repainted.
void moveContent(QWidget *viewport, QWidget *content, const QPoint &place) {
  const QPoint by = place - content->pos();
  if (by.isNull()) {
    return;
  }
  std::vector<QWidget *> bars;
  bool alone = viewport->isVisible();
  for (QObject *child : viewport->children()) {
    if (child == content || !child->isWidgetType()) continue;
    if (auto *bar = dynamic_cast<ScrollBarOverlay *>(child)) {
      bars.push_back(bar);
    } else {
      // QWidget::scroll() shifts every child widget, so any child besides the content and the bars
      // would be carried off with no one to put it back. The content is then moved on its own.
      alone = false;
    }
  }
  if (alone) {
    viewport->scroll(by.x(), by.y());
    if (!bars.empty()) ScrollBarReturn::of(viewport).ride(bars, by);
  }
  // Covers the path without scroll(); after scroll() the content is normally in place already.
  if (content->pos() != place) {
    content->move(place);
  }
}

}  // namespace

ScrollView::ScrollView(Qt::Orientation axis, QWidget *parent)
    : QAbstractScrollArea(parent), axis_(axis), animation_(new QVariantAnimation(this)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::NoFocus);
  // Opaque viewport: moving the content is a blit.
  viewport()->setAutoFillBackground(true);
  viewport()->setBackgroundRole(QPalette::Window);
  QPalette pal = viewport()->palette();
  pal.setColor(QPalette::Window, argb(palette::background));
  viewport()->setPalette(pal);
  // In a fling the value is the elapsed time in milliseconds, and the offset comes from the closed
  // form v/k * (1 - e^(-kt)), so dropped frames do not change the path. At 1000 px/s the fling
  // covers about 233 pixels before it slows to the stop velocity. In other animations the value is
  // the offset itself.
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
    if (flinging_) {
      const qreal t = value.toReal() / 1000.0;
      const qreal travelled = flingVelocity_ / flingFriction * (1 - std::exp(-flingFriction * t));
      const qreal target = clamp(flingStart_ + travelled);
      setOffset(target);
      // The direction is tested too, because a forward fling from offset 0 begins at the minimum
      // extent and must not end there.
      if ((target <= minExtent() && flingVelocity_ < 0) || (target >= maxExtent() && flingVelocity_ > 0)) {
        finishAnimation(true);  // hit an end: no bounce
      }
    } else {
      setOffset(clamp(value.toReal()));
    }
  });
  connect(animation_, &QVariantAnimation::finished, this, [this] { finishAnimation(true); });
  hoverCheck_ = new QTimer(this);
  hoverCheck_->setSingleShot(true);
  // A zero-interval single shot merges the many scrolled() signals of one pass through the event
  // loop into one check.
  hoverCheck_->setInterval(0);
  connect(hoverCheck_, &QTimer::timeout, this, [this] {
    // Replacing one move by another reports a short stop in between, so the timer can fire while
    // the next move already runs. The check is then left to the end of that move.
    if (!isScrolling()) recheckHover();
  });
  connect(this, &ScrollView::scrolled, hoverCheck_, qOverload<>(&QTimer::start));
  connect(this, &ScrollView::scrollingChanged, this, [this](bool scrolling) {
    if (!scrolling) hoverCheck_->start();
  });
  bar_ = new ScrollBarOverlay(this, ScrollBarOverlay::defaultStyle());
  DragRecogniser::ensureInstalled();
}

ScrollView::~ScrollView() {
  done_ = nullptr;  // no callbacks into a half-destroyed owner
}

// Takes ownership. The old content is queued for deletion, so `content` must be a different
// widget; null leaves the view empty at offset 0.
void ScrollView::setContent(QWidget *content) {
  if (content_) {
    content_->removeEventFilter(this);
    content_->deleteLater();
  }
  content_ = content;
  if (content != nullptr) {
    content->setParent(viewport());
    content->installEventFilter(this);
    // Reparenting hides a widget, so it has to be shown explicitly.
    content->show();
  }
  layoutContent();
}

qreal ScrollView::viewportExtent() const {
  return axis_ == Qt::Vertical ? viewport()->height() : viewport()->width();
}

qreal ScrollView::contentExtent() const {
  if (!content_) {
    return 0;
  }
  return axis_ == Qt::Vertical ? content_->height() : content_->width();
}

qreal ScrollView::maxExtent() const { return qMax<qreal>(0, contentExtent() - viewportExtent()); }

// Infinity and NaN have no sensible place in the range, so they keep the current offset.
qreal ScrollView::clamp(qreal target) const {
  if (!std::isfinite(target)) {
    return offset_;
  }
  return qBound(minExtent(), target, maxExtent());
}

// Across the axis the content gets the viewport's size; along it, its size hint or height for
// width, but at least its minimum. extentsChanged() is emitted on every call, even when the size
// stayed the same.
void ScrollView::layoutContent() {
  if (!content_) {
    setOffset(0);
    emit extentsChanged();
    return;
  }
  const QSize area = viewport()->size();
  QSize size;
  if (axis_ == Qt::Vertical) {
    const int height = content_->hasHeightForWidth() ? content_->heightForWidth(area.width())
                                                     : content_->sizeHint().height();
    size = QSize(area.width(), qMax(height, content_->minimumHeight()));
  } else {
    size = QSize(qMax(content_->sizeHint().width(), content_->minimumWidth()), area.height());
  }
  if (content_->size() != size) {
    content_->resize(size);
  }
  // Content that shrank may leave the offset out of range: with a viewport of 400 and offset 600,
  // a content cut from 1000 to 700 has a maximum of 300, so the view scrolls back to 300.
  const qreal clamped = clamp(offset_);
  if (clamped != offset_) {
    setOffset(clamped);
  } else {
    content_->move(axis_ == Qt::Vertical ? QPoint(0, -qRound(offset_)) : QPoint(-qRound(offset_), 0));
  }
  emit extentsChanged();
}

void ScrollView::recheckHover() {
  QWidget *port = viewport();
  if (!isVisible() || dragging_ || port == nullptr) {
    return;
  }
  const QPoint global = QCursor::pos();
  QWidget *under = QApplication::widgetAt(global);
  // widgetAt() can return a widget of another view or window, and those are not this view's to
  // update.
  if (under != nullptr && under != port && !port->isAncestorOf(under)) {
    under = nullptr;  // the pointer is outside this view
  }
  const auto send = [](QWidget *target, QEvent *event) { QCoreApplication::sendEvent(target, event); };
  const QList<QWidget *> all = port->findChildren<QWidget *>();
  // The handlers called below may delete widgets, so the list is walked through guarded pointers.
  // All leaves are sent before the first enter.
  for (const QPointer<QWidget> &w : QList<QPointer<QWidget>>(all.begin(), all.end())) {
    if (!w || !w->testAttribute(Qt::WA_UnderMouse)) continue;
    // Ancestors of the widget under the pointer are still hovered and get no leave.
    if (under != nullptr && (w == under || w->isAncestorOf(under))) continue;
    w->setAttribute(Qt::WA_UnderMouse, false);
    if (w->testAttribute(Qt::WA_Hover)) {
      QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(global), QPointF(w->mapFromGlobal(global)));
      send(w, &leave);
    }
    if (w) {
      QEvent leave(QEvent::Leave);
      send(w, &leave);
    }
  }
  if (under == nullptr || under == port) {
    return;
  }
  std::vector<QPointer<QWidget>> chain;
  for (QWidget *w = under; w != nullptr && w != port; w = w->parentWidget()) {
    chain.emplace_back(w);
  }
  // The chain was built from the inside out and is walked backwards, so parents are entered before
  // their children.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    QWidget *w = *it;
    if (w == nullptr || w->testAttribute(Qt::WA_UnderMouse)) continue;
    w->setAttribute(Qt::WA_UnderMouse, true);
    const QPointF local = w->mapFromGlobal(QPointF(global));
    QEnterEvent enter(local, local, QPointF(global));
    send(w, &enter);
    if (w && w->testAttribute(Qt::WA_Hover)) {
      QHoverEvent hover(QEvent::HoverEnter, local, QPointF(global), QPointF(-1, -1));
      send(w, &hover);
    }
  }
  // Widgets that light a part of themselves follow the pointer's position.
  if (QPointer<QWidget> target = under; target && target->hasMouseTracking()) {
    const QPointF local = target->mapFromGlobal(QPointF(global));
    QMouseEvent move(QEvent::MouseMove, local, local, QPointF(global), Qt::NoButton, QGuiApplication::mouseButtons(),
                     QGuiApplication::keyboardModifiers());
    send(target, &move);
  }
}

// Does not clamp; callers pass an offset already in range. The offset keeps its fraction while the
// content sits on whole pixels, so a change from 12.4 to 12.3 emits scrolled() without moving
// anything.
void ScrollView::setOffset(qreal offset) {
  const QPoint place = axis_ == Qt::Vertical ? QPoint(0, -qRound(offset)) : QPoint(-qRound(offset), 0);
  if (offset == offset_ && content_ && content_->pos() == place) {
    return;
  }
  // Stored before the content moves, so code that runs because of the move or the signal reads the
  // new offset.
  offset_ = offset;
  if (content_) {
    moveContent(viewport(), content_, place);
  }
  emit scrolled(offset_);
}

void ScrollView::jumpTo(qreal target) {
  stop();
  setOffset(clamp(target));
}

void ScrollView::animateTo(qreal target, int ms, const QEasingCurve &curve, AnimationDone done) {
  // Must come before done_ is set, or stopping the previous move would call the new callback with
  // false.
  stop();
  const qreal end = clamp(target);
  done_ = std::move(done);
  // With nothing to animate, `done` runs with true before animateTo() returns, so a caller must
  // have its own state ready before the call.
  if (ms <= 0 || end == offset_) {
    setOffset(end);
    finishAnimation(true);
    return;
  }
  animation_->setStartValue(offset_);
  animation_->setEndValue(end);
  animation_->setDuration(ms);
  animation_->setEasingCurve(curve);
  animation_->start();
  updateScrolling();
}

void ScrollView::fling(qreal velocity) {
  stop();
  if (!std::isfinite(velocity) || std::abs(velocity) < flingStopVelocity || maxExtent() <= 0) {
    return;
  }
  flingStart_ = offset_;
  flingVelocity_ = velocity;
  flinging_ = true;
  // Solves v * e^(-kt) = stop velocity for t. At 1000 px/s this is ln(50) / 4.2, about 0.93
  // seconds.
  const qreal seconds = std::log(std::abs(velocity) / flingStopVelocity) / flingFriction;
  animation_->setStartValue(0.0);
  animation_->setEndValue(seconds * 1000.0);
  // A fling at exactly the stop velocity computes to zero time and still gets 1 ms.
  animation_->setDuration(qMax(1, qRound(seconds * 1000.0)));
  animation_->setEasingCurve(QEasingCurve::Linear);
  animation_->start();
  updateScrolling();
}

void ScrollView::stop() {
  if (animation_->state() == QAbstractAnimation::Running) {
    finishAnimation(false);
  }
}

void ScrollView::finishAnimation(bool completed) {
  // Stopping does not emit finished(), so this runs once per animation.
  animation_->stop();
  flinging_ = false;
  // The callback is taken out first because it may start another animation with a callback of its
  // own. In that case updateScrolling() below sees the view still scrolling and emits nothing.
  AnimationDone done = std::move(done_);
  done_ = nullptr;
  if (done) {
    done(completed);
  }
  updateScrolling();
}

bool ScrollView::isAnimating() const { return animation_->state() == QAbstractAnimation::Running; }

bool ScrollView::isScrolling() const { return dragging_ || isAnimating(); }

void ScrollView::updateScrolling() {
  const bool now = isScrolling();
  if (now != wasScrolling_) {
    wasScrolling_ = now;
    emit scrollingChanged(now);
  }
}

void ScrollView::beginDrag() {
  stop();
  dragging_ = true;
  // Read after stop(), so a drag that catches a moving view continues from where it was halted.
  dragStartOffset_ = offset_;
  emit dragStarted();
  updateScrolling();
}

void ScrollView::dragBy(qreal alongDelta) {
  if (dragging_) {
    // `alongDelta` is the whole movement since the drag began, so nothing accumulates. From offset
    // 20, a pull of 50 clamps to 0, and the content stays there until the pull is back under 20.
    setOffset(clamp(dragStartOffset_ - alongDelta));
  }
}

void ScrollView::endDrag(qreal pointerVelocity) {
  dragging_ = false;
  // Reports the end of the drag before fling() may report scrolling again, so listeners see false
  // and then true.
  updateScrolling();
  fling(std::isfinite(pointerVelocity) ? -pointerVelocity : 0);
}

void ScrollView::setScrollbarShown(bool shown) {
  if (shown && bar_ == nullptr) {
    bar_ = new ScrollBarOverlay(this, ScrollBarOverlay::defaultStyle());
  } else if (!shown && bar_ != nullptr) {
    delete bar_;
    bar_ = nullptr;
  }
}

bool ScrollView::scrollbarShown() const { return bar_ != nullptr; }

void keepPointerDrag(QWidget *widget) { widget->setProperty(kOwnsPointerDrag, true); }

// The search starts at the parent, so passing a view returns the next one outwards.
ScrollView *ScrollView::enclosing(const QWidget *widget) {
  for (QWidget *p = widget != nullptr ? widget->parentWidget() : nullptr; p != nullptr; p = p->parentWidget()) {
    if (auto *view = qobject_cast<ScrollView *>(p)) {
      return view;
    }
  }
  return nullptr;
}

void ScrollView::wheelEvent(QWheelEvent *event) {
  // Vertical views move only through SmoothWheel (an event filter on the
  // viewport); a horizontal view takes horizontal deltas and Shift+wheel and
  // leaves pure vertical ones to the page.
  if (axis_ == Qt::Vertical) {
    event->ignore();
    return;
  }
  qreal delta = 0;
  if (!event->pixelDelta().isNull() && event->pixelDelta().x() != 0) {
    delta = -event->pixelDelta().x();
  } else if (event->angleDelta().x() != 0) {
    // One notch is 120 units; with 3 lines per notch it scrolls 100 pixels.
    delta = -event->angleDelta().x() / 120.0 * QApplication::wheelScrollLines() * 100.0 / 3.0;
  } else if (event->modifiers() & Qt::ShiftModifier) {
    delta = !event->pixelDelta().isNull() ? -event->pixelDelta().y()
                                          : -event->angleDelta().y() / 120.0 * QApplication::wheelScrollLines() *
                                                100.0 / 3.0;
  }
  if (delta == 0 || maxExtent() <= 0) {
    // An ignored wheel event goes on to the parent, which lets the page use it.
    event->ignore();
    return;
  }
  // Quick notches add up from the pending target: at offset 40 on the way to 100, another notch
  // aims for 200, not 140. A fling's end value is a time, so there the current offset is the base.
  const qreal base = isAnimating() && !flinging_ ? animation_->endValue().toReal() : offset_;
  animateTo(base + delta, 160, curves::easeOutCubic());
  event->accept();
}

void ScrollView::keyPressEvent(QKeyEvent *event) {
  // Arrow keys belong to the focus engine, never to the scroll area.
  event->ignore();
}

void ScrollView::resizeEvent(QResizeEvent *event) {
  QAbstractScrollArea::resizeEvent(event);
  layoutContent();
}

bool ScrollView::viewportEvent(QEvent *event) {
  if (event->type() == QEvent::Wheel) {
    wheelEvent(static_cast<QWheelEvent *>(event));
    return event->isAccepted();
  }
  return QAbstractScrollArea::viewportEvent(event);
}

bool ScrollView::eventFilter(QObject *watched, QEvent *event) {
  // A layout request means the content may want another size, so extents and offset are worked out
  // again.
  if (watched == content_ && event->type() == QEvent::LayoutRequest) {
    layoutContent();
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

// The position lives in offset_ and not in the base class's scroll bars, so there is nothing to
// move here.
void ScrollView::scrollContentsBy(int, int) {}

QSize ScrollView::viewportSizeHint() const { return content_ ? content_->sizeHint() : QSize(); }

void scrollIntoView(QWidget *widget, qreal alignment, int ms, const QEasingCurve &curve, ScrollAlign policy) {
  if (widget == nullptr) {
    return;
  }
  // How far inner views will still move the widget along each axis.
  qreal pendingX = 0;
  qreal pendingY = 0;
  for (ScrollView *view = ScrollView::enclosing(widget); view != nullptr; view = ScrollView::enclosing(view)) {
    if (!view->content()) {
      continue;
    }
    const QRectF rect(widget->mapTo(view->viewport(), QPoint(0, 0)), QSizeF(widget->size()));
    const bool vertical = view->axis() == Qt::Vertical;
    // Adding the offset turns a viewport coordinate into a position within the content, the scale
    // that targets use.
    const qreal start = (vertical ? rect.top() + pendingY : rect.left() + pendingX) + view->offset();
    const qreal length = vertical ? rect.height() : rect.width();
    const qreal viewport = view->viewportExtent();
    qreal target = view->offset();
    switch (policy) {
      case ScrollAlign::Explicit:
        // A widget of 100 at 900 in a viewport of 400 with alignment 0.5 gives 900 - 150 = 750,
        // which centres it.
        target = start - (viewport - length) * alignment;
        break;
      case ScrollAlign::KeepVisibleAtEnd:
        // The trailing edge is tested first, so it wins for a widget longer than the viewport. At
        // offset 100 with a viewport of 400, a widget from 50 to 600 gives 200 here, and 50 under
        // KeepVisibleAtStart.
        if (start + length > view->offset() + viewport) {
          target = start + length - viewport;
        } else if (start < view->offset()) {
          target = start;
        }
        break;
      case ScrollAlign::KeepVisibleAtStart:
        if (start < view->offset()) {
          target = start;
        } else if (start + length > view->offset() + viewport) {
          target = start + length - viewport;
        }
        break;
    }
    target = qBound(view->minExtent(), target, view->maxExtent());
    const qreal moved = view->offset() - target;
    (vertical ? pendingY : pendingX) += moved;
    if (ms <= 0) {
      view->jumpTo(target);
    } else if (target != view->offset()) {
      view->animateTo(target, ms, curve);
    }
  }
}

}  // namespace tavro::ui
