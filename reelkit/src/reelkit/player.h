#pragma once
// The client's handle on one media engine instance. Every operation forwards to
// its engine player (`platform`); the state-changing ones queue on one lock shared
// by all players of the process.
//
//   tavro::Player player;
//   co_await player.open(tavro::Media(url, tavro::HttpHeaders{{"X-Token", "abc"}}, 2500ms));
//   player.stream().position.listen(this, [](std::chrono::microseconds p) { ... });
//   co_await player.play();
//   ...
//   co_await player.dispose();   // after the video output is closed
#include "reelkit/native_player.h"

namespace tavro {

class Player {
 public:
  // Needs Reelkit::ensureInitialized to have succeeded.
  Player() : platform_(NativePlayer::create()) {}
  // Over a given function table (tests record the engine traffic this way).
  explicit Player(std::shared_ptr<MPV> functions) : platform_(NativePlayer::create(std::move(functions))) {}
  Player(const Player &) = delete;
  Player &operator=(const Player &) = delete;

  Future<void> open(Media media) { return platform_->open(std::move(media)); }
  Future<void> play() { return platform_->play(); }
  Future<void> pause() { return platform_->pause(); }
  Future<void> seek(std::chrono::microseconds position) { return platform_->seek(position); }
  Future<void> setRate(double rate) { return platform_->setRate(rate); }
  // Engine scale: 100 is normal.
  Future<void> setVolume(double volume) { return platform_->setVolume(volume); }
  Future<void> setAudioTrack(AudioTrack track) { return platform_->setAudioTrack(std::move(track)); }
  Future<void> setSubtitleTrack(SubtitleTrack track) { return platform_->setSubtitleTrack(std::move(track)); }

  const PlayerState &state() const { return platform_->state(); }
  const PlayerStream &stream() const { return platform_->stream(); }
  // The engine handle's address, once ready.
  Future<qint64> handle() { return platform_->handle(); }
  // Refused while a video output is attached.
  Future<void> dispose() { return platform_->dispose(); }

  const std::shared_ptr<NativePlayer> &platform() const { return platform_; }

 private:
  std::shared_ptr<NativePlayer> platform_;
};

}  // namespace tavro
