#pragma once
// The player screen's interface: the layers over its video, fed from the
// screen's state and the current backend's streams, driving the screen's
// commands. installPlayerInterface() makes every later player screen build it.
#include "features/player_ui/player_overlay.h"
#include "features/player_ui/player_ui_state.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace tavro {
class PlayerScreen;
namespace next_episode {
class AdvancingLayer;
class UpNextCard;
}  // namespace next_episode
}  // namespace tavro

namespace tavro::player {

void installPlayerInterface();

class PlayerScreenUi : public QObject, public PlayerUiHost {
  Q_OBJECT
 public:
  // Lives in `host` (the screen's overlay host) and fills it.
  PlayerScreenUi(PlayerScreen *screen, QWidget *host);

  PlayerOverlay *overlay() const { return overlay_; }
  next_episode::UpNextCard *upNextCard() const { return upNextCard_; }
  next_episode::AdvancingLayer *advancingLayer() const { return advancing_; }
  // The interface of a screen, if it has one.
  static PlayerScreenUi *of(const PlayerScreen *screen);

  // Read afresh on every call: a key may follow an engine change before the
  // layers have redrawn.
  const PlayerUiState &uiState() const override;
  void pokeOsd() override;
  void stopOsdHideTimer() override {}
  void setOsdHold(UiHold hold, bool on) override;
  Future<void> playWithFocus() override;
  Future<void> pausePlayback() override;
  void seekBy(double seconds) override;
  void seekTo(qint64 milliseconds) override;
  void volumeBy(double points) override;
  void setControlVolume(double volume) override;
  void advance() override;
  void exitPlayer() override;
  void retryPlayback() override;
  void chooseNextSource() override;
  void clearResumeOffer() override;
  void flash(const QString &text, int milliseconds) override;
  void toggleFullscreen() override;
  Future<void> leaveFullscreen() override;
  bool copyToClipboard(const QString &text) override;
  void setFit(VideoFit fit) override;
  void setTuning(const PlayerTuning &tuning) override;
  void noteSubtitleChoice(const std::optional<QString> &language) override;
  void noteAudioChoice(const QString &language) override;
  Future<bool> setRate(double rate) override;
  Future<bool> setAudioTrack(const AudioTrack &track) override;
  Future<bool> setSubtitleTrack(const SubtitleTrack &track) override;
  Future<void> command(const QStringList &arguments) override;
  void setMpv(const QString &name, const QString &value) override;
  Future<std::optional<QString>> getMpv(const QString &name) override;
  void setUiSubtitleStyle(bool background, double scale) override;
  void storeSetting(const QString &key, const QString &value) override;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // Reads the screen into the state (soon, once per turn of the event loop).
  void refreshSoon();
  // For changes that come with nearly every frame (the position): applied when
  // the next frame comes, so the layers they touch repaint in the frame's pass
  // instead of in one of their own.
  void refreshWithFrame();
  void refresh();
  void watchVideo();
  void readState() const;
  void watchBackend();
  // A control call of the engine: failures reach the banner when they concern
  // the current backend.
  Future<bool> control(std::function<Future<void>()> call);

  QPointer<PlayerScreen> screen_;
  QWidget *host_;
  PlayerOverlay *overlay_;
  next_episode::UpNextCard *upNextCard_;
  next_episode::AdvancingLayer *advancing_;
  bool upNextShown_ = false;
  std::optional<qint64> cardSeason_;
  std::optional<qint64> cardEpisode_;
  QString cardTitle_;
  mutable PlayerUiState state_;
  // While the interface is brought up to date from a state just read: its
  // layers ask for the state many times, and reading it again each time cost
  // more than the repaint on every position update.
  bool stateFresh_ = false;
  QTimer refreshTimer_;
  // Runs a refresh left for a frame that does not come (paused, no picture).
  QTimer frameFallback_;
  QPointer<QWidget> watchedVideo_;
  QMetaObject::Connection frameConnection_;
  QPointer<QObject> backendContext_;
  const void *watchedBackend_ = nullptr;
  bool focusedOnce_ = false;
};

}  // namespace tavro::player
