/*
 * Decodes artwork from a file or from bytes into an image no wider than asked, in one of two pixel
 * formats. The blocking calls open a device and share readScaled; the Future versions run those
 * same calls on a small pool. Failures are thrown as ArtworkDecodeError.
 */
#include "ui/artwork/artwork_decoder.h"

#include "async/worker.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QThreadPool>

namespace tavro::ui {
namespace {

QImage readScaled(QIODevice *device, int width) {
  QImageReader reader(device);
  reader.setDecideFormatFromContent(true);
  // Orientation is applied after reading, while size() gives the stored size, so a turned picture
  // can come back wider than asked and is then reduced below.
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (width > 0 && size.isValid() && size.width() > width) {
    // Keeps the proportions: 1920x1080 at width 64 gives height 36. A 1000x1 strip would round to
    // 0, hence the minimum of 1.
    const int height = std::max(1, qRound(qreal(size.height()) * width / size.width()));
    reader.setScaledSize(QSize(width, height));
  }
  QImage image = reader.read();
  if (image.isNull()) throw ArtworkDecodeError("artwork is not a readable image: " + reader.errorString().toStdString());
  // Readers without scaled reading (some plugins) hand back the full size.
  if (width > 0 && image.width() > width) {
    image = image.scaledToWidth(width, Qt::SmoothTransformation);
  }
  const QImage::Format wanted =
      image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
  if (image.format() != wanted) image = std::move(image).convertToFormat(wanted);
  return image;
}

// The limit holds for every QImageReader in the process; an image needing more memory fails to
// read.
const bool allocationLimitSet = [] {
  QImageReader::setAllocationLimit(ArtworkDecoder::kAllocationLimitMiB);
  return true;
}();

}  // namespace

QThreadPool *ArtworkDecoder::pool() {
  static QThreadPool *pool = [] {
    auto *p = new QThreadPool;  // lives as long as the process
    // At most two decodes run at once, including those for ambient colours; further jobs queue.
    p->setMaxThreadCount(2);
    p->setObjectName("artwork-decode");
    return p;
  }();
  return pool;
}

QImage ArtworkDecoder::decodeFileNow(const QString &path, int width) {
  (void)allocationLimitSet;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw ArtworkDecodeError("artwork file unreadable");
  return readScaled(&file, width);
}

QImage ArtworkDecoder::decodeBytesNow(const QByteArray &bytes, int width) {
  (void)allocationLimitSet;
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  return readScaled(&buffer, width);
}

Future<QImage> ArtworkDecoder::decodeFile(const QString &path, int width) {
  return runOnWorker([path, width] { return decodeFileNow(path, width); }, pool());
}

Future<QImage> ArtworkDecoder::decodeBytes(QByteArray bytes, int width) {
  // The job owns the bytes, so they outlive the caller.
  return runOnWorker([bytes = std::move(bytes), width] { return decodeBytesNow(bytes, width); }, pool());
}

}  // namespace tavro::ui
