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
  const qreal left = thumbRadius;
  const qreal right = width() - thumbRadius;
  return left + std::clamp(fraction, 0.0, 1.0) * (right - left);
}

qint64 SeekBar::valueAt(qreal x) const {
  const qreal span = std::max<qreal>(1, width() - 2 * thumbRadius);
  const double fraction = std::clamp((x - thumbRadius) / span, 0.0, 1.0);
  return static_cast<qint64>(fraction * static_cast<double>(maximum_));
}

void SeekBar::paintEvent(QPaintEvent *) {
  // Painted directly: the position changes with nearly every frame, so a kept
  // picture would be thrown away each time.
  QPainter painter(this);
  painter.setOpacity(layerOpacity(this));
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal cy = height() / 2.0;
  const qreal left = xOf(0);
  const qreal right = xOf(1);
  const QRectF track(left, cy - trackHeight / 2, right - left, trackHeight);
  QPainterPath shape;
  shape.addRoundedRect(track, trackHeight / 2, trackHeight / 2);
  painter.fillPath(shape, QColor(255, 255, 255, 51));
  const auto part = [&](qint64 upTo, const QColor &color) {
    const qreal x = xOf(static_cast<double>(upTo) / static_cast<double>(maximum_));
    painter.save();
    painter.setClipRect(QRectF(left - 1, 0, x - left + 1, height()));
    painter.fillPath(shape, color);
    painter.restore();
  };
  part(buffered_, QColor(255, 255, 255, 90));
  part(value_, ui::argb(ui::palette::accent));
  // Marks go over the track, 1.5 px beyond its edges.
  painter.setPen(Qt::NoPen);
  for (double fraction : marks_) {
    const qreal x = xOf(fraction);
    painter.fillRect(QRectF(x - 1, track.top() - 1.5, 2, trackHeight + 3), ui::argb(markColor));
  }
  const qreal thumbX = xOf(static_cast<double>(value_) / static_cast<double>(maximum_));
  painter.setBrush(ui::argb(ui::palette::accent));
  painter.drawEllipse(QPointF(thumbX, cy), thumbRadius, thumbRadius);
}

void SeekBar::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  dragging_ = true;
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
