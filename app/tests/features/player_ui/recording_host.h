/*
 * Implements the host interface of the player's controls for tests. A test writes `state`, the
 * interface layer reads it through uiState(), and calls such as toggleFullscreen() change it so
 * that the next read shows the effect. Requests are logged in call order, while pokes are counted,
 * and holds, fit, tuning and clipboard text are only kept as values. Control calls go to the
 * attached player or, without one, answer with `controlCallsSucceed`; engine reads fall back to
 * `engineValues`.
 */
#pragma once
// A player screen stand-in for the interface layers: it keeps a state the test
// sets and writes every step it is asked for as one line ("seekBy 10",
// "setMpv sub-delay 0.10", "command frame-step"). With a real player attached,
// the engine calls go to libmpv as well.
#include "features/player_ui/player_ui_state.h"
#include "reelkit/player.h"

#include <QStringList>

#include <map>

namespace tavro::player::testing {

// Nothing here announces a change of `state`: a test that edits it must make the layer read it
// again by itself.
class RecordingHost : public PlayerUiHost {
 public:
  PlayerUiState state;
  QStringList log;
  std::map<QString, QString> settings;
  QString clipboard;
  // Counts only while `engine` is null; with a player attached, its own outcome decides.
  bool controlCallsSucceed = true;
  int pokes = 0;
  // Not owned. It must outlive the calls made through this host, including reads still pending.
  tavro::Player *engine = nullptr;  // optional real player

  // The log without display pokes, which nearly every step adds.
  QStringList steps() const { return log; }
  // Empties only the record of steps. State, holds, settings and clipboard stay, so a test can
  // clear between two phases without setting up again.
  void clear() {
    log.clear();
    pokes = 0;
  }

  const PlayerUiState &uiState() const override { return state; }
  void pokeOsd() override { ++pokes; }
  void stopOsdHideTimer() override { log << "stopOsdHideTimer"; }
  // The enum value is the index into `holds`, so the values of UiHold must stay within 0 to 3.
  void setOsdHold(UiHold hold, bool on) override { holds[static_cast<int>(hold)] = on; }
  bool holds[4] = {false, false, false, false};
  Future<void> playWithFocus() override {
    log << "playWithFocus";
    return Future<void>::ready();
  }
  // Clears autoplay in the state, whereas playWithFocus() only leaves its log line.
  Future<void> pausePlayback() override {
    log << "pausePlayback";
    state.autoplay = false;
    return Future<void>::ready();
  }
  // QString::number() writes a double with up to six significant digits and no trailing zeros, so
  // 10.0 is logged as "10". Expected lines in tests have to use that form.
  void seekBy(double seconds) override { log << "seekBy " + QString::number(seconds); }
  void seekTo(qint64 ms) override { log << "seekTo " + QString::number(ms); }
  void volumeBy(double points) override { log << "volumeBy " + QString::number(points); }
  void setControlVolume(double volume) override {
    log << "setControlVolume " + QString::number(volume);
    state.volume = volume;
  }
  void advance() override { log << "advance"; }
  void exitPlayer() override { log << "exit"; }
  void retryPlayback() override { log << "retry"; }
  void chooseNextSource() override { log << "chooseNextSource"; }
  void clearResumeOffer() override {
    log << "clearResumeOffer";
    state.resumeOffer.reset();
  }
  // No timer runs here: the duration is only logged, and the text stays in the state until
  // something replaces it.
  void flash(const QString &text, int ms) override {
    log << "flash " + text + " " + QString::number(ms);
    state.flashText = text;
  }
  void toggleFullscreen() override {
    log << "toggleFullscreen";
    state.fullscreen = !state.fullscreen;
  }
  Future<void> leaveFullscreen() override {
    log << "leaveFullscreen";
    state.fullscreen = false;
    return Future<void>::ready();
  }
  bool copyToClipboard(const QString &text) override {
    clipboard = text;
    return true;
  }
  void setFit(VideoFit fit) override { state.fit = fit; }
  void setTuning(const PlayerTuning &tuning) override { state.tuning = tuning; }
  void noteSubtitleChoice(const std::optional<QString> &language) override {
    log << "noteSubtitleChoice " + language.value_or("<none>");
  }
  void noteAudioChoice(const QString &language) override { log << "noteAudioChoice " + language; }

