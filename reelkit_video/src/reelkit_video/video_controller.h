#pragma once
// The client side of the video output: a VideoController makes the frames of one
// Player visible. Its WindowsVideoController speaks the strict receipt protocol
// of the plug-in channel; a WindowsControllerLifetime serialises its steps.
#include "async/future.h"
#include "async/stream.h"
#include "reelkit/player.h"
#include "reelkit_video/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace tavro {

struct VideoControllerConfiguration {
  QString vo = QStringLiteral("libmpv");
  // Hardware surfaces cannot reach the software renderer: decode on the GPU
  // and copy back ("auto" when OpenGL renders).
  QString hwdec = QStringLiteral("auto-copy");
  bool enableHardwareAcceleration = true;
};

class WindowsControllerLifetime : public std::enable_shared_from_this<WindowsControllerLifetime> {
 public:
  using Action = std::function<Future<void>()>;
  Future<void> initialize(Action action);
  Future<void> run(Action action);
  Future<void> close(Action action);
  bool closing() const { return closing_; }

 private:
  static Future<void> runStep(std::shared_ptr<WindowsControllerLifetime> self, Future<void> previous, Action action,
                              Completer<void> step);
  static Future<void> runClose(std::shared_ptr<WindowsControllerLifetime> self, Action action, Completer<void> done);

  std::optional<Future<void>> initializeFuture_;
  Future<void> chain_ = Future<void>::ready();
  std::optional<Future<void>> closeFuture_;
  bool closing_ = false;
};

// The texture id and rectangle a view shows; both none until the first texture
// and again after close.
class PlatformVideoController : public QObject {
  Q_OBJECT
 public:
  std::optional<qint64> id() const { return id_; }
  std::optional<QRectF> rect() const { return rect_; }
  // Completes at the first rendered frame; fails when the output closes first.
  Future<void> firstFrameRendered() const { return firstFrameRendered_.future(); }

 signals:
  void idChanged();
  void rectChanged();

 protected:
  PlatformVideoController();
  void setTexture(qint64 id, QRectF rect);
  void clearTexture();

  std::optional<qint64> id_;
  std::optional<QRectF> rect_;
  Completer<void> firstFrameRendered_;
};

class WindowsVideoController : public PlatformVideoController,
                               public std::enable_shared_from_this<WindowsVideoController> {
  Q_OBJECT
 public:
  using DecoderQuery = std::function<Future<QSet<QString>>(qint64 handle)>;
  using PropertySetter = std::function<Future<void>(QString name, QString value)>;

  // The controller of the player's engine, made on first use. StateError "Video
  // output closing" while the previous one closes.
  static std::shared_ptr<WindowsVideoController> create(Player &player);

  Future<void> initialize();
  Future<void> close();
  bool closing() const { return lifetime_->closing(); }
  qint64 generation() const { return generation_; }
  std::optional<qint64> handle() const { return handle_; }
  const std::shared_ptr<NativePlayer> &player() const { return player_; }
  const VideoControllerConfiguration &configuration() const { return configuration_; }

  // Replaces the decoder check (tests).
  void setDecoderQuery(DecoderQuery query) { decoderQuery_ = std::move(query); }

  // Sizes the output as for these parameters, queued like the player's own.
  void queueResize(VideoParams params);

  ~WindowsVideoController() override;

  // Calls from the native half, for every controller of the process.
  static Future<QVariant> onMethod(const QString &method, const QVariant &arguments);

 private:
  explicit WindowsVideoController(std::shared_ptr<NativePlayer> player);
  Future<void> initializeBody();
  Future<void> closeBody();
  Future<void> resize(VideoParams params);
  void applyTexture(const QVariant &textureId, const QVariant &width, const QVariant &height);

  std::shared_ptr<NativePlayer> player_;
  VideoControllerConfiguration configuration_;
  const qint64 generation_;
  std::shared_ptr<WindowsControllerLifetime> lifetime_ = std::make_shared<WindowsControllerLifetime>();
  DecoderQuery decoderQuery_;
  PropertySetter propertySetter_;
  std::optional<StreamSubscription<VideoParams>> videoParamsSubscription_;
  std::optional<qint64> handle_;
  bool created_ = false;
  qint64 width_ = 1;
  qint64 height_ = 1;
};

// Makes a Player's frames visible. Attaches at construction; the player may be
// disposed only after disposeAndDetach has completed.
class VideoController : public QObject {
  Q_OBJECT
 public:
  explicit VideoController(Player &player, QObject *parent = nullptr);
  ~VideoController() override;

  Player &player() const { return player_; }
  // Completes once initialised; fails with the initialisation error.
  Future<std::shared_ptr<WindowsVideoController>> platformController() const { return platformController_.future(); }
  // None until initialised.
  WindowsVideoController *notifier() const { return notifier_.data(); }
  std::optional<qint64> id() const { return id_; }
  std::optional<QRectF> rect() const { return rect_; }
  const std::shared_ptr<WindowsVideoController> &windows() const { return windows_; }

  // The acknowledged close; repeated calls share it until it fails.
  Future<void> disposeAndDetach();

 signals:
  void notifierChanged();
  void idChanged();
  void rectChanged();

 private:
  Future<void> initializeBody();

  Player &player_;
  Completer<std::shared_ptr<WindowsVideoController>> platformController_;
  QPointer<WindowsVideoController> notifier_;
  std::optional<qint64> id_;
  std::optional<QRectF> rect_;
  std::shared_ptr<WindowsVideoController> windows_;
};

// The engine's decoder names (cached once non-empty).
Future<QSet<QString>> queryDecoders(qint64 handle);

// Accepts only a receipt of an acknowledged close of this handle and generation.
void requireWindowsCloseReceipt(const QVariant &reply, qint64 handle, qint64 generation);

}  // namespace tavro
