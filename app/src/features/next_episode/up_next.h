#pragma once
// The player's side of moving on, without a window: when to look ahead, when
// to offer the next episode, what the playing stream is, and the arguments of
// the next episode once its source is prepared.
#include "features/next_episode/next_episode_matcher.h"
#include "model/models_meta.h"
#include "playback/play_args.h"
#include "playback/playback_source_preparer.h"

#include <optional>

namespace tavro::next_episode {

inline constexpr qint64 kMinDurationSecs = 120;
inline constexpr qint64 kPrefetchLeftSecs = 300;
inline constexpr double kUpNextFraction = 0.97;
inline constexpr int kCountdownSecs = 10;

// At least two minutes long, at most five minutes left and past the half.
bool inPrefetchWindow(qint64 positionSecs, qint64 durationSecs);
// At least two minutes long and at 97 % or later.
bool inUpNextWindow(qint64 positionSecs, qint64 durationSecs);

// The stream now playing: the arguments' entry, else one made from their
// remembered source.
StreamEntry playingStream(const PlayArgs &args);
// What is playing and what is wanted.
NextEpisodeMatcher matcherFor(const PlayArgs &args);

// "{meta name} — S1E2 {name}", trimmed; the tag only with a season.
QString advanceTitle(const QString &metaName, const std::optional<VideoEntry> &video);

// The arguments of the next episode: `video` and `after` come from the full
// metadata and may be absent when it could not be fetched.
PlayArgs advanceArgs(const PlayArgs &old, const QString &nextId, const StreamCandidate &chosen,
                     const PreparedPlaybackSource &prepared, const std::optional<VideoEntry> &video,
                     const std::optional<VideoEntry> &after);

}  // namespace tavro::next_episode
