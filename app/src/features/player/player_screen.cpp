/*
 * Runs one playback page: it stacks a video layer under an overlay, creates a backend, opens the
 * stream, starts it and tears everything down on leaving. Loads are operations handed out by the
 * session's lifecycle, and a superseded one must stop, so the loading coroutines check isCurrent
 * again after waiting. The first load goes through initBackend, createBackend, onBackendReady and
 * openLoad; openCurrent enters at openLoad and keeps the backend. What the teardown needs lives in
 * a shared session, so finalTeardown can finish after the widget is gone.
 */
#include "features/player/player_screen.h"
#include "features/player/player_screen_support.h"

#include "app_localizations.h"
#include "async/guard.h"
#include "playback/playback_source_lease.h"
#include "reelkit/native_library.h"
#include "features/player/player_error_banner.h"
#include "l10n/l10n.h"
#include "model/errors.h"
#include "services/library_service.h"
#include "services/remote_host_service.h"
#include "services/remote_messages.h"
#include "services/services.h"
#include "services/settings_service.h"
#include "ui/widgets/desktop_fullscreen_controller.h"
#include "trace/trace.h"
#include "ui/artwork/ambient.h"
#include "ui/router/router.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QUrl>
#include <QWindow>

namespace tavro {
using namespace player_screen;
namespace {

using namespace std::chrono_literals;

// Empty until a factory is set; the constructor then falls back to the plain error banner.
PlayerScreen::InterfaceFactory &interfaceFactory() {
  static PlayerScreen::InterfaceFactory factory;
  return factory;
}

// Empty outside tests; createBackend then loads the playback library and passes null to the
// backend.
std::function<std::shared_ptr<MPV>()> &engineFunctions() {
  static std::function<std::shared_ptr<MPV>()> make;
  return make;
}

QString orNull(const std::optional<qint64> &value) {
  return value ? QString::number(*value) : QStringLiteral("null");
}

QString describe(const std::exception_ptr &error) { return errorText(error); }

// The banner's text of a caught error: a core error in the user's words, any
// other message as it is.
QString readable(const QWidget *screen, const std::exception_ptr &error) {
  // Without a localization scope around the screen there is no catalogue to take the friendly text
  // from, so the raw text is shown.
  return LocalizationScope::find(screen) ? friendlyError(screen, error) : errorText(error);
}

}  // namespace

// The constructor reads the factory, so it must be set before a screen is built; existing screens
// keep what they have.
void PlayerScreen::setInterfaceFactory(InterfaceFactory factory) { interfaceFactory() = std::move(factory); }

void PlayerScreen::setEngineFunctionsForTesting(std::function<std::shared_ptr<MPV>()> make) {
  engineFunctions() = std::move(make);
}

PlayerScreen::PlayerScreen(PlayArgs args, QWidget *parent) : QWidget(parent), args_(std::move(args)) {
  setObjectName(QStringLiteral("playerScreen"));
  setAutoFillBackground(true);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);

  videoHost_ = new QWidget(this);
  videoHost_->setObjectName(QStringLiteral("playerVideoHost"));
  overlayHost_ = new QWidget(this);
  overlayHost_->setObjectName(QStringLiteral("playerOverlay"));
  overlayHost_->setMouseTracking(true);
  // The overlay covers the video, so mouse activity arrives there; eventFilter uses it to bring up
  // the on-screen display.
  overlayHost_->installEventFilter(this);
  if (interfaceFactory()) {
    // The interface brings its own banner.
    interfaceFactory()(this, overlayHost_);
  } else {
    banner_ = new PlayerErrorBanner(overlayHost_);
    banner_->hide();
    connect(banner_, &PlayerErrorBanner::retryRequested, this, [this] { retryPlayback(); });
    connect(banner_, &PlayerErrorBanner::backRequested, this, [this] { (void)exit(); });
    banner_->raise();
  }
  // Both hosts must exist and have their geometry before initState, which starts the first load
  // and with it the mounting of the video.
  layoutLayers();
  initState();
}

PlayerScreen::~PlayerScreen() { dispose(); }

// ---------------------------------------------------------------- guards

bool PlayerScreen::isCurrent(const std::shared_ptr<PlaybackOperation> &operation) const {
  // A null operation counts as stale, and closing the lifecycle makes all operations stale at
  // once.
  return !session_->lifecycle->closed() && operation && operation->isCurrent();
}

