/*
 * Hands frames from a renderer to a view through two aligned memory slots guarded by one mutex. A
 * renderer fills the slot from backBuffer(), publish() swaps it to the front, and a queued
 * frameReady leads the view to paint it through withFrame(). Frames drawn straight into the window
 * bypass the slots, so frontValid_ records where the front slot still holds the newest picture. A
 * registry with its own mutex maps ids to textures without owning them.
 */
#include "reelkit_video/video_texture.h"

#include <QHash>
#include <QMutexLocker>

#include <cstdlib>
#include <cstring>

namespace tavro {
namespace {

constexpr std::size_t kAlignment = 64;

// Rounds up to a multiple of 64: a row of 100 pixels takes 400 bytes and gets a stride of 448.
std::size_t alignUp(std::size_t v) { return (v + kAlignment - 1) / kAlignment * kAlignment; }

QMutex &registryMutex() {
  static QMutex mutex;
  return mutex;
}
QHash<qint64, std::weak_ptr<VideoTexture>> &registry() {
  static QHash<qint64, std::weak_ptr<VideoTexture>> textures;
  return textures;
}

}  // namespace

VideoTexture::VideoTexture(qint64 id) : id_(id) {}

VideoTexture::~VideoTexture() {
  for (Slot &slot : slots_) {
    // The image merely wraps the memory, so it goes first.
    slot.image = QImage();
    std::free(slot.memory);
  }
}

void VideoTexture::setTargetSize(QSize size) {
  std::function<void()> wake;
  {
    QMutexLocker lock(&mutex_);
    if (target_ == size) {
      return;
    }
    target_ = size;
    wake = wake_;
  }
  // Called on a copy after the lock is released, so the callback may itself use methods that take
  // this mutex.
  if (wake) {
    wake();
  }
}

void VideoTexture::setWakeCallback(std::function<void()> wake) {
  QMutexLocker lock(&mutex_);
  wake_ = std::move(wake);
}

QSize VideoTexture::targetSize() const {
  QMutexLocker lock(&mutex_);
  return target_;
}

std::size_t VideoTexture::ensureSlot(Slot &slot, QSize size) {
  const std::size_t stride = alignUp(static_cast<std::size_t>(size.width()) * 4);
  const std::size_t bytes = stride * static_cast<std::size_t>(size.height());
  // Memory grows but does not shrink, and growing discards the old pixels. After a failed
  // allocation the capacity is 0, so the next call tries again.
  if (slot.capacity < bytes) {
    slot.image = QImage();
    std::free(slot.memory);
    slot.memory = static_cast<uchar *>(std::aligned_alloc(kAlignment, alignUp(bytes)));
    slot.capacity = slot.memory ? alignUp(bytes) : 0;
  }
  return slot.memory ? stride : 0;
}

VideoTexture::Buffer VideoTexture::backBuffer(QSize size) {
  QMutexLocker lock(&mutex_);
  // With no frame yet (front_ is -1) this picks slot 0, the same slot publish() then moves to the
  // front.
  const int back = front_ == 0 ? 1 : 0;
  Slot &slot = slots_[back];
  const std::size_t stride = ensureSlot(slot, size);
  if (stride == 0) {
    return {nullptr, 0, 0, 0};
  }
  // "bgr0" bytes are 0x00RRGGBB words: RGB32 wraps them as they are.
  slot.image = QImage(slot.memory, size.width(), size.height(), static_cast<qsizetype>(stride), QImage::Format_RGB32);
  return {slot.memory, size.width(), size.height(), stride};
}

// The caller holds the mutex. Two new frames with no paint between them count as two rendered and
// one replaced unseen.
void VideoTexture::noteNewFrame() {
  if (anyFrame_ && !newestPainted_) {
    ++counters_.replacedUnseen;
  }
  anyFrame_ = true;
  newestPainted_ = false;
  ++counters_.rendered;
}

void VideoTexture::notePainted() {
  if (!newestPainted_) {
    newestPainted_ = true;
    ++counters_.painted;
  }
}

void VideoTexture::publish(bool newFrame, bool show) {
  {
    QMutexLocker lock(&mutex_);
    if (newFrame) {
      noteNewFrame();
    } else {
      ++counters_.redrawn;
    }
    front_ = front_ == 0 ? 1 : 0;
    frontValid_ = QRegion(slots_[front_].image.rect());
  }
  if (show) announce();
}

void VideoTexture::announce() {
  // Only the caller that turns the flag from false to true queues a delivery; further frames share
  // it.
  if (!notifyPending_.exchange(true)) {
    QMetaObject::invokeMethod(this, "deliverFrame", Qt::QueuedConnection);
  }
}

void VideoTexture::setSource(std::shared_ptr<VideoFrameSource> source) {
  QMutexLocker lock(&mutex_);
  source_ = std::move(source);
}

std::shared_ptr<VideoFrameSource> VideoTexture::source() const {
  QMutexLocker lock(&mutex_);
  return source_;
}

void VideoTexture::noteRenderedInPlace(bool newFrame) {
  QMutexLocker lock(&mutex_);
  if (newFrame) {
    noteNewFrame();
    notePainted();
    ++counters_.inPlace;
  }
  // The window now has the newest picture and the buffer an older one, until keepParts() or
  // publish() says otherwise.
  frontValid_ = QRegion();
}

void VideoTexture::keepParts(const QImage &frame, const QRegion &parts) {
  const QRegion wanted = parts & frame.rect();
  if (wanted.isEmpty()) return;
  QMutexLocker lock(&mutex_);
  // Into the front buffer: the render thread only ever writes the back one.
  if (front_ < 0) front_ = 0;
  Slot &slot = slots_[front_];
  const std::size_t stride = ensureSlot(slot, frame.size());
  if (stride == 0) {
    frontValid_ = QRegion();
    return;
  }
  // Wraps the memory anew when the size changed or the image no longer points at the slot. Pixels
  // outside the copied parts may be old; frontValid_ excludes them.
  if (slot.image.size() != frame.size() || slot.image.constBits() != slot.memory) {
    slot.image = QImage(slot.memory, frame.width(), frame.height(), static_cast<qsizetype>(stride),
                        QImage::Format_RGB32);
  }
  for (const QRect &r : wanted) {
    const std::size_t rowBytes = static_cast<std::size_t>(r.width()) * 4;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      std::memcpy(slot.memory + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(r.left()) * 4,
                  frame.constScanLine(y) + static_cast<std::size_t>(r.left()) * 4, rowBytes);
    }
  }
  frontValid_ = wanted;
}

