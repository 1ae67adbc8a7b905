/*
 * Shows a three-quarter arc that makes one clockwise turn every 900 ms, driven by an endless
 * animation that stores the angle and asks for a repaint.
 */
#include "ui/widgets/busy_ring.h"

#include <QPainter>
#include <QVariantAnimation>

namespace tavro::ui {

BusyRing::BusyRing(int size, QRgb color, QWidget *parent)
    : QWidget(parent), color_(color), animation_(new QVariantAnimation(this)) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  animation_->setStartValue(0.0);
  animation_->setEndValue(360.0);
  animation_->setDuration(900);
  animation_->setLoopCount(-1);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    angle_ = v.toReal();
    update();
  });
}

// Tying the animation to visibility means a hidden ring causes no timer work or repaints.
void BusyRing::showEvent(QShowEvent *) { animation_->start(); }
void BusyRing::hideEvent(QHideEvent *) { animation_->stop(); }

void BusyRing::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A 36 pixel ring gets a stroke of 4; below 18 pixels the minimum of 2 applies.
  const qreal stroke = qMax<qreal>(2, width() / 9.0);
  painter.setPen(QPen(QColor::fromRgba(color_), stroke, Qt::SolidLine, Qt::RoundCap));
  const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
  // Qt counts arcs in sixteenths of a degree, counter-clockwise when positive, hence the minus
  // sign.
  painter.drawArc(box, int(-angle_ * 16), 270 * 16);
}

}  // namespace tavro::ui
