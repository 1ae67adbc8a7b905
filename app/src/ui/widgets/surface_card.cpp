#include "ui/widgets/surface_card.h"

#include <QPainter>

namespace tavro::ui {

SurfaceCard::SurfaceCard(QWidget *parent, qreal radius, QRgb fill) : QWidget(parent), radius_(radius), fill_(fill) {}

void SurfaceCard::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in, so the hairline falls on whole pixels.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(argb(palette::hairline), 1));
  painter.setBrush(argb(fill_));
  painter.drawRoundedRect(box, radius_, radius_);
}

}  // namespace tavro::ui
