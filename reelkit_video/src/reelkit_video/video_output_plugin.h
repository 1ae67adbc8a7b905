#pragma once
// The native half of the video plug-in on the channel "com.orvandel/reelkit_video":
// Capabilities, Create, SetSize and Dispose from the client, each answered later
// with a receipt; "VideoOutput.FrameRendered" and "VideoOutput.SurfaceFailure"
// back to the client. Each output renders through libmpv's software render API.
#include "reelkit_video/method_channel.h"
#include "reelkit_video/gl_video_renderer.h"
#include "reelkit_video/sw_video_renderer.h"
#include "reelkit_video/video_texture.h"

#include <QVariantMap>

#include <map>
#include <memory>

namespace tavro {

inline const QString kVideoChannelName = QStringLiteral("com.orvandel/reelkit_video");

class VideoOutputPlugin {
 public:
  // Installs the native half on the channel unless one is there already.
  static VideoOutputPlugin &ensureInstalled();
  static VideoOutputPlugin *instance();

  Future<QVariant> handle(const QString &method, const QVariant &arguments);

  // Test hook: the output of this handle loses its render target.
  void failSurfaceForTesting(qint64 handle);
  // For tests and benchmarks: whether a render thread of this handle still runs.
  bool hasOutput(qint64 handle) const { return outputs_.count(handle) != 0; }
  std::shared_ptr<VideoTexture> textureOf(qint64 handle) const;

 private:
  struct Output {
    qint64 generation = 0;
    std::shared_ptr<VideoTexture> texture;
    std::unique_ptr<VideoRenderer> renderer;
    bool failureSent = false;
  };

  Future<QVariant> create(QVariantMap arguments);
  Future<QVariant> setSize(QVariantMap arguments);
  Future<QVariant> dispose(QVariantMap arguments);
  void sendFailure(qint64 handle, qint64 generation, const QString &reason);

  std::map<qint64, Output> outputs_;
};

}  // namespace tavro
