/*
 * Blurs an image in place with three successive box passes, whose widths are picked so that
 * together they come close to a Gaussian. Single-channel images go through blurChannel, other
 * formats through boxLine on four packed channels. Both slide a running sum along each line, so
 * the cost per pixel does not grow with the radius. Each pass blurs the rows, then the columns,
 * and works on the result of the pass before.
 */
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
  // For sigma 2, ideal is 4.12, lower becomes 3 and upper 5; m rounds 1.5 up to 2, so the widths
  // are 3, 3, 5 and the radii 1, 1, 2.
  const qreal ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
  int lower = static_cast<int>(std::floor(ideal));
  // An odd width has a centre pixel, so (box - 1) / 2 in blurImage is an exact radius.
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
  // Preloads pixels 0 to r - 1; the main loop adds pixel r itself. The min() keeps a radius longer
  // than the line from reading past its end.
  for (int i = 0; i < std::min(r, count); ++i) {
    add(src[i * stride]);
  }
  for (int i = 0; i < count; ++i) {
    if (i + r < count) add(src[(i + r) * stride]);
    dst[i] = divide(s0) | divide(s1) << 8 | divide(s2) << 16 | divide(s3) << 24;
    if (i - r >= 0) sub(src[(i - r) * stride]);
  }
}

// Division constants worked out once per blurChannel call, so a pixel costs a multiply and a
// shift. For r 1, a sum of 10 gives (10 + 1) / 3, cut to 3.
struct Window {
  explicit Window(int r)
      : size(static_cast<std::uint32_t>(2 * r + 1)),
        reciprocal((std::uint64_t(1) << 32) / size + 1),
        half(size / 2) {}
  std::uint8_t divide(std::uint32_t sum) const {
    return static_cast<std::uint8_t>(((sum + half) * reciprocal) >> 32);
  }
  // Keep this declared first: members are initialised in declaration order, and the other two are
  // computed from it.
  std::uint32_t size;
  std::uint64_t reciprocal;
  std::uint32_t half;
};

// One channel, 8 bits a pixel: the rows one by one, then every column at once
// with a row of running sums, so the second pass reads memory in order too.
void blurChannel(std::uint8_t *pixels, int w, int h, qsizetype stride, int r) {
  if (r <= 0) {
    return;
  }
  const Window window(r);
  std::vector<std::uint8_t> line(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    std::uint8_t *row = pixels + y * stride;
    std::uint32_t sum = 0;
    for (int i = 0; i < std::min(r, w); ++i) sum += row[i];
    for (int i = 0; i < w; ++i) {
      if (i + r < w) sum += row[i + r];
      line[static_cast<std::size_t>(i)] = window.divide(sum);
      if (i - r >= 0) sum -= row[i - r];
    }
    std::copy_n(line.data(), w, row);
  }
  // The column pass overwrites the image row by row but must still subtract the unblurred row r
  // above, so it reads from this copy, packed without the stride's padding.
  std::vector<std::uint8_t> source(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    std::copy_n(pixels + y * stride, w, source.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w));
  }
  const auto sourceRow = [&](int y) { return source.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w); };
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(w), 0);
  for (int y = 0; y < std::min(r, h); ++y) {
    const std::uint8_t *add = sourceRow(y);
    for (int x = 0; x < w; ++x) sums[static_cast<std::size_t>(x)] += add[x];
  }
  for (int y = 0; y < h; ++y) {
    if (y + r < h) {
      const std::uint8_t *add = sourceRow(y + r);
      for (int x = 0; x < w; ++x) sums[static_cast<std::size_t>(x)] += add[x];
    }
    std::uint8_t *out = pixels + y * stride;
    for (int x = 0; x < w; ++x) out[x] = window.divide(sums[static_cast<std::size_t>(x)]);
    if (y - r >= 0) {
      const std::uint8_t *sub = sourceRow(y - r);
      for (int x = 0; x < w; ++x) sums[static_cast<std::size_t>(x)] -= sub[x];
    }
  }
}

}  // namespace

void blurImage(QImage &image, qreal sigma) {
  if (sigma <= 0 || image.isNull()) {
    return;
  }
  if (image.format() == QImage::Format_Alpha8 || image.format() == QImage::Format_Grayscale8) {
    for (int box : boxesForGauss(sigma)) {
      blurChannel(image.bits(), image.width(), image.height(), image.bytesPerLine(), (box - 1) / 2);
    }
    return;
  }
  // With premultiplied channels, fully transparent pixels add no colour to the averages around
  // them. The caller's image stays in this format afterwards.
  if (image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  const int w = image.width();
  const int h = image.height();
  const int stride = static_cast<int>(image.bytesPerLine() / 4);
  auto *pixels = reinterpret_cast<std::uint32_t *>(image.bits());
  // Serves rows and columns alike, hence the longer side.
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
