#include "reelkit_video/sw_video_renderer.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace tavro {
namespace {

// How long a due frame waits for the view to paint it before the render thread
// renders it into the texture itself: a view that does not paint must not hold
// the engine's video output back.
constexpr std::chrono::milliseconds kSwViewGrace{25};

}  // namespace

class SwVideoRenderer::Target final : public VideoFrameSource {
 public:
  Target(std::shared_ptr<MPV> mpv, mpv_handle *handle, std::weak_ptr<VideoTexture> texture, Callbacks callbacks)
      : mpv_(std::move(mpv)), handle_(handle), texture_(std::move(texture)), callbacks_(std::move(callbacks)) {}

  // Interface thread, at construction: the engine may open a file right after
  // the Create receipt, and its VO needs the context by then.
  void create() {
    std::lock_guard render(renderMutex_);
    const char *api = MPV_RENDER_API_TYPE_SW;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(api)},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    int status = MPV_ERROR_GENERIC;
    try {
      status = mpv_->mpv_render_context_create(&context_, handle_, params);
    } catch (const std::exception &e) {
      fail(QString::fromUtf8(e.what()));
    }
    if (status < 0 || !context_) {
      context_ = nullptr;
      fail(QStringLiteral("render context creation failed: %1").arg(QString::fromUtf8(mpv_->mpv_error_string(status))));
      return;
    }
    mpv_->mpv_render_context_set_update_callback(context_, &Target::onUpdate, this);
  }

  // Render thread, at the end. Blocks until the core has removed its VO: not
  // under the render lock, so a painting view is never held up by it.
  void free() {
    mpv_render_context *context = nullptr;
    {
      std::lock_guard render(renderMutex_);
      context = std::exchange(context_, nullptr);
    }
    if (context) {
      mpv_->mpv_render_context_set_update_callback(context, nullptr, nullptr);
      mpv_->mpv_render_context_free(context);
    }
  }

  // Render thread: whether the engine has a frame to show. It is due as it
  // comes: the video output has the engine hand frames over at their time
  // ("video-timing-offset" 0), and a first frame's stated time can lie far ahead.
  bool takeUpdate() {
    std::lock_guard render(renderMutex_);
    if (!context_ || !(mpv_->mpv_render_context_update(context_) & MPV_RENDER_UPDATE_FRAME)) {
      return false;
    }
    frameSeen_ = true;
    mpv_render_frame_info info{};
    // A redraw shows the frame before again: not a frame of its own.
    const bool again = mpv_->mpv_render_context_get_info(context_, {MPV_RENDER_PARAM_NEXT_FRAME_INFO, &info}) >= 0 &&
                       (info.flags & MPV_RENDER_FRAME_INFO_PRESENT) && (info.flags & MPV_RENDER_FRAME_INFO_REDRAW);
    std::lock_guard lock(stateMutex);
    fresh = true;
    redraw = again;
    return true;
  }

  bool renderDueFrameInto(uchar *pixels, QSize size, std::size_t stride, const QRegion &keep) override {
    const std::shared_ptr<VideoTexture> texture = texture_.lock();
    if (!texture) return false;
    std::lock_guard render(renderMutex_);
    {
      std::lock_guard lock(stateMutex);
      if (!fresh) return false;
    }
    bool newFrame = false;
    if (!context_ || !renderLocked(pixels, size, stride, newFrame)) return false;
    texture->noteRenderedInPlace(newFrame);
    // Read-only view of the pixels just written.
    texture->keepParts(QImage(static_cast<const uchar *>(pixels), size.width(), size.height(),
                              static_cast<qsizetype>(stride), QImage::Format_RGB32),
                       keep);
    return true;
  }

  bool renderToTexture(QSize size, bool dueOnly) override { return renderToBuffer(size, dueOnly); }

  // Render thread: a due frame the view did not take.
  void renderUntakenFrame() { renderToBuffer(QSize(), true); }

  void reportFailure(const QString &reason) {
    std::lock_guard render(renderMutex_);
    fail(reason);
  }

  static void onUpdate(void *self) {
    // libmpv's thread: only signal; calling libmpv here could deadlock.
    auto *target = static_cast<Target *>(self);
    {
      std::lock_guard lock(target->stateMutex);
      target->updatePending = true;
    }
    target->stateChanged.notify_all();
  }

  // Shared with the render thread, under `stateMutex`.
  std::mutex stateMutex;
  std::condition_variable stateChanged;
  bool updatePending = false;
  bool stopping = false;
  bool finished = false;
  bool failTest = false;
  bool fresh = false;   // the engine holds a frame not rendered yet (due now)
  bool redraw = false;  // ... the one before, drawn again
  QSize videoSize{1, 1};

 private:
  bool renderToBuffer(QSize size, bool dueOnly) {
    const std::shared_ptr<VideoTexture> texture = texture_.lock();
    if (!texture) return false;
    std::lock_guard render(renderMutex_);
    {
      std::lock_guard lock(stateMutex);
      if (dueOnly && !fresh) return false;
      if (size.isEmpty()) size = texture->targetSize();
      if (size.isEmpty()) size = videoSize;
    }
    // Nothing to draw before the engine's first frame. The one-pixel output
    // before the first resize is never shown (and libmpv 0.35 trips over
    // rotated pictures that small).
    if (!context_ || !frameSeen_ || size.isEmpty() || (size.width() <= 1 && size.height() <= 1)) return false;
    const VideoTexture::Buffer buffer = texture->backBuffer(size);
    if (!buffer.pixels) {
      fail(QStringLiteral("out of memory for a %1x%2 frame").arg(size.width()).arg(size.height()));
      return false;
    }
    bool wasFresh = false;
    {
      std::lock_guard lock(stateMutex);
      wasFresh = fresh;
    }
    bool newFrame = false;
    if (!renderLocked(buffer.pixels, QSize(buffer.width, buffer.height), buffer.stride, newFrame)) return false;
    // What the engine handed over is shown; a repaint's own redraw is being shown already.
    texture->publish(newFrame, wasFresh);
    return true;
  }

  // Under the render lock. Renders the newest frame, taking a waiting one;
  // `newFrame`: it was a frame not shown before.
  bool renderLocked(uchar *pixels, QSize size, std::size_t stride, bool &newFrame) {
    int dims[2] = {size.width(), size.height()};
    const char *format = "bgr0";
    // Frames are due when they come; the interface thread must never wait here.
    int block = 0;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, dims},
                                 {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char *>(format)},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                 {MPV_RENDER_PARAM_SW_POINTER, pixels},
                                 {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    const int status = mpv_->mpv_render_context_render(context_, params);
    bool wasFresh = false;
    {
      std::lock_guard lock(stateMutex);
      wasFresh = std::exchange(fresh, false);
      newFrame = wasFresh && !redraw;
    }
    stateChanged.notify_all();
    if (status < 0) {
      fail(QStringLiteral("render failed: %1").arg(QString::fromUtf8(mpv_->mpv_error_string(status))));
      return false;
    }
    // The engine times frames (and reports mistimed ones) by the swaps it is
    // told of; it waits for one after every frame it hands over.
    mpv_->mpv_render_context_report_swap(context_);
    if (newFrame && !firstFrameSent_) {
      firstFrameSent_ = true;
      if (callbacks_.firstFrame) {
        callbacks_.firstFrame();
      }
    }
    return true;
  }

  // Under the render lock.
  void fail(const QString &reason) {
    if (failed_) {
      return;
    }
    failed_ = true;
    if (callbacks_.failure) {
      callbacks_.failure(reason);
    }
  }

  // Every libmpv render call and what it touches, under `renderMutex_`: the
  // render API takes one caller at a time.
  std::mutex renderMutex_;
  std::shared_ptr<MPV> mpv_;
  mpv_handle *handle_;
  std::weak_ptr<VideoTexture> texture_;
  Callbacks callbacks_;
  mpv_render_context *context_ = nullptr;
  bool failed_ = false;
  bool firstFrameSent_ = false;
  bool frameSeen_ = false;
};

