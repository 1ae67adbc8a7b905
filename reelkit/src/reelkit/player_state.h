/*
 * Values travel one way. A writer calls add on a channel, the channel's broadcast controller
 * passes the value to its stream, and a PlayerStream built from the same controllers wraps that
 * stream for listeners. PlayerState is a plain snapshot with no link to the streams, so code that
 * writes a channel has to update the snapshot itself. Repeats are dropped per listener, in the
 * wrapper, and not at the channel.
 */
#pragma once
// The player's current values and their change streams.
#include "async/stream.h"
#include "reelkit/media.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavro {

struct PlayerState {
  bool playing = false;
  bool completed = false;
  std::chrono::microseconds position{0};
  std::chrono::microseconds duration{0};
  double volume = 100.0;
  double rate = 1.0;
  bool buffering = false;
  std::chrono::microseconds buffer{0};
  VideoParams videoParams;
  Track track;
  Tracks tracks;
  // Empty until a size is known, so a missing width is not confused with a width of 0.
  std::optional<qint64> width;
  std::optional<qint64> height;
  // Primary line, secondary line.
  QStringList subtitle{QString(), QString()};
};

// One broadcast stream of player values. With `distinct`, each listener is spared
// a value equal to the last one it received.
template <class T>
class PlayerStreamOf {
 public:
  PlayerStreamOf(Stream<T> stream, bool distinct) : stream_(std::move(stream)), distinct_(distinct) {}

  StreamSubscription<T> listen(std::function<void(const T &)> onData,
                               std::function<void(std::exception_ptr)> onError = {},
                               std::function<void()> onDone = {}) const {
    return stream_.listen(filtered(std::move(onData)), std::move(onError), std::move(onDone));
  }
  // No handler runs once `context` is gone, and that cancels the subscription.
  StreamSubscription<T> listen(QObject *context, std::function<void(const T &)> onData,
                               std::function<void(std::exception_ptr)> onError = {},
                               std::function<void()> onDone = {}) const {
    return stream_.listen(context, filtered(std::move(onData)), std::move(onError), std::move(onDone));
  }
  const Stream<T> &stream() const { return stream_; }

 private:
  // Builds a separate filter for one subscription, so a late listener still gets its first value
  // even if others have had it. The values 5, 5, 6, 5 arrive as 5, 6, 5: only the last one is
  // compared.
  std::function<void(const T &)> filtered(std::function<void(const T &)> onData) const {
    if (!distinct_) {
      return onData;
    }
    // Held by shared pointer because copies of a std::function must agree on the last value, and
    // because a lambda that is not mutable can still write through the pointer.
    auto last = std::make_shared<std::optional<T>>();
    // distinct_ is a run-time flag, so this body is compiled for each T that is listened to.
    // VideoParams therefore needs operator== although its stream passes repeats on.
    return [last, onData = std::move(onData)](const T &value) {
      if (*last && **last == value) {
        return;
      }
      *last = value;
      if (onData) onData(value);
    };
  }

  Stream<T> stream_;
  bool distinct_;
};

// The writing side, owned by the player; every value is dropped once closed.
class PlayerStreamControllers {
 public:
  template <class T>
  struct Channel {
    StreamController<T> controller = StreamController<T>::broadcast();
    void add(T value) {
      if (!controller.isClosed()) controller.add(std::move(value));
    }
  };

  Channel<bool> playing, completed, buffering;
  Channel<std::chrono::microseconds> position, duration, buffer;
  Channel<double> volume, rate;
  Channel<VideoParams> videoParams;
  Channel<Tracks> tracks;
  Channel<std::optional<qint64>> width, height;
  Channel<QStringList> subtitle;
  Channel<QString> error;

  Future<void> closeAll();
};

// What listeners see: one stream per value.
struct PlayerStream {
  // Video parameters and errors are built with false: the same error text twice is two events, and
  // each parameter report counts even when the size is unchanged.
  explicit PlayerStream(const PlayerStreamControllers &c)
      : playing(c.playing.controller.stream(), true),
        completed(c.completed.controller.stream(), true),
        position(c.position.controller.stream(), true),
        duration(c.duration.controller.stream(), true),
        volume(c.volume.controller.stream(), true),
        rate(c.rate.controller.stream(), true),
        buffering(c.buffering.controller.stream(), true),
        buffer(c.buffer.controller.stream(), true),
        videoParams(c.videoParams.controller.stream(), false),
        tracks(c.tracks.controller.stream(), true),
        width(c.width.controller.stream(), true),
        height(c.height.controller.stream(), true),
        subtitle(c.subtitle.controller.stream(), true),
        error(c.error.controller.stream(), false) {}

  PlayerStreamOf<bool> playing;
  PlayerStreamOf<bool> completed;
  PlayerStreamOf<std::chrono::microseconds> position;
  PlayerStreamOf<std::chrono::microseconds> duration;
  PlayerStreamOf<double> volume;
  PlayerStreamOf<double> rate;
  PlayerStreamOf<bool> buffering;
  PlayerStreamOf<std::chrono::microseconds> buffer;
  PlayerStreamOf<VideoParams> videoParams;
  PlayerStreamOf<Tracks> tracks;
  PlayerStreamOf<std::optional<qint64>> width;
  PlayerStreamOf<std::optional<qint64>> height;
  PlayerStreamOf<QStringList> subtitle;
  PlayerStreamOf<QString> error;
};

}  // namespace tavro
