/*
 * Turns an artwork address into one tint colour. of() answers from the finished colours, then from
 * an extraction already under way, and otherwise starts settle, which downloads through extract
 * and leaves decoding and colour picking to the decoder's worker pool. dominant picks the colour
 * from plain RGBA bytes. The two static maps have no lock and the worker code does not touch them,
 * so callers must stay on one thread.
 */
#include "ui/artwork/ambient.h"

#include "async/timer.h"
#include "async/worker.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/artwork/artwork_decoder.h"

#include <QHash>
#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace tavro::ui {
namespace {

QHash<QString, QColor> &colourCache() {
  static QHash<QString, QColor> cache;
  return cache;
}
QHash<QString, Future<std::optional<QColor>>> &inflight() {
  static QHash<QString, Future<std::optional<QColor>>> map;
  return map;
}

// HSV in doubles: QColor's works from 16-bit channels and can move a hue across
// a bucket edge.
void toHsv(double r, double g, double b, double &h, double &s, double &v) {
  const double mx = std::max({r, g, b});
  const double mn = std::min({r, g, b});
  const double d = mx - mn;
  v = mx;
  s = mx > 0 ? d / mx : 0;
  // A grey has no hue: leaving here avoids a division by zero, and its saturation of 0 makes
  // dominant skip it.
  if (d <= 0) {
    h = 0;
    return;
  }
  if (mx == r) {
    // With red the largest, more blue than green gives a negative hue: r 1, g 0, b 0.5 gives -30,
    // which the wrap below turns into 330.
    h = 60 * std::fmod((g - b) / d, 6.0);
  } else if (mx == g) {
    h = 60 * ((b - r) / d + 2);
  } else {
    h = 60 * ((r - g) / d + 4);
  }
  if (h < 0) h += 360;
  if (h >= 360) h -= 360;
}

std::optional<QColor> colourOf(const QByteArray &body) {
  QImage image = ArtworkDecoder::decodeBytesNow(body, Ambient::kDecodeWidth).convertToFormat(QImage::Format_RGBA8888);
  if (image.width() == 0 || image.height() == 0) return std::nullopt;
  // Rows packed one after another, as the rule reads them.
  std::vector<unsigned char> bytes(std::size_t(image.width()) * image.height() * 4);
  for (int y = 0; y < image.height(); ++y) {
    std::copy_n(image.constScanLine(y), image.width() * 4, bytes.data() + std::size_t(y) * image.width() * 4);
  }
  return Ambient::dominant(bytes.data(), bytes.size(), image.width(), image.height());
}

Future<std::optional<QColor>> extract(QString url, ArtworkCache *network) {
  // The time limit covers the download alone, not the decoding after it.
  ArtworkResponse response = co_await withTimeout(network->get(url), Ambient::kLimit);
  // Built outside the await: GCC 12 mishandles a capturing lambda temporary
  // inside a co_await expression.
  Future<std::optional<QColor>> work =
      runOnWorker([body = response.body] { return colourOf(body); }, ArtworkDecoder::pool());
  co_return co_await work;
}

Future<std::optional<QColor>> settle(QString url, ArtworkCache *network) {
  std::optional<QColor> colour;
  try {
    colour = co_await extract(url, network);
  } catch (...) {
    colour.reset();
  }
  // Only a found colour is kept, so an address that failed or had no usable colour is tried again
  // on a later call.
  if (colour) colourCache().insert(url, *colour);
  inflight().remove(url);
  co_return colour;
}

}  // namespace

Future<std::optional<QColor>> Ambient::of(const QString &url, ArtworkCache *network) {
  if (auto it = colourCache().constFind(url); it != colourCache().constEnd()) {
    return Future<std::optional<QColor>>::ready(std::optional<QColor>(*it));
  }
  if (auto it = inflight().constFind(url); it != inflight().constEnd()) return *it;
  auto future = settle(url, network ? network : &artworkCacheManager());
  // settle may have finished already (a synchronous failure): then nothing is in flight.
  if (!future.isReady()) inflight().insert(url, future);
  return future;
}

std::optional<QColor> Ambient::dominant(const unsigned char *bytes, std::size_t size, int w, int h) {
  if (w <= 0 || h <= 0) return std::nullopt;
  // Rounded up, so at most 32 samples are taken along each axis: width 64 gives step 2, width 20
  // gives step 1.
  const int sx = std::clamp((w + 31) / 32, 1, w);
  const int sy = std::clamp((h + 31) / 32, 1, h);
  std::array<double, 12> weight{}, sumR{}, sumG{}, sumB{};
  for (int y = 0; y < h; y += sy) {
    for (int x = 0; x < w; x += sx) {
      const std::size_t i = (std::size_t(y) * w + x) * 4;
      if (i + 3 >= size) continue;
      const int r = bytes[i], g = bytes[i + 1], b = bytes[i + 2], a = bytes[i + 3];
      if (a < 128) continue;
      double hue, sat, val;
      toHsv(r / 255.0, g / 255.0, b / 255.0, hue, sat, val);
      if (val < 0.15 || val > 0.97 || sat < 0.18) continue;
      const int k = int(std::floor(hue / 30)) % 12;
      // Strong colours count for more: (200, 50, 50) has saturation 0.75 and value 0.784, so it
      // adds about 0.588 to bucket 0.
      const double wt = sat * val;
      weight[k] += wt;
      sumR[k] += r * wt;
      sumG[k] += g * wt;
      sumB[k] += b * wt;
    }
  }
  int best = -1;
  for (int k = 0; k < 12; ++k) {
    if (weight[k] > 0 && (best < 0 || weight[k] > weight[best])) best = k;
  }
  if (best < 0) return std::nullopt;
  // The weighted mean of the winning 30 degree bucket; its weight is above 0 here, so the division
  // is valid.
  auto channel = [&](double sum) { return int(std::clamp<long>(std::lround(sum / weight[best]), 0, 255)); };
  return QColor(channel(sumR[best]), channel(sumG[best]), channel(sumB[best]));
}

void Ambient::clearCacheForTests() { colourCache().clear(); }

}  // namespace tavro::ui
