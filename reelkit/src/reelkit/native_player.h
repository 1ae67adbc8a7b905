#pragma once
// The engine player: one libmpv instance, its configuration, its event handling
// and its awaited teardown. Screens use it through Player (player.h).
#include "async/future.h"
#include "async/lock.h"
#include "async/timer.h"
#include "reelkit/event_loop.h"
#include "reelkit/media.h"
#include "reelkit/mpv_functions.h"
#include "reelkit/player_state.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tavro {

class AwaitedNativeDisposal;

class NativePlayer : public std::enable_shared_from_this<NativePlayer> {
 public:
  // Binds to the library the loader found (Reelkit::ensureInitialized), or to the
  // given table, and starts creating the engine.
  static std::shared_ptr<NativePlayer> create(std::shared_ptr<MPV> functions = nullptr);
  ~NativePlayer();
  NativePlayer(const NativePlayer &) = delete;
  NativePlayer &operator=(const NativePlayer &) = delete;

  // The process-wide player lock: FIFO, not re-entrant.
  static AsyncLock &lock();

  Future<void> open(Media media);
  Future<void> play();
  Future<void> pause();
  // Locked unless `synchronized` is false (for callers that already hold the lock).
  Future<void> seek(std::chrono::microseconds position, bool synchronized = true);
  Future<void> setRate(double rate);
  Future<void> setVolume(double volume);
  Future<void> setAudioTrack(AudioTrack track);
  Future<void> setSubtitleTrack(SubtitleTrack track);
  // Never locked. Without `waitForInitialization` only the disposed check runs.
  Future<void> setProperty(QString name, QString value, bool waitForInitialization = true);
  Future<QString> getProperty(QString name);
  Future<void> command(QStringList arguments);
  // Runs inside the caller's lock.
  Future<void> stop(bool notify = true);
  Future<qint64> handle();
  Future<void> dispose();

  const PlayerState &state() const { return state_; }
  const PlayerStream &stream() const { return stream_; }

  // The event handler; the event loop waits for each call before the next event.
  Future<void> _handler(mpv_event *event);
  // The form of an address written to the engine.
  static QString _sanitizeUri(const QString &address) { return sanitizeUri(address); }

  // Creation, and readiness (the first "idle-active" after creation).
  Future<void> creation() const { return creation_; }
  Future<void> waitForPlayerInitialization() const { return playerInitialized_.future(); }
  Future<void> waitForVideoControllerInitializationIfAttached() const;
  bool disposed() const { return disposed_; }
  mpv_handle *nativeHandle() const { return nativeHandle_; }
  const std::shared_ptr<MPV> &functions() const { return mpv_; }

  // A line on the `error` stream from outside the engine (the video output's
  // "[native-surface-failure] <reason>").
  void reportError(const QString &line) { controllers_.error.add(line); }

  // Adds an engine hook (after readiness) that the video output handles: `run`
  // is called on the interface thread while libmpv waits, then libmpv goes on.
  Future<void> addHook(const QString &name, std::function<void(NativePlayer &)> run);

  // The file's rotation that the video output moved from the renderer into the
  // engine's filters: added back to the engine's "video-params" reports, so the
  // state still tells the picture's real orientation.
  void setFilteredRotation(qint64 degrees) { filteredRotation_ = degrees; }
  qint64 filteredRotation() const { return filteredRotation_; }

  // Set and used by the video output.
  bool videoOutputAttached = false;
  Completer<void> videoOutputInitialized;
  bool awaitedDisposalRequired = false;
  std::vector<std::function<Future<void>()>> releaseCallbacks;

  // Options given in TAVRO_MPV_OPTIONS ("name=value;name=value"): applied before
  // mpv_initialize, and later writes of those names are skipped.
  static EngineOptions environmentOptions();

 private:
  friend class AwaitedNativeDisposal;
  explicit NativePlayer(std::shared_ptr<MPV> functions);

