#pragma once
// Decodes artwork on two dedicated worker threads (the global pool stays free for
// long JSON decodes), scaled down to the wanted width while reading, in a format
// that paints without conversion.
#include "async/future.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <stdexcept>

class QThreadPool;

namespace tavro::ui {

class ArtworkDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ArtworkDecoder {
 public:
  static constexpr int kAllocationLimitMiB = 64;

  // Width 0 or less keeps the image's own size. Never enlarges; keeps the aspect.
  static Future<QImage> decodeFile(const QString &path, int width);
  static Future<QImage> decodeBytes(QByteArray bytes, int width);

  // The synchronous steps, for any thread. Throw ArtworkDecodeError.
  static QImage decodeFileNow(const QString &path, int width);
  static QImage decodeBytesNow(const QByteArray &bytes, int width);

  static QThreadPool *pool();
};

}  // namespace tavro::ui
