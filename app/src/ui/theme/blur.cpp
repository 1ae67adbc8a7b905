#include "ui/theme/blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tavro::ui {

namespace {

// Box widths whose three passes approximate a Gaussian of `sigma`.
std::array<int, 3> boxesForGauss(qreal sigma) {
  const qreal ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) {
    --lower;
  }
  const int upper = lower + 2;
  const qreal m = std::round((12.0 * sigma * sigma - 3.0 * lower * lower - 4.0 * 3 * lower - 3.0 * 3) /
                             (-4.0 * lower - 4.0));
  std::array<int, 3> sizes{};
  for (int i = 0; i < 3; ++i) {
    sizes[static_cast<std::size_t>(i)] = i < m ? lower : upper;
  }
  return sizes;
}

// One running-sum box pass over `count` source pixels spaced `stride` apart into a
// contiguous line, radius r; outside the image counts as transparent. The
// rounded division by the window is a multiply by its exact reciprocal (sums
// stay far below 2^16), so results are those of a plain division.
void boxLine(const std::uint32_t *src, int stride, std::uint32_t *dst, int count, int r) {
  if (r <= 0) {
    for (int i = 0; i < count; ++i) {
      dst[i] = src[i * stride];
    }
    return;
  }
  const std::uint32_t window = static_cast<std::uint32_t>(2 * r + 1);
  const std::uint64_t reciprocal = (std::uint64_t(1) << 32) / window + 1;
  const std::uint32_t half = window / 2;
  std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  auto add = [&](std::uint32_t p) {
    s0 += p & 0xFF;
    s1 += (p >> 8) & 0xFF;
    s2 += (p >> 16) & 0xFF;
    s3 += p >> 24;
  };
  auto sub = [&](std::uint32_t p) {
    s0 -= p & 0xFF;
    s1 -= (p >> 8) & 0xFF;
    s2 -= (p >> 16) & 0xFF;
    s3 -= p >> 24;
  };
  auto divide = [&](std::uint32_t sum) {
    return static_cast<std::uint32_t>(((sum + half) * reciprocal) >> 32) & 0xFF;
  };
  for (int i = 0; i < std::min(r, count); ++i) {
    add(src[i * stride]);
  }
  for (int i = 0; i < count; ++i) {
    if (i + r < count) add(src[(i + r) * stride]);
    dst[i] = divide(s0) | divide(s1) << 8 | divide(s2) << 16 | divide(s3) << 24;
    if (i - r >= 0) sub(src[(i - r) * stride]);
  }
}

}  // namespace

void blurImage(QImage &image, qreal sigma) {
  if (sigma <= 0 || image.isNull()) {
    return;
  }
  if (image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  const int w = image.width();
  const int h = image.height();
  const int stride = static_cast<int>(image.bytesPerLine() / 4);
  auto *pixels = reinterpret_cast<std::uint32_t *>(image.bits());
  std::vector<std::uint32_t> line(static_cast<std::size_t>(std::max(w, h)));
  for (int box : boxesForGauss(sigma)) {
    const int r = (box - 1) / 2;
    for (int y = 0; y < h; ++y) {
      std::uint32_t *row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      boxLine(row, 1, line.data(), w, r);
      std::copy_n(line.data(), w, row);
    }
    for (int x = 0; x < w; ++x) {
      boxLine(pixels + x, stride, line.data(), h, r);
      for (int y = 0; y < h; ++y) {
        pixels[static_cast<std::ptrdiff_t>(y) * stride + x] = line[static_cast<std::size_t>(y)];
      }
    }
  }
}

}  // namespace tavro::ui
