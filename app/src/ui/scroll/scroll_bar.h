#pragma once
// A thin painted scroll bar over a ScrollView's trailing edge, fed only by that
// view: the page's bar and the default bar of other views.
#include <QPointer>
#include <QRgb>
#include <QWidget>

#include <optional>

namespace tavro::ui {

class ScrollView;

class ScrollBarOverlay : public QWidget {
 public:
  struct Style {
    qreal thickness = 6;
    qreal radius = 3;
    QRgb thumb = 0x33FFFFFF;
    qreal minThumb = 48;
    qreal mainMargin = 0;   // distance of the bar's ends from the viewport's ends
    qreal crossMargin = 3;  // distance from the viewport's side
  };
  static Style defaultStyle();
  static Style pageStyle(qreal scrollbarMargin);

  ScrollBarOverlay(ScrollView *view, const Style &style);
  void setStyle(const Style &style);
  const Style &style() const { return style_; }

  // Geometry along the axis, in this widget's coordinates.
  qreal trackLength() const;
  qreal thumbLength() const;
  qreal thumbStart() const;
  // Scroll pixels per track pixel of thumb movement.
  qreal ratio() const;
  // Position of the view's offset on the track, as the track tap compares it.
  qreal thumbPoint() const;

  void place();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  qreal along(const QPointF &point) const;
  qreal fraction() const;
  QPointer<ScrollView> view_;
  Style style_;
  std::optional<qreal> dragPoint_;
};

}  // namespace tavro::ui
