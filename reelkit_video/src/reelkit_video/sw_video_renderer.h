#pragma once
// One software render target for an engine handle. A render thread woken by
// libmpv's update callback (which only signals) learns of each new frame (the
// engine hands frames over when they are due); the view then has it rendered
// straight into the window's own buffer while it paints, so a frame is written
// once. A frame the
// view does not take soon (a hidden window, a busy interface) is rendered into
// the texture's back buffer by the render thread, and the view copies it.
#include "reelkit/mpv_functions.h"
#include "reelkit_video/video_texture.h"

#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

namespace tavro {

// One render target of an engine handle, on a render thread of its own.
class VideoRenderer {
 public:
  // Called on the render thread (or the interface thread, for a frame the view
  // rendered); the owner moves them to the interface thread.
  struct Callbacks {
    std::function<void()> firstFrame;
    std::function<void(QString reason)> failure;
  };
  VideoRenderer() = default;
  virtual ~VideoRenderer() = default;
  VideoRenderer(const VideoRenderer &) = delete;
  VideoRenderer &operator=(const VideoRenderer &) = delete;

  // The size used while the view has not said how large it draws.
  virtual void setVideoSize(QSize size) = 0;
  // Wakes the render thread (a new target size, a forced failure...).
  virtual void wake() = 0;
  // Makes the next render fail as a lost target would.
  virtual void failForTesting() = 0;
  // Frees the render context on the render thread and joins it. Blocks: call it
  // off the interface thread (libmpv waits for its VO to go).
  virtual void stop() = 0;
};

class SwVideoRenderer : public VideoRenderer {
 public:
  SwVideoRenderer(std::shared_ptr<MPV> mpv, mpv_handle *handle, std::shared_ptr<VideoTexture> texture,
                  Callbacks callbacks);
  ~SwVideoRenderer() override;

  void setVideoSize(QSize size) override;
  void wake() override;
  void failForTesting() override;
  void stop() override;
  bool running() const;

 private:
  // The render context and the state both threads share; the texture lends it
  // to the view, so it outlives this object when a view still holds it.
  class Target;
  void run();

  std::shared_ptr<Target> target_;
  std::shared_ptr<VideoTexture> texture_;
  std::thread thread_;
};

}  // namespace tavro
