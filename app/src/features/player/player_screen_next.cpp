// The player screen's next episode: looking ahead near the end, the up-next
// card and its countdown, and the move to the next episode inside the route.
#include "features/player/player_screen.h"
#include "features/player/player_screen_support.h"

#include "app_localizations.h"
#include "features/next_episode/next_episode_resolution.h"
#include "features/next_episode/up_next.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "model/errors.h"
#include "playback/playback_source_lease.h"
#include "playback/playback_source_preparer.h"
#include "trace/trace.h"

#include <QUrl>

namespace tavro {
using namespace player_screen;
namespace {

using namespace std::chrono_literals;
using next_episode::NextEpisodeResolution;

// As a URI component: the path segments of the episode page.
QString component(const QString &text) {
  // Qt leaves letters, digits and -._~ alone, and the second argument adds !*'() to them. A slash
  // is encoded, so an id stays inside one path segment: "a/b c" becomes "a%2Fb%20c".
  return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

// An http or https url wins over an info hash, so a stream that carries both counts as a plain web
// stream here.
bool isTorrent(const StreamEntry &stream) {
  const bool http = stream.url && (stream.url->startsWith(QLatin1String("http://")) ||
                                   stream.url->startsWith(QLatin1String("https://")));
  return !http && stream.infoHash && !stream.infoHash->isEmpty();
}

// The move found no stream that continues the release.
class NeedsChoice : public std::runtime_error {
 public:
  explicit NeedsChoice(const QString &text) : std::runtime_error(text.toStdString()) {}
};

}  // namespace

// ---------------------------------------------------------------- look-ahead and offer

void PlayerScreen::maybeOfferUpNext(std::chrono::microseconds position) {
  // 1. A user seek in flight decides nothing.
  if (pendingSeek_ || !session_->backend) return;
  const qint64 p = wholeSeconds(position);
  const qint64 d = wholeSeconds(session_->backend->state().duration);
  // An empty id counts as no next episode, so the steps below only need to test next.
  const std::optional<QString> next =
      args_.nextVideoId && !args_.nextVideoId->isEmpty() ? args_.nextVideoId : std::nullopt;
  // 2.
  if (next && !advancing_ && next_episode::inPrefetchWindow(p, d)) prefetchNext(*next, QStringLiteral("last minutes"));
  // 3.
  if (!next_episode::inUpNextWindow(p, d)) {
    // Leaving the window, for example by seeking back, takes the card down but keeps
    // upNextDismissed_, so a card the user dismissed does not return within the same load.
    resetUpNextCountdown();
    return;
  }
  // 4.
  if (!next || upNextVisible_ || upNextDismissed_ || advancing_) return;
  // The optional equals false only once a look-ahead has finished empty-handed. While one is still
  // running it holds no value, and that look-ahead is kept.
  if (prefetchedId_ != next || prefetchFound_ == false) {
    // Without this, prefetchNext would return early because the id is unchanged, and the second
    // try would never start.
    prefetchedId_.reset();
    prefetchNext(*next, QStringLiteral("countdown"));
  }
  upNextVisible_ = true;
  upNextSeconds_ = next_episode::kCountdownSecs;
  setOsdHold(OsdHold::UpNext, true);
  // The timer keeps this number. Whatever stops the countdown raises upNextSerial_, so a tick that
  // was already queued no longer matches and is dropped.
  const std::uint64_t serial = ++upNextSerial_;
  QPointer<PlayerScreen> self(this);
  upNextTimer_ = Timer::periodic(1s, [self, serial] {
    if (self) self->upNextTick(serial);
  });
  Trace::log(kPlayer, QStringLiteral("up next: offered ") + *next);
  emit changed();
}

// Position updates ask for this again and again; the remembered id limits them to one look-ahead
// per episode.
void PlayerScreen::prefetchNext(const QString &nextId, const QString &reason) {
  if (prefetchedId_ == nextId) return;
  prefetchedId_ = nextId;
  // No value means still running; true or false is the outcome.
  prefetchFound_.reset();
  Trace::log(kPlayer, QStringLiteral("up next: resolving %1 (%2)").arg(nextId, reason));
  Future<std::optional<NextCandidate>> resolving = resolveNext(nextId);
  // Kept so that advance can wait on this same look-ahead instead of resolving the episode a
  // second time.
  prefetch_ = resolving;
  QPointer<PlayerScreen> self(this);
  resolving.then(
      [self, state = resolving.state()](const std::optional<NextCandidate> &found) {
        // Only the latest look-ahead counts.
        if (self && self->prefetch_ && self->prefetch_->state() == state) self->prefetchFound_ = found.has_value();
      },
      [](std::exception_ptr) {
        // A look-ahead that fails found nothing; the move asks again.
      });
}

Future<std::optional<PlayerScreen::NextCandidate>> PlayerScreen::resolveNext(const QString &nextId) {
  return resolveAfter(QPointer<PlayerScreen>(this), resolution_, nextId);
}

// Works through the guarded pointer and its own copies of the arguments, because the screen may be
// destroyed while this coroutine is suspended.
Future<std::optional<PlayerScreen::NextCandidate>> PlayerScreen::resolveAfter(
    QPointer<PlayerScreen> screen, std::shared_ptr<NextEpisodeResolution> previous, QString nextId) {
  // 1. One resolution at a time.
  if (previous) {
    try {
      // Awaited, so the old resolution's cancel has finished or failed before a new one is
      // created.
      co_await previous->cancel();
    } catch (...) {
      // The core's stream is gone either way.
    }
  }
  if (!screen || screen->session_->lifecycle->closed()) co_return std::nullopt;
  // 2.-4.
  auto resolution = std::make_shared<NextEpisodeResolution>(next_episode::matcherFor(screen->args_));
  // Stored so that cancelResolution and the next resolveNext can reach it, and so that advanceStep
  // can ask its matcher about the file a torrent opened.
  screen->resolution_ = resolution;
  const QString mediaType = screen->args_.mediaType;
  Future<std::optional<NextCandidate>> resolving =
      resolution->resolve([mediaType, nextId] { return TavroCore::resolveStreams(mediaType, nextId); });
  co_return co_await resolving;
}

// Starts the cancel without waiting and ignores its outcome. resolution_ stays set, so a later
// resolveNext can still await the cancel before it begins.
void PlayerScreen::cancelResolution() {
  if (!resolution_) return;
  resolution_->cancel().then([] {}, [](std::exception_ptr) {});
}

void PlayerScreen::resetUpNextCountdown() {
  // The timer and serial come before the visibility check, so a countdown ends even when no card
  // is showing.
  upNextTimer_.cancel();
  ++upNextSerial_;
  if (!upNextVisible_) return;
  upNextVisible_ = false;
  upNextSeconds_ = next_episode::kCountdownSecs;
  setOsdHold(OsdHold::UpNext, false);
  emit changed();
}

// Goes further than resetUpNextCountdown: it also forgets the dismissal, the look-ahead and the
// resolution, so the new load may offer its own next episode.
void PlayerScreen::resetNextForLoad() {
  const bool shown = upNextVisible_;
  upNextVisible_ = false;
  upNextDismissed_ = false;
  upNextSeconds_ = next_episode::kCountdownSecs;
  upNextTimer_.cancel();
  ++upNextSerial_;
  setOsdHold(OsdHold::UpNext, false);
  prefetch_.reset();
  prefetchedId_.reset();
  prefetchFound_.reset();
  cancelResolution();
  resolution_.reset();
  nextNeedsChoice_ = false;
  if (shown) emit changed();
}

void PlayerScreen::upNextTick(std::uint64_t serial) {
  // 1.
  if (!backendAdmitsCalls()) {
    upNextTimer_.cancel();
    return;
  }
  // 2. The timer cancels on replacement; a stray tick changes nothing.
  if (serial != upNextSerial_) return;
  // 3. Every other state holds the countdown where it is.
  const PlayerState &engine = session_->backend->state();
  // Returning before the decrement freezes the number: a countdown paused at 4 goes on from 4 when
  // playback resumes.
  if (!autoplay_ || !engine.playing || buffering_ || inTransition_ || holds_.count(OsdHold::Scrubbing) ||
      pendingSeek_ || !foreground_) {
    return;
  }
  if (!next_episode::inUpNextWindow(wholeSeconds(engine.position), wholeSeconds(engine.duration))) {
    resetUpNextCountdown();
    return;
  }
  // Zero is never shown. From 3, the first tick shows 2, the second shows 1, and the third starts
  // the move.
  if (upNextSeconds_ > 1) {
    --upNextSeconds_;
    emit changed();
    return;
  }
  upNextTimer_.cancel();
  advance(true);
}

void PlayerScreen::dismissUpNext() {
  upNextTimer_.cancel();
  ++upNextSerial_;
  // Blocks step 4 of maybeOfferUpNext until resetNextForLoad clears it. The look-ahead is left
  // alone, so a move the user starts can still use it.
  upNextDismissed_ = true;
  upNextVisible_ = false;
  upNextSeconds_ = next_episode::kCountdownSecs;
  setOsdHold(OsdHold::UpNext, false);
  Trace::log(kPlayer, QStringLiteral("up next: dismissed"));
  emit changed();
}

void PlayerScreen::chooseNextSource() {
  if (!args_.nextVideoId || args_.nextVideoId->isEmpty()) return;
  // For type "series", meta id "tt1" and next id "tt1:1:2" this gives
  // /details/series/tt1/episode/tt1%3A1%3A2.
  const QString path = QStringLiteral("/details/") + component(args_.mediaType) + QLatin1Char('/') +
                       component(args_.metaId) + QStringLiteral("/episode/") + component(*args_.nextVideoId);
  (void)exit(path);
}

// ---------------------------------------------------------------- the move

void PlayerScreen::advance(bool automatic) {
  // 1.
  if (advancing_ || !args_.nextVideoId || args_.nextVideoId->isEmpty() || session_->lifecycle->closed() ||
      !session_->backendReady || exiting_ || (automatic && !autoplay_)) {
    return;
  }
  // Copied because advanceStep replaces args_ while the move still needs this id.
  const QString nextId = *args_.nextVideoId;
  // 2.
  std::shared_ptr<PlaybackOperation> operation;
  try {
    // Comes before the changes below, so when it throws there is no advancing_ flag to take back.
    operation = beginLoad(automatic ? autoplay_ : true);
  } catch (...) {
    return;  // closed meanwhile
  }
  upNextTimer_.cancel();
  ++upNextSerial_;
  // Holds off a second move, a new look-ahead and a new offer. It stays set until advanceStep has
  // replaced args_ or runAdvance has seen the move end.
  advancing_ = true;
  nextNeedsChoice_ = false;
  upNextVisible_ = false;
  upNextSeconds_ = next_episode::kCountdownSecs;
  setOsdHold(OsdHold::UpNext, false);
  // A banner of an earlier attempt gives way to the new one.
  if (!errorText_.isEmpty()) errorText_.clear();
  Trace::log(kPlayer, QStringLiteral("up next: advancing to %1 (automatic=%2)")
                          .arg(nextId, automatic ? QStringLiteral("true") : QStringLiteral("false")));
  // 3.
  Future<std::optional<NextCandidate>> resolution =
      prefetch_ && prefetchedId_ == nextId ? *prefetch_ : resolveNext(nextId);
  // The local future still holds the result. With prefetch_ empty, a look-ahead that finishes late
  // no longer writes prefetchFound_.
  prefetch_.reset();
  prefetchedId_.reset();
  rebuild();
  // 4. and 5.
  runAdvance(operation, resolution, nextId).then([] {}, [](std::exception_ptr) {});
}

// Runs advanceStep under the session's lifecycle and turns its outcome into screen state. Only a
// failure of the load that is still current reaches the user.
Future<void> PlayerScreen::runAdvance(std::shared_ptr<PlaybackOperation> operation,
                                      Future<std::optional<NextCandidate>> resolution, QString nextId) {
  QPointer<PlayerScreen> self(this);
  std::exception_ptr failure;
  try {
    // The lambda only starts the coroutine. advanceStep takes its arguments by value, so its frame
    // does not depend on the lambda's captures.
    PlaybackStep step = [self, operation, resolution, nextId]() -> Future<void> {
      return advanceStep(self, operation, resolution, nextId);
    };
    Future<void> moving = session_->lifecycle->run(operation, std::move(step));
    co_await moving;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  PlayerScreen *s = self.data();
  if (!failure) {
    // A move that was overtaken leaves the screen to the newer load.
    if (s->advancing_ && !s->isCurrent(operation)) {
      s->advancing_ = false;
      emit s->changed();
    }
    co_return;
  }
  // A newer load owns the screen now, so this failure is neither logged nor shown.
  if (!s->isCurrent(operation)) {
    s->advancing_ = false;
    emit s->changed();
    co_return;
  }
  Trace::warn(kPlayer, QStringLiteral("up next: move failed: ") + tavro::errorText(failure));
  // 5.
  const bool argsTaken = !s->advancing_;
  // Cleared only after argsTaken has read it. advanceStep clears the flag right after it replaces
  // args_, so a flag still set means the failure came earlier.
  s->advancing_ = false;
  s->inTransition_ = false;
  // args_ still names the old episode, so a retry has to repeat the move rather than reload what
  // args_ describes.
  if (!argsTaken) s->retryAdvances_ = true;
  QString text;
  // The most specific reason wins: a needed choice first, then the surface error, then the
  // exception's own text.
  if (s->nextNeedsChoice_) {
    text = AppLocalizations::of(s).nextSourceNeedsChoice();
  } else if (s->surfaceError_) {
    text = *s->surfaceError_;
  } else {
    // Core errors in the user's words; other messages as they are.
    text = LocalizationScope::find(s) ? friendlyError(s, failure) : tavro::errorText(failure);
  }
  s->showError(text);
}

Future<void> PlayerScreen::advanceStep(QPointer<PlayerScreen> screen, std::shared_ptr<PlaybackOperation> operation,
                                       Future<std::optional<NextCandidate>> resolution, QString nextId) {
  // Every wait can end with the screen gone or a newer load in charge, so this is asked again
  // before the move goes on to its next step.
  const auto live = [&] { return screen && screen->isCurrent(operation); };
  if (!live()) co_return;
  PlayerScreen *s = screen.data();
  // 1. The old episode's progress is saved before anything else moves.
  s->scrobble(QStringLiteral("stop"));
  // A failed save is logged and the move goes on.
  try {
    Future<void> saving = s->reportProgress(true, false);
    co_await saving;
  } catch (...) {
    Trace::warn(kPlayer, QStringLiteral("up next: progress not saved: ") + tavro::errorText(std::current_exception()));
  }
  if (!live()) co_return;
  // The local shared pointer keeps the backend alive during the pause, even if the session lets go
  // of it.
  if (std::shared_ptr<TextureBackend> backend = s->session_->backend) {
    try {
      Future<void> pausing = backend->pause();
      co_await pausing;
    } catch (...) {
      // The reload replaces what plays either way.
    }
  }
  if (!live()) co_return;
  // 2.
  const std::optional<NextCandidate> chosen = co_await resolution;
  if (!live()) co_return;
  s = screen.data();
  // The dismissed flag keeps the card from being offered again for the old episode, and
  // nextNeedsChoice_ picks the message in runAdvance. A resolution that throws instead goes
  // straight there.
  if (!chosen) {
    s->nextNeedsChoice_ = true;
    s->upNextDismissed_ = true;
    throw NeedsChoice(AppLocalizations::of(s).nextSourceNeedsChoice());
  }
  // 3. Without details the move goes on without episode numbers.
  std::optional<VideoEntry> video;
  // The episode following the next one; it gives the new args_ their own next episode. If the
  // details fail to load, both entries stay empty.
  std::optional<VideoEntry> after;
  try {
    Future<MetaDetail> fetching = TavroCore::getMeta(s->args_.mediaType, s->args_.metaId, true);
    const MetaDetail meta = co_await fetching;
    video = meta.videoById(nextId);
    after = meta.nextAfter(nextId);
  } catch (...) {
    Trace::warn(kPlayer, QStringLiteral("up next: details unavailable: ") + tavro::errorText(std::current_exception()));
  }
  if (!live()) co_return;
  s = screen.data();
  // 4. A failing stop fails the move; the old lease stays adopted.
  Future<void> releasing = s->session_->lifecycle->releaseSource();
  co_await releasing;
  if (!live()) co_return;
  s = screen.data();
  // 5.
  const QString fallbackName = s->args_.metaName;
  Future<PreparedPlaybackSource> preparing = preparePlaybackSource(chosen->second, fallbackName, operation);
  // Until step 7 adopts the lease, it is this coroutine's to release, so each exit before that
  // lets it go.
  PreparedPlaybackSource prepared = co_await preparing;
  if (!live()) {
    // Prepared for a move that was overtaken.
    if (prepared.lease) prepared.lease->release().then([] {}, [](std::exception_ptr) {});
    co_return;
  }
  s = screen.data();
  // 6. The core may open another file of the torrent than the one wanted.
  if (isTorrent(chosen->second)) {
    // A missing resolution counts as a refusal, and a missing file name is tested as an empty one.
    const bool accepted =
        s->resolution_ && s->resolution_->matcher().acceptsPreparedFile(prepared.fileName.value_or(QString()));
    if (!accepted) {
      Trace::warn(kPlayer, QStringLiteral("up next: the torrent opened %1, not the wanted episode")
                               .arg(prepared.fileName.value_or(QStringLiteral("no file"))));
      if (prepared.lease) {
        // A failed release is only logged, so the user still gets the message about choosing a
        // source.
        try {
          Future<void> dropping = prepared.lease->release();
          co_await dropping;
        } catch (...) {
          Trace::warn(kPlayer, QStringLiteral("up next: releasing the unwanted torrent failed: ") +
                                   tavro::errorText(std::current_exception()));
        }
      }
      if (!screen) co_return;
      s = screen.data();
      s->nextNeedsChoice_ = true;
      s->upNextDismissed_ = true;
      throw NeedsChoice(AppLocalizations::of(s).nextSourceNeedsChoice());
    }
  }
  // 7.
  if (prepared.lease) {
    // If the session refuses the lease, it is released here and the error goes on to runAdvance.
    try {
      s->session_->lifecycle->adopt(prepared.lease);
    } catch (...) {
      prepared.lease->release().then([] {}, [](std::exception_ptr) {});
      throw;
    }
  }
  // 8.
  s->args_ = next_episode::advanceArgs(s->args_, nextId, *chosen, prepared, video, after);
  // No wait lies between replacing args_ and this line, so the two change together. A failure from
  // here on belongs to the new episode, and retrying it must not advance again.
  s->advancing_ = false;
  s->retryAdvances_ = false;
  s->prematureEnds_ = 0;
  // These positions belong to the old episode and must not carry over into the new one.
  s->carriedPosition_.reset();
  s->progressFloor_.reset();
  Trace::log(kPlayer, QStringLiteral("up next: playing %1").arg(nextId));
  s->startSwarmPolling();
  emit s->changed();
  // Runs under the same operation, so a newer load can overtake the opening as well.
  Future<void> opening = s->openLoad(operation, true);
  co_await opening;
  if (screen && screen->isCurrent(operation)) screen->pokeOsd();
}

}  // namespace tavro