  Future<void> runCreate();
  Future<void> preamble();
  Future<void> locked(std::function<Future<void>()> body);
  bool isPinned(const QString &name) const { return pinned_.contains(name); }

  Future<int> _setProperty(QString name, mpv_format format, std::shared_ptr<void> data);
  Future<int> _setPropertyFlag(bool value);
  Future<int> _setPropertyInt64(qint64 value);
  Future<int> _setPropertyDouble(QString name, double value);
  Future<int> _setPropertyString(QString name, QString value);
  Future<int> _command(QStringList arguments);
  // Awaits requests already sent, in order; the first failure is rethrown.
  Future<void> awaitReplies(std::vector<Future<int>> replies);

  Future<void> openBody(Media media);
  Future<void> playBody();
  Future<void> pauseBody();
  Future<void> seekBody(std::chrono::microseconds position);
  Future<void> stopBody(bool notify);

  void setState(PlayerState next) { state_ = std::move(next); }
  void handleProperty(const mpv_event_property &property);
  void handleLog(const mpv_event_log_message &message);
  void handleHook(const mpv_event_hook &hook);
  void onLoadHook();
  void onUnloadHook();
  void completeReply(std::map<std::uint64_t, Completer<int>> &replies, const mpv_event &event, const char *what);

  // Teardown steps.
  Future<void> quiesce();
  Future<void> disposePlatform();
  Future<void> drainEvents();
  Future<void> destroyHandle();

  std::shared_ptr<MPV> mpv_;
  mpv_handle *nativeHandle_ = nullptr;
  Future<void> creation_;
  Completer<void> playerInitialized_;
  Timer readinessTimer_;
  std::int64_t nextReplyId_ = 0;
  std::map<std::uint64_t, Completer<int>> propertyReplies_;
  std::map<std::uint64_t, Completer<int>> commandReplies_;
  bool disposed_ = false;
  bool isPlayingStateChangeAllowed_ = false;
  bool isBufferingStateChangeAllowed_ = true;
  // The engine runs a frame step while the user's pause holds.
  bool stepping_ = false;
  std::vector<Media> medias_;
  PlayerState state_;
  PlayerStreamControllers controllers_;
  PlayerStream stream_;
  EngineOptions environmentOptions_;
  QSet<QString> pinned_;
  std::shared_ptr<AwaitedNativeDisposal> awaitedDisposal_;
  std::map<QString, std::function<void(NativePlayer &)>> extraHooks_;
  qint64 filteredRotation_ = 0;
};

// The ordered teardown. A failed step is where the next call resumes; a failed
// destroy is kept and never retried.
class AwaitedNativeDisposal : public std::enable_shared_from_this<AwaitedNativeDisposal> {
 public:
  using Step = std::function<Future<void>()>;
  AwaitedNativeDisposal(std::vector<Step> steps, Step destroy) : steps_(std::move(steps)), destroy_(std::move(destroy)) {}
  Future<void> dispose(std::function<Future<void>(std::function<Future<void>()>)> runner);
  std::size_t nextStep() const { return nextStep_; }

 private:
  Future<void> run();

  std::vector<Step> steps_;
  Step destroy_;
  std::size_t nextStep_ = 0;
  std::optional<Future<void>> disposeFuture_;
  std::optional<Future<void>> destroyFuture_;
};

// mpv_terminate_destroy on a short-lived thread of its own ("reelkit.native-destroy"),
// joined before the future completes. The table is a fresh one for the same library.
Future<void> destroyNativeHandle(std::shared_ptr<MPV> functions, mpv_handle *handle);

// The seconds texts the engine gets: whole milliseconds with 4 (seek) or 3 (start)
// decimals. Negative positions become 0: the engine counts them from the end.
QString seekSecondsText(std::chrono::microseconds position);
QString startSecondsText(std::chrono::microseconds start);

}  // namespace tavro