  // The line is logged before the outcome is known, so a failing call leaves it too. The state's
  // rate is not touched.
  Future<bool> setRate(double rate) override {
    log << "setRate " + QString::number(rate);
    if (engine != nullptr) return succeeded(engine->setRate(rate));
    return Future<bool>::ready(controlCallsSucceed);
  }
  Future<bool> setAudioTrack(const AudioTrack &track) override {
    log << "setAudioTrack " + track.id;
    if (engine != nullptr) return succeeded(engine->setAudioTrack(track));
    return Future<bool>::ready(controlCallsSucceed);
  }
  Future<bool> setSubtitleTrack(const SubtitleTrack &track) override {
    log << "setSubtitleTrack " + track.id;
    if (engine != nullptr) return succeeded(engine->setSubtitleTrack(track));
    return Future<bool>::ready(controlCallsSucceed);
  }
  // Hands back the engine's own future, so a failure reaches the caller instead of becoming a bool
  // as in the control calls. The state's `admitsCalls` is not consulted.
  Future<void> command(const QStringList &arguments) override {
    log << "command " + arguments.join(u' ');
    if (engine != nullptr) return engine->platform()->command(arguments);
    return Future<void>::ready();
  }
  // The step is logged even when the state admits no calls and the engine is not reached. The two
  // empty handlers drop the result and any error, because the caller gets no future to look at.
  void setMpv(const QString &name, const QString &value) override {
    log << "setMpv " + name + " " + value;
    if (engine != nullptr && state.admitsCalls) engine->platform()->setProperty(name, value).then([] {}, [](auto) {});
  }
  // An attached player is asked only while the state admits calls; otherwise `engineValues`
  // answers, and a name not in it gives nullopt. Reads are not logged.
  Future<std::optional<QString>> getMpv(const QString &name) override {
    if (engine != nullptr && state.admitsCalls) return readEngine(name);
    auto it = engineValues.find(name);
    return Future<std::optional<QString>>::ready(it == engineValues.end() ? std::nullopt
                                                                          : std::optional<QString>(it->second));
  }
  void setUiSubtitleStyle(bool background, double scale) override {
    log << QStringLiteral("setUiSubtitleStyle %1 %2").arg(background ? "on" : "off").arg(scale);
  }
  void storeSetting(const QString &key, const QString &value) override {
    log << "store " + key + "=" + value;
    settings[key] = value;
  }

  // Engine reads without a real player.
  std::map<QString, QString> engineValues;

  // A state in which the engine can be controlled.
  static PlayerUiState controllable() {
    // Both `engine` and `admitsCalls` must be set before setMpv() and getMpv() reach a real
    // player.
    PlayerUiState s;
    s.backendReady = true;
    s.admitsCalls = true;
    s.buffering = false;
    s.metaId = "tt0001";
    return s;
  }

 private:
  // Turns a failed future into false. The future is taken by value so that it lives in the
  // coroutine's frame while being awaited.
  static Future<bool> succeeded(Future<void> call) {
    try {
      co_await call;
      co_return true;
    } catch (...) {
    }
    co_return false;
  }
  // The name is taken by value because the caller's string may be gone before the read ends. A
  // failed read gives nullopt, the same answer as a name missing from `engineValues`.
  Future<std::optional<QString>> readEngine(QString name) {
    try {
      co_return co_await engine->platform()->getProperty(name);
    } catch (...) {
    }
    co_return std::nullopt;
  }
};

}  // namespace tavro::player::testing
