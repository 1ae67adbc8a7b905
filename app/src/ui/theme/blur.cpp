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
// contiguous line, radius r; outside the image counts as transparent.
void boxLine(const std::uint32_t *src, int stride, std::uint32_t *dst, int count, int r) {
  if (r <= 0) {
    for (int i = 0; i < count; ++i) {
      dst[i] = src[i * stride];
    }
    return;
  }
  const int window = 2 * r + 1;
  std::uint32_t sum[4] = {0, 0, 0, 0};
  auto add = [&](int i, int sign) {
    if (i < 0 || i >= count) {
      return;
    }
    const std::uint32_t p = src[i * stride];
    for (int c = 0; c < 4; ++c) {
      sum[c] += static_cast<std::uint32_t>(sign) * ((p >> (8 * c)) & 0xFF);
    }
  };
  for (int i = -r; i < r; ++i) {
    add(i, 1);
  }
  for (int i = 0; i < count; ++i) {
    add(i + r, 1);
    std::uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
      out |= ((sum[c] + window / 2) / window & 0xFF) << (8 * c);
    }
    dst[i] = out;
    add(i - r, -1);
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
