/*
 * Connects one player screen with the layers drawn over its video. Backend streams and screen
 * signals never carry values into the layers: they only ask for a refresh, on the next turn of the
 * event loop or with the next video frame, and refresh() then reads everything into one shared
 * snapshot and lets the overlay draw from it. In the other direction the layers' requests are
 * passed to the screen or its backend, after a check that the screen still exists. Engine calls
 * whose failure the viewer should see run through control(), which ties an error to the playback
 * it began with.
 */
#include "features/player_ui/player_screen_ui.h"

#include "features/next_episode/advancing_layer.h"
#include "features/next_episode/up_next_card.h"
#include "features/player/player_screen.h"
#include "features/player_ui/player_overlay.h"
#include "features/player_ui/seek_bar.h"
#include "features/player_ui/player_osd.h"
#include "model/core_native.h"
#include "ui/widgets/desktop_fullscreen_controller.h"
#include "spine/startup_recovery.h"
#include "trace/trace.h"
#include "ui/focus/route_scope.h"

#include <QApplication>
#include <QEvent>

namespace tavro::player {

namespace {

const QString kPlayer = QStringLiteral("player");

// Longer than a frame of any ordinary video, short enough to keep the clock live.
constexpr int kFrameFallbackMs = 100;

// An exception_ptr can only be inspected by rethrowing it. A null pointer and anything not derived
// from std::exception both fall through to the last line, so a caller gets a text in every case.
QString describe(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

}  // namespace

// The new object is not kept here: its constructor makes the host its QObject parent, which
// deletes it and is also where of() looks for it.
void installPlayerInterface() {
  PlayerScreen::setInterfaceFactory([](PlayerScreen *screen, QWidget *host) { new PlayerScreenUi(screen, host); });
}

// The layers are wired together and the timers set up before any signal is connected, and the
// first refresh comes last because it uses all of them.
PlayerScreenUi::PlayerScreenUi(PlayerScreen *screen, QWidget *host)
    : QObject(host),
      screen_(screen),
      host_(host),
      overlay_(new PlayerOverlay(*this, host)),
      upNextCard_(new next_episode::UpNextCard()),
      advancing_(new next_episode::AdvancingLayer()) {
  setObjectName(QStringLiteral("playerScreenUi"));
  upNextCard_->hide();
  overlay_->setUpNextCard(upNextCard_, upNextCard_->playNowButton());
  overlay_->setAdvancingLayer(advancing_);
  connect(upNextCard_, &next_episode::UpNextCard::playNow, this, [this] {
    if (screen_) screen_->advanceToNext();
  });
  connect(upNextCard_, &next_episode::UpNextCard::cancelled, this, [this] {
    if (!screen_) return;
    screen_->dismissUpNext();
    // Focus leaves the hidden card for the player's root.
    overlay_->setFocus(Qt::OtherFocusReason);
  });
  overlay_->setKeyScope(screen);
  // The player's keys go through its root control, so the page starts there.
  ui::setFocusEntry(screen, [overlay = QPointer<PlayerOverlay>(overlay_)]() -> QWidget * { return overlay.data(); });
  // Sets the size once by hand; the event filter installed next follows the later resizes.
  overlay_->setGeometry(host->rect());
  host->installEventFilter(this);
  // Single shot with no delay: however many changes arrive in one turn of the event loop, they
  // lead to one refresh after it.
  refreshTimer_.setSingleShot(true);
  refreshTimer_.setInterval(0);
  connect(&refreshTimer_, &QTimer::timeout, this, &PlayerScreenUi::refresh);
  frameFallback_.setSingleShot(true);
  frameFallback_.setInterval(kFrameFallbackMs);
  connect(&frameFallback_, &QTimer::timeout, this, &PlayerScreenUi::refresh);
  connect(screen, &PlayerScreen::changed, this, &PlayerScreenUi::refreshSoon);
  // Unlike the other signals this one refreshes at once, without waiting for the timer.
  connect(screen, &PlayerScreen::osdChanged, this, &PlayerScreenUi::refresh);
  connect(screen, &PlayerScreen::backendChanged, this, [this] {
    watchBackend();
    refreshSoon();
  });
  // The controller's listener list knows nothing of QObject lifetimes, so the callback checks a
  // QPointer and the listener is removed by its id on destruction. That handler captures only the
  // id and looks the controller up again, as neither this object's members nor the earlier
  // controller pointer may be relied on by then.
  if (DesktopFullscreenController *fullscreen = desktopFullscreen()) {
    const int id = fullscreen->addListener([self = QPointer<PlayerScreenUi>(this)] {
      if (self) self->refreshSoon();
    });
    connect(this, &QObject::destroyed, [id] {
      if (DesktopFullscreenController *f = desktopFullscreen()) f->removeListener(id);
    });
  }
  watchBackend();
  refresh();
}

// Searches direct children only, matching the parent given in the constructor. Returns null for a
// null screen, a screen without an overlay host, or one whose interface was not built.
PlayerScreenUi *PlayerScreenUi::of(const PlayerScreen *screen) {
  if (screen == nullptr || screen->overlayHost() == nullptr) return nullptr;
  return screen->overlayHost()->findChild<PlayerScreenUi *>(QString(), Qt::FindDirectChildrenOnly);
}

bool PlayerScreenUi::eventFilter(QObject *watched, QEvent *event) {
  if (watched == host_ && event->type() == QEvent::Resize) overlay_->setGeometry(host_->rect());
  // The refresh on show lets refresh() find the overlay visible and give it its first focus. It is
  // delayed so that it runs after the show event has been handled.
  if (watched == host_ && event->type() == QEvent::Show) refreshSoon();
  return QObject::eventFilter(watched, event);
}

// Moves the stream handlers to the current backend. It is called from every refresh as well as on
// backendChanged, so the usual case is the early return for an unchanged pointer. The remembered
// pointer is only compared, never followed.
void PlayerScreenUi::watchBackend() {
  TextureBackend *backend = screen_ ? screen_->backend() : nullptr;
  if (backend == watchedBackend_) return;
  watchedBackend_ = backend;
  // Handlers of the previous backend end with their context.
  delete backendContext_.data();
  if (backend == nullptr) return;
  // One context object per backend: deleting it ends all eight listeners together, and as a child
  // of this object it cannot outlive the interface they call into.
  backendContext_ = new QObject(this);
  QObject *context = backendContext_;
  const PlayerStream &stream = backend->stream();
  // The handlers are generic so that one fits streams of different value types. They ignore the
  // value because readState() takes the backend's whole state anyway.
  auto soon = [this](const auto &) { refreshSoon(); };
  auto withFrame = [this](const auto &) { refreshWithFrame(); };
  stream.playing.listen(context, soon);
  stream.position.listen(context, withFrame);
  stream.duration.listen(context, soon);
  stream.buffer.listen(context, withFrame);
  stream.volume.listen(context, soon);
  stream.rate.listen(context, soon);
  stream.tracks.listen(context, soon);
  stream.buffering.listen(context, soon);
}

void PlayerScreenUi::refreshSoon() {
  if (!refreshTimer_.isActive()) refreshTimer_.start();
}

// Without a visible video no frame can be expected to carry the change, so it takes the ordinary
// delayed path.
void PlayerScreenUi::refreshWithFrame() {
  watchVideo();
  if (watchedVideo_ == nullptr || !watchedVideo_->isVisible()) {
    refreshSoon();
    return;
  }
  // A running timer is left alone. With position updates every 40 ms, restarting it each time
  // would keep pushing the 100 ms limit ahead, and with no frames arriving the refresh would never
  // run.
  if (!frameFallback_.isActive()) frameFallback_.start();
}

void PlayerScreenUi::watchVideo() {
  QWidget *video = screen_ ? screen_->videoView() : nullptr;
  if (video == watchedVideo_) return;
  // The old view may still be alive, so its connection is cut explicitly; otherwise its frames
  // would go on triggering refreshes.
  disconnect(frameConnection_);
  watchedVideo_ = video;
  if (video == nullptr) return;
  // A frame refreshes only when one of the timers shows that something is waiting. As refresh()
  // stops both, frames without a pending change cost no state read.
  frameConnection_ = connect(screen_->videoView(), &Video::frameArrived, this, [this] {
    if (frameFallback_.isActive() || refreshTimer_.isActive()) refresh();
  });
}

// Returns a reference to the one shared snapshot: a later call rewrites the same object, so a
// caller that needs to compare old and new values must copy them first.
const PlayerUiState &PlayerScreenUi::uiState() const {
  if (!stateFresh_) readState();
  return state_;
}

// Stopping both timers first makes this run count for whatever was pending. The backend and video
// are checked before the state is read, so later changes are heard from the right sources.
void PlayerScreenUi::refresh() {
  refreshTimer_.stop();
  frameFallback_.stop();
  if (screen_ == nullptr) return;
  watchBackend();
  watchVideo();
  readState();
  const PlayArgs &args = screen_->args();
  // Position updates refresh often: the card only changes with the episode and the count.
  const QString nextTitle = args.nextTitle.value_or(QString());
  // Compared as optionals, so a change between no number and a number also counts.
  if (args.nextSeason != cardSeason_ || args.nextEpisode != cardEpisode_ || nextTitle != cardTitle_) {
    cardSeason_ = args.nextSeason;
    cardEpisode_ = args.nextEpisode;
    cardTitle_ = nextTitle;
    upNextCard_->setNext(cardSeason_, cardEpisode_, cardTitle_);
  }
  if (upNextCard_->seconds() != screen_->upNextSeconds()) upNextCard_->setSeconds(screen_->upNextSeconds());
  if (advancing_->isVisible() != screen_->advancing()) advancing_->setVisible(screen_->advancing());
  // Must be read before the overlay is synced and the card placed: a focused widget that gets
  // hidden loses the focus, and the branch below could then no longer tell that it had been on the
  // card.
  const bool cardHadFocus = upNextCard_->isAncestorOf(QApplication::focusWidget());
  // The flag covers sync() alone. Left on longer, uiState() would hand out old values to key
  // handling between refreshes.
  stateFresh_ = true;
  overlay_->sync();
  stateFresh_ = false;
  upNextCard_->place();
  const bool cardShown = upNextCard_->isVisible();
  // Acts only on the change from hidden to shown, so a viewer who moves away from the card is not
  // pulled back by the next position update.
  if (cardShown && !upNextShown_) {
    // The card takes focus when it comes up, so Return plays at once; not
    // from an open panel or the banner.
    QWidget *focus = QApplication::focusWidget();
    if (focus == nullptr || focus == overlay_ || overlay_->osd()->isAncestorOf(focus)) {
      upNextCard_->playNowButton()->setFocus(Qt::OtherFocusReason);
    }
  } else if (!cardShown && cardHadFocus) {
    overlay_->setFocus(Qt::OtherFocusReason);
  }
  upNextShown_ = cardShown;
  // Subtitles rise above the seek bar and the control row while they show.
  if (SeekBar *bar = overlay_->osd()->seekBar(); bar != nullptr && bar->isVisible() && host_->height() > 0) {
    // The reserve is the share of the host's height from 8 pixels above the bar down to the
    // bottom. With a host 1080 high and the bar's top at 900 it is (1080 - 900 + 8) / 1080, about
    // 0.17. The height check above rules out a division by zero.
    const int top = bar->mapTo(host_, QPoint(0, 0)).y();
    screen_->setOsdReserve(qreal(host_->height() - top + 8) / host_->height());
  }
  // The root takes focus once the screen shows.
  if (!focusedOnce_ && overlay_->isVisible()) {
    // Done once per interface, so later refreshes leave the focus wherever the viewer has put it.
    focusedOnce_ = true;
    overlay_->setFocus(Qt::OtherFocusReason);
  }
}

// Const because uiState() is; it fills the mutable snapshot in place. When the screen is gone the
// last values stay.
void PlayerScreenUi::readState() const {
  PlayerScreen *s = screen_;
  if (s == nullptr) return;
  PlayerUiState &st = state_;
  st.backendReady = s->backendReady();
  st.admitsCalls = s->backendAdmitsCalls();
  st.inTransition = s->inTransition();
  st.exiting = s->exiting();
  st.autoplay = s->autoplay();
  st.lifecycleClosed = s->lifecycle().closed();
  st.currentRoute = ui::isOnCurrentRoute(s);
  st.buffering = s->buffering();
  // Without a backend the engine values keep what was last read, while the screen's own values
  // below are still updated.
  if (TextureBackend *backend = s->backend()) {
    const PlayerState &p = backend->state();
    st.playing = p.playing;
    // The engine counts in microseconds and the layers in milliseconds; the rest is dropped, so
    // 1234567 becomes 1234.
    st.positionMs = p.position.count() / 1000;
    st.durationMs = p.duration.count() / 1000;
    st.bufferMs = p.buffer.count() / 1000;
    st.volume = p.volume;
    st.rate = p.rate;
    st.tracks = p.tracks;
    st.track = p.track;
  }
  const PlayArgs &args = s->args();
  st.title = args.title;
  st.streamName = args.streamName;
  st.streamUrl = args.url;
  st.metaId = args.metaId;
  st.hasNextEpisode = args.nextVideoId.has_value();
  st.torrent = args.torrentSessionId.has_value();
  st.ambient = s->ambient();
  st.errorText = s->errorText();
  st.nextNeedsChoice = s->nextNeedsChoice();
  st.upNextVisible = s->upNextVisible();
  st.osdVisible = s->osdVisible();
  st.osdShown = s->osdShown();
  st.fullscreen = desktopFullscreen() != nullptr && desktopFullscreen()->isFullscreen();
  const tavro::PlayerTuning &tuning = s->tuning();
  // Two types share this name: the screen's also holds the fit, which goes to its own field below.
  // The values are given by position, so their order must match the fields of the interface's
  // struct.
  st.tuning = PlayerTuning{tuning.subScale, tuning.subDelay, tuning.audioDelay, tuning.subBack, tuning.eqPreset};
  st.fit = tuning.fit;
  st.flashText = s->flashText();
  // The snapshot is reused, so without clearing, each read would append the chapters again.
  st.chapters.clear();
  for (const PlayerChapter &chapter : s->chapters()) st.chapters.append({chapter.time, chapter.title});
  st.resumeOffer = s->resumeOffer();
  st.addonSubtitles = s->addonSubtitles();
  st.subLangKeys = s->preferredSubtitleKeys();
  // A JSON null becomes an empty optional, so the layers have just one form of "no status" to
  // test.
  st.swarmStatus = s->swarmStatus().is_null() ? std::nullopt : std::optional<json::Json>(s->swarmStatus());
}

void PlayerScreenUi::pokeOsd() {
  if (screen_) screen_->pokeOsd();
}

void PlayerScreenUi::setOsdHold(UiHold hold, bool on) {
  if (!screen_) return;
  // Indexed by the numeric value of UiHold, so the entries must stay in that enum's order: Panel
  // is 2 and picks the third. A new UiHold value needs an entry here, or the index runs past the
  // end.
  static constexpr OsdHold map[] = {OsdHold::PointerOverBack, OsdHold::Scrubbing, OsdHold::Panel, OsdHold::Tuning};
  screen_->setOsdHold(map[static_cast<int>(hold)], on);
}

Future<void> PlayerScreenUi::playWithFocus() {
  // A finished future stands in for a missing screen, so callers can wait on the result without a
  // check of their own.
  if (!screen_) return Future<void>::ready();
  return screen_->playWithFocus();
}

Future<void> PlayerScreenUi::pausePlayback() {
  if (!screen_) return Future<void>::ready();
  return screen_->pausePlayback();
}

void PlayerScreenUi::seekBy(double seconds) {
  // The cast cuts towards zero: 7.9 seeks by 7 and -0.5 by nothing.
  if (screen_) screen_->seekBy(static_cast<int>(seconds));
}

void PlayerScreenUi::seekTo(qint64 milliseconds) {
  if (screen_) screen_->seekTo(std::chrono::milliseconds(milliseconds)).then([] {}, [](std::exception_ptr) {});
}

void PlayerScreenUi::volumeBy(double points) {
  if (screen_) screen_->volumeBy(points);
}

void PlayerScreenUi::setControlVolume(double volume) {
  if (!screen_ || !screen_->canControlBackend()) return;
  // The answer is dropped here, since control() itself logs a failure and shows it.
  control([backend = screen_->backend(), volume] { return backend->setVolume(volume); });
}

void PlayerScreenUi::advance() {
  if (screen_) screen_->advanceToNext();
}

void PlayerScreenUi::exitPlayer() {
  if (screen_) (void)screen_->exit();
}

void PlayerScreenUi::retryPlayback() {
  if (screen_) screen_->retryPlayback();
}

void PlayerScreenUi::chooseNextSource() {
  if (screen_) screen_->chooseNextSource();
}

// Seeking to the offer withdraws it.
void PlayerScreenUi::clearResumeOffer() {}

void PlayerScreenUi::flash(const QString &text, int milliseconds) {
  if (screen_) screen_->flash(text, std::chrono::milliseconds(milliseconds));
}

void PlayerScreenUi::toggleFullscreen() {
  DesktopFullscreenController *fullscreen = desktopFullscreen();
  if (fullscreen == nullptr) return;
  fullscreen->toggle().then([] {}, [](std::exception_ptr error) {
    Trace::warn(QStringLiteral("window"), QStringLiteral("player fullscreen request failed: ") + describe(error));
  });
}

// Does not wait for the window: the returned future is already finished while the request may
// still be running, and a failure is only logged.
Future<void> PlayerScreenUi::leaveFullscreen() {
  DesktopFullscreenController *fullscreen = desktopFullscreen();
  if (fullscreen == nullptr) return Future<void>::ready();
  Future<void> request = fullscreen->setFullscreen(false);
  request.then([] {}, [](std::exception_ptr error) {
    Trace::warn(QStringLiteral("window"), QStringLiteral("player fullscreen request failed: ") + describe(error));
  });
  return Future<void>::ready();
}

bool PlayerScreenUi::copyToClipboard(const QString &text) {
  // The writer is created on the first copy and kept for all later ones.
  static const ClipboardWriter writer = systemClipboardWriter();
  return writer(text);
}

void PlayerScreenUi::setFit(VideoFit fit) {
  if (!screen_) return;
  // Changes a copy of the screen's full tuning, so the subtitle, audio and equalizer values
  // survive. The fit is also set on the video view, if there is one, to take effect on the current
  // picture.
  tavro::PlayerTuning tuning = screen_->tuning();
  tuning.fit = fit;
  screen_->setTuning(tuning);
  if (screen_->videoView()) screen_->videoView()->setFit(fit);
}

void PlayerScreenUi::setTuning(const PlayerTuning &tuning) {
  if (!screen_) return;
  // Starts from the screen's own tuning because the interface's struct has no fit, which would
  // otherwise be reset.
  tavro::PlayerTuning next = screen_->tuning();
  next.subScale = tuning.subScale;
  next.subDelay = tuning.subDelay;
  next.audioDelay = tuning.audioDelay;
  next.subBack = tuning.subBack;
  next.eqPreset = tuning.eqPreset;
  screen_->setTuning(next);
}

void PlayerScreenUi::noteSubtitleChoice(const std::optional<QString> &language) {
  if (screen_) screen_->noteSubtitleChoice(language);
}

void PlayerScreenUi::noteAudioChoice(const QString &language) {
  if (screen_) screen_->noteAudioChoice(language);
}

// Awaits an engine call and turns any exception into false. The callable is taken by value so that
// it lives in the coroutine while the call runs, and after the wait only locals are used, so this
// object may be gone by then.
Future<bool> PlayerScreenUi::control(std::function<Future<void>()> call) {
  QPointer<PlayerScreen> screen = screen_;
  TextureBackend *backend = screen ? screen->backend() : nullptr;
  // Remembered before the wait to recognise a late failure. If the call began in generation 4 and
  // fails in generation 5, the error is logged but not shown over the new playback.
  const std::int64_t generation = screen ? screen->playbackGeneration() : 0;
  try {
    co_await call();
    co_return true;
  } catch (...) {
    const QString text = describe(std::current_exception());
    Trace::warn(kPlayer, QStringLiteral("control failed: ") + text);
    // Shown only while it still concerns what is playing.
    if (screen && screen->backendAdmitsCalls() && screen->backend() == backend &&
        screen->playbackGeneration() == generation) {
      screen->showError(text);
    }
  }
  co_return false;
}

Future<bool> PlayerScreenUi::setRate(double rate) {
  // Asks only for a backend, not whether it admits calls; a call that throws comes back as false
  // through control().
  if (!screen_ || !screen_->backend()) return Future<bool>::ready(false);
  return control([backend = screen_->backend(), rate] { return backend->setRate(rate); });
}

Future<bool> PlayerScreenUi::setAudioTrack(const AudioTrack &track) {
  if (!screen_ || !screen_->backend()) return Future<bool>::ready(false);
  // The track is captured by copy, so the call does not depend on the caller's object staying
  // alive.
  return control([backend = screen_->backend(), track] { return backend->setAudioTrack(track); });
}

Future<bool> PlayerScreenUi::setSubtitleTrack(const SubtitleTrack &track) {
  if (!screen_ || !screen_->backend()) return Future<bool>::ready(false);
  return control([backend = screen_->backend(), track] { return backend->setSubtitleTrack(track); });
}

Future<void> PlayerScreenUi::command(const QStringList &arguments) {
  // A skipped command also gives a finished future, so the caller cannot tell it from one that
  // ran. Failures of a real command stay in the returned future and are not logged here.
  if (!screen_ || !screen_->backendAdmitsCalls()) return Future<void>::ready();
  return screen_->backend()->command(arguments);
}

void PlayerScreenUi::setMpv(const QString &name, const QString &value) {
  if (!screen_ || !screen_->backendAdmitsCalls()) return;
  // The name is copied into the handler because the failure may arrive after the caller's string
  // is gone.
  screen_->backend()->setProperty(name, value).then([] {}, [name](std::exception_ptr error) {
    Trace::warn(kPlayer, QStringLiteral("property %1 failed: %2").arg(name, describe(error)));
  });
}

Future<std::optional<QString>> PlayerScreenUi::getMpv(const QString &name) {
  if (!screen_ || !screen_->backendAdmitsCalls()) return Future<std::optional<QString>>::ready(std::nullopt);
  return screen_->backend()->getProperty(name);
}

void PlayerScreenUi::setUiSubtitleStyle(bool background, double scale) {
  if (screen_ && screen_->backend()) screen_->backend()->setUiSubtitleStyle(background, scale);
}

// Needs no screen or backend, so a setting is written even when the player is already closing.
void PlayerScreenUi::storeSetting(const QString &key, const QString &value) {
  // Settings writes that fail are ignored.
  TavroCore::settingsSet(key, value).then([] {}, [](std::exception_ptr) {});
}

}  // namespace tavro::player
