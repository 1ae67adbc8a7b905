/*
 * Draws a compact picker box and turns an activation into an options sheet. The hint, the entries
 * and the current value are the state behind both sizing and painting, so setters that can change
 * the widest text also ask the layout for a new size. A pick goes out through chosen() and leaves
 * the current value untouched here, so the box shows the new choice after the receiver calls
 * setCurrent() or setEntries().
 */
#include "features/discover/discover_select.h"

#include "ui/overlay/options_sheet.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QtMath>

#include <algorithm>

namespace tavro::discover {

namespace {

QFont hintFont() { return ui::TavroTheme::current().text(ui::TextRole::LabelSmall).font; }
QFont valueFont() { return ui::TavroTheme::current().text(ui::TextRole::LabelLarge).font; }

constexpr qreal kPadLeft = 14;
constexpr qreal kChevron = 30;

}  // namespace

DiscoverSelect::DiscoverSelect(QWidget *parent) : ui::TvControl(parent) {
  setFont(valueFont());
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(this, &ui::TvControl::activated, this, &DiscoverSelect::openSheet);
}

void DiscoverSelect::setHint(const QString &hint) {
  if (hint == hint_) return;
  hint_ = hint;
  setAccessibleName(hint);
  updateGeometry();
  update();
}

void DiscoverSelect::setEntries(std::vector<SelectEntry> entries, const QString &current) {
  entries_ = std::move(entries);
  current_ = current;
  // Must follow both assignments, since currentLabel() looks current_ up in entries_.
  setAccessibleDescription(currentLabel());
  updateGeometry();
  update();
}

void DiscoverSelect::setCurrent(const QString &value) {
  if (value == current_) return;
  current_ = value;
  setAccessibleDescription(currentLabel());
  // A repaint is enough: sizeHint() measures all the labels, so the width does not depend on which
  // one is current.
  update();
}

QString DiscoverSelect::currentLabel() const {
  // The first match wins if two entries share a value. With no match the first entry's label
  // stands in, while current_ keeps the unmatched value.
  for (const SelectEntry &entry : entries_) {
    if (entry.value == current_) return entry.label;
  }
  return entries_.empty() ? QString() : entries_.front().label;
}

QSize DiscoverSelect::sizeHint() const {
  const QFontMetricsF value(valueFont());
  const QFontMetricsF hint(hintFont());
  qreal widest = hint.horizontalAdvance(hint_);
  for (const SelectEntry &entry : entries_) widest = std::max(widest, value.horizontalAdvance(entry.label));
  // Rounded up before clamping so that a fraction of a pixel does not elide the widest label. A
  // text 100 wide gives 100 + 14 + 30 + 8 = 152; one of 60 gives 112 and is raised to 132; one of
  // 300 gives 352, is cut to 340 and gets elided in paintEvent().
  const int width = std::clamp(qCeil(widest + kPadLeft + kChevron + 8), kMinWidth, kMaxWidth);
  return QSize(width, kHeight);
}

QSize DiscoverSelect::minimumSizeHint() const { return QSize(kMinWidth, kHeight); }

void DiscoverSelect::openSheet() {
  // Stops a second sheet from opening over the first, and an empty one from opening at all.
  if (open_ || entries_.empty()) return;
  std::vector<ui::OptionItem<QString>> items;
  for (const SelectEntry &entry : entries_) {
    items.push_back(ui::OptionItem<QString>{entry.value, entry.label, std::nullopt, entry.value == current_, false});
  }
  open_ = true;
  // The sheet's answer can arrive after the box has been deleted, so the callbacks hold a guarded
  // pointer instead of this.
  const QPointer<DiscoverSelect> self(this);
  ui::showOptions<QString>(this, items, hint_)
      .then(
          [self](const std::optional<QString> &value) {
            if (!self) return;
            self->open_ = false;
            // Focus returns to the box the sheet came from.
            if (self->isVisible()) self->setFocus(Qt::OtherFocusReason);
            // No value means nothing was picked, so nothing is emitted. The signal comes last: a
            // slot then sees isOpen() as false, and no member is touched after it, even if the
            // slot deletes the box.
            if (value) emit self->chosen(*value);
          },
          [self](std::exception_ptr) {
            // Without this reset a failed sheet would leave open_ set, and openSheet() would
            // refuse from then on.
            if (self) self->open_ = false;
          });
}

void DiscoverSelect::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  const qreal radius = 10;
  QPainterPath shape;
  shape.addRoundedRect(box, radius, radius);
  painter.fillPath(shape, ui::argb(0x0AFFFFFF));
  if (hoverLevel() > 0) {
    QColor hover = ui::argb(0x14FFFFFF);
    hover.setAlphaF(hover.alphaF() * hoverLevel());
    painter.fillPath(shape, hover);
  }
  paintRipple(painter, shape, QColor::fromRgba(0x33F2C14E));
  paintRing(painter, box, radius, 1, ui::argb(0x29FFFFFF));
  if (showsFocusRing()) {
    QColor ring = ui::argb(ui::palette::accent);
    ring.setAlphaF(focusLevel());
    paintRing(painter, box, radius, 2, ring);
  }

  const QRectF text = box.adjusted(kPadLeft, 5, -kChevron, -5);
  const QFontMetricsF value(valueFont());
  painter.setPen(ui::argb(showsFocusRing() ? ui::palette::accentLight : ui::palette::textPrimary));
  painter.setFont(valueFont());
  if (hint_.isEmpty()) {
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, value.elidedText(currentLabel(), Qt::ElideRight, text.width()));
  } else {
    // The value hangs from the bottom of the text area and the hint from its top. At a height of
    // 48 that area runs from 6 to 42, so the two lines share 36 pixels.
    painter.drawText(QRectF(text.left(), text.bottom() - value.height(), text.width(), value.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, value.elidedText(currentLabel(), Qt::ElideRight, text.width()));
    painter.setFont(hintFont());
    painter.setPen(ui::argb(ui::palette::textTertiary));
    const QFontMetricsF hint(hintFont());
    painter.drawText(QRectF(text.left(), text.top(), text.width(), hint.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     hint.elidedText(hint_, Qt::ElideRight, text.width()));
  }

  // A small downward chevron.
  const QPointF centre(box.right() - kChevron / 2 - 2, box.center().y());
  QPainterPath chevron;
  chevron.moveTo(centre + QPointF(-5, -2.5));
  chevron.lineTo(centre + QPointF(0, 2.5));
  chevron.lineTo(centre + QPointF(5, -2.5));
  painter.setPen(QPen(ui::argb(ui::palette::textSecondary), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(chevron);
}

}  // namespace tavro::discover
