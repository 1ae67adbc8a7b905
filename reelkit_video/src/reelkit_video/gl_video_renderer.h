#pragma once
// The OpenGL render target: libmpv's OpenGL render API on a render thread with
// a context of its own, drawing into a framebuffer that is read back into the
// texture's back buffer, so the view paints it like a software frame.
#include "reelkit/mpv_functions.h"
#include "reelkit_video/sw_video_renderer.h"
#include "reelkit_video/video_texture.h"

#include <QSize>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class QOffscreenSurface;

namespace tavro {

// Which render API outputs use: TAVRO_VIDEO_RENDER=sw|gl, else OpenGL only on a
// real GPU (not llvmpipe or softpipe), else software.
enum class VideoRenderMode { Software, OpenGL };
VideoRenderMode videoRenderMode();

class GlVideoRenderer : public VideoRenderer {
 public:
  GlVideoRenderer(std::shared_ptr<MPV> mpv, mpv_handle *handle, std::shared_ptr<VideoTexture> texture,
                  Callbacks callbacks);
  ~GlVideoRenderer() override;

  void setVideoSize(QSize size) override;
  void wake() override;
  void failForTesting() override;
  void stop() override;

 private:
  static void onUpdate(void *self);
  void run();
  void fail(const QString &reason);

  std::shared_ptr<MPV> mpv_;
  mpv_handle *handle_;
  std::shared_ptr<VideoTexture> texture_;
  Callbacks callbacks_;
  std::unique_ptr<QOffscreenSurface> surface_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool ready_ = false;  // the render context exists (or failed)
  bool updatePending_ = false;
  bool stopping_ = false;
  bool failTest_ = false;
  bool failed_ = false;
  bool firstFrameSent_ = false;
  QSize videoSize_{1, 1};
  QSize renderedSize_;
  std::thread thread_;
};

}  // namespace tavro
