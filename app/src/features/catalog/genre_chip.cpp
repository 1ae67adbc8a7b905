/*
 * Draws and sizes one pill-shaped genre chip on top of the shared control base, which supplies the
 * hover and focus levels. The two setters ignore a value already held. A changed text touches the
 * geometry as well as the picture, while a changed selection only repaints, since the width hangs
 * on the text alone.
 */
#include "features/catalog/genre_chip.h"

#include "ui/theme/alpha.h"
#include "ui/scroll/curves.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <algorithm>

namespace tavro::catalog {
namespace {

using ui::withAlpha;

}  // namespace

GenreChip::GenreChip(const QString &text, bool selected, QWidget *parent)
    : ui::TvControl(parent), text_(text), selected_(selected) {
  setAccessibleName(text);
  setFont(ui::TavroTheme::current().text(ui::TextRole::LabelLarge).font);
}

void GenreChip::setText(const QString &text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

void GenreChip::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  update();
}

// The 32 leaves 16 px on each side of the text: a 60 px text gives 92, while an empty one gives 32
// and is raised to 48.
QSize GenreChip::sizeHint() const {
  // An empty genre still gets a chip one can see and focus.
  return QSize(qMax(qCeil(QFontMetricsF(font()).horizontalAdvance(text_) + 32), 48), kHeight);
}

void GenreChip::focusInEvent(QFocusEvent *event) {
  ui::TvControl::focusInEvent(event);
  ui::scrollIntoView(this, 0.5, kRevealMs, ui::curves::easeOutCubic());
}

void GenreChip::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // At the hinted height of 36 the inset box is 34 high, so a radius of 17 makes both ends full
  // half circles.
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  const qreal radius = box.height() / 2;
  QPainterPath shape;
  shape.addRoundedRect(box, radius, radius);
  // Hover and focus fade in over the control's 140 ms.
  const qreal focus = showsFocusRing() ? focusLevel() : 0;
  if (selected_) painter.fillPath(shape, ui::argb(ui::palette::accent));
  if (!selected_ && hoverLevel() > 0) painter.fillPath(shape, withAlpha(0x14FFFFFF, hoverLevel()));
  paintRing(painter, box, radius, 1, ui::argb(selected_ ? ui::palette::accent : ui::palette::hairline));
  // The focus ring goes over the thin border and fades in with the focus level.
  if (focus > 0) {
    const QRgb ring = selected_ ? 0xFFFFFFFF : ui::palette::accent;
    paintRing(painter, box, radius, 2, withAlpha(ring, focus));
  }
  QColor label = ui::argb(selected_ ? ui::palette::onAccent : ui::palette::textSecondary);
  // The label moves channel by channel towards the gold, so it changes in step with the ring: at
  // focus 0.5 it is halfway between the two colours.
  if (!selected_ && focus > 0) {
    const QColor gold = ui::argb(ui::palette::accentLight);
    label = QColor::fromRgbF(label.redF() + (gold.redF() - label.redF()) * focus,
                             label.greenF() + (gold.greenF() - label.greenF()) * focus,
                             label.blueF() + (gold.blueF() - label.blueF()) * focus);
  }
  painter.setPen(label);
  painter.setFont(font());
  painter.drawText(box, Qt::AlignCenter, text_);
}

}  // namespace tavro::catalog
