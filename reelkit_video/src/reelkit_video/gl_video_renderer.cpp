/*
 * Draws video through libmpv's OpenGL API on a dedicated thread and copies each picture into a
 * VideoTexture, and decides once per process whether OpenGL is worth using at all. The constructor
 * starts the thread and waits until run() has a render context or has failed. From then on, size
 * changes, wakes and libmpv's update callback just set flags under mutex_ and signal, and the
 * thread does the drawing, the read-back and the publishing. stop() ends the loop, and the thread
 * frees its own GL objects before it is joined.
 */
#include "reelkit_video/gl_video_renderer.h"

#include <QDir>
#include <QFileInfo>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

#include <mpv/render_gl.h>
#include <pthread.h>

namespace tavro {
namespace {

constexpr unsigned kBgra = 0x80E1;           // GL_BGRA
constexpr unsigned kPackRowLength = 0x0D02;  // GL_PACK_ROW_LENGTH

// Looks the name up in the calling thread's current context, so libmpv gets null for every GL
// function unless run() has made its context current first.
void *procAddress(void *, const char *name) {
  QOpenGLContext *context = QOpenGLContext::currentContext();
  return context ? reinterpret_cast<void *>(context->getProcAddress(name)) : nullptr;
}

// Whether the system shows any graphics device a hardware driver could use.
bool gpuDevicePresent() {
#ifdef Q_OS_LINUX
  // The System filter is what lists device nodes, which are not regular files. A missing directory
  // gives an empty list.
  const QDir dri(QStringLiteral("/dev/dri"));
  return !dri.entryList(QDir::System | QDir::NoDotAndDotDot).isEmpty() ||
         QFileInfo::exists(QStringLiteral("/dev/nvidiactl"));
#else
  return true;
#endif
}

}  // namespace

VideoRenderMode videoRenderMode() {
  // Decided on the first call and kept, so later changes to the environment variable have no
  // effect. That call may create a QOffscreenSurface, which Qt wants done on the interface thread.
  static const VideoRenderMode mode = [] {
    const QByteArray forced = qgetenv("TAVRO_VIDEO_RENDER").trimmed().toLower();
    if (forced == "gl") return VideoRenderMode::OpenGL;
    if (forced == "sw") return VideoRenderMode::Software;
    // OpenGL only on a real GPU: a software rasteriser is slower than the
    // software renderer plus a plain copy.
    if (!gpuDevicePresent()) {
      // Asking a context would load the software rasteriser (~50 MiB resident
      // that stays after the player closes) only to learn it is one.
      return VideoRenderMode::Software;
    }
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) {
      return VideoRenderMode::Software;
    }
    // The driver may return null here; the empty name that results is treated as software below.
    const auto *renderer = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QByteArray name = QByteArray(renderer ? renderer : "").toLower();
    context.doneCurrent();
    if (name.isEmpty() || name.contains("llvmpipe") || name.contains("softpipe")) {
      return VideoRenderMode::Software;
    }
    return VideoRenderMode::OpenGL;
  }();
  return mode;
}

// Returns once run() sets ready_, which it does after a failure too, so the wait cannot hang on a
// missing context. The failure callback runs on the render thread and may come before this
// constructor has returned.
GlVideoRenderer::GlVideoRenderer(std::shared_ptr<MPV> mpv, mpv_handle *handle, std::shared_ptr<VideoTexture> texture,
                                 Callbacks callbacks)
    : mpv_(std::move(mpv)), handle_(handle), texture_(std::move(texture)), callbacks_(std::move(callbacks)) {
  // Surfaces belong to the interface thread; the context lives on the render thread.
  surface_ = std::make_unique<QOffscreenSurface>();
  surface_->create();
  thread_ = std::thread([this] { run(); });
  // The engine's VO needs the render context before a file opens.
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return ready_; });
}

GlVideoRenderer::~GlVideoRenderer() { stop(); }

void GlVideoRenderer::setVideoSize(QSize size) {
  {
    std::lock_guard lock(mutex_);
    videoSize_ = size;
  }
  wake();
}

// Setting the flag under the lock keeps a wake from being lost while the thread is about to wait.
// Several wakes before its next pass merge into one.
void GlVideoRenderer::wake() {
  {
    std::lock_guard lock(mutex_);
    updatePending_ = true;
  }
  wake_.notify_all();
}

void GlVideoRenderer::failForTesting() {
  {
    std::lock_guard lock(mutex_);
    failTest_ = true;
  }
  wake();
}