// Tells whether an event still comes from the backend in use. The pointer is only compared, never
// followed, so it may belong to a backend that is already gone.
bool PlayerScreen::backendCurrent(const TextureBackend *subscriber) const {
  return !session_->lifecycle->closed() && session_->backendReady && session_->backend.get() == subscriber;
}

// The weaker of the two gates: it holds during a load too, which openLoad needs when it asks for
// playback. A backend being disposed takes no more calls even though backendReady is still true.
bool PlayerScreen::backendAdmitsCalls() const {
  return session_->backendReady && !session_->lifecycle->closed() && session_->backend &&
         session_->backend != session_->retiringBackend;
}

// The stricter gate, for control of a settled playback: it also refuses during a load and once
// leaving has begun.
bool PlayerScreen::canControlBackend() const { return backendAdmitsCalls() && !inTransition_ && !exiting_; }

// ---------------------------------------------------------------- opening

void PlayerScreen::initState() {
  // 1.
  if (DesktopFullscreenController *fullscreen = desktopFullscreen()) {
    // Taken before playback can change the window, so that leaving can put back the state found
    // here.
    fullscreenSession_ = fullscreen->captureSession();
    QPointer<PlayerScreen> self(this);
    fullscreenListener_ = fullscreen->addListener([self] {
      if (self) self->rebuild();
    });
  }
  // 2.
  if (args_.lease) {
    // A lease handed in wins over a bare torrent session id, which is wrapped in a lease of its
    // own only when there is none.
    session_->lifecycle->adopt(args_.lease);
  } else if (args_.torrentSessionId) {
    session_->lifecycle->adopt(PlaybackSourceLease::forCoreSession(*args_.torrentSessionId));
  }
  // 3. Only the host: stream addresses often carry access tokens.
  const QUrl url(args_.url);
  const QString host = url.isValid() && !url.host().isEmpty() ? url.host() : QStringLiteral("?");
  Trace::log(kPlayer, QStringLiteral("open videoId=%1 torrent=%2 trailer=%3 url=%4 resumeAt=%5")
                          .arg(args_.videoId, orNull(args_.torrentSessionId),
                               args_.isTrailer ? QStringLiteral("true") : QStringLiteral("false"), host,
                               args_.resumeAt ? QString::number(*args_.resumeAt) : QStringLiteral("null")));
  // 4.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    appState_ = state;
    updateForeground();
  });
  // 5.
  session_->subscriptions.addRoute(Services::remoteHost().commands().listen(
      this, [this](const json::Json &command) { onRemoteCommand(command); }));
  // 6.
  startSwarmPolling();
  // 7.
  initBackend().then([] {}, [](std::exception_ptr) {});
}

// Clears what belongs to the previous load and opens the transition, during which duration, width
// and position events are ignored. Whoever calls this must see that inTransition_ is cleared
// again, on success or failure. Fails when the lifecycle is already closed.
std::shared_ptr<PlaybackOperation> PlayerScreen::beginLoad(bool autoplay) {
  autoplay_ = autoplay;
  pendingSeek_.reset();
  seekVerifyTimer_.cancel();
  resumeOffer_.reset();
  inTransition_ = true;
  return session_->lifecycle->begin();
}

Future<void> PlayerScreen::initBackend() {
  auto guard = guardOf(this);
  std::shared_ptr<PlaybackOperation> operation;
  try {
    operation = beginLoad();
  } catch (...) {
    co_return;  // closed before the first load
  }
  std::exception_ptr failure;
  try {
    // Temporaries inside a co_await expression are not safe with this compiler:
    // every awaited future is made in a statement of its own.
    QPointer<PlayerScreen> self(this);
    // The step may run after the screen is gone, so it holds a guarded pointer and then counts as
    // done.
    PlaybackStep step = [self, operation]() -> Future<void> {
      if (!self) return Future<void>::ready();
      return self->createBackend(operation);
    };
    Future<void> created = session_->lifecycle->run(operation, std::move(step));
    co_await guard(created);
  } catch (...) {
    failure = std::current_exception();
  }
  // A failure of a superseded load is dropped: the newer load owns the transition flag and the
  // banner by then.
  if (failure && isCurrent(operation)) {
    inTransition_ = false;
    showError(readable(this, failure));
  }
}

