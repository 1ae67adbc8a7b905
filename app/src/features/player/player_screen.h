#pragma once
// PlayerScreen: the "/player" route. It plays one title at a time from its
// PlayArgs until it is left: it owns one PlaybackLifecycle that orders and
// cancels loads and one TextureBackend at a time, opens the title, keeps late
// asynchronous work away from a stale or retiring backend, pauses in the
// background, and shuts playback down before the route is popped.
//
// The on-screen interface lives in overlayHost(), above the video. It reads
// the state below, listens to changed()/backendChanged()/osdChanged(), and
// drives playback through the public commands; an interface factory installed
// with setInterfaceFactory() builds it for every screen.

#include "async/future.h"
#include "async/timer.h"
#include "features/player/play_args.h"
#include "features/player/playback_lifecycle.h"
#include "features/player/playback_subscriptions.h"
#include "features/player/texture_backend.h"
#include "reelkit_video/wakelock.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class QLabel;
class QPushButton;

namespace tavro {

class DesktopFullscreenSession;
class PlayerErrorBanner;

// What keeps the on-screen display from hiding.
enum class OsdHold { PointerOverBack, Scrubbing, Panel, Tuning, UpNext };

class PlayerScreen : public QWidget {
  Q_OBJECT
 public:
  using InterfaceFactory = std::function<void(PlayerScreen *screen, QWidget *overlayHost)>;
  // Builds the on-screen interface of every later screen (set once by the hand-over).
  static void setInterfaceFactory(InterfaceFactory factory);
  // Engine function table for every later backend (tests record engine traffic).
  static void setEngineFunctionsForTesting(std::function<std::shared_ptr<MPV>()> make);

  explicit PlayerScreen(PlayArgs args, QWidget *parent = nullptr);
  ~PlayerScreen() override;

  // State for the interface.
  const PlayArgs &args() const { return args_; }
  // The current backend (null before the first one exists).
  TextureBackend *backend() const { return session_->backend.get(); }
  bool backendReady() const { return session_->backendReady; }
  bool inTransition() const { return inTransition_; }
  bool exiting() const { return exiting_; }
  bool autoplay() const { return autoplay_; }
  bool foreground() const { return foreground_; }
  bool buffering() const { return buffering_; }
  bool backendAdmitsCalls() const;
  bool canControlBackend() const;
  std::int64_t playbackGeneration() const { return session_->lifecycle->playGeneration(); }
  const QString &errorText() const { return errorText_; }
  bool osdVisible() const { return osdVisible_; }
  bool osdShown() const { return osdShown_; }
  std::optional<QColor> ambient() const { return ambient_; }
  QWidget *overlayHost() const { return overlayHost_; }
  Video *videoView() const { return video_; }
  PlaybackLifecycle &lifecycle() const { return *session_->lifecycle; }

  // Commands for the interface.
  Future<void> playWithFocus(bool automatic = false);
  Future<void> pausePlayback();
  // Reloads the current title on the existing backend (Retry).
  Future<void> openCurrent();
  // Shuts playback down and leaves the route (or replaces it by `destination`).
  Future<void> exit(QString destination = {});
  void pokeOsd();
  void hideOsd();
  void setOsdHold(OsdHold hold, bool on);
  void showError(const QString &text);

 signals:
  // Any change the interface redraws for.
  void changed();
  // A backend was created or retired.
  void backendChanged();
  void osdChanged();

