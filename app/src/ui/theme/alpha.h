#pragma once
#include <QColor>
#include <QRgb>

#include <algorithm>

namespace tavro::ui {

// A palette colour with its alpha scaled by `factor` (0..1): fades, hover and press states.
inline QColor withAlpha(QRgb rgba, qreal factor) {
  QColor color = QColor::fromRgba(rgba);
  color.setAlphaF(color.alphaF() * std::clamp<qreal>(factor, 0, 1));
  return color;
}

// The straight blend from `from` to `to` at `t` (0..1), alpha included: hover and focus transitions.
inline QColor mixColours(QRgb from, QRgb to, qreal t) {
  const QColor a = QColor::fromRgba(from);
  const QColor b = QColor::fromRgba(to);
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

}  // namespace tavro::ui
