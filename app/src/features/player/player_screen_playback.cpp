// The player screen's tuning, languages, subtitles, progress, resume and seeking.
#include "features/player/player_screen.h"
#include "features/player/player_screen_support.h"

#include <QtMath>

#include "app_localizations.h"
#include "async/guard.h"
#include "playback/playback_tuning.h"
#include "l10n/l10n.h"
#include "l10n/languages.h"
#include "model/core_native.h"
#include "model/errors.h"
#include "services/library_service.h"
#include "services/services.h"
#include "services/settings_keys.h"
#include "services/settings_service.h"
#include "trace/trace.h"

#include <cmath>

namespace tavro {
using namespace player_screen;
namespace {

using namespace std::chrono_literals;

// Fixed notation with a point as the decimal mark whatever the locale, so 1.5 goes to the engine
// as "1.50".
QString twoDecimals(double value) { return QString::number(value, 'f', 2); }

// A missing member and one of another type both give nullopt, so callers comparing with a text
// need no type check of their own.
std::optional<QString> textMember(const json::Json &object, const char *name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

bool flagMember(const json::Json &object, const char *name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// An id may arrive as a text or a number. Integers are tried before other numbers so that they
// print in full, as "3". A missing or otherwise typed id gives an empty string.
QString idText(const json::Json &object) {
  const auto it = object.find("id");
  if (it == object.end()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  if (it->is_number_integer()) return QString::number(it->get<qint64>());
  if (it->is_number()) return QString::number(it->get<double>());
  return {};
}

bool labActive(const PlayArgs &args) {
  return args.metaId == QLatin1String("lab") && !qEnvironmentVariable("TAVRO_PACING_LAB").isEmpty();
}

}  // namespace

// ---------------------------------------------------------------- engine properties

Future<void> PlayerScreen::setMpv(QString name, QString value) {
  // A backend that takes no calls counts as success here, so callers can write properties without
  // asking first.
  if (!backendAdmitsCalls()) return Future<void>::ready();
  // The backend swallows engine errors; anything else is logged here.
  Future<void> writing = session_->backend->setProperty(name, value);
  // This handler only logs. The caller gets the same future and sees the failure too, which is why
  // fire-and-forget callers attach empty handlers.
  writing.then([] {}, [name](std::exception_ptr error) {
    Trace::warn(kPlayer, QStringLiteral("property %1 failed: %2").arg(name, describeError(error)));
  });
  return writing;
}

// nullopt stands both for a backend that takes no calls and for a read that failed, so callers
// can't tell the two apart.
Future<std::optional<QString>> PlayerScreen::getMpv(QString name) {
  if (!backendAdmitsCalls()) return Future<std::optional<QString>>::ready(std::nullopt);
  return session_->backend->getProperty(name);
}

// Pushes the whole tuning to the engine without waiting for any write. It also rewrites "sid" from
// the title's language, so it belongs to the opening of a title and not to a later change of one
// control. An unknown equaliser preset writes an empty "af", which clears the filter chain.
// Torrent sessions get a network timeout of 300 seconds instead of 60.
void PlayerScreen::applyTuning() {
  if (!backendAdmitsCalls()) return;
  const auto set = [this](const char *name, const QString &value) {
    setMpv(QString::fromLatin1(name), value).then([] {}, [](std::exception_ptr) {});
  };
  set("sub-scale", twoDecimals(tuning_.subScale));
  set("sub-back-color", tuning_.subBack ? QStringLiteral("#B0000000") : QStringLiteral("#00000000"));
  set("sub-delay", twoDecimals(tuning_.subDelay));
  set("audio-delay", twoDecimals(tuning_.audioDelay));
  set("af", equaliserFilter(tuning_.eqPreset).value_or(QString()));
  // "hwdec" stays the video output's: it knows whether frames may stay on the GPU.
  session_->backend->setUiSubtitleStyle(tuning_.subBack, tuning_.subScale);
  set("cache", QStringLiteral("yes"));
  set("demuxer-max-bytes", QStringLiteral("192MiB"));
  set("demuxer-readahead-secs", QStringLiteral("30"));
  set("network-timeout", args_.torrentSessionId ? QStringLiteral("300") : QStringLiteral("60"));
  set("slang", subtitleLanguagePreference());
  set("alang", audioLanguagePreference());
  set("sid", titleSubLang_ == QStringLiteral("off") ? QStringLiteral("no") : QStringLiteral("auto"));
  // The fit belongs to the view, not to an engine property, and the view may not exist yet.
  if (video_) video_->setFit(tuning_.fit);
}

// The order of the keys is an order of preference: reconcileSubtitles tries them from first to
// last when it looks for an add-on subtitle. It shares this list with "slang", so the engine's own
// choice and the later check work from the same languages.
QStringList PlayerScreen::subLangKeys() const {
  return langKeys(titleSubLang_, subLangs_, lastSubLang_, systemLanguage());
}

QString PlayerScreen::subtitleLanguagePreference() const { return langPref(subLangKeys()); }

QString PlayerScreen::audioLanguagePreference() const {
  return langPref(langKeys(titleAudioLang_, audioLangs_, lastAudioLang_, systemLanguage()));
}

// Takes over the values in memory and tells listeners. Of the settings, only the fit is passed on
// from here.
void PlayerScreen::setTuning(const PlayerTuning &tuning) {
  // Each control writes its own engine property; rewriting them all here would
  // undo the user's track choice ("sid") with the languages of the open.
  const bool refit = tuning.fit != tuning_.fit;
  tuning_ = tuning;
  if (refit && video_) video_->setFit(tuning_.fit);
  emit changed();
}

// Storing the current play generation marks this play as decided by the user, and
// reconcileSubtitles then leaves the track alone. A missing or empty language still counts as a
// choice, but clears the title's language.
void PlayerScreen::noteSubtitleChoice(const std::optional<QString> &language) {
  subUserChoice_ = session_->lifecycle->playGeneration();
  titleSubLang_ = language && !language->isEmpty() ? std::optional<QString>(language->toLower()) : std::nullopt;
  // "off" stays with this title. Keeping the last real language means that later titles still have
  // one to prefer.
  if (titleSubLang_ && *titleSubLang_ != QLatin1String("off")) lastSubLang_ = titleSubLang_;
}

// A track without a language says nothing about preference, so the earlier values stay.
void PlayerScreen::noteAudioChoice(const QString &language) {
  if (language.isEmpty()) return;
  titleAudioLang_ = language.toLower();
  lastAudioLang_ = titleAudioLang_;
}

void PlayerScreen::liftSubtitles() {
  // The view draws the subtitles, so it is the view that keeps them above the controls.
  if (!video_ || !video_->subtitleView()) return;
  SubtitleView *subtitles = video_->subtitleView();
  // The view already keeps a bottom padding, so only the part of the controls that reaches above
  // it needs lifting. With a height of 1000, a reserve of 0.2 and a padding of 56, 200 pixels are
  // covered and the lift is 144. With the controls hidden the difference is negative and becomes
  // 0.
  const int covered = osdVisible_ ? qRound(osdReserve_ * video_->height()) : 0;
  subtitles->setBottomLift(qMax(0, covered - subtitles->configuration().padding.bottom()));
}

void PlayerScreen::applySubPos() {
  liftSubtitles();
  // 88 at most while the controls show, higher still when they cover more.
  const int shown = qBound(0, qMin(88, qFloor(100 * (1 - osdReserve_))), 88);
  setMpv(QStringLiteral("sub-pos"), osdVisible_ ? QString::number(shown) : QStringLiteral("100"))
      .then([] {}, [](std::exception_ptr) {});
}

// Stores the share of the height that the controls cover, at most 0.9. Changes under half a
// percent are dropped so that small layout shifts don't each write a property. The comparison is
// with the last stored share, so slow drift still gets through once it adds up.
void PlayerScreen::setOsdReserve(qreal share) {
  share = qBound<qreal>(0, share, 0.9);
  if (qAbs(share - osdReserve_) < 0.005) return;
  osdReserve_ = share;
  // While the controls are hidden the share is only stored; the next applySubPos picks it up.
  if (osdVisible_) applySubPos();
}

// Reads the stored settings, puts them in the members and then sends them to the engine. All reads
// finish before the first member changes, so a play that was replaced meanwhile leaves the new
// one's tuning untouched.
Future<void> PlayerScreen::loadTuning() {
  auto guard = guardOf(this);
  const std::int64_t generation = session_->lifecycle->playGeneration();
  const std::shared_ptr<TextureBackend> backend = session_->backend;
  // Must be asked again after each wait: the screen may have closed, or another play or backend
  // may have taken over while the coroutine was suspended.
  const auto current = [&] {
    return !session_->lifecycle->closed() && generation == session_->lifecycle->playGeneration() &&
           backend == session_->backend;
  };
  // The pacing lab runs with the tuning already in memory, so stored settings don't influence it.
  if (labActive(args_)) {
    applyTuning();
    co_return;
  }
  try {
    // The results are read below by position, from values[0] for the subtitle scale to values[11]
    // for the speed. A new key goes at the end, or the indices below must move with it.
    const QStringList names{keys::playerSubScale,    keys::playerSubBack,
                            keys::playerVolume,      keys::playerEq,
                            keys::playerLastSubLang, keys::playerLastAudioLang,
                            keys::playerSubLang(args_.metaId),
                            keys::playerAudioLang(args_.metaId),
                            keys::subLangs,          keys::audioLangs,
                            keys::playerFit,         keys::playerSpeed};
    QList<std::optional<QString>> values;
    for (const QString &key : names) {
      Future<std::optional<QString>> reading = TavroCore::settingsGet(key);
      values.append(co_await guard(reading));
    }
    if (!current()) co_return;
    // A preset that equaliserFilter doesn't know is ignored and the current one stays.
    if (values[3] && equaliserFilter(*values[3])) tuning_.eqPreset = *values[3];
    lastSubLang_ = langOrNull(values[4]);
    lastAudioLang_ = langOrNull(values[5]);
    titleSubLang_ = langOrNull(values[6], true);
    titleAudioLang_ = langOrNull(values[7]);
    // A blank list counts as not set and leaves the languages already held, here and for audio
    // below.
    if (values[8] && !values[8]->trimmed().isEmpty()) subLangs_ = parseLangs(*values[8]);
    if (values[9] && !values[9]->trimmed().isEmpty()) audioLangs_ = parseLangs(*values[9]);
    tuning_.subScale = storedSubScale(values[0]);
    tuning_.subBack = keys::flagOn(values[1]);
    emit changed();
    // Volume and speed go straight to the backend that was current at the start, not through
    // applyTuning. Each wait is followed by a new check, so a stale play stops before touching
    // anything more.
    if (const auto volume = storedVolume(values[2])) {
      Future<void> setting = backend->setVolume(*volume);
      co_await guard(setting);
      if (!current()) co_return;
    }
    // A missing or unknown name matches none of the three and leaves the fit as it is.
    if (values[10] == QStringLiteral("contain")) tuning_.fit = VideoFit::Contain;
    if (values[10] == QStringLiteral("cover")) tuning_.fit = VideoFit::Cover;
    if (values[10] == QStringLiteral("fill")) tuning_.fit = VideoFit::Fill;
    if (const auto speed = storedSpeed(values[11])) {
      Future<void> setting = backend->setRate(*speed);
      co_await guard(setting);
      if (!current()) co_return;
    }
    // Comes last because it derives "slang", "alang", "sid" and the fit from the members filled
    // above.
    applyTuning();
  } catch (...) {
    // The defaults applied at the open stay.
  }
}

// ---------------------------------------------------------------- subtitles and chapters

Future<void> PlayerScreen::loadAddonSubtitles() {
  auto guard = guardOf(this);
  if (args_.isTrailer) co_return;
  const std::int64_t generation = session_->lifecycle->playGeneration();
  // Cleared before the fetch, so the groups of the previous video aren't offered while the new
  // ones load or after a failed fetch.
  addonSubtitles_.clear();
  QList<SubtitleGroup> groups;
  try {
    Future<QList<SubtitleGroup>> fetching =
        TavroCore::getSubtitles(args_.mediaType, args_.videoId, args_.url, args_.filename, args_.httpHeaders);
    groups = co_await guard(fetching);
  } catch (...) {
    co_return;  // no add-on subtitles
  }
  // The answer may belong to a play that has ended; storing it would attach its subtitles to
  // another video.
  if (session_->lifecycle->closed() || generation != session_->lifecycle->playGeneration()) co_return;
  addonSubtitles_ = groups;
  emit changed();
  // If the first frame came before these groups, the first pass ran without them, so another pass
  // is made. If the frame is still to come, startSubtitleReconcile will find the groups in place.
  // Either order of arrival is covered.
  if (subReconcileStarted_ == generation) {
    reconcileSubtitles(QStringLiteral("addon subtitles")).then([] {}, [](std::exception_ptr) {});
  }
}

// Starts the first pass once for each play generation. The generation is stored before the call so
// that a repeated first-frame event does nothing, and so that loadAddonSubtitles knows a pass has
// been started.
void PlayerScreen::startSubtitleReconcile() {
  const std::int64_t generation = session_->lifecycle->playGeneration();
  if (subReconcileStarted_ == generation) return;
  subReconcileStarted_ = generation;
  reconcileSubtitles(QStringLiteral("first frame")).then([] {}, [](std::exception_ptr) {});
}

Future<void> PlayerScreen::reconcileSubtitles(QString reason) {
  // Works in three steps and stops at the first that applies: swap a selected forced track for a
  // full one, accept a file that has a track in a wanted language, or load an add-on subtitle. If
  // none applies the play stays unreconciled, so a later call, for instance once the add-on groups
  // arrive, can try again.
  auto guard = guardOf(this);
  if (args_.isTrailer || !backendAdmitsCalls()) co_return;
  const std::int64_t g = session_->lifecycle->playGeneration();
  // Both fields hold generation numbers rather than flags, so a new play makes them stale without
  // any reset.
  if (subUserChoice_ == g || subReconciled_ == g) co_return;
  if (titleSubLang_ == QStringLiteral("off")) co_return;
  const std::shared_ptr<TextureBackend> backend = session_->backend;
  // Besides the play and the backend this watches the user's choice: a track picked during a wait
  // must not be replaced by an automatic one.
  const auto current = [&] {
    return backendAdmitsCalls() && g == session_->lifecycle->playGeneration() && backend == session_->backend &&
           subUserChoice_ != g;
  };
  try {
    Future<std::optional<QString>> reading = getMpv(QStringLiteral("track-list"));
    const std::optional<QString> text = co_await guard(reading);
    if (!current()) co_return;
    const std::optional<json::Json> list = parseJson(text);
    // A failed read arrives here as no text and therefore no list. The throw leads to the warning
    // below and leaves the play unmarked.
    if (!list || !list->is_array()) throw TypeError("track-list is not a list");
    std::vector<json::Json> subs;
    for (const json::Json &track : *list) {
      if (track.is_object() && textMember(track, "type") == QStringLiteral("sub")) subs.push_back(track);
    }
    const QStringList keys = subLangKeys();
    // A forced-only track selected: the full track of its language instead.
    for (const json::Json &selected : subs) {
      if (!flagMember(selected, "selected") || !flagMember(selected, "forced")) continue;
      // The key may be absent. Two absent keys compare equal, so a forced track without a language
      // can be swapped for a full track without one.
      const auto selectedKey = langKey(textMember(selected, "lang"));
      for (const json::Json &full : subs) {
        if (flagMember(full, "forced") || langKey(textMember(full, "lang")) != selectedKey) continue;
        Trace::log(kPlayer, QStringLiteral("subtitles: forced track %1 → full track %2 (%3) (%4)")
                                .arg(idText(selected), idText(full), textMember(full, "lang").value_or(QString()),
                                     reason));
        SubtitleTrack track{idText(full), textMember(full, "title"), textMember(full, "lang"), false};
        Future<void> switching = backend->setSubtitleTrack(track);
        co_await guard(switching);
        subReconciled_ = g;
        co_return;
      }
      // Only the first selected forced track is considered. Without a full partner it stays
      // selected and the steps below still run.
      break;
    }
    // Any subtitle track in a wanted language is enough, selected or not. The choice among the
    // file's tracks is left to the engine, which was given the same languages in "slang".
    for (const json::Json &track : subs) {
      const auto key = langKey(textMember(track, "lang"));
      if (key && keys.contains(*key)) {
        subReconciled_ = g;
        co_return;
      }
    }
    // The language is the outer loop, so preference outranks the order of the add-ons. With the
    // keys "en" then "fr", an English entry in the last group wins over a French one in the first.
    for (const QString &key : keys) {
      for (const SubtitleGroup &group : addonSubtitles_) {
        for (const SubtitleEntry &entry : group.subtitles) {
          if (langKey(entry.lang) != key) continue;
          Trace::log(kPlayer, QStringLiteral("subtitles: no track in %1 in the file; loading %2 from %3 (%4)")
                                  .arg(keys.join(QLatin1Char('/')), entry.lang.value_or(QString()), group.addonName,
                                       reason));
          const QString language = entry.lang.value_or(QStringLiteral("sub"));
          SubtitleTrack track = SubtitleTrack::external(entry.url, language + QStringLiteral(" · ") + group.addonName,
                                                        entry.lang);
          Future<void> loading = backend->setSubtitleTrack(track);
          co_await guard(loading);
          // If the user chose a track or the play changed during loading, this pass must not be
          // recorded as the one that settled the subtitles.
          if (!current()) co_return;
          subReconciled_ = g;
          co_return;
        }
      }
    }
  } catch (...) {
    Trace::warn(kPlayer, QStringLiteral("subtitles: reconcile failed (%1): %2")
                             .arg(reason, describeError(std::current_exception())));
  }
}

Future<void> PlayerScreen::loadChapters() {
  auto guard = guardOf(this);
  const std::int64_t generation = session_->lifecycle->playGeneration();
  const std::shared_ptr<TextureBackend> backend = session_->backend;
  const auto current = [&] {
    return !session_->lifecycle->closed() && generation == session_->lifecycle->playGeneration() &&
           backend == session_->backend;
  };
  // Emptied at once so that the previous title's chapters aren't kept through the delay and the
  // read.
  chapters_.clear();
  // The list is read once, three seconds after the call, with no second try. Leaving the title
  // within that time ends the coroutine at the check below.
  Future<void> waiting = delay(3s);
  co_await guard(waiting);
  if (!current()) co_return;
  Future<std::optional<QString>> reading = getMpv(QStringLiteral("chapter-list"));
  const std::optional<QString> text = co_await guard(reading);
  const std::optional<json::Json> list = parseJson(text);
  if (!list || !list->is_array()) co_return;
  QList<PlayerChapter> chapters;
  for (const json::Json &item : *list) {
    if (!item.is_object()) continue;
    const auto title = item.find("title");
    const auto time = item.find("time");
    // One bad chapter voids the list.
    if ((title != item.end() && !title->is_string()) || (time != item.end() && !time->is_number())) co_return;
    PlayerChapter chapter;
    // An untitled chapter is numbered by its place among those kept: after one chapter it becomes
    // "Chapter 2". Skipped items don't use up a number.
    chapter.title = title != item.end() ? QString::fromStdString(title->get<std::string>())
                                        : QStringLiteral("Chapter %1").arg(chapters.size() + 1);
    chapter.time = time != item.end() ? time->get<double>() : 0.0;
    chapters.append(chapter);
  }
  // Checked again after the read, before the member is written. A single chapter offers nothing to
  // jump between, so fewer than two count as none.
  if (!current() || chapters.size() < 2) co_return;
  chapters_ = chapters;
  emit changed();
}

// ---------------------------------------------------------------- progress and resume

Future<void> PlayerScreen::reportProgress(bool allowTransition, bool final) {
  // Nothing is reported during a transition unless the caller allows it, since the arguments and
  // the backend's position may then belong to different episodes.
  if (!session_->backendReady || session_->lifecycle->closed() || args_.isTrailer ||
      (inTransition_ && !allowTransition) || !session_->backend) {
    return Future<void>::ready();
  }
  const qint64 position = wholeSeconds(session_->backend->state().position);
  const qint64 duration = wholeSeconds(session_->backend->state().duration);
  // Without a known duration a position means nothing, and one below a full second says only that
  // playback is starting.
  if (duration <= 0 || position < 1) return Future<void>::ready();
  // After a carried position, reports wait until playback is back near it, so the low positions of
  // a reopened stream don't overwrite the real progress. With a floor of 600, second 594 is
  // skipped; second 595 is reported and removes the floor.
  if (progressFloor_) {
    if (*progressFloor_ > double(position) + 5) return Future<void>::ready();
    progressFloor_.reset();
  }
  const std::optional<QString> name = args_.metaName.isEmpty() ? std::nullopt : std::optional<QString>(args_.metaName);
  // A final report sends the duration as the position, so a title that stopped a few seconds early
  // still counts as played to its end.
  return Services::library().reportProgress(args_.mediaType, args_.metaId, name, args_.poster, args_.videoId,
                                            double(final ? duration : position), double(duration), args_.season,
                                            args_.episode);
}

// Decides once per request what to do with a stored position: ignore it, seek to it or offer it.
// Returning without setting resumeHandled_ leaves the decision to a later call, which is needed
// while the duration is still unknown.
void PlayerScreen::maybeResume(std::chrono::microseconds duration) {
  if (resumeHandled_ || !args_.resumeAt) return;
  const double r = *args_.resumeAt;
  // A negative or NaN position is no resume position.
  if (!std::isfinite(r) || r < 0) return;
  const qint64 d = wholeSeconds(duration);
  if (d <= 0) return;
  // Under half a minute the title simply starts from the beginning.
  if (r < 30) {
    resumeHandled_ = true;
    return;
  }
  const double share = r / double(d);
  // With a position of 600 in 3600 seconds the share is about 0.17 and the player seeks. With 3400
  // the share is about 0.94, so the position is only offered. With 100 in 110 seconds neither
  // branch applies: the share is about 0.91, but 110 isn't above 115, and the request stays open.
  if (share < 0.92 && double(d) > r + 15) {
    resumeHandled_ = true;
    seekVerified(std::chrono::seconds(static_cast<qint64>(r)));
  } else if (share >= 0.92) {
    resumeHandled_ = true;
    resumeOffer_ = r;
    emit changed();
    const std::int64_t generation = session_->lifecycle->playGeneration();
    QPointer<PlayerScreen> self(this);
    // The offer lasts ten seconds. The screen may be gone by then, or another play may have made
    // an offer of its own, which this timer must not remove.
    resumeOfferTimer_ = Timer::singleShot(10s, [self, generation] {
      if (!self || generation != self->session_->lifecycle->playGeneration()) return;
      self->resumeOffer_.reset();
      emit self->changed();
    });
  }
}

bool PlayerScreen::seekLive(std::int64_t generation, std::int64_t token) const {
  return session_->lifecycle->isCurrentSeek(generation, token);
}

// Seeks and then checks that playback really got there, repeating if it didn't. The new token
// makes an older seek chain stop at its next seekLive check, and cancelling the timer drops its
// waiting check.
void PlayerScreen::seekVerified(std::chrono::microseconds target) {
  const std::int64_t generation = session_->lifecycle->playGeneration();
  const std::int64_t token = session_->lifecycle->supersedeSeek();
  seekVerifyTimer_.cancel();
  verifiedAttempt(generation, token, session_->backend, target, 0);
}

void PlayerScreen::verifiedAttempt(std::int64_t generation, std::int64_t token, std::shared_ptr<TextureBackend> backend,
                                   std::chrono::microseconds target, int attempt) {
  if (!seekLive(generation, token) || backend != session_->backend || !backend) return;
  // Landing up to 8 seconds early is accepted, since a seek may stop at an earlier keyframe: for a
  // target of 600 seconds, 592 is enough. Zero never counts, even for a target under 8 seconds,
  // because it is also the position before playback starts.
  const auto arrived = [backend, target] {
    const auto position = backend->state().position;
    return position > 0us && position >= target - 8s;
  };
  // The first attempt skips the seek if playback is already there. Later attempts come from
  // verifyArrival, which has just found that it isn't.
  if (attempt == 0 && arrived()) return;
  QPointer<PlayerScreen> self(this);
  // A seek that fails outright is logged and ends the chain; only one that completes without
  // arriving is repeated.
  backend->seek(target).then(
      [self, generation, token, backend, target, attempt] {
        if (!self || !self->seekLive(generation, token)) return;
        self->verifyArrival(generation, token, backend, target, attempt, 0);
      },
      [](std::exception_ptr error) {
        Trace::warn(kPlayer, QStringLiteral("resume seek failed: ") + describeError(error));
      });
}

void PlayerScreen::verifyArrival(std::int64_t generation, std::int64_t token, std::shared_ptr<TextureBackend> backend,
                                 std::chrono::microseconds target, int attempt, int waits) {
  QPointer<PlayerScreen> self(this);
  // Kept in the member so that a newer seek can cancel the check before it fires.
  seekVerifyTimer_ = Timer::singleShot(900ms, [self, generation, token, backend, target, attempt, waits] {
    if (!self || !self->seekLive(generation, token)) return;
    const auto position = backend->state().position;
    if (position > 0us && position >= target - 8s) return;
    // Buffering may explain a late position, so up to 12 more waits of 900 ms are granted before
    // another seek is spent. Attempts run from 0 to 3, so at most four seeks are made, each with
    // its own count of waits. After that the chain ends quietly.
    if (self->buffering_ && waits < 12) {
      self->verifyArrival(generation, token, backend, target, attempt, waits + 1);
    } else if (attempt < 3) {
      self->verifiedAttempt(generation, token, backend, target, attempt + 1);
    }
  });
}

// The first position above zero settles whether the stream opened where it was told to. The
// pending value is cleared before the comparison, so this is tested once. With 600 seconds
// carried, 592 passes and 591 leads to a seek.
void PlayerScreen::checkCarriedPosition(std::chrono::microseconds position) {
  if (!pendingCarry_ || position <= 0us) return;
  const auto carried = *pendingCarry_;
  pendingCarry_.reset();
  if (position < carried - 8s) {
    Trace::warn(kPlayer, QStringLiteral("carried position not honoured (at %1s of %2s); seeking")
                             .arg(wholeSeconds(position))
                             .arg(wholeSeconds(carried)));
    seekVerified(carried);
  }
}

Future<void> PlayerScreen::runBackendControl(std::function<Future<void>(TextureBackend &)> action,
                                             std::function<void()> onSuccess) {
  // Runs one control request and deals with its failure here, so callers don't see the exception.
  // They learn of success only through onSuccess, which is called only if the same play and
  // backend are still current.
  auto guard = guardOf(this);
  if (!canControlBackend()) co_return;
  const std::shared_ptr<TextureBackend> backend = session_->backend;
  const std::int64_t generation = session_->lifecycle->playGeneration();
  std::exception_ptr failure;
  try {
    Future<void> running = action(*backend);
    co_await guard(running);
  } catch (...) {
    failure = std::current_exception();
  }
  // Evaluated after the wait. A failure from a play that has been replaced is logged but not shown
  // over the new one.
  const bool same = canControlBackend() && generation == session_->lifecycle->playGeneration() &&
                    backend == session_->backend;
  if (!failure) {
    if (same && onSuccess) onSuccess();
    co_return;
  }
  Trace::warn(kPlayer, QStringLiteral("control request failed: ") + describeError(failure));
  // The translated message needs a localization scope around the screen; without one the plain
  // error text is used.
  if (same) showError(LocalizationScope::find(this) ? friendlyError(this, failure) : tavro::errorText(failure));
}

Future<void> PlayerScreen::seekTo(std::chrono::microseconds target) {
  auto guard = guardOf(this);
  if (!canControlBackend()) co_return;
  // Ends any verified seek still in progress, which would otherwise pull playback back to its own
  // target.
  const std::int64_t token = session_->lifecycle->supersedeSeek();
  pendingSeek_ = token;
  seekVerifyTimer_.cancel();
  // The user's target replaces what was planned at the open. A late duration must not trigger the
  // resume, the offer is void, and the floor has to go: with a floor of 600, seeking back to 120
  // would silence progress reports until second 595.
  resumeHandled_ = true;
  resumeOffer_.reset();
  positionSeen_ = true;
  progressFloor_.reset();
  const double millis = double(std::chrono::duration_cast<std::chrono::milliseconds>(target).count());
  // Keeps the target in the arguments as fractional seconds, 90500 ms becoming 90.5, so that
  // reopening from them starts there.
  args_ = args_.copyWithResumeAt(millis / 1000.0);
  // runBackendControl finishes the same way after success and failure, so the outcome travels
  // through this shared flag.
  auto succeeded = std::make_shared<bool>(false);
  Future<void> seeking = runBackendControl([target](TextureBackend &backend) { return backend.seek(target); },
                                           [succeeded] { *succeeded = true; });
  co_await guard(seeking);
  // During the wait a newer seek may have stored its own token. Only the latest one clears the
  // field and may offer the next episode.
  if (pendingSeek_ == token) {
    pendingSeek_.reset();
    if (*succeeded && canControlBackend()) maybeOfferUpNext(target);
  }
}

void PlayerScreen::seekBy(int seconds) {
  if (!session_->backend) return;
  auto target = session_->backend->state().position + std::chrono::seconds(seconds);
  // Going back past the start lands on zero. The end isn't limited here.
  if (target < 0us) target = 0us;
  seekTo(target).then([] {}, [](std::exception_ptr) {});
  pokeOsd();
}

// ---------------------------------------------------------------- first frame, source, volume, scrobbles

void PlayerScreen::recordTtff(std::chrono::microseconds position) {
  // Position zero doesn't prove that anything is playing. The first one above it sets
  // positionSeen_, which onCompleted and retryPlayback rely on.
  if (position <= 0us) return;
  positionSeen_ = true;
  if (!ttffWatch_) return;
  const qint64 ms = ttffWatch_->elapsed();
  // Dropping the watch makes the measurement happen once. The source is remembered at the same
  // moment, so one that never got playing isn't stored by this path.
  ttffWatch_.reset();
  rememberPlayedSource();
  TavroCore::settingsSet(keys::perfLastTtffMs, QString::number(ms)).then([] {}, [](std::exception_ptr) {});
}

void PlayerScreen::rememberPlayedSource() {
  if (args_.isTrailer || !args_.source || sourceRemembered_) return;
  // Set before the write, so a failed write is logged but not repeated on later calls.
  sourceRemembered_ = true;
  // Copied because the arguments may already name another video when the write settles.
  const QString videoId = args_.videoId;
  TavroCore::settingsSet(PlaybackSource::settingsKey(videoId), args_.source->toJsonText())
      .then([videoId] { Trace::log(kPlayer, QStringLiteral("remembered played source for ") + videoId); },
            [](std::exception_ptr error) {
              Trace::warn(kPlayer, QStringLiteral("remember source failed: ") + describeError(error));
            });
}

void PlayerScreen::scrobble(const QString &action) {
  if (!session_->backendReady || args_.isTrailer || !session_->backend) return;
  if (!Services::settings().traktStatus().connected || !args_.metaId.startsWith(QLatin1String("tt"))) return;
  const qint64 d = wholeSeconds(session_->backend->state().duration);
  const qint64 p = wholeSeconds(session_->backend->state().position);
  // The progress is a percentage: 1800 of 3600 seconds gives 50. An unknown duration gives 0
  // instead of a division by zero, and a position past the end is held at 100.
  const double progress = d < 1 ? 0.0 : std::clamp(double(p) / double(d) * 100.0, 0.0, 100.0);
  TavroCore::traktScrobble(action, args_.mediaType, args_.metaId, args_.season, args_.episode, progress)
      .then([] {}, [](std::exception_ptr) {});
}

// The write waits one second and stores a whole number, 54.6 becoming "55". The callback captures
// the value alone and needs nothing from the screen.
void PlayerScreen::persistVolume(double volume) {
  volumePersistTimer_ = Timer::singleShot(1s, [volume] {
    TavroCore::settingsSet(keys::playerVolume, QString::number(std::llround(volume)))
        .then([] {}, [](std::exception_ptr) {});
  });
}

// ---------------------------------------------------------------- end of stream and retry

Future<void> PlayerScreen::onCompleted() {
  auto guard = guardOf(this);
  const std::chrono::microseconds position = session_->backend ? session_->backend->state().position : 0us;
  // While another item is being opened, an end event isn't taken as the end of the title, so
  // nothing is reported and nothing advances.
  if (inTransition_ || advancing_) {
    Trace::log(kPlayer, QStringLiteral("completed=true ignored (transition=%1 advancing=%2 pos=%3s)")
                            .arg(inTransition_ ? QStringLiteral("true") : QStringLiteral("false"),
                                 advancing_ ? QStringLiteral("true") : QStringLiteral("false"))
                            .arg(wholeSeconds(position)));
    co_return;
  }
  const std::shared_ptr<TextureBackend> backend = session_->backend;
  const std::int64_t generation = session_->lifecycle->playGeneration();
  const qint64 p = wholeSeconds(position);
  const qint64 d = wholeSeconds(backend->state().duration);
  // A stream that stops more than 45 seconds before the end of a title longer than two minutes is
  // treated as broken off. At 3600 seconds, an end at 3000 is premature and one at 3560 is a
  // finish. Short titles, and streams that never showed a position, take the normal path.
  if (positionSeen_ && d > 120 && p < d - 45) {
    ++prematureEnds_;
    Trace::warn(kPlayer, QStringLiteral("stream ended at %1s of %2s (premature end #%3) — not a finished title")
                             .arg(p)
                             .arg(d)
                             .arg(prematureEnds_));
    // The first break gets an automatic retry, a further one an error, so a source that keeps
    // breaking off doesn't loop.
    if (prematureEnds_ == 1) {
      retryPlayback();
    } else {
      showError(LocalizationScope::find(this) ? AppLocalizations::of(this).playbackFailed()
                                              : QStringLiteral("Playback failed"));
    }
    co_return;
  }
  // Both reports go out before advancing, while the arguments still describe the title that ended.
  scrobble(QStringLiteral("stop"));
  Future<void> reporting = reportProgress(false, true);
  co_await guard(reporting);
  // During the report the user may have left or started something else. Without autoplay the
  // finished title stays on the screen.
  if (!backendCurrent(backend.get()) || generation != session_->lifecycle->playGeneration() || !autoplay_) co_return;
  if (args_.nextVideoId && !args_.nextVideoId->isEmpty() && !upNextDismissed_) {
    advance(true);
  } else {
    (void)exit();
  }
}

// Remembers where playback should continue after a reopen, and sets the floor that holds back
// progress reports until it is near there again. Zero or less leaves both untouched.
void PlayerScreen::carryPosition(qint64 seconds, const QString &reason) {
  if (seconds <= 0) return;
  carriedPosition_ = std::chrono::seconds(seconds);
  progressFloor_ = double(seconds);
  Trace::log(kPlayer, QStringLiteral("%1: carrying position %2s").arg(reason).arg(seconds));
}

void PlayerScreen::retryPlayback() {
  if (inTransition_ || session_->lifecycle->closed()) return;
  // The cases run from the deepest failure to the lightest: a failed surface needs a new backend,
  // an unready backend has to be initialised, and only a working one can reopen the title.
  if (surfaceFailed_) {
    reinitBackend().then([] {}, [](std::exception_ptr) {});
    return;
  }
  if (!session_->backendReady) {
    initBackend().then([] {}, [](std::exception_ptr) {});
    return;
  }
  // The move to the next episode failed before its arguments were taken.
  if (retryAdvances_) {
    advance(false);
    return;
  }
  const qint64 p = session_->backend ? wholeSeconds(session_->backend->state().position) : 0;
  // If playback never got going, the arguments keep the resume position they had. Overwriting it
  // with 0 would lose the user's place after a stream that failed at its start.
  if (positionSeen_ || p > 29) {
    args_ = args_.copyWithResumeAt(double(p));
    carryPosition(p, QStringLiteral("retry"));
  }
  emit changed();
  openCurrent().then([] {}, [](std::exception_ptr) {});
  pokeOsd();
}

}  // namespace tavro
