/*
 * Turns keys, button calls and panel choices into calls on the PlayerUiHost, and keeps the
 * interface state that goes with them: which panel is open, tuning, scrubbing, statistics and
 * shortcuts. Playback state is not copied here but read from the host through state() when it is
 * needed. Changes to panels, overlays and scrubbing end in changed(), which the layers can draw
 * from and which also runs pushHolds, so the host learns what must keep the display up. Track and
 * rate choices start the host call, close the panel at once and store the setting only after the
 * call reports success.
 */
#include "features/player_ui/player_controls.h"

#include "app_localizations.h"
#include "async/guard.h"
#include "l10n/languages.h"
#include "services/settings_keys.h"
#include "trace/trace.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>

#include <array>
#include <cmath>

namespace tavro::player {

namespace {

// Seconds per arrow press, growing while presses follow quickly.
constexpr std::array<int, 4> arrowSeekSteps{10, 30, 60, 120};

// X11 has no play/pause key: keyboards send "play" for it and "pause" for its
// shifted form, so both toggle there. Windows tells the three keys apart.
#ifdef Q_OS_WIN
constexpr bool kPlayKeyToggles = false;
#else
constexpr bool kPlayKeyToggles = true;
#endif

QString lowerOrEmpty(const std::optional<QString> &text) { return text ? text->toLower() : QString(); }

// These ids are mpv selections rather than real streams, so the track panels leave them out; "no"
// comes back as the explicit Off row of the subtitle panel.
bool isPseudoTrack(const QString &id) { return id == QLatin1StringView("auto") || id == QLatin1StringView("no"); }

// Fixed notation with a dot in any locale, which is the form the engine and the settings receive:
// 0.1 with two decimals becomes "0.10", never "1e-1" or "0,10".
QString fixedDecimals(double value, int decimals) { return QString::number(value, 'f', decimals); }

}  // namespace

// The host is kept as a reference and has to outlive this object. The text widget is held weakly,
// and the clock is a member so that setClock can replace it.
PlayerControls::PlayerControls(PlayerUiHost &host, QWidget *textContext, QObject *parent)
    : QObject(parent),
      host_(host),
      textContext_(textContext),
      clock_([] { return std::chrono::steady_clock::now(); }),
      statsTimer_(new QTimer(this)) {
  statsTimer_->setInterval(1000);
  // The timer is only wired up here; toggleStats starts and stops it. The future of refreshStats
  // is dropped, since a tick has nobody to report to.
  connect(statsTimer_, &QTimer::timeout, this, [this] { refreshStats(); });
  // Holds change only with the interface's own state.
  connect(this, &PlayerControls::changed, this, &PlayerControls::pushHolds);
}

PlayerControls::~PlayerControls() = default;

// The widget is held through a QPointer, so the lookup gets a null pointer once that widget has
// been destroyed. Code that suspends should fetch its texts first, as screenshot does.
const AppLocalizations &PlayerControls::texts() const { return AppLocalizations::of(textContext_.data()); }

// Returns true when the key was consumed, even if the action then did nothing, as with N when
// there is no next episode. The display is poked before any filtering, so unmapped keys and
// refused combinations show it too.
bool PlayerControls::handleKey(int key, Qt::KeyboardModifiers modifiers) {
  // Every key but Back and Escape shows the display; the key goes on.
  if (key != Qt::Key_Escape && key != Qt::Key_Back) host_.pokeOsd();

  // The keypad modifier is deliberately not in this mask: keypad keys carry it, and counting it as
  // held would reject them below.
  const Qt::KeyboardModifiers held =
      modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  // "?" arrives with Shift held; no other key of the map takes a modifier.
  if (key == Qt::Key_Question) {
    if ((held & ~Qt::ShiftModifier) != Qt::NoModifier) return false;
    toggleShortcuts();
    return true;
  }
  // X11 sends Shift with the pause key (its pause is the shifted play key).
  const bool mediaKey = key == Qt::Key_MediaPlay || key == Qt::Key_MediaPause || key == Qt::Key_MediaTogglePlayPause;
  if (held != Qt::NoModifier && !(mediaKey && held == Qt::ShiftModifier)) return false;

  // The profile decides the keys whose meaning may vary. With its current defaults Up and Down
  // change the volume by 5, while Enter and Select return false and stay available to the focused
  // control.
  const PlayerKeyProfile profile = PlayerKeyProfile::of(state().osdVisible);
  switch (key) {
    case Qt::Key_Space:
    case Qt::Key_K:
    case Qt::Key_MediaTogglePlayPause:
      togglePlayback();
      host_.pokeOsd();
      return true;
    case Qt::Key_Left:
      seekProgressive(-1);
      return true;
    case Qt::Key_Right:
      seekProgressive(+1);
      return true;
    case Qt::Key_J:
    case Qt::Key_AudioRewind:
      host_.seekBy(-30);
      return true;
    case Qt::Key_L:
    case Qt::Key_AudioForward:
      host_.seekBy(30);
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (profile.arrowsAdjustVolume) {
        host_.volumeBy(key == Qt::Key_Up ? 5 : -5);
        return true;
      }
      if (profile.arrowsSummonOsd) {
        summonOsd();
        return true;
      }
      return false;
    case Qt::Key_Select:
    case Qt::Key_Enter:
    case Qt::Key_Return:
      if (!profile.selectTogglesPlayback) return false;
      togglePlayback();
      summonOsd();
      return true;
    case Qt::Key_F:
      toggleFullscreen();
      return true;
    case Qt::Key_N:
    case Qt::Key_MediaNext:
      advanceIfPossible();
      return true;
    case Qt::Key_M:
      toggleMute();
      return true;
    case Qt::Key_Escape:
      escape();
      return true;
    case Qt::Key_F1:
      toggleShortcuts();
      return true;
    case Qt::Key_MediaPlay:
      if (kPlayKeyToggles) {
        togglePlayback();
      } else {
        host_.playWithFocus();
      }
      host_.pokeOsd();
      return true;
    case Qt::Key_MediaPause:
      if (kPlayKeyToggles) {
        togglePlayback();
      } else {
        host_.pausePlayback();
      }
      host_.pokeOsd();
      return true;
    case Qt::Key_MediaStop:
      host_.exitPlayer();
      return true;
    case Qt::Key_Z:
      nudgeSubDelay(-0.1);
      return true;
    case Qt::Key_X:
      nudgeSubDelay(0.1);
      return true;
    case Qt::Key_D:
      toggleStats();
      return true;
    case Qt::Key_Comma:
      frameStep(false);
      return true;
    case Qt::Key_Period:
      frameStep(true);
      return true;
    case Qt::Key_B:
      cycleAbLoop();
      return true;
    case Qt::Key_S:
      screenshot();
      return true;
    default:
      return false;
  }
}

// While a load runs, only the pending automatic start can be withdrawn; a second press does not
// bring it back. Otherwise the call depends on `playing` as the host reports it now, so nothing is
// remembered here between presses.
void PlayerControls::togglePlayback() {
  const PlayerUiState &s = state();
  if (s.inTransition) {
    // A load is running: Space withdraws its automatic start, so it ends paused.
    if (s.admitsCalls && !s.exiting && s.autoplay) host_.pausePlayback();
    return;
  }
  if (!s.canControl()) return;
  if (s.playing) {
    host_.pausePlayback();
  } else {
    host_.playWithFocus();
  }
}

// The window runs from the previous press, not from the first one, and is shared by both
// directions. Forward presses at 0, 200, 400, 600 and 800 ms seek by 10, 30, 60, 120 and 120
// seconds; a press 650 ms or more after the last starts again at 10. Reversing quickly keeps the
// step reached so far.
void PlayerControls::seekProgressive(int direction) {
  const auto now = clock_();
  if (now - lastArrowSeek_ >= std::chrono::milliseconds(arrowSeekWindowMs)) {
    arrowSeekStep_ = 0;
  } else {
    // The cap of 3 is the last index of arrowSeekSteps; change the two together, or the lookup
    // below can run past the array.
    arrowSeekStep_ = std::min(arrowSeekStep_ + 1, 3);
  }
  lastArrowSeek_ = now;
  host_.seekBy(direction * arrowSeekSteps[static_cast<std::size_t>(arrowSeekStep_)]);
}

void PlayerControls::toggleMute() {
  if (!state().canControl()) return;
  // Unmuting always restores full volume.
  host_.setControlVolume(state().volume > 0 ? 0 : 100);
  host_.pokeOsd();
}

void PlayerControls::toggleFullscreen() { host_.toggleFullscreen(); }

// Undoes one layer per press, in a fixed order: panel, tuning, shortcuts, full screen, and finally
// the player itself. With a panel open in full screen it takes three presses to leave.
void PlayerControls::escape() {
  // An open panel closes first, as Back closes it.
  if (panel_) {
    closePanel();
    return;
  }
  if (tuningOpen_) {
    // openTuning is a toggle, so with tuning open this call closes it and hands focus back to the
    // opener.
    openTuning();
    return;
  }
  if (shortcutsVisible_) {
    toggleShortcuts();
    return;
  }
  if (state().fullscreen) {
    host_.leaveFullscreen();
    return;
  }
  host_.exitPlayer();
}

void PlayerControls::advanceIfPossible() {
  if (state().hasNextEpisode) host_.advance();
}

// Shows the display first and then asks for focus inside it. A null node, also what a destroyed
// opener turns into, leaves the choice of target to the receiver of the signal.
void PlayerControls::summonOsd(QWidget *node) {
  host_.pokeOsd();
  emit focusOsdRequested(node);
}

// Panels ---------------------------------------------------------------------

void PlayerControls::rememberOpener() {
  // Must run before focus moves into the panel, otherwise the panel's own widget would be taken
  // for the opener. The root widget and widgets that take no focus are refused, because returning
  // focus there would not put the user back on a control.
  QWidget *focus = QApplication::focusWidget();
  const bool usable = focus != nullptr && focus->objectName() != QLatin1StringView("player-root") &&
                      focus->focusPolicy() != Qt::NoFocus;
  panelOpener_ = usable ? focus : nullptr;
}

// Opening the panel that is already open closes it, so one button can serve both ways. A panel and
// tuning exclude each other, hence the reset of tuningOpen_; openTuning does the same in reverse.
void PlayerControls::openPanel(const QString &name) {
  if (panel_ == name) {
    closePanel();
    return;
  }
  rememberOpener();
  panel_ = name;
  tuningOpen_ = false;
  host_.stopOsdHideTimer();
  emit changed();
}

void PlayerControls::closePanel() {
  panel_.reset();
  // The signal comes before summonOsd so that pushHolds has already released the panel's hold when
  // the display is poked.
  emit changed();
  summonOsd(panelOpener_);
}

void PlayerControls::openTuning() {
  // The opener is recorded only on the way in; on the way out it is still needed as the focus
  // target.
  if (!tuningOpen_) rememberOpener();
  tuningOpen_ = !tuningOpen_;
  panel_.reset();
  emit changed();
  if (tuningOpen_) {
    host_.stopOsdHideTimer();
  } else {
    summonOsd(panelOpener_);
  }
}

QList<PanelRow> PlayerControls::rows(const QString &panel) const {
  if (panel == QLatin1StringView("speed")) return speedRows();
  if (panel == QLatin1StringView("chapters")) return chapterRows();
  if (panel == QLatin1StringView("audio")) return audioRows();
  if (panel == QLatin1StringView("subtitles")) return subtitleRows();
  return {};
}

// The row closures capture this object as a raw pointer, so rows must not be tapped after it is
// gone. The const_cast is there because building rows changes nothing while tapping one does.
QList<PanelRow> PlayerControls::speedRows() const {
  QList<PanelRow> rows;
  for (double step : speedSteps) {
    PanelRow row;
    row.label = rateLabel(step);
    // An exact comparison: a rate that is not precisely one of speedSteps leaves no row selected.
    row.selected = state().rate == step;
    row.onTap = [this, step] { const_cast<PlayerControls *>(this)->selectPlaybackRate(step); };
    rows.append(row);
  }
  return rows;
}

QList<PanelRow> PlayerControls::chapterRows() const {
  QList<PanelRow> rows;
  for (const Chapter &chapter : state().chapters) {
    PanelRow row;
    // The label drops fractions of a second while the tap keeps them: a chapter at 83.7 s is
    // labelled from 83000 ms, but chooseChapter seeks to 83700 ms.
    row.label = fmtClock(static_cast<qint64>(chapter.seconds) * 1000) + QStringLiteral("   ") + chapter.title;
    row.onTap = [this, chapter] { const_cast<PlayerControls *>(this)->chooseChapter(chapter); };
    rows.append(row);
  }
  return rows;
}

QList<PanelRow> PlayerControls::audioRows() const {
  QList<PanelRow> rows;
  for (const AudioTrack &track : state().tracks.audio) {
    if (isPseudoTrack(track.id)) continue;
    PanelRow row;
    row.label = track.title && !track.title->isEmpty() ? *track.title : QStringLiteral("Track ") + track.id;
    if (track.language && !track.language->isEmpty()) row.label += QStringLiteral(" (") + *track.language + u')';
    row.selected = track.id == state().track.audio.id;
    row.onTap = [this, track] { const_cast<PlayerControls *>(this)->selectAudioTrack(track); };
    rows.append(row);
  }
  // With no real audio track the panel still gets one row, so that it is not blank. Tapping it
  // just closes the panel and changes no track.
  if (rows.isEmpty()) {
    PanelRow off;
    off.label = texts().off();
    off.muted = true;
    off.onTap = [this] { const_cast<PlayerControls *>(this)->closePanel(); };
    rows.append(off);
  }
  return rows;
}

// Builds the list in a fixed order: Off, the file's own tracks, then add-on entries. A heading is
// added only when at least one row follows it. The closures copy their track and language, because
// the host's lists may change while the panel is open.
QList<PanelRow> PlayerControls::subtitleRows() const {
  auto *self = const_cast<PlayerControls *>(this);
  const PlayerUiState &s = state();
  QList<PanelRow> rows;
  PanelRow off;
  off.label = texts().off();
  off.selected = s.track.subtitle.id == QLatin1StringView("no");
  off.onTap = [self] { self->selectSubtitleTrack(SubtitleTrack::noTrack(), QStringLiteral("off")); };
  rows.append(off);

  // Section rows carry no onTap; calling the empty std::function would throw, so check the kind or
  // the function first.
  const auto section = [](const QString &label) {
    PanelRow row;
    row.kind = PanelRow::Kind::Section;
    row.label = label;
    return row;
  };

  bool sectionAdded = false;
  for (const SubtitleTrack &track : s.tracks.subtitle) {
    if (isPseudoTrack(track.id)) continue;
    if (!sectionAdded) {
      rows.append(section(texts().inThisFile()));
      sectionAdded = true;
    }
    PanelRow row;
    row.label = track.title && !track.title->isEmpty() ? *track.title : QStringLiteral("Subtitle ") + track.id;
    if (track.language && !track.language->isEmpty()) row.label += QStringLiteral(" (") + *track.language + u')';
    row.selected = track.id == s.track.subtitle.id;
    row.onTap = [self, track] { self->selectSubtitleTrack(track, track.language); };
    rows.append(row);
  }

  // Preferred languages from every add-on first, then a few others of each.
  struct Candidate {
    SubtitleEntry entry;
    QString addon;
  };
  QList<Candidate> candidates;
  const auto preferred = [&](const SubtitleEntry &entry) {
    const std::optional<QString> key = langKey(entry.lang);
    return key && s.subLangKeys.contains(*key);
  };
  // Two passes over the groups put preferred languages from all add-ons ahead of anything else.
  // This pass has no limit; an entry whose language yields no key is not preferred and is left to
  // the second pass.
  for (const SubtitleGroup &group : s.addonSubtitles) {
    for (const SubtitleEntry &entry : group.subtitles) {
      if (preferred(entry)) candidates.append({entry, group.addonName});
    }
  }
  for (const SubtitleGroup &group : s.addonSubtitles) {
    int taken = 0;
    for (const SubtitleEntry &entry : group.subtitles) {
      if (taken == 8) break;
      // Skipped before counting, so preferred entries do not use up the limit of eight. A group
      // with 3 preferred and 12 other entries contributes 3 + 8 = 11 rows.
      if (preferred(entry)) continue;
      candidates.append({entry, group.addonName});
      ++taken;
    }
  }
  if (!candidates.isEmpty()) rows.append(section(texts().fromAddons()));
  for (const Candidate &c : candidates) {
    const QString language = c.entry.lang && !c.entry.lang->isEmpty() ? *c.entry.lang : QStringLiteral("sub");
    PanelRow row;
    row.label = language.toUpper() + QStringLiteral("  ·  ") + c.addon;
    row.muted = true;
    const SubtitleTrack track = SubtitleTrack::external(c.entry.url, language + QStringLiteral(" · ") + c.addon,
                                                        c.entry.lang);
    // The entry's own language is passed on, not the "sub" placeholder used in the label, so an
    // entry without a language is not remembered as a language called "sub".
    const std::optional<QString> entryLanguage = c.entry.lang;
    row.onTap = [self, track, entryLanguage] { self->selectSubtitleTrack(track, entryLanguage); };
    rows.append(row);
  }
  return rows;
}

// The host call is started first, the panel closes without waiting for it, and the rate is stored
// only if the result is true, so a refused rate never becomes the saved one. The two track
// selectors below follow the same sequence.
Future<void> PlayerControls::selectPlaybackRate(double rate) {
  // While the engine cannot be controlled the choice is ignored and the panel stays.
  if (!state().canControl()) co_return;
  auto g = guardOf(this);
  Future<bool> applied = host_.setRate(rate);
  closePanel();
  if (co_await g(std::move(applied))) host_.storeSetting(keys::playerSpeed, decimalText(rate));
}

// The track is taken by value on purpose: closing the panel may destroy the row whose closure made
// this call, and the language is still needed after the await.
Future<void> PlayerControls::selectAudioTrack(AudioTrack track) {
  if (!state().canControl()) co_return;
  auto g = guardOf(this);
  Future<bool> applied = host_.setAudioTrack(track);
  closePanel();
  if (co_await g(std::move(applied))) rememberAudioLang(track.language);
}

Future<void> PlayerControls::selectSubtitleTrack(SubtitleTrack track, std::optional<QString> language) {
  if (!state().canControl()) co_return;
  auto g = guardOf(this);
  Future<bool> applied = host_.setSubtitleTrack(track);
  closePanel();
  if (co_await g(std::move(applied))) rememberSubLang(language);
}

// The reference can point into the tapped row's closure, so the chapter is read before closePanel
// lets listeners drop that row.
void PlayerControls::chooseChapter(const Chapter &chapter) {
  host_.seekTo(std::llround(chapter.seconds * 1000.0));
  closePanel();
}

// Stores the choice for this title and, for a real language, as the latest one overall. "ENG" is
// saved as "eng" in both places; "off" is saved for the title only, so switching subtitles off
// once does not replace the last language; a missing language writes blank text for the title.
void PlayerControls::rememberSubLang(const std::optional<QString> &language) {
  const std::optional<QString> value =
      language && !language->isEmpty() ? std::optional<QString>(language->toLower()) : std::nullopt;
  host_.noteSubtitleChoice(value);
  host_.storeSetting(keys::playerSubLang(state().metaId), lowerOrEmpty(value));
  if (value && *value != QLatin1StringView("off")) host_.storeSetting(keys::playerLastSubLang, *value);
}

void PlayerControls::rememberAudioLang(const std::optional<QString> &language) {
  // Unlike subtitles, a track without a language leaves earlier choices untouched, because there
  // is nothing to match on later.
  if (!language || language->isEmpty()) return;
  const QString value = language->toLower();
  host_.noteAudioChoice(value);
  host_.storeSetting(keys::playerAudioLang(state().metaId), value);
  host_.storeSetting(keys::playerLastAudioLang, value);
}

// Tuning ---------------------------------------------------------------------

void PlayerControls::setSubScale(double value) {
  if (!state().canControl()) return;
  PlayerTuning t = tuning();
  t.subScale = value;
  host_.setTuning(t);
  host_.setMpv(QStringLiteral("sub-scale"), fixedDecimals(value, 2));
  // The overlay style takes background and scale together, so the unchanged half has to be passed
  // along; setSubBack does the same with the scale.
  host_.setUiSubtitleStyle(t.subBack, value);
  host_.storeSetting(keys::playerSubScale, fixedDecimals(value, 2));
}

// Applies to the current tuning without storing a setting, as does setAudioDelay, whereas scale,
// background and equalizer are saved.
void PlayerControls::setSubDelay(double value) {
  if (!state().canControl()) return;
  PlayerTuning t = tuning();
  t.subDelay = value;
  host_.setTuning(t);
  host_.setMpv(QStringLiteral("sub-delay"), fixedDecimals(value, 2));
}

void PlayerControls::setAudioDelay(double value) {
  if (!state().canControl()) return;
  PlayerTuning t = tuning();
  t.audioDelay = value;
  host_.setTuning(t);
  host_.setMpv(QStringLiteral("audio-delay"), fixedDecimals(value, 2));
}

void PlayerControls::setSubBack(bool on) {
  if (!state().canControl()) return;
  PlayerTuning t = tuning();
  t.subBack = on;
  host_.setTuning(t);
  host_.setMpv(QStringLiteral("sub-back-color"), on ? QStringLiteral("#B0000000") : QStringLiteral("#00000000"));
  host_.setUiSubtitleStyle(on, t.subScale);
  host_.storeSetting(keys::playerSubBack, keys::flagText(on));
}

void PlayerControls::setEqPreset(const QString &preset) {
  PlayerTuning t = tuning();
  t.eqPreset = preset;
  host_.setTuning(t);
  // The whole filter chain is replaced each time, so presets do not pile up on one another.
  host_.setMpv(QStringLiteral("af"), eqFilterChain(preset));
  host_.storeSetting(keys::playerEq, preset);
}

// Tools ----------------------------------------------------------------------

void PlayerControls::toggleStats() {
  statsVisible_ = !statsVisible_;
  // Stopped in both directions and restarted only when shown. The direct refresh below spares the
  // user a one-second wait for the first rows.
  statsTimer_->stop();
  emit changed();
  if (statsVisible_) {
    refreshStats();
    statsTimer_->start();
  }
}

// Reads the properties one after another into a local map and publishes them in one go, so the
// view does not see a half-filled set.
Future<void> PlayerControls::refreshStats() {
  auto g = guardOf(this);
  StatsReads reads;
  for (const QString &name : statsProperties()) {
    reads[name] = co_await g(host_.getMpv(name));
  }
  // The reads may take a while and the statistics may have been hidden meanwhile; without this
  // check a late result would still replace the rows and trigger a redraw.
  if (!statsVisible_) co_return;
  stats_ = statsRows(reads, state().swarmStatus);
  emit changed();
}

void PlayerControls::toggleShortcuts() {
  shortcutsVisible_ = !shortcutsVisible_;
  Trace::log(QStringLiteral("player"), shortcutsVisible_ ? QStringLiteral("shortcuts: shown")
                                                          : QStringLiteral("shortcuts: hidden"));
  emit changed();
}

namespace {
// The pattern has to match the names that screenshotTemplate produces, otherwise a saved frame
// goes unnoticed and no message appears.
QStringList savedFrames(const QString &folder) {
  return QDir(folder).entryList({QStringLiteral("tavro-*")}, QDir::Files);
}
}  // namespace

// Success is judged by comparing the folder's files before and after the command, so the first
// listing must be taken before the command is sent. A file that was merely overwritten under its
// old name does not count as new.
Future<void> PlayerControls::screenshot() {
  auto g = guardOf(this);
  try {
    // Fetched before the first suspension, since the text widget may be gone by the time the frame
    // is written.
    const QString saved = texts().screenshotSaved();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) co_return;
    host_.setMpv(QStringLiteral("screenshot-directory"), folder);
    host_.setMpv(QStringLiteral("screenshot-template"), screenshotTemplate);
    const QStringList before = savedFrames(folder);
    // The frame alone, without subtitles.
    QStringList arguments;
    arguments << QStringLiteral("screenshot") << QStringLiteral("video");
    const bool ran = co_await g(runCommand(std::move(arguments)));
    // The engine answers even when it had no frame to write: "saved" only
    // when a new file is there.
    bool written = false;
    for (const QString &name : savedFrames(folder)) written = written || !before.contains(name);
    if (ran && written) host_.flash(saved, 900);
  } catch (...) {
    // Saving a frame is a convenience: any failure ends it quietly.
  }
}