 protected:
  void changeEvent(QEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // What must outlive the widget: the shutdown's final step runs after every
  // queued load step, possibly after the route's widget is gone.
  struct Session {
    std::shared_ptr<PlaybackLifecycle> lifecycle = PlaybackLifecycle::create();
    PlaybackSubscriptions subscriptions;
    std::shared_ptr<TextureBackend> backend;
    bool backendReady = false;
    std::shared_ptr<TextureBackend> retiringBackend;
    // Backends a shutdown already paused.
    std::uint64_t pausedSerial = 0;
    Future<void> playChain = Future<void>::ready();
  };

  // Opening.
  void initState();
  std::shared_ptr<PlaybackOperation> beginLoad(bool autoplay = true);
  Future<void> initBackend();
  Future<void> createBackend(std::shared_ptr<PlaybackOperation> operation);
  Future<void> onBackendReady(std::shared_ptr<PlaybackOperation> operation);
  Future<void> openLoad(std::shared_ptr<PlaybackOperation> operation, bool offerResume);
  bool isCurrent(const std::shared_ptr<PlaybackOperation> &operation) const;
  bool backendCurrent(const TextureBackend *subscriber) const;
  void subscribeBackend(const std::shared_ptr<TextureBackend> &backend);
  void mountVideo();
  static Future<void> playStep(QPointer<PlayerScreen> screen, Future<void> previous, std::int64_t generation,
                               std::int64_t token, std::shared_ptr<TextureBackend> backend);

  // Foreground.
  void setForeground(bool foreground);
  void updateForeground();
  void setWakelock(bool held, const QString &reason);

  // Leaving.
  Future<void> shutdown();
  Future<void> restoreFullscreen();
  static Future<void> finalTeardown(std::shared_ptr<Session> session);
  Future<void> runExit(QString destination);
  void dispose();

  Future<void> loadAmbient();
  void rebuild();
  void layoutLayers();
  void retranslate();

  // Filled by the tuning, progress, recovery and remote-control parts.
  void applyTuning() {}
  Future<void> loadTuning() { return Future<void>::ready(); }
  Future<void> loadAddonSubtitles() { return Future<void>::ready(); }
  Future<void> loadChapters() { return Future<void>::ready(); }
  void applySubPos() {}
  void maybeResume(std::chrono::microseconds /*duration*/) {}
  void recordTtff(std::chrono::microseconds /*position*/) {}
  void startSubtitleReconcile() {}
  void checkCarriedPosition(std::chrono::microseconds /*position*/) {}
  void maybeOfferUpNext(std::chrono::microseconds /*position*/) {}
  void persistVolume(double /*volume*/) {}
  void onCompleted() {}
  void onPlayingChanged(bool playing);
  void seekVerified(std::chrono::microseconds /*target*/) {}
  void errorHandler(const QString &text);
  void onRemoteCommand(const json::Json & /*command*/) {}
  void startSwarmPolling() {}
  void maybeStartPacingLab() {}
  void onProgressTick();
  void onBroadcastTick() {}
  void finalProgress() {}

  PlayArgs args_;
  std::shared_ptr<Session> session_ = std::make_shared<Session>();
  bool inTransition_ = false;
  bool exiting_ = false;
  bool foreground_ = true;
  bool autoplay_ = true;
  bool buffering_ = false;
  std::optional<Future<void>> shutdownFuture_;
  std::shared_ptr<DesktopFullscreenSession> fullscreenSession_;
  int fullscreenListener_ = -1;
  QString errorText_;
  std::optional<QString> surfaceError_;
  QStringList deferredErrors_;
  std::optional<std::int64_t> openingGeneration_;
  std::optional<std::chrono::microseconds> carriedPosition_;
  std::optional<std::chrono::microseconds> pendingCarry_;
  std::optional<QColor> ambient_;
  bool osdVisible_ = true;
  bool osdShown_ = true;
  std::set<OsdHold> holds_;
  Timer osdHideTimer_;
  Timer osdFadeTimer_;
  Timer progressTimer_;
  Timer broadcastTimer_;
  std::optional<QElapsedTimer> ttffWatch_;
  std::optional<qint64> videoSizeAtMs_;
  Wakelock wakelock_;
  Qt::ApplicationState appState_ = Qt::ApplicationActive;
  bool windowHidden_ = false;
  QPointer<QWindow> watchedWindow_;

  QWidget *videoHost_ = nullptr;
  QPointer<Video> video_;
  QWidget *overlayHost_ = nullptr;
  PlayerErrorBanner *banner_ = nullptr;
};

}  // namespace tavro
