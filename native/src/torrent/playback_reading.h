// The core's reading of playback: the player's observations of a torrent
// stream set against the swarm's delivery.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavro::torrent {

struct Observation {
  double positionSecs = 0;
  double durationSecs = 0;
  double playerBufferSecs = 0;
  bool buffering = false;
  bool playing = false;
  std::optional<double> mediaMibps;
  std::optional<int64_t> droppedFrames;
};

// Throws CoreError "invalid" on missing or wrongly typed members.
Observation parseObservation(const nlohmann::ordered_json& observation);

// The 20th percentile (nearest rank) of the samples; none when there are none.
std::optional<double> percentile20(const std::deque<double>& samples);

class PlaybackReading {
 public:
  struct Swarm {
    std::deque<double> rates;  // bytes per second, one per second, newest last
    bool readWaiting = false;
    std::optional<int64_t> downloadLimitBps;
  };
  // Stores the observation and answers "phase", "throughputRatioP20",
  // "downloadLimitBps" and "resourcePressure" (the last three when known).
  nlohmann::ordered_json observe(const Observation& o, const Swarm& swarm, double nowSecs);

 private:
  bool everPlayed_ = false;
  std::optional<int64_t> lastDropped_;
  double lastDroppedAt_ = 0;
};

}  // namespace tavro::torrent
