#pragma once
// Every layer the player draws over its video, in order: buffering ring,
// error banner, display, resume chip, up-next card, tuning panel, list panel,
// shortcuts overlay, message pill, statistics box, the next-episode layer.
// The player screen puts it over the video, hands it a host and calls sync()
// whenever its state changed. It also carries the key map (through an
// application key filter that runs before directional focus) and the pointer
// region: hovering shows the display, a click toggles playback, a double click
// full screen.
//
//   auto *overlay = new PlayerOverlay(host, screen);   // "player-root"
//   overlay->setGeometry(screen->rect());
//   overlay->sync();                                   // after every state change
#include "features/player_ui/player_controls.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tavro::player {

class BufferingIndicator;
class ErrorBanner;
class Pill;
class PlayerOsd;
class ShortcutsOverlay;
class StatsBox;
class TrackPanel;
class TuningPanel;

class PlayerOverlay : public QWidget {
  Q_OBJECT
 public:
  PlayerOverlay(PlayerUiHost &host, QWidget *parent = nullptr);
  ~PlayerOverlay() override;

  PlayerControls &controls() { return *controls_; }
  // Keys count as the player's while focus is in `scope` (default: the parent).
  void setKeyScope(QWidget *scope) { keyScope_ = scope; }
  // Re-reads the host's state into every layer (cheap when little changed).
  void sync();
  // The display must stay up while this holds (pointer over back, scrubbing,
  // a panel open, the up-next card shown).
  bool holdsOsd() const { return controls_->holdsOsd(); }
  // Puts focus into the display after the next frame (see PlayerControls).
  void focusOsd(QWidget *node = nullptr);

  // Layers of the next-episode flow, owned by the screen; they are stacked in
  // their place. `play` gets focus while the card shows.
  void setUpNextCard(QWidget *card, QWidget *play);
  void setAdvancingLayer(QWidget *layer);

  PlayerOsd *osd() const { return osd_; }
  TrackPanel *trackPanel() const { return trackPanel_; }
  TuningPanel *tuningPanel() const { return tuningPanel_; }
  ShortcutsOverlay *shortcuts() const { return shortcuts_; }
  ErrorBanner *errorBanner() const { return errorBanner_; }
  BufferingIndicator *buffering() const { return buffering_; }
  Pill *resumeChip() const { return resumeChip_; }
  Pill *messagePill() const { return messagePill_; }
  StatsBox *statsBox() const { return statsBox_; }

 protected:
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

 private:
  bool ownsKey(QObject *receiver) const;
  void placeLayers();
  void retranslate();

  PlayerUiHost &host_;
  PlayerControls *controls_;
  BufferingIndicator *buffering_;
  ErrorBanner *errorBanner_;
  PlayerOsd *osd_;
  Pill *resumeChip_;
  TuningPanel *tuningPanel_;
  TrackPanel *trackPanel_;
  ShortcutsOverlay *shortcuts_;
  Pill *messagePill_;
  StatsBox *statsBox_;
  QPointer<QWidget> keyScope_;
  QPointer<QWidget> upNextCard_;
  QPointer<QWidget> upNextPlay_;
  QPointer<QWidget> advancing_;
  QTimer singleClick_;
  // What the open list panel's rows were built from: rebuilt only when it changes.
  struct RowsInput {
    QString panel;
    Tracks tracks;
    Track track;
    double rate = 0;
    QList<Chapter> chapters;
    const void *addonSubtitles = nullptr;
    qsizetype addonGroups = 0;
    QStringList subLangKeys;
    bool operator==(const RowsInput &) const = default;
  };
  std::optional<RowsInput> rowsInput_;
  std::optional<PlayerTuning> syncedTuning_;
  bool filtering_ = false;
  bool translated_ = false;
  bool panelWasOpen_ = false;
  bool errorWasShown_ = false;
};

}  // namespace tavro::player