// A second call finds nothing to join, so the destructor may follow an explicit stop(). The
// callbacks must not call it: they run on the render thread, which cannot join itself.
void GlVideoRenderer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void GlVideoRenderer::onUpdate(void *self) { static_cast<GlVideoRenderer *>(self)->wake(); }

// Called on the render thread alone, so failed_ needs no lock. Just the first reason is reported.
void GlVideoRenderer::fail(const QString &reason) {
  if (failed_) return;
  failed_ = true;
  if (callbacks_.failure) callbacks_.failure(reason);
}

void GlVideoRenderer::run() {
  pthread_setname_np(pthread_self(), "reelkit.render");
  QOpenGLContext context;
  mpv_render_context *render = nullptr;
  std::unique_ptr<QOpenGLFramebufferObject> fbo;
  if (!context.create() || !context.makeCurrent(surface_.get())) {
    fail(QStringLiteral("OpenGL context creation failed"));
  } else {
    mpv_opengl_init_params init{&procAddress, nullptr};
    const char *api = MPV_RENDER_API_TYPE_OPENGL;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(api)},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    const int status = mpv_->mpv_render_context_create(&render, handle_, params);
    if (status < 0 || !render) {
      render = nullptr;
      fail(QStringLiteral("render context creation failed: %1").arg(QString::fromUtf8(mpv_->mpv_error_string(status))));
    } else {
      mpv_->mpv_render_context_set_update_callback(render, &GlVideoRenderer::onUpdate, this);
    }
  }
  {
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  wake_.notify_all();

  for (;;) {
    bool forcedFailure = false;
    QSize size;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return updatePending_ || stopping_; });
      if (stopping_) break;
      updatePending_ = false;
      forcedFailure = failTest_;
      failTest_ = false;
      size = videoSize_;
    }
    // Without a render context the thread stays only to wait for stop().
    if (!render) continue;
    if (forcedFailure || !context.isValid()) {
      fail(QStringLiteral("render target lost"));
      continue;
    }
    const bool frameUpdate = (mpv_->mpv_render_context_update(render) & MPV_RENDER_UPDATE_FRAME) != 0;
    // The size the view asks for wins over the video's own: a 1920x1080 video with a 1500x844
    // target is rendered at 1500x844. With no target yet, the video size is used, and its initial
    // 1x1 is skipped below.
    const QSize target = texture_->targetSize();
    if (!target.isEmpty()) size = target;
    if (size.isEmpty() || (size.width() <= 1 && size.height() <= 1)) continue;
    // Without a new frame, only a changed size is a reason to draw the picture again.
    if (!frameUpdate && size == renderedSize_) continue;
    if (!fbo || fbo->size() != size) {
      fbo = std::make_unique<QOpenGLFramebufferObject>(size);
    }
    mpv_opengl_fbo target_fbo{static_cast<int>(fbo->handle()), size.width(), size.height(), 0};
    int flip = 1;  // read back top row first
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &target_fbo},
                                 {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv_->mpv_render_context_render(render, params) < 0) {
      fail(QStringLiteral("render failed"));
      continue;
    }
    const VideoTexture::Buffer buffer = texture_->backBuffer(size);
    if (!buffer.pixels) {
      fail(QStringLiteral("out of memory for a %1x%2 frame").arg(size.width()).arg(size.height()));
      continue;
    }
    QOpenGLFunctions *gl = context.functions();
    fbo->bind();
    // OpenGL counts the row length in pixels, while the stride is in bytes at 4 per pixel: a
    // 6016-byte stride gives 1504, so rows of a 1500-pixel picture still land at the right
    // offsets.
    gl->glPixelStorei(kPackRowLength, static_cast<int>(buffer.stride / 4));
    gl->glReadPixels(0, 0, size.width(), size.height(), kBgra, GL_UNSIGNED_BYTE, buffer.pixels);
    fbo->release();
    renderedSize_ = size;
    texture_->publish();
    // The engine times frames (and reports mistimed ones) by the swaps it is told of.
    mpv_->mpv_render_context_report_swap(render);
    if (frameUpdate && !firstFrameSent_) {
      firstFrameSent_ = true;
      if (callbacks_.firstFrame) callbacks_.firstFrame();
    }
  }

  if (render) {
    mpv_->mpv_render_context_set_update_callback(render, nullptr, nullptr);
    // With its GL context current; blocks until the core has removed its VO.
    mpv_->mpv_render_context_free(render);
  }
  // Deleting the framebuffer needs its context current, so it goes before doneCurrent().
  fbo.reset();
  context.doneCurrent();
}

}  // namespace tavro