SwVideoRenderer::SwVideoRenderer(std::shared_ptr<MPV> mpv, mpv_handle *handle, std::shared_ptr<VideoTexture> texture,
                                 Callbacks callbacks)
    : target_(std::make_shared<Target>(std::move(mpv), handle, texture, std::move(callbacks))),
      texture_(std::move(texture)) {
  target_->create();
  texture_->setSource(target_);
  thread_ = std::thread([this] { run(); });
}

SwVideoRenderer::~SwVideoRenderer() { stop(); }

void SwVideoRenderer::setVideoSize(QSize size) {
  {
    std::lock_guard lock(target_->stateMutex);
    target_->videoSize = size;
  }
  wake();
}

void SwVideoRenderer::wake() { Target::onUpdate(target_.get()); }

void SwVideoRenderer::failForTesting() {
  {
    std::lock_guard lock(target_->stateMutex);
    target_->failTest = true;
  }
  wake();
}

void SwVideoRenderer::stop() {
  {
    std::lock_guard lock(target_->stateMutex);
    target_->stopping = true;
  }
  target_->stateChanged.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
  texture_->setSource(nullptr);
}

bool SwVideoRenderer::running() const {
  std::lock_guard lock(target_->stateMutex);
  return !target_->finished;
}

void SwVideoRenderer::run() {
  pthread_setname_np(pthread_self(), "reelkit.render");
  Target &t = *target_;
  for (;;) {
    bool forcedFailure = false;
    {
      std::unique_lock lock(t.stateMutex);
      t.stateChanged.wait(lock, [&] { return t.updatePending || t.stopping; });
      if (t.stopping) {
        break;
      }
      t.updatePending = false;
      forcedFailure = std::exchange(t.failTest, false);
    }
    if (forcedFailure) {
      t.reportFailure(QStringLiteral("render target lost"));
      continue;
    }
    if (!t.takeUpdate()) {
      continue;
    }
    // A view that has not sized the picture yet shows none: the first frame
    // would wait out the grace for nothing (the engine may report the
    // picture's size, which the view sizes itself by, only once it is shown).
    if (!texture_->viewTakesFrames() || texture_->targetSize().isEmpty()) {
      t.renderUntakenFrame();
      continue;
    }
    texture_->announce();
    bool taken = false;
    {
      std::unique_lock lock(t.stateMutex);
      taken = t.stateChanged.wait_for(lock, kSwViewGrace, [&] { return t.stopping || !t.fresh; });
      if (t.stopping) {
        break;
      }
    }
    if (!taken) {
      t.renderUntakenFrame();
    }
  }
  t.free();
  std::lock_guard lock(t.stateMutex);
  t.finished = true;
}

}  // namespace tavro
