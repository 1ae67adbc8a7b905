#pragma once
// What the player's interface layers draw (a snapshot the screen hands over
// whenever its state changes) and what they may ask of the screen (the host).
// The layers own only their own state: open panel, scrubbing, overlays, the
// A-B loop step and the progressive-seek memory.
#include "async/future.h"
#include "model/models_json.h"
#include "model/models_stream.h"
#include "reelkit/media.h"
#include "reelkit_video/video_view.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavro::player {

struct Chapter {
  double seconds = 0;
  QString title;
  bool operator==(const Chapter &) const = default;
};

// The live tuning values; the screen applies them to each new title.
struct PlayerTuning {
  double subScale = 1.0;
  double subDelay = 0.0;
  double audioDelay = 0.0;
  bool subBack = false;
  QString eqPreset = QStringLiteral("off");
  bool operator==(const PlayerTuning &) const = default;
};

struct PlayerUiState {
  // Guards of the screen.
  bool backendReady = false;
  bool admitsCalls = false;  // the backend accepts calls (mounted, ready, not retiring)
  bool inTransition = false;
  bool exiting = false;
  bool autoplay = true;
  bool lifecycleClosed = false;
  bool currentRoute = true;
  bool canControl() const { return admitsCalls && !inTransition && !exiting; }

  // Engine values.
  bool playing = false;
  bool buffering = true;
  qint64 positionMs = 0;
  qint64 durationMs = 0;
  qint64 bufferMs = 0;
  double volume = 100;
  double rate = 1.0;
  Tracks tracks;
  Track track;

  // The title.
  QString title;
  std::optional<QString> streamName;
  QString streamUrl;
  QString metaId;
  bool hasNextEpisode = false;
  bool torrent = false;
  std::optional<QColor> ambient;

  // Loaded per title.
  QList<Chapter> chapters;
  QList<SubtitleGroup> addonSubtitles;
  QStringList subLangKeys;
  std::optional<json::Json> swarmStatus;
  PlayerTuning tuning;
  VideoFit fit = VideoFit::Contain;

  // Screen layers the player screen drives.
  QString errorText;
  bool nextNeedsChoice = false;
  std::optional<double> resumeOffer;  // seconds
  QString flashText;
  bool osdVisible = true;
  bool osdShown = true;
  bool upNextVisible = false;
  bool fullscreen = false;
};

// What the interface itself holds the display up for.
enum class UiHold { PointerOverBack, Scrubbing, Panel, Tuning };

// The player screen's side. Every step is the screen's own; the interface only
// calls them. Futures may be ignored: failures are logged or reach the banner
// on the screen's side.
class PlayerUiHost {
 public:
  virtual ~PlayerUiHost() = default;

  virtual const PlayerUiState &uiState() const = 0;

  // Display visibility: show for 3 s; stop the hide timer while a panel is open.
  virtual void pokeOsd() = 0;
  virtual void stopOsdHideTimer() = 0;
  // The display stays while any hold is on (the screen adds the up-next card).
  virtual void setOsdHold(UiHold hold, bool on) = 0;

  virtual Future<void> playWithFocus() = 0;
  virtual Future<void> pausePlayback() = 0;
  virtual void seekBy(double seconds) = 0;
  virtual void seekTo(qint64 milliseconds) = 0;
  virtual void volumeBy(double points) = 0;
  virtual void setControlVolume(double volume) = 0;
  virtual void advance() = 0;
  virtual void exitPlayer() = 0;
  virtual void retryPlayback() = 0;
  virtual void chooseNextSource() = 0;
  virtual void clearResumeOffer() = 0;
  virtual void flash(const QString &text, int milliseconds) = 0;
  virtual void toggleFullscreen() = 0;
  virtual Future<void> leaveFullscreen() = 0;
  virtual bool copyToClipboard(const QString &text) = 0;

  // State the screen keeps for its own loads.
  virtual void setFit(VideoFit fit) = 0;
  virtual void setTuning(const PlayerTuning &tuning) = 0;
  // The user picked a subtitle language for this title (lower case, "off", or
  // none): the automatic choice stands back for this load, and a real language
  // also becomes the last one used.
  virtual void noteSubtitleChoice(const std::optional<QString> &language) = 0;
  // The user picked an audio language (lower case, never empty).
  virtual void noteAudioChoice(const QString &language) = 0;

  // Engine access. The control calls run through the screen's error handling
  // and answer whether they succeeded.
  virtual Future<bool> setRate(double rate) = 0;
  virtual Future<bool> setAudioTrack(const AudioTrack &track) = 0;
  virtual Future<bool> setSubtitleTrack(const SubtitleTrack &track) = 0;
  virtual Future<void> command(const QStringList &arguments) = 0;
  // Writes only while the backend admits calls; failures are logged.
  virtual void setMpv(const QString &name, const QString &value) = 0;
  // Empty unless the backend admits calls, and on failure.
  virtual Future<std::optional<QString>> getMpv(const QString &name) = 0;
  virtual void setUiSubtitleStyle(bool background, double scale) = 0;

  // Settings writes; failures are ignored.
  virtual void storeSetting(const QString &key, const QString &value) = 0;
};

}  // namespace tavro::player