// Makes the backend, mounts its video and goes on to the first open. backendReady turns true only
// after the second check, so a backend made for a stale operation is disposed here and never
// admits calls.
Future<void> PlayerScreen::createBackend(std::shared_ptr<PlaybackOperation> operation) {
  auto guard = guardOf(this);
  // 1.
  if (!isCurrent(operation)) co_return;
  // 2.
  surfaceError_.reset();
  // 3. Start-up leaves loading the playback library until its first frame is
  // out; a playback that comes sooner loads it here (or waits for that load).
  if (!engineFunctions()) Reelkit::ensureInitialized();
  auto backend = TextureBackend::create(engineFunctions() ? engineFunctions()() : nullptr);
  session_->backend = backend;
  // 4. Construction is synchronous here; a superseded operation still gives the backend back.
  if (!isCurrent(operation)) {
    Future<void> disposing = backend->dispose();
    co_await guard(disposing);
    co_return;
  }
  // 5.
  session_->backendReady = true;
  // Mounted before the open, so the video widget is in place when the first frame arrives.
  mountVideo();
  emit backendChanged();
  rebuild();
  // 6.
  Future<void> ready = onBackendReady(operation);
  co_await guard(ready);
}

void PlayerScreen::mountVideo() {
  // Deleted through the event loop, since the old widget may still have events under way.
  if (video_) video_->deleteLater();
  video_ = session_->backend->buildVideo(VideoFit::Contain, videoHost_);
  video_->setObjectName(QStringLiteral("playerVideo"));
  video_->setAttribute(Qt::WA_TransparentForMouseEvents);
  video_->setGeometry(videoHost_->rect());
  video_->show();
  liftSubtitles();
}

// Connects the backend's streams to the screen. Each handler first drops events of a backend no
// longer in use. Duration, width and position are also ignored during a load, as they may still
// describe the previous source; errors, completion, buffering, volume and playing pass even then.
void PlayerScreen::subscribeBackend(const std::shared_ptr<TextureBackend> &backend) {
  const TextureBackend *id = backend.get();
  const PlayerStream &stream = backend->stream();
  auto &subscriptions = session_->subscriptions;
  // 1.
  subscriptions.addBackend(stream.duration.listen(this, [this, id](const std::chrono::microseconds &duration) {
    if (!backendCurrent(id) || inTransition_) return;
    maybeResume(duration);
  }));
  // 2.
  subscriptions.addBackend(stream.width.listen(this, [this, id](const std::optional<qint64> &width) {
    if (!backendCurrent(id) || inTransition_) return;
    // Only the first positive width of a load is timed; openLoad clears the value for the next
    // one.
    if (width && *width > 0 && !videoSizeAtMs_) {
      videoSizeAtMs_ = ttffWatch_ ? std::optional<qint64>(ttffWatch_->elapsed()) : std::nullopt;
    }
  }));
  // 3.
  subscriptions.addBackend(stream.error.listen(this, [this, id](const QString &text) {
    if (!backendCurrent(id)) return;
    errorHandler(text);
  }));
  // 4.
  subscriptions.addBackend(stream.completed.listen(this, [this, id](const bool &completed) {
    if (!backendCurrent(id) || !completed) return;
    onCompleted().then([] {}, [](std::exception_ptr) {});
  }));
  // 5.
  subscriptions.addBackend(stream.position.listen(this, [this, id](const std::chrono::microseconds &position) {
    if (!backendCurrent(id) || inTransition_) return;
    recordTtff(position);
    if (position > 0us) startSubtitleReconcile();
    checkCarriedPosition(position);
    maybeOfferUpNext(position);
  }));
  // 6.
  subscriptions.addBackend(stream.buffering.listen(this, [this, id](const bool &buffering) {
    if (!backendCurrent(id)) return;
    // Stored during a load as well, so the interface can show buffering while the stream opens.
    buffering_ = buffering;
    emit changed();
  }));
  // 7.
  subscriptions.addBackend(stream.volume.listen(this, [this, id](const double &volume) {
    if (!backendCurrent(id)) return;
    persistVolume(volume);
  }));
  // 8.
  subscriptions.addBackend(stream.playing.listen(this, [this, id](const bool &playing) {
    if (!backendCurrent(id)) return;
    onPlayingChanged(playing);
  }));
}

