// The player screen's error handling and recovery, remote commands and state
// broadcast, wake lock, torrent swarm polling and pacing measurement.
#include "features/player/player_screen.h"
#include "features/player/player_screen_support.h"

#include "app_localizations.h"
#include "async/guard.h"
#include "playback/playback_errors.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "model/errors.h"
#include "services/remote_host_service.h"
#include "services/remote_messages.h"
#include "services/services.h"
#include "trace/trace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace tavro {
using namespace player_screen;
namespace {

using namespace std::chrono_literals;

// Missing and non-string members both come back as an empty string, so callers test isEmpty() and
// cannot tell the two apart.
QString textOf(const json::Json &object, const char *name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

double numberOf(const json::Json &object, const char *name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Text for the swarm log line: a missing member and a JSON null both print as null, strings print
// without quotes, and anything else prints as its JSON form.
QString memberText(const json::Json &object, const char *name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return QStringLiteral("null");
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  return QString::fromStdString(it->dump());
}

// An engine message with this prefix reports a lost video surface. errorHandler tests for it
// before its other cases and strips it from the text shown.
const QString kSurfaceMarker = QStringLiteral("[native-surface-failure] ");

// The pacing measurement's columns, after t.
const char *const kLabProperties[] = {
    "time-pos",           "frame-drop-count", "decoder-frame-drop-count", "mistimed-frame-count",
    "vo-delayed-frame-count", "vsync-ratio",  "estimated-display-fps",    "estimated-vf-fps",
    "hwdec-current",      "video-sync",       "display-sync-active",      "current-vo",
    "demuxer-cache-duration", "paused-for-cache"};

}  // namespace

// ---------------------------------------------------------------- errors

bool PlayerScreen::hasVideoPlayback() const {
  // Needs both a known picture size and a position past zero, so a file that only delivered its
  // dimensions, or audio running without a picture, does not count. The error paths use it to
  // choose between a short notice and the error banner.
  return videoSizeAtMs_.has_value() && session_->backend && session_->backend->state().position > 0us;
}

// A later call overwrites both the text and the timer, so one notice exists at a time. The
// callback goes through a QPointer because the screen may be destroyed before the duration ends.
void PlayerScreen::flash(const QString &text, std::chrono::milliseconds duration) {
  flashText_ = text;
  emit changed();
  QPointer<PlayerScreen> self(this);
  flashTimer_ = Timer::singleShot(duration, [self] {
    if (!self) return;
    self->flashText_.clear();
    emit self->changed();
  });
}

// Gives playback six seconds to prove itself before the text becomes a full error. It stays silent
// if an error is already up, another load has started (the generation differs) or video is running
// by then. The caller passes the timer, so the secondary audio wait and the general wait do not
// replace each other.
void PlayerScreen::showLaterWithoutVideo(const QString &text, Timer &timer) {
  const std::int64_t generation = session_->lifecycle->playGeneration();
  QPointer<PlayerScreen> self(this);
  timer = Timer::singleShot(6s, [self, text, generation] {
    if (!self || !self->errorText_.isEmpty() || generation != self->session_->lifecycle->playGeneration() ||
        self->hasVideoPlayback()) {
      return;
    }
    self->showError(text);
  });
}

// Sorts one engine message into ignored, deferred, logged only, audio recovery, brief notice or
// full error. The order matters: each check relies on the earlier ones having returned.
void PlayerScreen::errorHandler(const QString &text) {
  // 1.
  if (text.trimmed().isEmpty() || !backendCurrent(session_->backend.get())) return;
  // 2.
  if (text.startsWith(kSurfaceMarker)) {
    // Tested ahead of the transition check, so a surface failure is shown at once even while a
    // title is opening. The flag records that the surface, and not only the title, has failed.
    surfaceFailed_ = true;
    surfaceError_ = text.mid(kSurfaceMarker.size());
    showError(*surfaceError_);
    return;
  }
  // 3.
  if (inTransition_) {
    // During a transition a message is kept only if it belongs to the generation being opened.
    // Others are dropped, as they may come from the load that is being replaced.
    if (openingGeneration_ && *openingGeneration_ == session_->lifecycle->playGeneration()) deferredErrors_.append(text);
    return;
  }
  // 4.
  Trace::warn(kPlayer, QStringLiteral("mpv error: %1 (frames=%2, pos=%3s)")
                           .arg(text, videoSizeAtMs_ ? QStringLiteral("true") : QStringLiteral("false"))
                           .arg(wholeSeconds(session_->backend->state().position)));
  // 5.
  if (!errorText_.isEmpty()) return;
  // 6.
  const QString codec = failedDecoderCodec(text);
  // A failed audio decoder does not stop the picture, so another track is tried and no error
  // banner is raised here.
  if (!codec.isEmpty() && isAudioCodec(codec)) {
    recoverAudio(codec).then([] {}, [](std::exception_ptr) {});
    return;
  }
  // 7.
  const QString audio = args_.audioUrl.value_or(QString());
  const PlayerOpenFailureSource source = classifyPlayerOpenFailure(text, audio, args_.url);
  switch (source) {
    case PlayerOpenFailureSource::secondaryAudio:
      flash(text, 3s);
      return;
    case PlayerOpenFailureSource::unknown:
      if (!audio.isEmpty()) {
        // With a separate audio URL the message may concern that stream alone, so it is flashed
        // first and becomes an error only if no video appears. The isActive() test keeps a burst
        // from moving the deadline: errors at 0 s and 4 s are still judged at 6 s.
        flash(text, 3s);
        if (!audioErrorTimer_.isActive()) showLaterWithoutVideo(text, audioErrorTimer_);
        return;
      }
      // A side file that cannot be opened (an add-on's subtitles) leaves the playing video alone.
      if (hasVideoPlayback()) {
        flash(text, 3s);
        return;
      }
      break;
    case PlayerOpenFailureSource::notOpenFailure:
      // Even a message that looks fatal is only flashed while video is running. Unlike the audio
      // timer above, this one is set again by each such message, so its six seconds count from the
      // latest.
      if (!fatalOnItsFace(text) || hasVideoPlayback()) {
        flash(text, 3s);
        showLaterWithoutVideo(text, noVideoTimer_);
        return;
      }
      break;
    case PlayerOpenFailureSource::primaryVideo:
      break;
  }
  // 11.
  showError(text);
}

// Switches to an audio track with a different codec after a decoder failure. It reads the engine's
// track list, ranks the alternatives, selects the best one and tells the user the result. A codec
// equal to the last one handled is skipped, so repeated decoder messages do not start the same
// recovery again.
Future<void> PlayerScreen::recoverAudio(QString codec) {
  auto guard = guardOf(this);
  if (!backendAdmitsCalls() || codec == lastRecoveryCodec_) co_return;
  const std::shared_ptr<TextureBackend> backend = session_->backend;
  const std::int64_t generation = session_->lifecycle->playGeneration();
  // Must be checked after each wait: the title, the generation or the backend may have changed
  // meanwhile, and a track id from the old list would mean nothing to the new playback.
  const auto current = [&] {
    return backendAdmitsCalls() && generation == session_->lifecycle->playGeneration() && backend == session_->backend;
  };
  // Set before the first wait, so a second message about the same codec that arrives while the
  // track list is being read returns at once.
  lastRecoveryCodec_ = codec;
  const QString upper = codec.toUpper();
  try {
    Future<std::optional<QString>> reading = getMpv(QStringLiteral("track-list"));
    const std::optional<QString> text = co_await guard(reading);
    if (!current()) co_return;
    const std::optional<json::Json> list = parseJson(text);
    std::vector<json::Json> audio;
    if (list && list->is_array()) {
      for (const json::Json &track : *list) {
        if (track.is_object() && textOf(track, "type") == QLatin1String("audio")) audio.push_back(track);
      }
    }
    // The selected track supplies the language to keep and its own codec name, which may be
    // spelled differently from the one in the error message. With no selected track the language
    // stays empty and the reported codec is used.
    QString lang;
    QString currentCodec = codec;
    for (const json::Json &track : audio) {
      const auto selected = track.find("selected");
      if (selected != track.end() && selected->is_boolean() && selected->get<bool>()) {
        lang = textOf(track, "lang");
        if (!textOf(track, "codec").isEmpty()) currentCodec = textOf(track, "codec");
        break;
      }
    }
    std::vector<json::Json> candidates;
    for (const json::Json &track : audio) {
      const QString trackCodec = textOf(track, "codec");
      // Both spellings are excluded, otherwise the switch could land on another track that fails
      // in the same way.
      if (trackCodec != currentCodec && trackCodec != codec) candidates.push_back(track);
    }
    // Same language first, then more channels. If the failed track was "en", candidates en with 2
    // channels, fr with 8 and en with 6 become en 6, en 2, fr 8. Equal candidates keep the
    // engine's order.
    std::stable_sort(candidates.begin(), candidates.end(), [&lang](const json::Json &a, const json::Json &b) {
      const bool aLang = textOf(a, "lang") == lang;
      const bool bLang = textOf(b, "lang") == lang;
      if (aLang != bLang) return aLang;
      return numberOf(a, "demux-channel-count") > numberOf(b, "demux-channel-count");
    });
    if (candidates.empty()) {
      Trace::warn(kPlayer, QStringLiteral("audio recovery: no alternative to ") + codec);
      flash(LocalizationScope::find(this) ? AppLocalizations::of(this).audioUnsupported(upper)
                                          : QStringLiteral("No sound: %1").arg(upper),
            6s);
      co_return;
    }
    const json::Json &best = candidates.front();
    const auto idIt = best.find("id");
    // The id may arrive as a number or as a string; the backend is given text in either case, and
    // an empty string if the member is missing.
    const QString id = idIt == best.end()             ? QString()
                       : idIt->is_number_integer()     ? QString::number(idIt->get<qint64>())
                       : idIt->is_string()             ? QString::fromStdString(idIt->get<std::string>())
                                                       : QString::fromStdString(idIt->dump());
    const QString title = textOf(best, "title");
    const QString label = !title.isEmpty() ? title : textOf(best, "lang");
    QStringList parts;
    if (!label.isEmpty()) parts << label;
    if (!textOf(best, "codec").isEmpty()) parts << textOf(best, "codec").toUpper();
    const QString description = parts.join(QStringLiteral(" · "));
    Trace::log(kPlayer, QStringLiteral("audio recovery: %1 → track %2 (%3)").arg(codec, id, description));
    AudioTrack track{id, title.isEmpty() ? std::nullopt : std::optional<QString>(title),
                     textOf(best, "lang").isEmpty() ? std::nullopt : std::optional<QString>(textOf(best, "lang"))};
    Future<void> switching = backend->setAudioTrack(track);
    co_await guard(switching);
    // The switch was already requested; this check only keeps the notice from appearing over a
    // different playback.
    if (!current()) co_return;
    flash(LocalizationScope::find(this) ? AppLocalizations::of(this).audioSwitched(upper, description)
                                        : QStringLiteral("%1 → %2").arg(upper, description),
          5s);
  } catch (...) {
    Trace::warn(kPlayer, QStringLiteral("audio recovery failed: ") + describeError(std::current_exception()));
  }
}

// Replaces the engine under the current title: the position is saved, the old backend is
// unsubscribed and disposed, and a new one is created as a step of the lifecycle's ordered queue.
// It does nothing without a ready backend, after closing or during another transition.
Future<void> PlayerScreen::reinitBackend() {
  auto guard = guardOf(this);
  // 1.
  if (!session_->backendReady || session_->lifecycle->closed() || inTransition_) co_return;
  // 2.
  auto operation = beginLoad(autoplay_);
  // 3.
  const qint64 p = session_->backend ? wholeSeconds(session_->backend->state().position) : 0;
  // The position must be read here, while the old backend still exists. A position of 12 with none
  // seen yet leaves the existing resume point alone, since it may only reflect a start that never
  // settled; 30 or more is carried regardless.
  if (positionSeen_ || p > 29) {
    args_ = args_.copyWithResumeAt(double(p));
    carryPosition(p, QStringLiteral("backend switch"));
  }
  // 4.
  progressTimer_.cancel();
  broadcastTimer_.cancel();
  // 5.
  std::exception_ptr failure;
  try {
    QPointer<PlayerScreen> self(this);
    // The session is held separately from the widget because the step may run after the screen is
    // gone, and the old backend must still be disposed then.
    std::shared_ptr<Session> session = session_;
    PlaybackStep step = [self, session, operation]() -> Future<void> {
      // The values are passed as parameters, which are copied into the coroutine's own frame.
      // Captures would live in the lambda object, which can be destroyed while the coroutine is
      // suspended.
      return [](QPointer<PlayerScreen> self, std::shared_ptr<Session> session,
                std::shared_ptr<PlaybackOperation> operation) -> Future<void> {
        // Unsubscribing comes first so that events sent during disposal do not reach the screen.
        Future<void> unsubscribed = session->subscriptions.replaceBackend();
        co_await unsubscribed;
        // A superseded step stops here, before it has touched the backend that a newer load may be
        // relying on.
        if (!operation->isCurrent()) co_return;
        std::shared_ptr<TextureBackend> old = session->backend;
        session->retiringBackend = old;
        if (old) {
          Future<void> disposing = old->dispose();
          co_await disposing;
        }
        session->backendReady = false;
        // Everything above needs only the session; from here on the widget is used, so both it and
        // the operation are checked again after the wait.
        if (!self || !operation->isCurrent()) co_return;
        // Cleared before creation starts, so that a failure of the new surface can set it again
        // without being wiped.
        self->surfaceFailed_ = false;
        emit self->backendChanged();
        Future<void> created = self->createBackend(operation);
        co_await created;
      }(self, session, operation);
    };
    Future<void> replaced = session_->lifecycle->run(operation, std::move(step));
    co_await guard(replaced);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  Trace::warn(kPlayer, QStringLiteral("backend replacement failed: ") + describeError(failure));
  // A superseded operation only logs its failure, because the newer load owns the screen's state.
  // For the current one, the surface flag stays set only if the failure came before the old
  // backend was marked not ready, since this method refuses to run without a ready backend. Ending
  // the transition lets errorHandler and the remote commands work again.
  if (isCurrent(operation)) {
    surfaceFailed_ = session_->backendReady;
    inTransition_ = false;
    showError(LocalizationScope::find(this) ? friendlyError(this, failure) : tavro::errorText(failure));
  }
}

// ---------------------------------------------------------------- remote control

void PlayerScreen::togglePlayback() {
  if (!canControlBackend()) return;
  if (session_->backend->state().playing) {
    pausePlayback().then([] {}, [](std::exception_ptr) {});
  } else {
    playWithFocus().then([] {}, [](std::exception_ptr) {});
  }
}

void PlayerScreen::volumeBy(double delta) {
  if (!canControlBackend()) return;
  // The result is held to 0 to 100: 95 plus 10 gives 100, and 5 minus 20 gives 0.
  const double volume = std::clamp(session_->backend->state().volume + delta, 0.0, 100.0);
  runBackendControl([volume](TextureBackend &backend) { return backend.setVolume(volume); })
      .then([] {}, [](std::exception_ptr) {});
  pokeOsd();
}

// Stop and pause are accepted at any time, so a controller can halt a title that is still opening.
// The other commands need a ready backend outside a transition. A missing or non-numeric value
// counts as 0.
void PlayerScreen::onRemoteCommand(const json::Json &command) {
  if (!command.is_object()) return;
  const QString cmd = textOf(command, "cmd");
  const auto valueIt = command.find("value");
  const double value = valueIt != command.end() && valueIt->is_number() ? valueIt->get<double>() : 0.0;
  const bool ready = session_->backendReady && !session_->lifecycle->closed() && !inTransition_;
  // Far beyond any title's length, and safe to turn into an integer.
  constexpr qint64 kLimit = 1'000'000'000;
  if (cmd == QLatin1String("stop")) {
    (void)exit();
  } else if (cmd == QLatin1String("pause")) {
    pausePlayback().then([] {}, [](std::exception_ptr) {});
  } else if (!ready) {
    return;  // dropped, not queued
  } else if (cmd == QLatin1String("toggle")) {
    togglePlayback();
    pokeOsd();
  } else if (cmd == QLatin1String("play")) {
    playWithFocus().then([] {}, [](std::exception_ptr) {});
  } else if (cmd == QLatin1String("seekBy")) {
    // The limit lies below the largest 32-bit int, 2,147,483,647, so a value held within it
    // survives the cast.
    seekBy(static_cast<int>(remoteWholeValue(value, kLimit)));
  } else if (cmd == QLatin1String("seekTo")) {
    // Negative targets become the start of the title.
    seekTo(std::chrono::seconds(std::max<qint64>(0, remoteWholeValue(value, kLimit))))
        .then([] {}, [](std::exception_ptr) {});
  } else if (cmd == QLatin1String("volumeBy")) {
    // Infinity and NaN become no change. The bound here only keeps the sum sensible; volumeBy does
    // the real clamping.
    volumeBy(std::isfinite(value) ? std::clamp(value, -1000.0, 1000.0) : 0.0);
  }
}

// Sends whole seconds, and sends nothing when the backend is no longer the current one.
void PlayerScreen::onBroadcastTick() {
  if (!backendCurrent(session_->backend.get())) return;
  const PlayerState &state = session_->backend->state();
  Services::remoteHost().broadcastState(remoteState(args_.title, state.playing, double(wholeSeconds(state.position)),
                                                    double(wholeSeconds(state.duration))));
}

// ---------------------------------------------------------------- wake lock

void PlayerScreen::setWakelock(bool held, const QString &reason) {
  // The flag holds the last requested state, so repeated calls with the same value neither log nor
  // reach the platform lock.
  if (held == wakelockHeld_) return;
  wakelockHeld_ = held;
  Trace::log(kPlayer, QStringLiteral("wakelock %1 (%2)").arg(held ? QStringLiteral("held") : QStringLiteral("released"), reason));
  if (held) {
    wakelock_.enable();
  } else {
    wakelock_.disable();
  }
}

// Run after each progress report to repair a missed playing or foreground change.
void PlayerScreen::reconcileWakelock() {
  const bool wanted = foreground_ && session_->backendReady && session_->backend && session_->backend->state().playing;
  setWakelock(wanted, QStringLiteral("reconcile"));
  // Covers the lock and the flag disagreeing: setWakelock returns early when the flag already says
  // released, so a lock that is still enabled has to be disabled directly.
  if (!wanted && wakelock_.enabled() && !wakelockHeld_) {
    Trace::warn(kPlayer, QStringLiteral("wakelock still held while paused; releasing"));
    wakelock_.disable();
  }
}

void PlayerScreen::onPlayingChanged(bool playing) {
  setWakelock(playing && foreground_, playing ? QStringLiteral("playing=true") : QStringLiteral("playing=false"));
  // Play state flips while a title is loading, and titles whose duration is not known yet, are not
  // scrobbled.
  if (!inTransition_ && session_->backend && session_->backend->state().duration >= 1s) {
    scrobble(playing ? QStringLiteral("start") : QStringLiteral("pause"));
  }
  emit changed();
}

// The wake lock is reconciled whether the report succeeds or fails, so a failing progress service
// cannot leave it in the wrong state.
void PlayerScreen::onProgressTick() {
  QPointer<PlayerScreen> self(this);
  reportProgress().then(
      [self] {
        if (self) self->reconcileWakelock();
      },
      [self](std::exception_ptr) {
        if (self) self->reconcileWakelock();
      });
}

// ---------------------------------------------------------------- swarm

void PlayerScreen::startSwarmPolling() {
  // The old timer and status go first, so a title without a torrent, or a new torrent, never shows
  // the previous one's figures.
  swarmTimer_.cancel();
  swarmStatus_ = json::Json();
  if (!args_.torrentSessionId || session_->lifecycle->closed()) return;
  const qint64 id = *args_.torrentSessionId;
  QPointer<PlayerScreen> self(this);
  swarmTimer_ = Timer::periodic(1s, [self, id] {
    // One tick runs at a time. A tick can take longer than the one-second period, as its engine
    // reads alone may wait three seconds; the periods in between are skipped, not queued.
    if (!self || self->swarmBusy_) return;
    self->swarmBusy_ = true;
    self->swarmTick(id).then(
        [self] {
          if (self) self->swarmBusy_ = false;
        },
        [self](std::exception_ptr) {
          if (self) self->swarmBusy_ = false;
        });
  });
}

// Asks the core for the torrent's status, hands it the player's own measurements in return, and
// publishes the combined result. The session id and generation are checked again after the waits,
// because the title can change during any of them.
Future<void> PlayerScreen::swarmTick(qint64 id) {
  auto guard = guardOf(this);
  try {
    Future<json::Json> asking = TavroCore::torrentStreamStatus(id);
    json::Json status = co_await guard(asking);
    if (!status.is_object()) co_return;
    if (session_->lifecycle->closed() || args_.torrentSessionId != id) co_return;
    const std::int64_t generation = session_->lifecycle->playGeneration();
    if (session_->backendReady && !inTransition_ && session_->backend) {
      const std::shared_ptr<TextureBackend> backend = session_->backend;
      // The four reads are started together and share one timeout, so a slow engine costs three
      // seconds at most and not three for each property.
      std::vector<Future<std::optional<QString>>> reads{
          getMpv(QStringLiteral("demuxer-cache-duration")), getMpv(QStringLiteral("video-bitrate")),
          getMpv(QStringLiteral("frame-drop-count")), getMpv(QStringLiteral("decoder-frame-drop-count"))};
      // An engine that never answers must not stall polling for good.
      Future<std::vector<std::optional<QString>>> reading = withTimeout(whenAll(std::move(reads)), 3s);
      const std::vector<std::optional<QString>> values = co_await guard(reading);
      if (session_->lifecycle->closed() || generation != session_->lifecycle->playGeneration() ||
          backend != session_->backend || inTransition_ || args_.torrentSessionId != id) {
        co_return;
      }
      const PlayerState &state = backend->state();
      // Fallback estimate from the player state: buffered to 75.5 s at position 60 s gives 15.5 s,
      // and never less than 0. The engine's own cache duration replaces it when it is a finite
      // number.
      double buffer = std::max(0.0, double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               state.buffer - state.position).count()) / 1000.0);
      bool ok = false;
      if (values[0]) {
        const double cached = values[0]->toDouble(&ok);
        if (ok && std::isfinite(cached)) buffer = cached;
      }
      std::optional<double> mibps;
      if (values[1]) {
        const double bitrate = values[1]->toDouble(&ok);
        // Bits per second to mebibytes per second: 8388608 / 8 / 1048576 is 1.0.
        if (ok && std::isfinite(bitrate)) mibps = bitrate / 8 / 1048576;
      }
      std::optional<qint64> dropped;
      // Both counters must be readable. With only one, the total stays unknown, because half a
      // count would look like a real figure.
      if (values[2] && values[3]) {
        bool okA = false, okB = false;
        const qint64 a = values[2]->toLongLong(&okA);
        const qint64 b = values[3]->toLongLong(&okB);
        if (okA && okB) dropped = a + b;
      }
      const double position = double(std::chrono::duration_cast<std::chrono::milliseconds>(state.position).count()) / 1000.0;
      const double duration = double(std::chrono::duration_cast<std::chrono::milliseconds>(state.duration).count()) / 1000.0;
      Future<json::Json> observing =
          TavroCore::torrentStreamObserve(id, position, duration, buffer, buffering_, state.playing, mibps, dropped);
      const json::Json playback = co_await guard(observing);
      status["playback"] = playback;
    }
    const json::Json playback = status.contains("playback") ? status["playback"] : json::Json::object();
    QString line = QStringLiteral("swarm peers=%1 mbps=%2 readyBytes=%3 readWaitMs=%4 starvations=%5 phase=%6 ratio=%7 progress=%8")
                       .arg(memberText(status, "peers"), memberText(status, "downloadMbps"),
                            memberText(status, "contiguousBufferBytes"), memberText(status, "currentReadWaitMs"),
                            memberText(status, "starvationCount"),
                            playback.is_object() ? memberText(playback, "phase") : QStringLiteral("null"),
                            playback.is_object() ? memberText(playback, "throughputRatioP20") : QStringLiteral("null"),
                            memberText(status, "progressBytes"));
    if (status.contains("error")) line += QStringLiteral(" error=") + memberText(status, "error");
    Trace::debug(kPlayer, line);
    // The observe call was another wait. A status that went stale during it has been logged, but
    // it must not replace the current title's.
    if (session_->lifecycle->closed() || generation != session_->lifecycle->playGeneration() ||
        args_.torrentSessionId != id) {
      co_return;
    }
    swarmStatus_ = status;
    emit changed();
  } catch (...) {
    // A failed tick keeps the last status.
  }
}

// ---------------------------------------------------------------- pacing measurement

void PlayerScreen::maybeStartPacingLab() {
  if (args_.metaId != QLatin1String("lab") || qEnvironmentVariable("TAVRO_PACING_LAB").isEmpty() ||
      labTimer_.isActive()) {
    return;
  }
  const QString log = qEnvironmentVariable("TAVRO_PACING_LAB_MPVLOG");
  if (!log.isEmpty()) setMpv(QStringLiteral("log-file"), log).then([] {}, [](std::exception_ptr) {});
  const QString fps = qEnvironmentVariable("TAVRO_PACING_LAB_DISPLAYFPS");
  if (!fps.isEmpty()) setMpv(QStringLiteral("override-display-fps"), fps).then([] {}, [](std::exception_ptr) {});
  QString path = qEnvironmentVariable("TAVRO_PACING_LAB_CSV");
  if (path.isEmpty()) {
    const QString temp = qEnvironmentVariable("TMPDIR");
    path = (temp.isEmpty() ? QStringLiteral("/tmp") : temp) + QStringLiteral("/tavro-pacing-lab.csv");
  }
  bool ok = false;
  const int seconds = qEnvironmentVariable("TAVRO_PACING_LAB_SECS").toInt(&ok);
  // Text that is not an integer falls back to 90 seconds. A value of 0 is accepted and ends the
  // run after the first row.
  labSeconds_ = ok ? seconds : 90;
  // Never through a planted link: the file is replaced in place or made new.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        0644);
  if (fd < 0) {
    Trace::warn(kPlayer, QStringLiteral("pacing lab: cannot write ") + path);
    return;
  }
  labSink_ = std::make_unique<QFile>();
  // Once opened, the QFile owns the descriptor and closes it. If this open fails, ownership has
  // not passed, so the descriptor is closed by hand.
  if (!labSink_->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    labSink_.reset();
    Trace::warn(kPlayer, QStringLiteral("pacing lab: cannot write ") + path);
    return;
  }
  // The headings after t must keep the count and order of kLabProperties, as labTick writes its
  // cells by walking that array.
  labSink_->write("t,time_pos,drops,dec_drops,mistimed,delayed,vsync_ratio,display_fps,vf_fps,hwdec,sync,"
                  "sync_active,vo,cache_s,cache_paused\n");
  labClock_.start();
  QPointer<PlayerScreen> self(this);
  labTimer_ = Timer::periodic(2s, [self] {
    if (self) self->labTick().then([] {}, [](std::exception_ptr) {});
  });
}

Future<void> PlayerScreen::labTick() {
  auto guard = guardOf(this);
  if (!session_->backendReady || !session_->backend || !labSink_) co_return;
  // Taken before the reads, so a row carries the time its sampling began even when the engine
  // answers slowly.
  const qint64 t = labClock_.elapsed() / 1000;
  const std::shared_ptr<TextureBackend> backend = session_->backend;
  QStringList cells{QString::number(t)};
  for (const char *name : kLabProperties) {
    Future<std::optional<QString>> reading = backend->getProperty(QString::fromLatin1(name));
    const std::optional<QString> value = co_await guard(reading);
    // Commas inside a value become semicolons, since cells are not quoted. An unreadable property
    // leaves an empty cell, which keeps the later columns in place.
    cells << value.value_or(QString()).replace(QLatin1Char(','), QLatin1Char(';'));
  }
  // Ticks may overlap because the timer does not wait for them, so another tick may have finished
  // the run and released the file during the reads.
  if (!labSink_) co_return;
  labSink_->write(cells.join(QLatin1Char(',')).toUtf8() + '\n');
  // The row that reaches the limit is still written. With the default of 90, the first tick at 90
  // s or later ends the run.
  if (t >= labSeconds_) {
    labTimer_.cancel();
    labSink_->flush();
    labSink_->close();
    labSink_.reset();
    Trace::log(kPlayer, QStringLiteral("pacing lab: done after %1 s").arg(t));
    // Playback is shut down first, then the application ends through its own
    // loop, so the core shuts down in order.
    Future<void> leaving = exit();
    // The application quits 200 ms later whether the exit succeeded or failed, so an unattended
    // run does not hang. The timer is tied to qApp because this screen may be gone by then.
    leaving.then([] { QTimer::singleShot(200, qApp, [] { QCoreApplication::exit(0); }); },
                 [](std::exception_ptr) { QTimer::singleShot(200, qApp, [] { QCoreApplication::exit(0); }); });
  }
}

}  // namespace tavro
