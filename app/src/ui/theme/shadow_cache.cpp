/*
 * Draws soft shadows from pixmaps that are blurred once and then reused. paint() asks isSmall()
 * whether the box can be stretched from a shared 9-slice source or needs a picture of its own
 * size, and get() finds that entry or has build() make it. All entries live in one static hash,
 * keyed by shadow, pixel ratio and box size.
 */
#include "ui/theme/shadow_cache.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>
#include <qdrawutil.h>

#include "ui/theme/blur.h"

#include <cmath>
#include <cstdint>

namespace tavro::ui {

namespace {

struct Key {
  ShadowSpec spec;
  qreal dpr;
  QSize box;  // empty for 9-slice sources
  bool operator==(const Key &) const = default;
};

size_t qHash(const Key &key, size_t seed = 0) {
  return qHashMulti(seed, key.spec.radius, key.spec.blur, key.spec.color, key.spec.offset.x(),
                    key.spec.offset.y(), key.dpr, key.box.width(), key.box.height());
}

// Three sigmas, rounded up: a blur of 10 has sigma 6.27 and reaches 19 pixels. With radius 12,
// sliceOf then gives 2 * 19 + 12 + 1 = 51.
int reachOf(const ShadowSpec &spec) { return static_cast<int>(std::ceil(blurSigma(spec.blur) * 3)); }

// The blur lowers the alpha up to its reach on both sides of the box's edge, so a
// corner slice spans twice the reach plus the rounded corner.
int sliceOf(const ShadowSpec &spec) { return 2 * reachOf(spec) + static_cast<int>(std::ceil(spec.radius)) + 1; }

constexpr int cacheLimit = 256;

QHash<Key, ShadowCache::Entry> &cache() {
  static QHash<Key, ShadowCache::Entry> entries;
  return entries;
}

ShadowCache::Entry build(const ShadowSpec &spec, qreal dpr, const QSize &smallBox) {
  ShadowCache::Entry entry;
  const qreal sigma = blurSigma(spec.blur);
  entry.margin = reachOf(spec);
  QSize logical;
  if (smallBox.isEmpty()) {
    // 2 px in the middle are stretched.
    entry.slice = sliceOf(spec);
    logical = QSize(2 * entry.slice + 2, 2 * entry.slice + 2);
  } else {
    logical = smallBox + QSize(2 * entry.margin, 2 * entry.margin);
  }
  // The shadow has one colour: blur the box's coverage alone (a quarter of the
  // work of four channels), then tint it.
  QImage mask(static_cast<int>(std::ceil(logical.width() * dpr)), static_cast<int>(std::ceil(logical.height() * dpr)),
              QImage::Format_Alpha8);
  mask.fill(0);
  {
    // The inner scope ends the painter before the blur touches the mask's pixels.
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(dpr, dpr);
    QPainterPath box;
    box.addRoundedRect(QRectF(entry.margin, entry.margin, logical.width() - 2 * entry.margin,
                              logical.height() - 2 * entry.margin),
                       spec.radius, spec.radius);
    painter.fillPath(box, Qt::black);
  }
  // The mask is in device pixels, so the logical sigma grows with the ratio.
  blurImage(mask, sigma * dpr);
  QImage image(mask.size(), QImage::Format_ARGB32_Premultiplied);
  // Premultiplied first, so scaling all four channels by the same coverage leaves a valid
  // premultiplied pixel.
  const QRgb tint = qPremultiply(spec.color);
  const std::uint32_t channels[4] = {std::uint32_t(qBlue(tint)), std::uint32_t(qGreen(tint)), std::uint32_t(qRed(tint)),
                                     std::uint32_t(qAlpha(tint))};
  for (int y = 0; y < mask.height(); ++y) {
    const uchar *coverage = mask.constScanLine(y);
    auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
    for (int x = 0; x < mask.width(); ++x) {
      const std::uint32_t a = coverage[x];
      // c * a / 255, rounded, without a division.
      const auto scale = [a](std::uint32_t c) {
        // For c 200 and a 128, t is 25728 and the result 100, as 200 * 128 / 255 is 100.4.
        const std::uint32_t t = c * a + 128;
        return (t + (t >> 8)) >> 8;
      };
      out[x] = scale(channels[0]) | scale(channels[1]) << 8 | scale(channels[2]) << 16 | scale(channels[3]) << 24;
    }
  }
  entry.pixmap = QPixmap::fromImage(std::move(image));
  entry.pixmap.setDevicePixelRatio(dpr);
  return entry;
}

}  // namespace

bool ShadowCache::isSmall(const ShadowSpec &spec, const QSizeF &size) {
  // This is the box inside the 9-slice source: with slice 51 and reach 19 it is 66, and 66 plus
  // both margins is the source's 104. A smaller box would make the corner slices overlap.
  const qreal needed = 2 * (sliceOf(spec) - reachOf(spec)) + 2;
  return size.width() < needed || size.height() < needed;
}

const ShadowCache::Entry &ShadowCache::get(const ShadowSpec &spec, qreal dpr, const QSize &smallBox) {
  auto &entries = cache();
  const Key key{spec, dpr, smallBox};
  auto it = entries.constFind(key);
  if (it != entries.constEnd()) {
    return *it;
  }
  // Everything is dropped at the limit, so a reference from an earlier get() must not be held
  // across another call.
  if (entries.size() >= cacheLimit) {
    entries.clear();
  }
  return *entries.insert(key, build(spec, dpr, smallBox));
}

void ShadowCache::paint(QPainter &painter, const QRectF &box, const ShadowSpec &spec) {
  const qreal dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  const bool small = isSmall(spec, box.size());
  const Entry &entry = get(spec, dpr, small ? box.size().toSize() : QSize());
  // A 200 x 100 box at (100, 100) with offset (0, 4) and margin 19 gives a 238 x 138 target at
  // (81, 85).
  const QRect target = box.translated(spec.offset)
                           .adjusted(-entry.margin, -entry.margin, entry.margin, entry.margin)
                           .toAlignedRect();
  if (small) {
    painter.drawPixmap(target.topLeft(), entry.pixmap);
    return;
  }
  const QMargins slices(entry.slice, entry.slice, entry.slice, entry.slice);
  // Corners keep their size while the edges and the middle stretch. The middle is painted too, so
  // draw the shadow before its box.
  qDrawBorderPixmap(&painter, target, slices, entry.pixmap);
}

int ShadowCache::size() { return static_cast<int>(cache().size()); }

void ShadowCache::clear() { cache().clear(); }

}  // namespace tavro::ui
