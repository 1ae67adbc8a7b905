/*
 * Paints a seek bar by copying ready-made pictures and turns mouse drags into scrub signals.
 * setValues() and the mouse handlers both write value_, and paintEvent() reads it together with
 * buffered_, maximum_ and marks_. xOf() maps a fraction to a pixel and valueAt() maps a pixel
 * back, so drawing and pointing share one scale. ensurePictures() has to run before anything is
 * drawn, because the pictures follow the widget's size and pixel ratio.
 */
#include "features/player_ui/seek_bar.h"

#include "features/player_ui/player_widgets.h"
#include "ui/theme/palette.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tavro::player {

SeekBar::SeekBar(QWidget *parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SeekBar::sizeHint() const { return QSize(400, 28); }

void SeekBar::setValues(qint64 value, qint64 buffered, qint64 maximum) {
  // The floor of 1 lets paintEvent() divide by maximum_ even when no length is known, and it comes
  // first because both clamps below use it.
  maximum = std::max<qint64>(1, maximum);
  value = std::clamp<qint64>(value, 0, maximum);
  buffered = std::clamp<qint64>(buffered, 0, maximum);
  if (value == value_ && buffered == buffered_ && maximum == maximum_) return;
  value_ = value;
  buffered_ = buffered;
  maximum_ = maximum;
  update();
}

void SeekBar::setMarks(const QList<double> &fractions) {
  if (fractions == marks_) return;
  marks_ = fractions;
  update();
}

qreal SeekBar::xOf(double fraction) const {
  // The track is inset by the thumb's radius so that the thumb fits at both ends. At width 413 it
  // runs from 6.5 to 406.5, and fraction 0.5 lands on 206.5.
  const qreal left = thumbRadius;
  const qreal right = width() - thumbRadius;
  return left + std::clamp(fraction, 0.0, 1.0) * (right - left);
}

qint64 SeekBar::valueAt(qreal x) const {
  // At least 1, so a widget narrower than the thumb never divides by zero or by a negative span.
  const qreal span = std::max<qreal>(1, width() - 2 * thumbRadius);
  const double fraction = std::clamp((x - thumbRadius) / span, 0.0, 1.0);
  return static_cast<qint64>(fraction * static_cast<double>(maximum_));
}

void SeekBar::ensurePictures() {
  const qreal dpr = devicePixelRatioF();
  if (partsFor_ == size() && partsDpr_ == dpr && !thumb_.isNull()) return;
  partsFor_ = size();
  partsDpr_ = dpr;
  const qreal cy = height() / 2.0;
  const qreal left = xOf(0);
  const qreal right = xOf(1);
  const QRectF track(left, cy - trackHeight / 2, right - left, trackHeight);
  // Whole rows around the track, a pixel of antialiasing on each side.
  partsTop_ = static_cast<int>(std::floor(track.top())) - 1;
  // At height 28 the track spans 12.25 to 15.75, so the band starts at row 11 and is 16 + 1 - 11 =
  // 6 rows high.
  partsHeight_ = static_cast<int>(std::ceil(track.bottom())) + 1 - partsTop_;
  const QSize band(width(), partsHeight_);
  QPainterPath shape;
  shape.addRoundedRect(track.translated(0, -partsTop_), trackHeight / 2, trackHeight / 2);
  // Each state as the layers the bar shows there: the track, the buffered
  // part over it, the played part over both.
  const QColor layers[] = {QColor(255, 255, 255, 51), QColor(255, 255, 255, 90), ui::argb(ui::palette::accent)};
  for (int state = 0; state < 3; ++state) {
    QPixmap &part = parts_[state];
    part = QPixmap(band * dpr);
    part.setDevicePixelRatio(dpr);
    part.fill(Qt::transparent);
    QPainter painter(&part);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int layer = 0; layer <= state; ++layer) painter.fillPath(shape, layers[layer]);
  }
  const int side = static_cast<int>(std::ceil(2 * thumbRadius)) + 2;
  thumb_ = QPixmap(QSize(side, side) * dpr);
  thumb_.setDevicePixelRatio(dpr);
  thumb_.fill(Qt::transparent);
  QPainter painter(&thumb_);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ui::argb(ui::palette::accent));
  painter.drawEllipse(QPointF(side / 2.0, side / 2.0), thumbRadius, thumbRadius);
}

void SeekBar::paintEvent(QPaintEvent *) {
  ensurePictures();
  QPainter painter(this);
  painter.setOpacity(layerOpacity(this));
  const qreal cy = height() / 2.0;
  const qreal left = xOf(0);
  const auto edge = [&](qint64 upTo) {
    return std::max(0, qRound(xOf(static_cast<double>(upTo) / static_cast<double>(maximum_))));
  };
  // Played up to its edge, buffered from there to its own, the bare track
  // after.
  const int played = edge(value_);
  const int buffered = std::max(played, edge(buffered_));
  // Indexed like parts_: bare, buffered, played. At width 413 with maximum 1000, value 250 and
  // buffered 600, the pieces are 247 to 413, 107 to 247 and 5 to 107. They do not overlap, so no
  // translucent pixel is blended twice.
  const int from[] = {buffered, played, 0};
  const int to[] = {width(), buffered, played};
  const qreal dpr = parts_[0].devicePixelRatio();
  for (int state = 0; state < 3; ++state) {
    const int x = std::max(from[state], static_cast<int>(std::floor(left)) - 1);
    const int w = to[state] - x;
    if (w <= 0) continue;
    const QRect target(x, partsTop_, w, partsHeight_);
    // The source rectangle counts the pixmap's own pixels, hence the factor dpr, while the target
    // is in widget coordinates.
    painter.drawPixmap(target, parts_[state], QRectF(QPointF(x, 0) * dpr, QSizeF(target.size()) * dpr));
  }
  // Marks go over the track, 1.5 px beyond its edges.
  painter.setRenderHint(QPainter::Antialiasing);
  for (double fraction : marks_) {
    const qreal x = xOf(fraction);
    painter.fillRect(QRectF(x - 1, cy - trackHeight / 2 - 1.5, 2, trackHeight + 3), ui::argb(markColor));
  }
  const qreal thumbX = xOf(static_cast<double>(value_) / static_cast<double>(maximum_));
  const qreal half = thumb_.width() / dpr / 2.0;
  painter.drawPixmap(QPoint(qRound(thumbX - half), qRound(cy - half)), thumb_);
}

void SeekBar::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  dragging_ = true;
  // Set here rather than left to setValues(), so the thumb follows the pointer at once. valueAt()
  // clamps, so a drag past either end gives 0 or the maximum.
  value_ = valueAt(event->position().x());
  update();
  emit scrubStarted(value_);
}

void SeekBar::mouseMoveEvent(QMouseEvent *event) {
  if (!dragging_) return;
  value_ = valueAt(event->position().x());
  update();
  emit scrubbed(value_);
}

void SeekBar::mouseReleaseEvent(QMouseEvent *event) {
  if (!dragging_ || event->button() != Qt::LeftButton) return;
  dragging_ = false;
  value_ = valueAt(event->position().x());
  update();
  emit scrubEnded(value_);
}

}  // namespace tavro::player
