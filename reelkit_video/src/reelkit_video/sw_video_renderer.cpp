#include "reelkit_video/sw_video_renderer.h"

#include <pthread.h>

namespace tavro {

SwVideoRenderer::SwVideoRenderer(std::shared_ptr<MPV> mpv, mpv_handle *handle, std::shared_ptr<VideoTexture> texture,
                                 Callbacks callbacks)
    : mpv_(std::move(mpv)), handle_(handle), texture_(std::move(texture)), callbacks_(std::move(callbacks)) {
  // Here, not on the render thread: the engine may open a file right after the
  // Create receipt, and its VO needs the context by then.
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
    if (!failed_) {
      fail(QStringLiteral("render context creation failed: %1").arg(QString::fromUtf8(mpv_->mpv_error_string(status))));
    }
  } else {
    mpv_->mpv_render_context_set_update_callback(context_, &SwVideoRenderer::onUpdate, this);
  }
  thread_ = std::thread([this] { run(); });
}

SwVideoRenderer::~SwVideoRenderer() { stop(); }

void SwVideoRenderer::setVideoSize(QSize size) {
  {
    std::lock_guard lock(mutex_);
    videoSize_ = size;
  }
  wake();
}

void SwVideoRenderer::wake() {
  {
    std::lock_guard lock(mutex_);
    updatePending_ = true;
  }
  wake_.notify_one();
}

void SwVideoRenderer::failForTesting() {
  {
    std::lock_guard lock(mutex_);
    failTest_ = true;
  }
  wake();
}

void SwVideoRenderer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) {
    thread_.join();
  }
}

bool SwVideoRenderer::running() const {
  std::lock_guard lock(mutex_);
  return !finished_;
}

void SwVideoRenderer::onUpdate(void *self) {
  // libmpv's thread: only signal; calling libmpv here could deadlock.
  static_cast<SwVideoRenderer *>(self)->wake();
}

void SwVideoRenderer::fail(const QString &reason) {
  if (failed_) {
    return;
  }
  failed_ = true;
  if (callbacks_.failure) {
    callbacks_.failure(reason);
  }
}

void SwVideoRenderer::run() {
  pthread_setname_np(pthread_self(), "reelkit.render");
  for (;;) {
    bool forcedFailure = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return updatePending_ || stopping_; });
      if (stopping_) {
        break;
      }
      updatePending_ = false;
      forcedFailure = failTest_;
      failTest_ = false;
    }
    if (!context_) {
      continue;
    }
    if (forcedFailure) {
      fail(QStringLiteral("render target lost"));
      continue;
    }
    const uint64_t flags = mpv_->mpv_render_context_update(context_);
    renderOnce((flags & MPV_RENDER_UPDATE_FRAME) != 0);
  }

  if (context_) {
    mpv_->mpv_render_context_set_update_callback(context_, nullptr, nullptr);
    // Blocks until the core has removed its VO.
    mpv_->mpv_render_context_free(context_);
    context_ = nullptr;
  }
  std::lock_guard lock(mutex_);
  finished_ = true;
}

void SwVideoRenderer::renderOnce(bool frameUpdate) {
  QSize size = texture_->targetSize();
  {
    std::lock_guard lock(mutex_);
    if (size.isEmpty()) {
      size = videoSize_;
    }
  }
  // The one-pixel output before the first resize is never shown (and libmpv
  // 0.35 trips over rotated pictures that small).
  if (size.isEmpty() || (size.width() <= 1 && size.height() <= 1)) {
    return;
  }
  // A new size re-renders the current frame; otherwise only new frames count.
  if (!frameUpdate && size == renderedSize_) {
    return;
  }
  const VideoTexture::Buffer buffer = texture_->backBuffer(size);
  if (!buffer.pixels) {
    fail(QStringLiteral("out of memory for a %1x%2 frame").arg(size.width()).arg(size.height()));
    return;
  }
  int dims[2] = {buffer.width, buffer.height};
  size_t stride = buffer.stride;
  const char *format = "bgr0";
  mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, dims},
                               {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char *>(format)},
                               {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                               {MPV_RENDER_PARAM_SW_POINTER, buffer.pixels},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
  const int status = mpv_->mpv_render_context_render(context_, params);
  if (status < 0) {
    fail(QStringLiteral("render failed: %1").arg(QString::fromUtf8(mpv_->mpv_error_string(status))));
    return;
  }
  renderedSize_ = size;
  texture_->publish();
  // The engine times frames (and reports mistimed ones) by the swaps it is told of.
  mpv_->mpv_render_context_report_swap(context_);
  if (frameUpdate && !firstFrameSent_) {
    firstFrameSent_ = true;
    if (callbacks_.firstFrame) {
      callbacks_.firstFrame();
    }
  }
}

}  // namespace tavro