// Runs once for a new backend, not for later opens on it. Subscribing comes before openLoad, so
// events raised while opening are not missed.
Future<void> PlayerScreen::onBackendReady(std::shared_ptr<PlaybackOperation> operation) {
  auto guard = guardOf(this);
  if (!isCurrent(operation)) co_return;
  // 1.
  subscribeBackend(session_->backend);
  // 2.
  progressTimer_ = Timer::periodic(5s, [this] { onProgressTick(); });
  broadcastTimer_ = Timer::periodic(1s, [this] { onBroadcastTick(); });
  // 3.
  pokeOsd();
  // 4.
  maybeStartPacingLab();
  // 5.
  loadTuning().then([] {}, [](std::exception_ptr) {});
  loadAmbient().then([] {}, [](std::exception_ptr) {});
  // 6.
  Future<void> opened = openLoad(operation, true);
  co_await guard(opened);
}

// Opens the current source on the existing backend and starts it. The order is: reset the state of
// the last load, open, add the separate audio track, end the transition, replay held errors, seek
// to a carried position, play. After each wait the operation is checked again, so a superseded
// load touches nothing more.
Future<void> PlayerScreen::openLoad(std::shared_ptr<PlaybackOperation> operation, bool offerResume) {
  auto guard = guardOf(this);
  // 1.
  if (!isCurrent(operation)) co_return;
  std::shared_ptr<TextureBackend> backend = session_->backend;
  // 2.
  if (surfaceError_) {
    // With a surface error already known, the load ends before anything is opened, and the
    // transition must end with it or the controls would stay locked.
    inTransition_ = false;
    showError(*surfaceError_);
    co_return;
  }
  // 3.
  positionSeen_ = false;
  buffering_ = false;
  sourceRemembered_ = false;
  // When no resume is to be offered, the question counts as settled from the start.
  resumeHandled_ = !offerResume;
  resumeOffer_.reset();
  audioErrorTimer_.cancel();
  noVideoTimer_.cancel();
  if (!errorText_.isEmpty()) {
    errorText_.clear();
    rebuild();
  }
  resetNextForLoad();
  // Restarted for each load; the first video width is timed against it.
  ttffWatch_.emplace();
  ttffWatch_->start();
  videoSizeAtMs_.reset();
  // 4.
  if (args_.isTrailer) (void)backend->setProperty(QStringLiteral("hls-bitrate"), QStringLiteral("6000000"));
  // 5.
  applyTuning();
  loadAddonSubtitles().then([] {}, [](std::exception_ptr) {});
  loadChapters().then([] {}, [](std::exception_ptr) {});
  // 6.
  deferredErrors_.clear();
  // Marks the opening phase until it is reset below; errors gathered in deferredErrors_ meanwhile
  // are replayed once the transition is over.
  openingGeneration_ = operation->generation();
  // 7.
  const std::optional<std::chrono::microseconds> carry = carriedPosition_;
  // Taken out at once, so the position is used by this load and not again by a later one.
  // pendingCarry_ keeps it known until the seek is done.
  carriedPosition_.reset();
  pendingCarry_ = carry;
  // The floor belongs to the carried position; a load that starts without one must not inherit it.
  if (!carry) progressFloor_.reset();
  // 8.
  const HeaderList headers = args_.httpHeaders.value_or(HeaderList());
  Future<void> opening = backend->open(args_.url, headers, carry);
  co_await guard(opening);
  // 9.
  if (carry) resumeHandled_ = true;
  // 10.
  if (!isCurrent(operation)) co_return;
  // 11.
  if (surfaceError_) {
    // The surface can fail while the stream opens. The same cleanup as after a normal open is
    // needed, but held errors are discarded in favour of this one.
    openingGeneration_.reset();
    deferredErrors_.clear();
    inTransition_ = false;
    showError(*surfaceError_);
    co_return;
  }
  // 12.
  if (args_.audioUrl && !args_.audioUrl->isEmpty()) {
    // The separate audio track can only be added to a stream that is already open, and is selected
    // at once.
    QStringList addAudio;
    addAudio << QStringLiteral("audio-add") << *args_.audioUrl << QStringLiteral("select");
    Future<void> adding = backend->command(addAudio);
    co_await guard(adding);
    if (!isCurrent(operation)) co_return;
  }
  // 13.
  openingGeneration_.reset();
  // Ends the transition before the errors are replayed and playback is requested, because playStep
  // refuses to play during one.
  inTransition_ = false;
  emit changed();
  // 14.
  const QStringList deferred = deferredErrors_;
  // Copied and cleared before the replay, so errors added by a handler do not change the list
  // being walked. If the replay leaves an error text, the load stops there and playback is not
  // started.
  deferredErrors_.clear();
  for (const QString &text : deferred) errorHandler(text);
  // 15.
  if (!errorText_.isEmpty()) co_return;
  // Duration events were ignored during the transition, so the duration already known is passed on
  // by hand; otherwise the resume check could wait for an event that does not come again.
  maybeResume(backend->state().duration);
  if (carry) {
    try {
      Future<void> seeking = backend->seek(*carry);
      co_await guard(seeking);
    } catch (...) {
      // A failed seek is not fatal: playback starts anyway, and seekVerified takes up the position
      // again afterwards.
      Trace::warn(kPlayer, QStringLiteral("pre-play seek failed: ") + describe(std::current_exception()));
    }
    if (!isCurrent(operation)) co_return;
    pendingCarry_.reset();
  }
  // Counts as automatic, so a pause requested during the load, which clears autoplay_, keeps the
  // stream from starting.
  Future<void> playing = playWithFocus(true);
  co_await guard(playing);
  // Checked once more, because the wait for playback may have outlasted this load or its backend.
  if (carry && isCurrent(operation) && session_->backend == backend) seekVerified(*carry);
}

