#pragma once
// A texture the native half draws into and a view shows. Software frames use a
// double buffer: the render thread fills the back buffer and swaps; the view
// paints the front one under the lock, so it never copies a frame. A software
// output also lends the view its source, so a view that owns the rows of the
// window it paints has the engine render a due frame straight into them.
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QSize>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tavro {

class VideoTexture;

// Renders the engine's frames on request, on the thread that asks (the view's,
// while it paints).
class VideoFrameSource {
 public:
  virtual ~VideoFrameSource() = default;
  // Renders a frame that is due and not rendered yet into `pixels` ("bgr0",
  // rows `stride` bytes apart), then keeps the `keep` parts of it in the
  // texture's buffer (for later repaints of those parts alone). False when no
  // frame is waiting.
  virtual bool renderDueFrameInto(uchar *pixels, QSize size, std::size_t stride, const QRegion &keep) = 0;
  // Renders into the texture's buffer and publishes: with `dueOnly`, a frame
  // that is due and not rendered yet (else nothing); without, the newest frame.
  virtual bool renderToTexture(QSize size, bool dueOnly) = 0;
};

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
  // Render thread: the back buffer becomes the newest frame. `newFrame` false:
  // the same frame drawn again (at another size, or the engine's redraw).
  // `show`: ask the view to paint it.
  void publish(bool newFrame = true, bool show = true);

  // Asks the view to paint (a due frame its source will render).
  void announce();
  // Whether the view renders due frames itself (its window's buffer takes them
  // in place); when not, the render thread renders each as it falls due.
  void setViewTakesFrames(bool takes) { viewTakesFrames_ = takes; }
  bool viewTakesFrames() const { return viewTakesFrames_; }
  // The source that renders frames on request; none for outputs that cannot.
  void setSource(std::shared_ptr<VideoFrameSource> source);
  std::shared_ptr<VideoFrameSource> source() const;
  // A frame rendered straight into the window (a new one counted as rendered
  // and painted); the buffer no longer holds the newest frame.
  void noteRenderedInPlace(bool newFrame);
  // Copies `parts` of a frame just rendered in place (`frame`, the picture's
  // pixels at its size) into the buffer, which then holds the newest frame there.
  void keepParts(const QImage &frame, const QRegion &parts);
  // Whether the buffer holds the newest frame at this size over all of `area`
  // (picture coordinates).
  bool holdsNewest(QSize size, const QRegion &area) const;

  // Interface thread: paints the newest frame with the lock held. False when
  // there is none yet.
  bool withFrame(const std::function<void(const QImage &)> &paint);

  struct Counters {
    std::uint64_t rendered = 0;
    std::uint64_t painted = 0;
    std::uint64_t replacedUnseen = 0;
    // Of the rendered frames, those rendered straight into the window.
    std::uint64_t inPlace = 0;
    // Frames rendered again into the buffer for a repaint.
    std::uint64_t redrawn = 0;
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
  // Grows the slot's aligned memory to hold a picture of `size`; its row stride,
  // or 0 when the memory could not be had.
  static std::size_t ensureSlot(Slot &slot, QSize size);
  Q_INVOKABLE void deliverFrame();

  void noteNewFrame();
  void notePainted();

  const qint64 id_;
  mutable QMutex mutex_;
  Slot slots_[2];
  int front_ = -1;  // -1: no frame yet
  // Where the front buffer holds the newest frame (all of it unless that frame
  // was rendered in place).
  QRegion frontValid_;
  bool newestPainted_ = true;
  bool anyFrame_ = false;
  std::shared_ptr<VideoFrameSource> source_;
  QSize target_;
  std::function<void()> wake_;
  Counters counters_;
  std::atomic<bool> notifyPending_{false};
  std::atomic<bool> viewTakesFrames_{true};
};

// Textures by id, for views to find what a controller reports.
class VideoTextureRegistry {
 public:
  static std::shared_ptr<VideoTexture> create();
  static std::shared_ptr<VideoTexture> find(qint64 id);
  static void remove(qint64 id);
};

}  // namespace tavro
