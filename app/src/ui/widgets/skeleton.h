#pragma once
// Loading placeholders. Every shimmer runs on one shared 1.3 s clock that ticks
// only while some shimmer is shown; with reduce effects they stand still.
// Skeletons paint all their boxes in one widget, and boxes of one size share a
// sprite per frame, so a loading page costs a few blits per frame.
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace tavro::ui {

class Shimmer;

// The one clock behind every shimmer.
class ShimmerClock : public QObject {
  Q_OBJECT
 public:
  static constexpr int kPeriodMs = 1300;
  static constexpr int kFrameMs = 16;

  static ShimmerClock &instance();
  // 0..1 through the current period.
  qreal value() const;
  bool isRunning() const { return timer_.isActive(); }
  int shownCount() const { return static_cast<int>(shown_.size()); }
  // The timer itself (benchmarks count it).
  const QTimer &timer() const { return timer_; }

  void attach(Shimmer *shimmer);
  void detach(Shimmer *shimmer);
  // One frame: every shown shimmer repaints where it shimmers.
  void tick();

 private:
  ShimmerClock();
  QTimer timer_;
  QElapsedTimer elapsed_;
  std::vector<Shimmer *> shown_;
};

// Paints `child` through a moving diagonal highlight, only where it paints.
class Shimmer : public QWidget {
  Q_OBJECT
 public:
  explicit Shimmer(QWidget *child, QWidget *parent = nullptr);
  ~Shimmer() override;

  QWidget *child() const { return child_; }
  // Built while reduce effects was on: the child unchanged, no clock.
  bool isStill() const { return still_; }

  // The highlight over `box` at clock value `t` (source-over: callers clip it to
  // an opaque shape, which is the same as painting it atop).
  static void paintHighlight(QPainter &painter, const QRectF &box, qreal t);
  // Where the highlight moves (repainted on every frame).
  virtual QRegion shimmerRegion() const { return rect(); }

 protected:
  // For subclasses that paint their own shapes instead of a child.
  explicit Shimmer(QWidget *parent, bool ownShapes);
  virtual void paintShimmer(QPainter &painter, qreal t, const QRegion &dirty);
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  QWidget *child_ = nullptr;
  bool still_;
  bool attached_ = false;
  QImage childImage_;
};

// A placeholder box (0xFF12161F) of a fixed size under a shimmer.
class SkeletonBox : public Shimmer {
  Q_OBJECT
 public:
  static constexpr QRgb kFill = 0xFF12161F;
  SkeletonBox(qreal width, qreal height, qreal radius, QWidget *parent = nullptr);
  QSize sizeHint() const override;

  // One shimmering box at `box`; boxes of one size share a sprite per frame.
  // A sprite made for an opaque `under` colour (not 0) is opaque itself.
  static void paintBox(QPainter &painter, const QRectF &box, qreal radius, qreal t, bool still, QRgb under = 0);

 protected:
  void paintShimmer(QPainter &painter, qreal t, const QRegion &dirty) override;

 private:
  qreal width_, height_, radius_;
};

// A shelf while its catalogue loads: a title bar and ten poster boxes. Like the
// hero skeleton it stands on the plain page background and paints that itself,
// so a frame is one opaque blit per box.
class ShelfSkeleton : public Shimmer {
  Q_OBJECT
 public:
  explicit ShelfSkeleton(QWidget *parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The boxes in widget coordinates, title first.
  static std::vector<QRectF> boxes();
  QRegion shimmerRegion() const override;

 protected:
  void paintShimmer(QPainter &painter, qreal t, const QRegion &dirty) override;
};

// The hero banner while the board loads.
class HeroSkeleton : public Shimmer {
  Q_OBJECT
 public:
  static constexpr int kHeight = 430;
  explicit HeroSkeleton(QWidget *parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  static std::vector<std::pair<QRectF, qreal>> boxes();  // rectangle, radius
  QRegion shimmerRegion() const override;

 protected:
  void paintShimmer(QPainter &painter, qreal t, const QRegion &dirty) override;
};

// A grid of still poster placeholders while a catalogue's first page loads.
class SliverPosterPlaceholders : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal kMaxCell = 172;
  static constexpr qreal kRowGap = 22;
  static constexpr qreal kColumnGap = 16;
  static constexpr qreal kAspect = 38.0 / 67.0;
  static constexpr qreal kBottom = 40;

  explicit SliverPosterPlaceholders(QWidget *parent = nullptr);

  // Cells for a grid `width` wide (inside the page margins).
  static int cellCountFor(qreal width);
  static int columnsFor(qreal width);
  int cellCount() const;
  // The cells' rectangles in widget coordinates.
  std::vector<QRectF> cells() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  qreal innerWidth(qreal width) const;
  std::vector<QRectF> cellsFor(qreal width) const;
};

}  // namespace tavro::ui
