#pragma once
// A texture the native half draws into and a view shows. Software frames use a
// double buffer: the render thread fills the back buffer and swaps; the view
// paints the front one under the lock, so it never copies a frame.
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tavro {

class VideoTexture : public QObject {
  Q_OBJECT
 public:
  explicit VideoTexture(qint64 id);
  ~VideoTexture() override;

  qint64 id() const { return id_; }

  // Interface thread: the size the view draws the texture at, in device pixels.
  // A change wakes the renderer so the current frame is drawn again at that size.
  void setTargetSize(QSize size);
  void setWakeCallback(std::function<void()> wake);
  QSize targetSize() const;

  // Render thread: a back buffer of at least this size (rows 64-byte aligned).
  struct Buffer {
    uchar *pixels;
    int width;
    int height;
    std::size_t stride;
  };
  Buffer backBuffer(QSize size);
  // Render thread: the back buffer becomes the newest frame.
  void publish();

  // Interface thread: paints the newest frame with the lock held. False when
  // there is none yet.
  bool withFrame(const std::function<void(const QImage &)> &paint);

  struct Counters {
    std::uint64_t rendered = 0;
    std::uint64_t painted = 0;
    std::uint64_t replacedUnseen = 0;
  };
  Counters counters() const;

 signals:
  // Queued to the interface thread; coalesced while one is pending.
  void frameReady();

 private:
  struct Slot {
    uchar *memory = nullptr;
    std::size_t capacity = 0;
    QImage image;
  };
  Q_INVOKABLE void deliverFrame();

  const qint64 id_;
  mutable QMutex mutex_;
  Slot slots_[2];
  int front_ = -1;  // -1: no frame yet
  bool frontPainted_ = true;
  QSize target_;
  std::function<void()> wake_;
  Counters counters_;
  std::atomic<bool> notifyPending_{false};
};

// Textures by id, for views to find what a controller reports.
class VideoTextureRegistry {
 public:
  static std::shared_ptr<VideoTexture> create();
  static std::shared_ptr<VideoTexture> find(qint64 id);
  static void remove(qint64 id);
};

}  // namespace tavro
