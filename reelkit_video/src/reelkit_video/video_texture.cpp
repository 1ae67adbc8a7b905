#include "reelkit_video/video_texture.h"

#include <QHash>
#include <QMutexLocker>

#include <cstdlib>

namespace tavro {
namespace {

constexpr std::size_t kAlignment = 64;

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

VideoTexture::Buffer VideoTexture::backBuffer(QSize size) {
  QMutexLocker lock(&mutex_);
  const int back = front_ == 0 ? 1 : 0;
  Slot &slot = slots_[back];
  const std::size_t stride = alignUp(static_cast<std::size_t>(size.width()) * 4);
  const std::size_t bytes = stride * static_cast<std::size_t>(size.height());
  if (slot.capacity < bytes) {
    slot.image = QImage();
    std::free(slot.memory);
    slot.memory = static_cast<uchar *>(std::aligned_alloc(kAlignment, alignUp(bytes)));
    slot.capacity = slot.memory ? alignUp(bytes) : 0;
  }
  if (!slot.memory) {
    return {nullptr, 0, 0, 0};
  }
  // "bgr0" bytes are 0x00RRGGBB words: RGB32 wraps them as they are.
  slot.image = QImage(slot.memory, size.width(), size.height(), static_cast<qsizetype>(stride), QImage::Format_RGB32);
  return {slot.memory, size.width(), size.height(), stride};
}

void VideoTexture::publish() {
  {
    QMutexLocker lock(&mutex_);
    if (front_ >= 0 && !frontPainted_) {
      ++counters_.replacedUnseen;
    }
    front_ = front_ == 0 ? 1 : 0;
    frontPainted_ = false;
    ++counters_.rendered;
  }
  if (!notifyPending_.exchange(true)) {
    QMetaObject::invokeMethod(this, "deliverFrame", Qt::QueuedConnection);
  }
}

void VideoTexture::deliverFrame() {
  notifyPending_ = false;
  emit frameReady();
}

bool VideoTexture::withFrame(const std::function<void(const QImage &)> &paint) {
  QMutexLocker lock(&mutex_);
  if (front_ < 0 || slots_[front_].image.isNull()) {
    return false;
  }
  paint(slots_[front_].image);
  if (!frontPainted_) {
    frontPainted_ = true;
    ++counters_.painted;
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
  return registry().value(id).lock();
}

void VideoTextureRegistry::remove(qint64 id) {
  QMutexLocker lock(&registryMutex());
  registry().remove(id);
}

}  // namespace tavro
