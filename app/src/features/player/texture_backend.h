#pragma once
// TextureBackend: the player screen's one playback backend. It owns a Player,
// the video output bound to it and the subtitle style of the overlay, admits
// every engine call through its lifetime, and tears them down in the order the
// binding requires (video output, player, style) once every admitted call has
// settled.

#include "async/future.h"
#include "reelkit/player.h"
#include "reelkit_video/video_controller.h"
#include "reelkit_video/video_view.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tavro {

// Admits operations until closed; closes in three memoised steps.
class TextureBackendLifetime : public std::enable_shared_from_this<TextureBackendLifetime> {
 public:
  using Step = std::function<Future<void>()>;

  static std::shared_ptr<TextureBackendLifetime> create();

  // The action's own outcome; refused with PlaybackStateError "Texture backend
  // closing" (through the future) once closing.
  template <class T>
  Future<T> run(const std::function<Future<T>()> &action) {
    if (closing_) return Future<T>::failed(closingError());
    Future<T> result;
    try {
      result = action();
    } catch (...) {
      result = Future<T>::failed(std::current_exception());
    }
    track(result.state());
    return result;
  }

  // A failed close keeps `closing` and resumes at the first step not done.
  Future<void> close(Step closeOutput, Step disposePlayer, Step disposeNotifier);

  bool closing() const { return closing_; }
  std::size_t inFlight() const { return inFlight_.size(); }
  bool controllerClosed() const { return controllerClosed_; }
  bool playerClosed() const { return playerClosed_; }
  bool notifierClosed() const { return notifierClosed_; }

 private:
  TextureBackendLifetime() = default;
  static std::exception_ptr closingError();
  void track(const std::shared_ptr<detail::StateBase> &state);
  static Future<void> teardown(std::shared_ptr<TextureBackendLifetime> self, Step closeOutput, Step disposePlayer,
                               Step disposeNotifier);

  std::map<std::uint64_t, Future<void>> inFlight_;
  std::uint64_t nextId_ = 0;
  bool closing_ = false;
  std::optional<Future<void>> closeFuture_;
  bool controllerClosed_ = false;
  bool playerClosed_ = false;
  bool notifierClosed_ = false;
};

// The subtitle look the overlay draws; listeners rebuild the view.
class SubtitleStyleNotifier : public QObject {
  Q_OBJECT
 public:
  double scale() const { return scale_; }
  bool background() const { return background_; }
  void set(double scale, bool background);
  // The view configuration of this style.
  std::shared_ptr<const SubtitleViewConfiguration> configuration() const;

 signals:
  void changed();

 private:
  double scale_ = 1.0;
  bool background_ = false;
};

class TextureBackend : public QObject, public std::enable_shared_from_this<TextureBackend> {
  Q_OBJECT
 public:
  // Over the loaded libmpv, or a given function table (tests). Owned through a
  // shared pointer: a running dispose keeps it alive.
  static std::shared_ptr<TextureBackend> create(std::shared_ptr<MPV> functions = nullptr);
  ~TextureBackend() override;

  // Refuses addresses that would make the engine read the client's own file
  // descriptors or capture devices, and empty ones.
  Future<void> open(QString url, HttpHeaders headers, std::optional<std::chrono::microseconds> start);
  Future<void> play();
  Future<void> pause();
  Future<void> seek(std::chrono::microseconds position);
  Future<void> setRate(double rate);
  Future<void> setVolume(double volume);
  Future<void> setAudioTrack(AudioTrack track);
  Future<void> setSubtitleTrack(SubtitleTrack track);
  // Never fail: refusals and engine errors are dropped.
  Future<void> command(QStringList arguments);
  Future<void> setProperty(QString name, QString value);
  // None on any failure.
  Future<std::optional<QString>> getProperty(QString name);

  const PlayerState &state() const { return player_->state(); }
  const PlayerStream &stream() const { return player_->stream(); }

  void setUiSubtitleStyle(bool background, double scale);
  SubtitleStyleNotifier *subtitleStyle() const { return subtitleStyle_; }
  // A view of this backend's video that follows the subtitle style.
  Video *buildVideo(VideoFit fit, QWidget *parent = nullptr);

  // Memoised; a failed dispose resumes where it stopped.
  Future<void> dispose();
  bool closing() const { return lifetime_->closing(); }
  const std::shared_ptr<TextureBackendLifetime> &lifetime() const { return lifetime_; }

  Player &player() { return *player_; }
  VideoController &controller() { return *controller_; }
  // Distinct for every backend of the process.
  std::uint64_t serial() const { return serial_; }

  // Whether the engine may be handed this address.
  static bool isPlayableUrl(const QString &url);

 private:
  explicit TextureBackend(std::shared_ptr<MPV> functions);
  template <class T>
  Future<T> admitted(std::function<Future<T>()> action) {
    return lifetime_->run<T>(action);
  }

  std::shared_ptr<TextureBackendLifetime> lifetime_;
  SubtitleStyleNotifier *subtitleStyle_;
  std::unique_ptr<Player> player_;
  std::unique_ptr<VideoController> controller_;
  std::uint64_t serial_;
};

}  // namespace tavro
