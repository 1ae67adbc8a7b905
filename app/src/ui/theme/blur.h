#pragma once
// One Gaussian-like blur for shadows, glows and glass: three box passes.
#include <QImage>

namespace tavro::ui {

// The Gaussian sigma of a Material blur radius.
inline qreal blurSigma(qreal blurRadius) { return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0; }

// Blurs `image` in place: an 8-bit alpha or grey image as it is, any other
// converted to premultiplied ARGB32 first.
void blurImage(QImage &image, qreal sigma);

}  // namespace tavro::ui
