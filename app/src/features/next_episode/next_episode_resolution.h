#pragma once
// Asks the core for the next episode's streams and lets the matcher pick one:
// early when the playing stream's add-on has answered with a clear choice, else
// when the resolution is done; nothing on an error, an early end, a cancel or
// the time limit. A sibling file of the playing torrent needs no asking.
#include "async/future.h"
#include "features/next_episode/next_episode_matcher.h"
#include "model/addon_stream.h"
#include "model/models_stream.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavro::next_episode {

class NextEpisodeResolution {
 public:
  using Open = std::function<AddonStream<StreamsEvent>()>;
  static constexpr std::chrono::milliseconds kLimit{90'000};

  explicit NextEpisodeResolution(NextEpisodeMatcher matcher, std::chrono::milliseconds limit = kLimit);

  const NextEpisodeMatcher &matcher() const;
  // The stream to play next, or nothing. Cancels itself before answering.
  Future<std::optional<StreamCandidate>> resolve(Open open);
  // Ends the resolution and the core's stream; the same handle every time.
  Future<void> cancel();
  bool isCancelled() const;

 private:
  struct State;
  static Future<std::optional<StreamCandidate>> run(std::shared_ptr<State> state, Open open);
  static Future<void> cancelState(const std::shared_ptr<State> &state);
  std::shared_ptr<State> state_;
};

}  // namespace tavro::next_episode
