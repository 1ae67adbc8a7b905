/*
 * Draws a vector mark at whatever size is asked for. The static paint() fills three shared paths
 * back to front: the dark square, the gold shapes under a diagonal gradient, then a translucent
 * shade on the stem's right side. The widget's paintEvent() goes through the same paint(), so the
 * widget and a caller with its own painter get the same drawing.
 */
#include "ui/theme/tavro_mark.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace tavro::ui {

namespace {

// The whole drawing in unit coordinates, built once; painting scales it by w.
struct MarkPaths {
  QPainterPath square;
  QPainterPath gold;
  QPainterPath shade;
};

QPainterPath polygon(std::initializer_list<QPointF> points) {
  QPainterPath path;
  path.addPolygon(QPolygonF(QList<QPointF>(points)));
  path.closeSubpath();
  return path;
}

const MarkPaths &markPaths() {
  static const MarkPaths paths = [] {
    MarkPaths p;
    p.square.addRoundedRect(QRectF(0, 0, 1, 1), 0.22, 0.22);
    // The stem and its foot overlap between y 0.68 and 0.80. Both outlines run the same way round,
    // so winding fill keeps the overlap gold, where the default odd-even rule would cut a hole.
    p.gold.setFillRule(Qt::WindingFill);
    p.gold.addPath(polygon({{0.22, 0.18}, {0.35, 0.26}, {0.35, 0.80}, {0.22, 0.80}}));
    p.gold.addPath(polygon({{0.22, 0.80}, {0.22, 0.68}, {0.37, 0.68}, {0.49, 0.80}}));
    constexpr qreal degree = std::numbers::pi / 180.0;
    for (int i = 0; i < 5; ++i) {
      // Each ray spans 12.4 degrees with a 5 degree gap, so the five run from 4 to 86 degrees.
      const qreal a0 = 4.0 + 17.4 * i;
      const qreal a1 = a0 + 12.4;
      QPolygonF ray;
      for (int k = 0; k <= 6; ++k) {
        const qreal a = (a0 + k * (a1 - a0) / 6.0) * degree;
        ray << QPointF(0.40 + 0.40 * std::cos(a), 0.64 - 0.40 * std::sin(a));
      }
      // The inner arc is walked backwards so that the outline does not cross itself.
      for (int k = 6; k >= 0; --k) {
        const qreal a = (a0 + k * (a1 - a0) / 6.0) * degree;
        ray << QPointF(0.40 + 0.07 * std::cos(a), 0.64 - 0.07 * std::sin(a));
      }
      QPainterPath path;
      path.addPolygon(ray);
      path.closeSubpath();
      p.gold.addPath(path);
    }
    p.shade = polygon({{0.30, 0.23}, {0.35, 0.26}, {0.35, 0.80}, {0.30, 0.80}});
    return p;
  }();
  return paths;
}

}  // namespace

TavroMark::TavroMark(qreal size, QWidget *parent) : QWidget(parent), size_(size) {
  const int side = qCeil(size);
  setFixedSize(side, side);
  setAttribute(Qt::WA_TranslucentBackground);
}

QSize TavroMark::sizeHint() const { return QSize(qCeil(size_), qCeil(size_)); }

void TavroMark::paint(QPainter &painter, qreal w) {
  const MarkPaths &paths = markPaths();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(w, w);
  painter.setPen(Qt::NoPen);
  painter.fillPath(paths.square, QColor::fromRgba(0xFF0E0E12));
  // Gradient points are scaled along with the painter, so 0 to 1 covers the whole mark.
  QLinearGradient gold(0, 0, 1, 1);
  gold.setColorAt(0, QColor::fromRgba(0xFFFFE7A8));
  gold.setColorAt(1, QColor::fromRgba(0xFFD39A2E));
  gold.setSpread(QGradient::PadSpread);
  painter.fillPath(paths.gold, gold);
  painter.fillPath(paths.shade, QColor::fromRgba(0x45000000));
  painter.restore();
}

void TavroMark::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  paint(painter, size_);
}

}  // namespace tavro::ui
