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
#include "playback/play_args.h"
#include "playback/playback_lifecycle.h"
#include "features/player/playback_subscriptions.h"
#include "features/player/texture_backend.h"
#include "model/models_stream.h"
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

class QFile;
class QLabel;
class QPushButton;

namespace tavro {

class DesktopFullscreenSession;
class PlayerErrorBanner;

namespace next_episode {
class NextEpisodeResolution;
}

// What keeps the on-screen display from hiding.
enum class OsdHold { PointerOverBack, Scrubbing, Panel, Tuning, UpNext };

// The tuning the player applies to every open; the tuning panel edits it.
struct PlayerTuning {
  double subScale = 1.0;
  bool subBack = false;
  QString eqPreset = QStringLiteral("off");
  double subDelay = 0.0;
  double audioDelay = 0.0;
  VideoFit fit = VideoFit::Contain;
};

struct PlayerChapter {
  double time = 0;
  QString title;
  bool operator==(const PlayerChapter &) const = default;
};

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
  // The share of the picture's height, from the bottom, that the on-screen
  // controls cover while they show; subtitles stay above it.
  void setOsdReserve(qreal share);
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
  // The user seek (seek bar, chapters, resume chip, remote): carried in the
  // arguments so a reload resumes there.
  Future<void> seekTo(std::chrono::microseconds target);
  void seekBy(int seconds);
  // Tuning: the panel changes it, the player writes it to the engine.
  const PlayerTuning &tuning() const { return tuning_; }
  void setTuning(const PlayerTuning &tuning);
  // The user picked a subtitle language for this title (lower case, "off", or
  // none): reconciliation leaves this load alone, and later writes of the
  // language preferences start from the choice.
  void noteSubtitleChoice(const std::optional<QString> &language);
  // The user picked an audio language for this title.
  void noteAudioChoice(const QString &language);
  const QList<PlayerChapter> &chapters() const { return chapters_; }
  // A resume position offered on screen (the title was nearly finished).
  std::optional<double> resumeOffer() const { return resumeOffer_; }
  // The subtitle and audio language preferences, as the engine gets them.
  QString subtitleLanguagePreference() const;
  QString audioLanguagePreference() const;
  // Retry: reloads at the position reached (a new backend after a surface failure).
  void retryPlayback();
  // A short notice over the video (empty when none).
  const QString &flashText() const { return flashText_; }
  void flash(const QString &text, std::chrono::milliseconds duration = std::chrono::milliseconds(900));
  // Pause when playing, play when paused.
  void togglePlayback();
  void volumeBy(double delta);
  // The last torrent status (empty when not a torrent).
  const json::Json &swarmStatus() const { return swarmStatus_; }
  // What a paired controller's command does ("stop", "pause", "toggle", "play",
  // "seekBy", "seekTo", "volumeBy"; anything else is ignored).
  void onRemoteCommand(const json::Json &command);
  // The add-on subtitles of the title and the preferred subtitle language keys.
  const QList<SubtitleGroup> &addonSubtitles() const { return addonSubtitles_; }
  QStringList preferredSubtitleKeys() const { return subLangKeys(); }
  // The user asks for the next episode (Play now, the next button, N).
  void advanceToNext() { advance(false); }
  // The up-next card and the move to the next episode.
  bool upNextVisible() const { return upNextVisible_; }
  int upNextSeconds() const { return upNextSeconds_; }
  bool advancing() const { return advancing_; }
  // The last move failed because no stream continues the release.
  bool nextNeedsChoice() const { return nextNeedsChoice_; }
  // Cancel on the card: no offer and no automatic move for this episode.
  void dismissUpNext();
  // Leaves the player for the next episode's page, where the user picks a source.
  void chooseNextSource();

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

  // Tuning, languages and subtitles.
  Future<void> setMpv(QString name, QString value);
  Future<std::optional<QString>> getMpv(QString name);
  void applyTuning();
  Future<void> loadTuning();
  Future<void> loadAddonSubtitles();
  void startSubtitleReconcile();
  Future<void> reconcileSubtitles(QString reason);
  Future<void> loadChapters();
  void applySubPos();
  void liftSubtitles();
  QStringList subLangKeys() const;