// Loads whatever args_ now names on the backend that is already there. Unlike initBackend it makes
// no backend and does nothing when none is ready.
Future<void> PlayerScreen::openCurrent() {
  auto guard = guardOf(this);
  if (session_->lifecycle->closed() || !session_->backendReady) co_return;
  auto operation = beginLoad();
  std::exception_ptr failure;
  try {
    QPointer<PlayerScreen> self(this);
    PlaybackStep step = [self, operation]() -> Future<void> {
      if (!self) return Future<void>::ready();
      return self->openLoad(operation, true);
    };
    Future<void> opened = session_->lifecycle->run(operation, std::move(step));
    co_await guard(opened);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && isCurrent(operation)) {
    inTransition_ = false;
    showError(readable(this, failure));
  }
}

// One link of the play chain: it waits for the request before it, then decides anew whether to
// play. Static, with a guarded pointer, because the screen can go during the wait.
Future<void> PlayerScreen::playStep(QPointer<PlayerScreen> screen, Future<void> previous, std::int64_t generation,
                                    std::int64_t token, std::shared_ptr<TextureBackend> backend) {
  try {
    co_await previous;
  } catch (...) {
    // Each request stands on its own.
  }
  if (!screen) co_return;
  PlayerScreen *s = screen.data();
  // All conditions are read after the wait. If request B, or a pause, arrives while A is still
  // waiting, A's token is no longer current and A ends without playing.
  if (!s->canControlBackend() || s->surfaceError_ || !s->foreground_ || !s->autoplay_ ||
      !s->session_->lifecycle->isCurrentPlay(generation, token) || s->session_->backend != backend) {
    co_return;
  }
  try {
    co_await backend->play();
  } catch (...) {
    // Only logged, so a failed request does not break the chain for later ones or for the teardown
    // that waits on it.
    Trace::warn(kPlayer, QStringLiteral("play/focus request failed: ") + describe(std::current_exception()));
  }
}

Future<void> PlayerScreen::playWithFocus(bool automatic) {
  // 1.
  if (!backendAdmitsCalls() || surfaceError_ || (automatic && !autoplay_)) return Future<void>::ready();
  // 2.
  if (!automatic) autoplay_ = true;
  // 3.
  const std::int64_t generation = session_->lifecycle->playGeneration();
  // Taking a new token makes earlier requests stale, so of several waiting ones only the last
  // plays.
  const std::int64_t token = session_->lifecycle->supersedePlay();
  // 4.
  session_->playChain = playStep(QPointer<PlayerScreen>(this), session_->playChain, generation, token,
                                 session_->backend);
  return session_->playChain;
}