// Drops the outcome for callers that just fire a command; runCommand has already logged a standard
// exception by then.
Future<void> PlayerControls::mpvCommand(QStringList arguments) { co_await runCommand(std::move(arguments)); }

// Gives false both when the engine cannot be controlled and when the command throws a standard
// exception, which is logged rather than passed on. True means the command completed, not that it
// had the wanted effect.
Future<bool> PlayerControls::runCommand(QStringList arguments) {
  if (!state().canControl()) co_return false;
  try {
    co_await host_.command(arguments);
    co_return true;
  } catch (const std::exception &e) {
    Trace::warn(QStringLiteral("player"), QStringLiteral("player command failed: ") + QString::fromUtf8(e.what()));
  }
  co_return false;
}

// Each call moves one step round a cycle of three: set the start, set the end, clear both.
void PlayerControls::cycleAbLoop() {
  abLoopStep_ = (abLoopStep_ + 1) % 3;
  // Integer division cuts to whole seconds: at 83700 ms the mark is set at "83", slightly before
  // the moment of the press.
  const QString seconds = QString::number(state().positionMs / 1000);
  switch (abLoopStep_) {
    case 1:
      mpvCommand({QStringLiteral("set"), QStringLiteral("ab-loop-a"), seconds});
      host_.flash(QStringLiteral("A →"), 900);
      break;
    case 2:
      mpvCommand({QStringLiteral("set"), QStringLiteral("ab-loop-b"), seconds});
      host_.flash(QStringLiteral("A ↔ B"), 900);
      break;
    default:
      mpvCommand({QStringLiteral("set"), QStringLiteral("ab-loop-a"), QStringLiteral("no")});
      mpvCommand({QStringLiteral("set"), QStringLiteral("ab-loop-b"), QStringLiteral("no")});
      host_.flash(QStringLiteral("—"), 900);
      break;
  }
  host_.pokeOsd();
}

