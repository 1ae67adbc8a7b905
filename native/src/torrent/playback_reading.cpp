/*
 * Turns the player's JSON observation into a typed struct and answers it with a playback phase
 * and, where the inputs allow, figures on throughput, download limit and dropped frames.
 * parseObservation throws at the first bad member. observe remembers between calls whether
 * playback ever ran and the last dropped-frame count with its time, so one object should see one
 * stream's observations in time order.
 */
#include "torrent/playback_reading.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/core_error.h"

namespace tavro::torrent {
namespace {

using Json = nlohmann::ordered_json;
using core::CoreError;
namespace errc = core::errc;

double number(const Json& o, const char* name) {
  const auto it = o.find(name);
  if (it == o.end() || !it->is_number()) throw CoreError(errc::invalid, std::string("observation needs a number \"") + name + "\"");
  return it->get<double>();
}

bool flag(const Json& o, const char* name) {
  const auto it = o.find(name);
  if (it == o.end() || !it->is_boolean()) throw CoreError(errc::invalid, std::string("observation needs a boolean \"") + name + "\"");
  return it->get<bool>();
}

// A missing member and an explicit null both mean not known. The number is read as a double and
// then cast, so an integer T loses the fraction: 3.7 becomes 3.
template <class T>
std::optional<T> optionalNumber(const Json& o, const char* name) {
  const auto it = o.find(name);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw CoreError(errc::invalid, std::string("observation member \"") + name + "\" is not a number");
  return static_cast<T>(it->get<double>());
}

}  // namespace

Observation parseObservation(const Json& o) {
  if (!o.is_object()) throw CoreError(errc::invalid, "the observation is not an object");
  Observation out;
  out.positionSecs = number(o, "positionSecs");
  out.durationSecs = number(o, "durationSecs");
  out.playerBufferSecs = number(o, "playerBufferSecs");
  out.buffering = flag(o, "buffering");
  out.playing = flag(o, "playing");
  out.mediaMibps = optionalNumber<double>(o, "mediaMibps");
  out.droppedFrames = optionalNumber<int64_t>(o, "droppedFrames");
  return out;
}

std::optional<double> percentile20(const std::deque<double>& samples) {
  if (samples.empty()) return std::nullopt;
  std::vector<double> sorted(samples.begin(), samples.end());
  std::sort(sorted.begin(), sorted.end());
  // The rank counts from 1: 10 samples give rank 2, the second smallest, and 3 samples give
  // ceil(0.6) = 1, the smallest.
  const auto rank = static_cast<size_t>(std::ceil(0.2 * static_cast<double>(sorted.size())));
  return sorted[std::max<size_t>(rank, 1) - 1];
}

Json PlaybackReading::observe(const Observation& o, const Swarm& swarm, double nowSecs) {
  // Set before the phase is chosen, so the first unbuffered playing observation already answers
  // "steady", and a later pause does not fall back to "starting".
  if (o.playing && !o.buffering) everPlayed_ = true;
  std::string phase;
  if (o.buffering) {
    phase = swarm.readWaiting ? "starved" : "buffering";
  } else if (!everPlayed_) {
    phase = "starting";
  } else {
    phase = "steady";
  }
  Json reply{{"phase", phase}};
  if (o.mediaMibps && *o.mediaMibps > 0) {
    if (const auto p20 = percentile20(swarm.rates)) reply["throughputRatioP20"] = *p20 / (*o.mediaMibps * 1048576.0);
  }
  if (swarm.downloadLimitBps) reply["downloadLimitBps"] = *swarm.downloadLimitBps;
  if (o.droppedFrames) {
    // The first count only sets the baseline. After it, 12 more drops in 2 seconds are 6 per
    // second, "high"; 4 more are "moderate"; a count that fell gives a negative rate, "low".
    if (lastDropped_ && nowSecs > lastDroppedAt_) {
      const double perSecond = static_cast<double>(*o.droppedFrames - *lastDropped_) / (nowSecs - lastDroppedAt_);
      reply["resourcePressure"] = perSecond >= 5 ? "high" : perSecond > 0 ? "moderate" : "low";
    }
    lastDropped_ = o.droppedFrames;
    lastDroppedAt_ = nowSecs;
  }
  return reply;
}

}  // namespace tavro::torrent
