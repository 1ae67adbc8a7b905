#pragma once
// Wraps a page's vertical ScrollView: wheel steps become short animated scrolls
// that add up while the wheel keeps turning the same way; adds the page scroll bar.
#include <QObject>
#include <QPointer>

class QWheelEvent;

namespace tavro::ui {

class ScrollBarOverlay;
class ScrollView;

class SmoothWheel : public QObject {
  Q_OBJECT
 public:
  static constexpr int stepMs = 160;

  explicit SmoothWheel(ScrollView *view, bool pageScrollbar = true, qreal scrollbarMargin = 8);

  ScrollView *view() const { return view_; }
  ScrollBarOverlay *pageScrollbar() const { return bar_; }
  bool isAnimating() const { return animating_; }
  qreal target() const { return target_; }

  // One wheel step of `dy` pixels (positive scrolls down).
  void scroll(qreal dy);
  // The wheel delta of an event in pixels, positive downwards; 0 when none.
  static qreal wheelDelta(const QWheelEvent *event);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // The wheel over `watched` is the page's: it is the viewport or inside it,
  // and no inner vertical list holds it.
  bool owns(const QObject *watched) const;
  QPointer<ScrollView> view_;
  ScrollBarOverlay *bar_ = nullptr;
  qreal target_ = 0;
  bool animating_ = false;
  int wheelSeq_ = 0;
  qreal lastDelta_ = 0;
};

}  // namespace tavro::ui
