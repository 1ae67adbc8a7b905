#pragma once
// The toolkit's one scroll view: a single-axis scrollable with a controller
// surface (offset, extents, animated moves), our own mouse drag with fling, and
// wheel handling that keeps vertical pages to SmoothWheel and shelves to
// horizontal deltas.
#include <QAbstractScrollArea>
#include <QEasingCurve>
#include <QPointer>

#include <functional>

class QTimer;
class QVariantAnimation;

namespace tavro::ui {

class ScrollBarOverlay;

class ScrollView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  // Called once when an animation ends: true when it completed, false when it
  // was interrupted by another move, a jump or a drag.
  using AnimationDone = std::function<void(bool completed)>;

  explicit ScrollView(Qt::Orientation axis = Qt::Vertical, QWidget *parent = nullptr);
  ~ScrollView() override;

  // The scrolled widget (owned). Along the cross axis it takes the viewport's size.
  void setContent(QWidget *content);
  QWidget *content() const { return content_; }

  Qt::Orientation axis() const { return axis_; }
  qreal offset() const { return offset_; }
  qreal minExtent() const { return 0; }
  qreal maxExtent() const;
  qreal viewportExtent() const;
  qreal contentExtent() const;
  qreal extentAfter() const { return qMax<qreal>(0, maxExtent() - offset_); }

  void jumpTo(qreal target);
  void animateTo(qreal target, int ms, const QEasingCurve &curve, AnimationDone done = {});
  // Continues with `velocity` (pixels per second, positive scrolls forward),
  // slowing by friction and stopping at the extents without bounce.
  void fling(qreal velocity);
  // Stops any animation or fling (as interrupted).
  void stop();

  // True during a user drag, a fling or an animation.
  bool isScrolling() const;
  bool isDragging() const { return dragging_; }
  bool isAnimating() const;

  // The default thin scroll bar (hidden when the content fits).
  void setScrollbarShown(bool shown);
  bool scrollbarShown() const;

  // The animation behind animateTo and fling (tests step it).
  QVariantAnimation *animation() const { return animation_; }

  // The innermost ScrollView that contains `widget` (not `widget` itself).
  static ScrollView *enclosing(const QWidget *widget);

  // Used by the drag recogniser.
  void beginDrag();
  void dragBy(qreal alongDelta);  // pointer movement since the drag began
  void endDrag(qreal pointerVelocity);

 signals:
  void scrolled(qreal offset);
  void scrollingChanged(bool scrolling);
  void extentsChanged();
  void dragStarted();

 protected:
  void wheelEvent(QWheelEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  bool viewportEvent(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void scrollContentsBy(int dx, int dy) override;
  QSize viewportSizeHint() const override;

 private:
  // Content that moved under a pointer at rest gets no Enter or Leave from the
  // window system: the widgets that left the pointer and the one now under it
  // are told, once the scroll comes to rest.
  void recheckHover();
  void layoutContent();
  void setOffset(qreal offset);
  qreal clamp(qreal target) const;
  void finishAnimation(bool completed);
  void updateScrolling();

  Qt::Orientation axis_;
  QPointer<QWidget> content_;
  qreal offset_ = 0;
  qreal dragStartOffset_ = 0;
  bool dragging_ = false;
  bool flinging_ = false;
  bool wasScrolling_ = false;
  QVariantAnimation *animation_;
  AnimationDone done_;
  // Fling state: start offset and velocity; friction is fixed.
  qreal flingStart_ = 0;
  qreal flingVelocity_ = 0;
  ScrollBarOverlay *bar_ = nullptr;
  QTimer *hoverCheck_ = nullptr;
};

// How scrollIntoView places the widget.
enum class ScrollAlign {
  Explicit,         // at `alignment` (0 leading edge, 0.5 centred, 1 trailing edge)
  KeepVisibleAtEnd,    // scrolled the least so its trailing edge shows
  KeepVisibleAtStart,  // scrolled the least so its leading edge shows
};

// Scrolls every enclosing ScrollView (innermost first) so `widget` sits at
// `alignment`, each clamped to its extents. ms 0 jumps.
void scrollIntoView(QWidget *widget, qreal alignment = 0.5, int ms = 0, const QEasingCurve &curve = QEasingCurve(),
                    ScrollAlign policy = ScrollAlign::Explicit);

}  // namespace tavro::ui