Future<void> PlayerScreen::pausePlayback() {
  auto guard = guardOf(this);
  // Both steps come before the backend check, so a pause works without a usable backend too: it
  // stops waiting play requests and the automatic start at the end of a load.
  autoplay_ = false;
  session_->lifecycle->supersedePlay();
  if (!backendAdmitsCalls()) co_return;
  const std::int64_t generation = session_->lifecycle->playGeneration();
  const std::shared_ptr<TextureBackend> backend = session_->backend;
  std::exception_ptr failure;
  try {
    Future<void> pausing = backend->pause();
    co_await guard(pausing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  Trace::warn(kPlayer, QStringLiteral("pause request failed: ") + describe(failure));
  // Shown only if the same load and backend are still in use; a late failure says nothing about
  // what plays now.
  if (backendAdmitsCalls() && generation == session_->lifecycle->playGeneration() && backend == session_->backend) {
    showError(readable(this, failure));
  }
}

// ---------------------------------------------------------------- foreground

void PlayerScreen::updateForeground() {
  // An application that is merely inactive, for example with another window in front, still counts
  // as foreground and keeps playing.
  const bool background = appState_ == Qt::ApplicationSuspended || appState_ == Qt::ApplicationHidden ||
                          windowHidden_;
  setForeground(!background);
}

void PlayerScreen::setForeground(bool foreground) {
  if (foreground == foreground_) return;
  // Set before pausing, so a play request still waiting in the chain sees the background and gives
  // up. Coming back to the foreground does not resume playback by itself.
  foreground_ = foreground;
  if (!foreground) {
    (void)pausePlayback();
    setWakelock(false, QStringLiteral("app backgrounded"));
  }
  emit changed();
}

// ---------------------------------------------------------------- errors

void PlayerScreen::showError(const QString &text) {
  errorText_ = text;
  rebuild();
}

// ---------------------------------------------------------------- on-screen display

void PlayerScreen::pokeOsd() {
  // Stops a running fade, which would otherwise mark the display as gone shortly after it was
  // called back.
  osdFadeTimer_.cancel();
  if (!osdVisible_ || !osdShown_) {
    osdVisible_ = true;
    osdShown_ = true;
    applySubPos();
    emit osdChanged();
  }
  QPointer<PlayerScreen> self(this);
  osdHideTimer_ = Timer::singleShot(3s, [self] {
    if (!self) return;
    // Hides only during playback and with no hold set; while paused or held, the display stays.
    const bool playing = self->session_->backend && self->session_->backend->state().playing;
    if (playing && self->holds_.empty()) self->hideOsd();
  });
}

// Hiding has two stages: osdVisible_ goes false at once so a fade can begin, and osdShown_ follows
// 280 ms later when it is over.
void PlayerScreen::hideOsd() {
  osdVisible_ = false;
  emit osdChanged();
  QPointer<PlayerScreen> self(this);
  osdFadeTimer_ = Timer::singleShot(280ms, [self] {
    // The display was called back during the fade, so it must stay shown.
    if (!self || self->osdVisible_) return;
    self->osdShown_ = false;
    emit self->osdChanged();
  });
  applySubPos();
}

// Holds are not counted: setting the same one twice and clearing it once releases it.
void PlayerScreen::setOsdHold(OsdHold hold, bool on) {
  if (on) {
    holds_.insert(hold);
  } else {
    holds_.erase(hold);
  }
}

Future<void> PlayerScreen::loadAmbient() {
  auto guard = guardOf(this);
  // Remembered before the colour is extracted, so a result that arrives after another load has
  // begun is dropped.
  const std::int64_t generation = session_->lifecycle->playGeneration();
  if (!args_.poster || args_.poster->isEmpty()) co_return;
  Future<std::optional<QColor>> extracting = ui::Ambient::of(*args_.poster);
  const std::optional<QColor> colour = co_await guard(extracting);
  if (colour && generation == session_->lifecycle->playGeneration() && !session_->lifecycle->closed()) {
    ambient_ = colour;
    rebuild();
  }
}

// ---------------------------------------------------------------- leaving

Future<void> PlayerScreen::exit(QString destination) {
  // 1.
  if (exiting_) return Future<void>::ready();
  // Set before any waiting, so a second request to leave returns at once, and playStep refuses to
  // start playback.
  exiting_ = true;
  return runExit(std::move(destination));
}

Future<void> PlayerScreen::runExit(QString destination) {
  auto guard = guardOf(this);
  // 2.
  const bool fullscreen = desktopFullscreen() && desktopFullscreen()->isFullscreen();
  Trace::log(kPlayer, QStringLiteral("exit: requested (fullscreen=%1)")
                          .arg(fullscreen ? QStringLiteral("true") : QStringLiteral("false")));
  emit changed();
  // 3.
  std::exception_ptr failure;
  // The page leaves only after a successful shutdown. On failure it stays with the error shown,
  // and clearing exiting_ lets the user try again.
  try {
    Future<void> stopping = shutdown();
    co_await guard(stopping);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Trace::warn(kPlayer, QStringLiteral("exit retained route after shutdown failure: ") + describe(failure));
    showError(readable(this, failure));
    exiting_ = false;
    emit changed();
    co_return;
  }
  // 4.
  Future<void> restoring = restoreFullscreen();
  co_await guard(restoring);
  // 5.
  Trace::log(kPlayer, QStringLiteral("exit: popping route"));
  ui::Router *router = ui::Router::instance();
  if (!router) co_return;
  if (destination.isEmpty()) {
    // Another page may have come on top during the waits; popping then would remove the wrong one.
    if (router->currentPage() == this) router->pop();
  } else {
    // The destination is a page of the shell: replacing in place would swap
    // the page under the player, so the player goes and the page opens.
    if (router->currentPage() == this) router->pop();
    router->push(destination);
  }
}

// Callers share one running shutdown: exit and the later dispose get the same future, so progress
// is reported and the backend torn down once.
Future<void> PlayerScreen::shutdown() {
  // 1.
  if (shutdownFuture_) return *shutdownFuture_;
  // 2.
  cancelResolution();
  // 3. Not awaited: leaving never waits for the library.
  if (session_->backendReady && !inTransition_) {
    // Skipped during a load, when the position need not belong to the current source.
    scrobble(QStringLiteral("stop"));
    reportProgress(false, false)
        .then([] { Services::library().refreshState().then([] {}, [](std::exception_ptr) {}); },
              [](std::exception_ptr error) {
                Trace::warn(kPlayer, QStringLiteral("final progress failed: ") + describe(error));
              });
  }
  // 4.
  seekVerifyTimer_.cancel();
  swarmTimer_.cancel();
  progressTimer_.cancel();
  broadcastTimer_.cancel();
  upNextTimer_.cancel();
  // 5.
  Future<void> closing = session_->lifecycle->close([session = session_] { return finalTeardown(session); });
  // 6.
  shutdownFuture_ = closing;
  QPointer<PlayerScreen> self(this);
  closing.state()->addCallback([self, state = closing.state()] {
    // A failed shutdown is forgotten, so the next call starts a new one; a successful one stays
    // and answers all later calls.
    if (self && state->hasError() && self->shutdownFuture_ && self->shutdownFuture_->state() == state) {
      self->shutdownFuture_.reset();
    }
  });
  return closing;
}

// Works on the shared session alone and never on the screen. The order matters: subscriptions end
// first so no event reaches a half-closed player, then the last play request settles, so it cannot
// start the backend after the pause.
Future<void> PlayerScreen::finalTeardown(std::shared_ptr<Session> session) {
  // 1.
  Future<void> unsubscribed = session->subscriptions.close();
  co_await unsubscribed;
  // 2.
  try {
    co_await session->playChain;
  } catch (...) {
    // Play requests log their own failures.
  }
  // 3.
  if (!session->backendReady || !session->backend) co_return;
  std::shared_ptr<TextureBackend> backend = session->backend;
  // After a failed disposal this can run again; the serial and the retiring mark keep the same
  // backend from being paused twice.
  if (session->pausedSerial != backend->serial() && session->retiringBackend != backend) {
    session->pausedSerial = backend->serial();
    try {
      co_await backend->pause();
    } catch (...) {
      // A backend that cannot pause is disposed all the same.
    }
  }
  // Marked before the wait, so backendAdmitsCalls refuses new calls while the disposal runs.
  session->retiringBackend = backend;
  co_await backend->dispose();
  // Reached only when the disposal succeeded. If it throws, the flag stays true and a repeated
  // shutdown tries the disposal again.
  session->backendReady = false;
}

// A failure is logged and not passed on, so it cannot keep the player from leaving.
Future<void> PlayerScreen::restoreFullscreen() {
  if (!fullscreenSession_) co_return;
  try {
    co_await fullscreenSession_->restore();
  } catch (...) {
    Trace::warn(QStringLiteral("window"),
                QStringLiteral("restoring fullscreen after playback failed: ") + describe(std::current_exception()));
  }
}

// Called by the destructor, so nothing here can be awaited: the shutdown goes on by itself with
// the shared session, and failures are only logged.
void PlayerScreen::dispose() {
  // No event loop is left to run a teardown on.
  if (!QCoreApplication::instance() || QCoreApplication::closingDown()) {
    wakelock_.disable();
    if (labSink_) labSink_->close();
    return;
  }
  // 1.
  if (DesktopFullscreenController *fullscreen = desktopFullscreen(); fullscreen && fullscreenListener_ >= 0) {
    // A negative id means that no listener was added.
    fullscreen->removeListener(fullscreenListener_);
  }
  if (fullscreenSession_) {
    fullscreenSession_->restore().then([] {}, [](std::exception_ptr error) {
      Trace::warn(QStringLiteral("window"),
                  QStringLiteral("restoring fullscreen after playback failed: ") + describe(error));
    });
  }
  // Cut early, so a change of the application state cannot call into the screen while it is being
  // taken down.
  disconnect(qApp, nullptr, this, nullptr);
  // 2.
  Trace::log(kPlayer, QStringLiteral("dispose: teardown begins (torrent=%1)").arg(orNull(args_.torrentSessionId)));
  // 3. The idle state names no title.
  broadcastTimer_.cancel();
  // The broadcast timer is stopped first, or a later tick could replace the idle state with the
  // old title.
  Services::remoteHost().broadcastState(remoteState(std::nullopt, false, 0, 0));
  // 4.
  shutdown().then([] {}, [](std::exception_ptr error) {
    Trace::warn(kPlayer, QStringLiteral("forced route disposal failed: ") + describe(error));
  });
  // 5.
  Services::settings().syncSoon();
  // 6.
  setWakelock(false, QStringLiteral("player disposed"));
  // 7.
  osdHideTimer_.cancel();
  osdFadeTimer_.cancel();
  progressTimer_.cancel();
  upNextTimer_.cancel();
  volumePersistTimer_.cancel();
  seekVerifyTimer_.cancel();
  resumeOfferTimer_.cancel();
  audioErrorTimer_.cancel();
  noVideoTimer_.cancel();
  flashTimer_.cancel();
  swarmTimer_.cancel();
  labTimer_.cancel();
  if (labSink_) labSink_->close();
}

// ---------------------------------------------------------------- widget

void PlayerScreen::rebuild() {
  // There is no banner when the interface factory supplied the interface; that one reads the error
  // text after the changed signal.
  if (banner_) {
    banner_->setText(errorText_);
    banner_->setVisible(!errorText_.isEmpty());
    if (!errorText_.isEmpty()) banner_->raise();
  }
  emit changed();
}

void PlayerScreen::layoutLayers() {
  videoHost_->setGeometry(rect());
  overlayHost_->setGeometry(rect());
  overlayHost_->raise();
  // The video appears only once a backend exists, so the first layout runs without it.
  if (video_) video_->setGeometry(videoHost_->rect());
  if (banner_) banner_->place(overlayHost_->rect());
}

void PlayerScreen::retranslate() {
  // The needs-choice text is the catalogue's: it follows the language.
  if (nextNeedsChoice_ && !errorText_.isEmpty()) {
    const QString text = AppLocalizations::of(this).nextSourceNeedsChoice();
    // Compared first, so the error is not shown and announced again when the language leaves the
    // text as it was.
    if (text != errorText_) showError(text);
  }
  if (banner_) banner_->retranslate();
}

void PlayerScreen::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

void PlayerScreen::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // The native window is not there in the constructor, so it is looked up when the page is shown.
  // If the page has moved to another window, the old connections are dropped first.
  QWindow *window = this->window()->windowHandle();
  if (window && window != watchedWindow_) {
    if (watchedWindow_) disconnect(watchedWindow_, nullptr, this, nullptr);
    watchedWindow_ = window;
    auto onVisibility = [this](QWindow::Visibility visibility) {
      windowHidden_ = visibility == QWindow::Minimized || visibility == QWindow::Hidden;
      updateForeground();
    };
    connect(window, &QWindow::visibilityChanged, this, onVisibility);
    connect(window, &QWindow::windowStateChanged, this, [this, window](Qt::WindowState) {
      // Read from the window's visibility and not from the signal's argument, so both signals
      // apply the same rule.
      windowHidden_ = window->visibility() == QWindow::Minimized || window->visibility() == QWindow::Hidden;
      updateForeground();
    });
  }
  // By now the page sits in its final parent, so the localization scope can be found.
  retranslate();
}

void PlayerScreen::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  layoutLayers();
  // Subtitle placement is worked out again once the layers have their new size.
  liftSubtitles();
}

bool PlayerScreen::eventFilter(QObject *watched, QEvent *event) {
  if (watched == overlayHost_ && (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress)) {
    pokeOsd();
  }
  // The event is only observed and still reaches the overlay and its controls.
  return QWidget::eventFilter(watched, event);
}

}  // namespace tavro