void PlayerControls::frameStep(bool forward) {
  mpvCommand({forward ? QStringLiteral("frame-step") : QStringLiteral("frame-back-step")});
  host_.pokeOsd();
}

void PlayerControls::cycleFit() {
  const VideoFit fit = nextFit(state().fit);
  host_.setFit(fit);
  host_.pokeOsd();
  host_.storeSetting(keys::playerFit, fitKey(fit));
}

void PlayerControls::nudgeSubDelay(double delta) {
  if (!state().canControl()) return;
  PlayerTuning t = tuning();
  // Rounding to tenths stops binary error from building up over repeated presses: 0.2 + 0.1 gives
  // 0.30000000000000004 and is stored as 0.3. It also snaps finer values, so 0.12 nudged by 0.1
  // becomes 0.2.
  t.subDelay = std::round((t.subDelay + delta) * 10.0) / 10.0;
  host_.setTuning(t);
  host_.setMpv(QStringLiteral("sub-delay"), fixedDecimals(t.subDelay, 2));
  host_.flash(subDelayFlash(t.subDelay), 900);
}

// Holds ----------------------------------------------------------------------

void PlayerControls::beginScrub(qint64 valueMs) {
  scrubbing_ = true;
  scrubValue_ = valueMs;
  emit changed();
}

