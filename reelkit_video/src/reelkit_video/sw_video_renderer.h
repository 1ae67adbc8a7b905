#pragma once
// One software render target for an engine handle: a render thread woken by
// libmpv's update callback (which only signals) renders into the texture's back
// buffer at the size the view draws it, then publishes the frame.
#include "reelkit/mpv_functions.h"
#include "reelkit_video/video_texture.h"

#include <QSize>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tavro {

// One render target of an engine handle, on a render thread of its own.
class VideoRenderer {
 public:
  // Called on the render thread; the owner moves them to the interface thread.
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
  static void onUpdate(void *self);
  void run();
  void renderOnce(bool frameUpdate);
  void fail(const QString &reason);

  std::shared_ptr<MPV> mpv_;
  mpv_handle *handle_;
  std::shared_ptr<VideoTexture> texture_;
  Callbacks callbacks_;
  mpv_render_context *context_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool updatePending_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  bool failTest_ = false;
  bool failed_ = false;
  bool firstFrameSent_ = false;
  QSize videoSize_{1, 1};
  QSize renderedSize_;
  std::thread thread_;
};

}  // namespace tavro
