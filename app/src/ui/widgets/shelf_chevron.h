#pragma once
// The edge arrow of shelves and chip rails, and the edge state both keep: a
// 64 px strip shaded from the page background with a chevron pointing outwards,
// fading over 140 ms and letting the pointer through while it is hidden.
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace tavro::ui {

class ScrollView;

class EdgeChevron : public QWidget {
  Q_OBJECT
 public:
  static constexpr int stripWidth = 64;
  static constexpr int glyphSize = 34;
  static constexpr int fadeMs = 140;

  EdgeChevron(bool left, std::function<void()> onTap, QWidget *parent = nullptr);

  bool isLeft() const { return left_; }
  // Where the fade is heading; the strip takes the pointer only while shown.
  void setShown(bool shown);
  bool isShown() const { return shown_; }
  qreal opacity() const { return opacity_; }
  // Places the strip on its edge of `area` (the parent's rectangle).
  void placeIn(const QRect &area);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  bool left_;
  bool shown_ = false;
  bool pressed_ = false;
  qreal opacity_ = 0;
  std::function<void()> onTap_;
  QVariantAnimation *fade_;
};

// Whether a horizontal list can still move either way: more than 4 px from
// each end.
struct EdgeState {
  static constexpr qreal threshold = 4;
  bool canLeft = false;
  bool canRight = false;
  // Reads the view; true when either flag changed.
  bool update(const ScrollView &view);
};

// A move of a horizontal list by `delta` pixels, clamped to its ends, over
// 420 ms with an ease-out-cubic curve.
void nudgeList(ScrollView &view, qreal delta);

}  // namespace tavro::ui
