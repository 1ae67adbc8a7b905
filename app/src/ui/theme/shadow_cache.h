#pragma once
// Pre-blurred 9-slice shadows and glows, shared by every card and panel.
// Never use a graphics effect for these: it renders the widget off screen on
// every frame.
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QRgb>

class QPainter;

namespace tavro::ui {

struct ShadowSpec {
  qreal radius = 0;  // corner radius of the box casting it
  qreal blur = 0;    // Material blur radius
  QRgb color = 0;
  QPointF offset;
  bool operator==(const ShadowSpec &) const = default;
};

class ShadowCache {
 public:
  struct Entry {
    QPixmap pixmap;   // device pixels, DPR set
    int margin = 0;   // logical pixels the shadow reaches beyond the box
    int slice = 0;    // logical size of each corner slice; 0: drawn whole
  };

  // The 9-slice source for `spec` at `dpr` (built on a miss). A box too small
  // for the slices (smaller than twice the blur reach plus its corners) gets a
  // picture of its own size instead: pass its size.
  static const Entry &get(const ShadowSpec &spec, qreal dpr, const QSize &smallBox = {});
  // Whether a box of `size` needs a picture of its own.
  static bool isSmall(const ShadowSpec &spec, const QSizeF &size);
  // Paints the shadow of a box at `box` (the box itself is not filled).
  static void paint(QPainter &painter, const QRectF &box, const ShadowSpec &spec);
  static int size();
  static void clear();
};

}  // namespace tavro::ui
