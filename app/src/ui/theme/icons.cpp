/*
 * Turns icon code points into text and draws them with a cached icon font, one font per size step.
 */
#include "ui/theme/icons.h"

#include <QHash>
#include <QPainter>

#include "ui/theme/theme.h"

namespace tavro::ui {

QString iconText(Icon icon) {
  const char32_t cp = static_cast<char32_t>(icon);
  return QString::fromUcs4(&cp, 1);
}

const QFont &iconFont(qreal px) {
  static QHash<int, QFont> cache;
  // Sizes are cached in quarter pixels: 18 and 18.1 both give key 72 and share the font built
  // first.
  const int key = qRound(px * 4);
  auto it = cache.find(key);
  if (it == cache.end()) {
    TavroTheme::current();  // the font must be registered first
    QFont font(TavroTheme::iconFamily());
    setPixelSizeF(font, px);
    font.setHintingPreference(QFont::PreferNoHinting);
    it = cache.insert(key, font);
  }
  // Points into the hash, where a later insert may move it; use or copy it at once.
  return *it;
}

void paintIcon(QPainter &painter, Icon icon, const QRectF &box, qreal px, const QColor &color) {
  painter.save();
  painter.setFont(iconFont(px));
  painter.setPen(color);
  painter.drawText(box, Qt::AlignCenter, iconText(icon));
  painter.restore();
}

void paintIcon(QPainter &painter, Icon icon, const QRectF &box, const QColor &color) {
  paintIcon(painter, icon, box, qMin(box.width(), box.height()), color);
}

}  // namespace tavro::ui
