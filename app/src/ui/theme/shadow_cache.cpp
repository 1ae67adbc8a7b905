#include "ui/theme/shadow_cache.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>
#include <qdrawutil.h>

#include "ui/theme/blur.h"

#include <cmath>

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
  QImage image(static_cast<int>(std::ceil(logical.width() * dpr)), static_cast<int>(std::ceil(logical.height() * dpr)),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(dpr, dpr);
    QPainterPath box;
    box.addRoundedRect(QRectF(entry.margin, entry.margin, logical.width() - 2 * entry.margin,
                              logical.height() - 2 * entry.margin),
                       spec.radius, spec.radius);
    painter.fillPath(box, QColor::fromRgba(spec.color));
  }
  blurImage(image, sigma * dpr);
  entry.pixmap = QPixmap::fromImage(std::move(image));
  entry.pixmap.setDevicePixelRatio(dpr);
  return entry;
}

}  // namespace

bool ShadowCache::isSmall(const ShadowSpec &spec, const QSizeF &size) {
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
  if (entries.size() >= cacheLimit) {
    entries.clear();
  }
  return *entries.insert(key, build(spec, dpr, smallBox));
}

void ShadowCache::paint(QPainter &painter, const QRectF &box, const ShadowSpec &spec) {
  const qreal dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  const bool small = isSmall(spec, box.size());
  const Entry &entry = get(spec, dpr, small ? box.size().toSize() : QSize());
  const QRect target = box.translated(spec.offset)
                           .adjusted(-entry.margin, -entry.margin, entry.margin, entry.margin)
                           .toAlignedRect();
  if (small) {
    painter.drawPixmap(target.topLeft(), entry.pixmap);
    return;
  }
  const QMargins slices(entry.slice, entry.slice, entry.slice, entry.slice);
  qDrawBorderPixmap(&painter, target, slices, entry.pixmap);
}

int ShadowCache::size() { return static_cast<int>(cache().size()); }

void ShadowCache::clear() { cache().clear(); }

}  // namespace tavro::ui
