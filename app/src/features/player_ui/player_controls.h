#pragma once
// What the player's keys, buttons and panels do: the key map, progressive
// seeking, the panels' rows and choices, the tuning controls, the statistics,
// the A-B loop, frame steps, fit, subtitle nudges and saving a frame. Window
// free; the layers draw from it and call into it.
#include "features/player_ui/player_ui_state.h"
#include "features/player_ui/player_ui_text.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;

namespace tavro {
class AppLocalizations;
}

namespace tavro::player {

// Which optional key groups the player binds.
struct PlayerKeyProfile {
  bool arrowsAdjustVolume = true;
  bool arrowsSummonOsd = false;
  bool selectTogglesPlayback = false;
  // The same on the desktop whether the display is shown or not.
  static PlayerKeyProfile of(bool /*osdVisible*/) { return {}; }
};

// One line of a list panel: a choice, or a section heading.
struct PanelRow {
  enum class Kind { Choice, Section };
  Kind kind = Kind::Choice;
  QString label;
  bool selected = false;
  bool muted = false;
  std::function<void()> onTap;
};

class PlayerControls : public QObject {
  Q_OBJECT
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr int arrowSeekWindowMs = 650;

  // `textContext` is a widget inside the localization scope (the overlay).
  PlayerControls(PlayerUiHost &host, QWidget *textContext, QObject *parent = nullptr);
  ~PlayerControls() override;

  PlayerUiHost &host() const { return host_; }
  const PlayerUiState &state() const { return host_.uiState(); }

  // The key map. True when the key was the player's.
  bool handleKey(int key, Qt::KeyboardModifiers modifiers);

  void togglePlayback();
  void seekProgressive(int direction);
  void toggleMute();
  void toggleFullscreen();
  // Closes the shortcuts overlay, else leaves full screen, else exits.
  void escape();
  void advanceIfPossible();
  void summonOsd(QWidget *node = nullptr);

  // Panels.
  std::optional<QString> panel() const { return panel_; }
  bool tuningOpen() const { return tuningOpen_; }
  QWidget *panelOpener() const { return panelOpener_; }
  void openPanel(const QString &name);
  void closePanel();
  void openTuning();
  QList<PanelRow> rows(const QString &panel) const;
  // Each closes the panel at once and remembers the choice once the engine took it.
  Future<void> selectPlaybackRate(double rate);
  Future<void> selectAudioTrack(AudioTrack track);
  Future<void> selectSubtitleTrack(SubtitleTrack track, std::optional<QString> language);
  void chooseChapter(const Chapter &chapter);

  // Tuning.
  void setSubScale(double value);
  void setSubDelay(double value);
  void setAudioDelay(double value);
  void setSubBack(bool on);
  void setEqPreset(const QString &preset);

  // Tools.
  bool statsVisible() const { return statsVisible_; }
  const StatsRows &stats() const { return stats_; }
  void toggleStats();
  Future<void> refreshStats();
  bool shortcutsVisible() const { return shortcutsVisible_; }
  void toggleShortcuts();
  Future<void> screenshot();
  Future<void> mpvCommand(QStringList arguments);
  int abLoopStep() const { return abLoopStep_; }
  void cycleAbLoop();
  void frameStep(bool forward);
  void cycleFit();
  void nudgeSubDelay(double delta);

  // Holds of the display.
  bool scrubbing() const { return scrubbing_; }
  qint64 scrubValue() const { return scrubValue_; }
  void beginScrub(qint64 valueMs);
  void scrubTo(qint64 valueMs);
  void endScrub(qint64 valueMs);
  bool pointerOverBack() const { return pointerOverBack_; }
  void setPointerOverBack(bool over);
  // The display must stay while this holds.
  bool holdsOsd() const;

  // Test seam: the clock of progressive seeking.
  void setClock(Clock clock) { clock_ = std::move(clock); }

 signals:
  // The interface's own state changed (panel, overlays, statistics, scrubbing).
  void changed();
  // Focus should go into the display after the next frame: `node` when it is
  // still there, else play/pause (or the up-next card).
  void focusOsdRequested(QWidget *node);

 private:
  const AppLocalizations &texts() const;
  Future<bool> runCommand(QStringList arguments);
  // Tells the host about holds that changed.
  void pushHolds();
  void rememberOpener();
  void rememberSubLang(const std::optional<QString> &language);
  void rememberAudioLang(const std::optional<QString> &language);
  PlayerTuning tuning() const { return state().tuning; }
  QList<PanelRow> speedRows() const;
  QList<PanelRow> chapterRows() const;
  QList<PanelRow> audioRows() const;
  QList<PanelRow> subtitleRows() const;

  PlayerUiHost &host_;
  QPointer<QWidget> textContext_;
  Clock clock_;

  std::optional<QString> panel_;
  bool tuningOpen_ = false;
  QPointer<QWidget> panelOpener_;
  bool scrubbing_ = false;
  qint64 scrubValue_ = 0;
  bool pointerOverBack_ = false;
  std::chrono::steady_clock::time_point lastArrowSeek_{};
  int arrowSeekStep_ = 0;
  bool statsVisible_ = false;
  StatsRows stats_;
  QTimer *statsTimer_;
  bool shortcutsVisible_ = false;
  int abLoopStep_ = 0;
  bool pushed_[4] = {false, false, false, false};
};

}  // namespace tavro::player