  // Progress, resume, seeking and scrobbling.
  Future<void> reportProgress(bool allowTransition = false, bool final = false);
  void maybeResume(std::chrono::microseconds duration);
  void seekVerified(std::chrono::microseconds target);
  void verifiedAttempt(std::int64_t generation, std::int64_t token, std::shared_ptr<TextureBackend> backend,
                       std::chrono::microseconds target, int attempt);
  void verifyArrival(std::int64_t generation, std::int64_t token, std::shared_ptr<TextureBackend> backend,
                     std::chrono::microseconds target, int attempt, int waits);
  bool seekLive(std::int64_t generation, std::int64_t token) const;
  Future<void> runBackendControl(std::function<Future<void>(TextureBackend &)> action,
                                 std::function<void()> onSuccess = {});
  void recordTtff(std::chrono::microseconds position);
  void rememberPlayedSource();
  void scrobble(const QString &action);
  void persistVolume(double volume);
  void checkCarriedPosition(std::chrono::microseconds position);
  Future<void> onCompleted();
  void carryPosition(qint64 seconds, const QString &reason);
  void advance(bool automatic);

  // Errors and recovery.
  void errorHandler(const QString &text);
  bool hasVideoPlayback() const;
  void showLaterWithoutVideo(const QString &text, Timer &timer);
  Future<void> recoverAudio(QString codec);
  Future<void> reinitBackend();

  // Remote commands, broadcast, wake lock, swarm, pacing measurement.
  void onBroadcastTick();
  void onPlayingChanged(bool playing);
  void onProgressTick();
  void reconcileWakelock();
  void startSwarmPolling();
  Future<void> swarmTick(qint64 id);
  void maybeStartPacingLab();
  Future<void> labTick();

  // Next episode: look-ahead, offer, countdown and the move.
  using NextCandidate = std::pair<StreamGroup, StreamEntry>;
  void maybeOfferUpNext(std::chrono::microseconds position);
  void prefetchNext(const QString &nextId, const QString &reason);
  Future<std::optional<NextCandidate>> resolveNext(const QString &nextId);
  static Future<std::optional<NextCandidate>> resolveAfter(QPointer<PlayerScreen> screen,
                                                           std::shared_ptr<next_episode::NextEpisodeResolution> previous,
                                                           QString nextId);
  void resetUpNextCountdown();
  void upNextTick(std::uint64_t serial);
  void cancelResolution();
  void resetNextForLoad();
  Future<void> runAdvance(std::shared_ptr<PlaybackOperation> operation,
                          Future<std::optional<NextCandidate>> resolution, QString nextId);
  static Future<void> advanceStep(QPointer<PlayerScreen> screen, std::shared_ptr<PlaybackOperation> operation,
                                  Future<std::optional<NextCandidate>> resolution, QString nextId);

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
  qreal osdReserve_ = 0;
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

  // Tuning and languages.
  PlayerTuning tuning_;
  QStringList subLangs_;
  QStringList audioLangs_;
  std::optional<QString> lastSubLang_;
  std::optional<QString> lastAudioLang_;
  std::optional<QString> titleSubLang_;
  std::optional<QString> titleAudioLang_;
  QList<SubtitleGroup> addonSubtitles_;
  std::optional<std::int64_t> subReconcileStarted_;
  std::optional<std::int64_t> subReconciled_;
  std::optional<std::int64_t> subUserChoice_;
  QList<PlayerChapter> chapters_;

  // Progress and seeking.
  bool resumeHandled_ = false;
  std::optional<double> resumeOffer_;
  Timer resumeOfferTimer_;
  bool positionSeen_ = false;
  std::optional<double> progressFloor_;
  std::optional<std::int64_t> pendingSeek_;
  Timer seekVerifyTimer_;
  int prematureEnds_ = 0;
  bool sourceRemembered_ = false;
  Timer volumePersistTimer_;
  bool surfaceFailed_ = false;

  // Next episode.
  std::shared_ptr<next_episode::NextEpisodeResolution> resolution_;
  std::optional<QString> prefetchedId_;
  std::optional<Future<std::optional<NextCandidate>>> prefetch_;
  std::optional<bool> prefetchFound_;
  bool upNextVisible_ = false;
  bool upNextDismissed_ = false;
  int upNextSeconds_ = 10;
  Timer upNextTimer_;
  std::uint64_t upNextSerial_ = 0;
  bool advancing_ = false;
  bool nextNeedsChoice_ = false;
  bool retryAdvances_ = false;

  // Errors and recovery.
  QString flashText_;
  Timer flashTimer_;
  Timer audioErrorTimer_;
  Timer noVideoTimer_;
  QString lastRecoveryCodec_;

  // Remote control, wake lock, swarm, pacing measurement.
  bool wakelockHeld_ = false;
  Timer swarmTimer_;
  bool swarmBusy_ = false;
  json::Json swarmStatus_;
  Timer labTimer_;
  std::unique_ptr<QFile> labSink_;
  QElapsedTimer labClock_;
  int labSeconds_ = 90;

  QWidget *videoHost_ = nullptr;
  QPointer<Video> video_;
  QWidget *overlayHost_ = nullptr;
  PlayerErrorBanner *banner_ = nullptr;
};

}  // namespace tavro