bool VideoTexture::holdsNewest(QSize size, const QRegion &area) const {
  QMutexLocker lock(&mutex_);
  return front_ >= 0 && slots_[front_].image.size() == size && (area - frontValid_).isEmpty();
}

void VideoTexture::deliverFrame() {
  // Cleared before the signal, so a frame announced while the view handles this one queues another
  // delivery.
  notifyPending_ = false;
  emit frameReady();
}

bool VideoTexture::withFrame(const std::function<void(const QImage &)> &paint) {
  QMutexLocker lock(&mutex_);
  if (front_ < 0 || slots_[front_].image.isNull()) {
    return false;
  }
  // Runs under the mutex, so the callback must not call this texture's locking methods.
  paint(slots_[front_].image);
  if (!frontValid_.isEmpty()) {
    notePainted();
  }
  return true;
}

VideoTexture::Counters VideoTexture::counters() const {
  QMutexLocker lock(&mutex_);
  return counters_;
}

std::shared_ptr<VideoTexture> VideoTextureRegistry::create() {
  static qint64 nextId = 1;
  QMutexLocker lock(&registryMutex());
  auto texture = std::make_shared<VideoTexture>(nextId++);
  registry().insert(texture->id(), texture);
  return texture;
}

std::shared_ptr<VideoTexture> VideoTextureRegistry::find(qint64 id) {
  QMutexLocker lock(&registryMutex());
  // Null for an unknown id and also once the last owner has released the texture.
  return registry().value(id).lock();
}

void VideoTextureRegistry::remove(qint64 id) {
  QMutexLocker lock(&registryMutex());
  registry().remove(id);
}

}  // namespace tavro
