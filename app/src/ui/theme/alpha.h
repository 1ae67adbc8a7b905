#pragma once
// A palette colour with its alpha scaled by `factor` (0..1): fades, hover and press states.
#include <QColor>
#include <QRgb>

#include <algorithm>

namespace tavro::ui {

inline QColor withAlpha(QRgb rgba, qreal factor) {
  QColor color = QColor::fromRgba(rgba);
  color.setAlphaF(color.alphaF() * std::clamp<qreal>(factor, 0, 1));
  return color;
}

}  // namespace tavro::ui