// Moves only the displayed value; the actual seek waits for endScrub, so dragging does not flood
// the engine with seeks.
void PlayerControls::scrubTo(qint64 valueMs) {
  scrubValue_ = valueMs;
  emit changed();
}

void PlayerControls::endScrub(qint64 valueMs) {
  // The seek is requested while the scrub is still marked active, so listeners told that scrubbing
  // has ended find the new position already asked for.
  host_.seekTo(valueMs);
  scrubbing_ = false;
  emit changed();
  host_.pokeOsd();
}

void PlayerControls::setPointerOverBack(bool over) {
  if (pointerOverBack_ == over) return;
  pointerOverBack_ = over;
  // Called directly instead of emitting changed(), so moving the pointer updates the hold without
  // making the layers redraw. Repeated reports of the same value have already returned above.
  pushHolds();
  host_.pokeOsd();
}

void PlayerControls::pushHolds() {
  // The order of these four must match the values 0 to 3 of UiHold, because the index is cast to
  // it below. Only differences from pushed_ are sent: opening a panel with nothing else active
  // reports index 2 alone.
  const bool now[4] = {pointerOverBack_, scrubbing_, panel_.has_value(), tuningOpen_};
  for (int i = 0; i < 4; ++i) {
    if (now[i] == pushed_[i]) continue;
    // Recorded before the host is called, so a call that leads back into pushHolds does not report
    // the same change again.
    pushed_[i] = now[i];
    host_.setOsdHold(static_cast<UiHold>(i), now[i]);
  }
}

bool PlayerControls::holdsOsd() const {
  // The up-next card counts here but not in pushHolds, since its visibility comes from the host's
  // own state and needs no report back.
  return pointerOverBack_ || scrubbing_ || panel_.has_value() || tuningOpen_ || state().upNextVisible;
}

}  // namespace tavro::player
