/*
 * Turns the arguments of the playing video into the matcher's input and, once a stream is chosen
 * and prepared, builds the arguments of the next playback; two position tests say when to look
 * ahead and when to make the offer. The functions keep no state. PlayArgs go through
 * playingStream() into matcherFor(), and advanceArgs() returns new PlayArgs that again carry the
 * entry, the add-on and the following episode, so the same path can be taken again from there.
 */
#include "features/next_episode/up_next.h"

#include "model/playback_source.h"
#include "playback/playback_source_lease.h"

namespace tavro::next_episode {
namespace {

std::optional<qint64> numberOf(const VideoEntry &video) { return video.episode ? video.episode : video.number; }

QString nameOf(const VideoEntry &video) {
  if (video.name && !video.name->isEmpty()) return *video.name;
  if (video.title && !video.title->isEmpty()) return *video.title;
  return video.id;
}

}  // namespace

// For 1200 s the window opens at 900 s, when 300 s are left. For 400 s that rule alone would open
// it at 100 s, so the half-way rule holds it back until 200 s.
bool inPrefetchWindow(qint64 positionSecs, qint64 durationSecs) {
  return durationSecs >= kMinDurationSecs && durationSecs - positionSecs <= kPrefetchLeftSecs &&
         positionSecs >= durationSecs / 2;
}

bool inUpNextWindow(qint64 positionSecs, qint64 durationSecs) {
  // The length test comes first and also keeps a zero duration out of the division. A video of
  // 1000 s qualifies from 970 s.
  return durationSecs >= kMinDurationSecs && double(positionSecs) / double(durationSecs) >= kUpNextFraction;
}

StreamEntry playingStream(const PlayArgs &args) {
  if (args.entry) return *args.entry;
  StreamEntry stream;
  // With neither entry nor source the result is an empty stream, not an error.
  if (!args.source) return stream;
  const PlaybackSource &source = *args.source;
  stream.infoHash = source.infoHash;
  stream.fileIdx = source.fileIdx;
  stream.name = source.name ? source.name : args.streamName;
  stream.title = source.title;
  json::Json hints = json::Json::object();
  if (args.filename) hints["filename"] = args.filename->toStdString();
  if (args.bingeGroup) hints["bingeGroup"] = args.bingeGroup->toStdString();
  // The hints are attached only if at least one is known; otherwise behaviorHints stays unset.
  if (!hints.empty()) stream.behaviorHints = std::make_shared<const json::Json>(std::move(hints));
  return stream;
}

NextEpisodeMatcher matcherFor(const PlayArgs &args) {
  NextEpisodeMatcher::Playing playing;
  playing.current = playingStream(args);
  playing.transportUrl = args.transportUrl.value_or(QString());
  playing.addonName = args.addonName.value_or(QString());
  playing.season = args.season;
  playing.episode = args.episode;
  playing.nextSeason = args.nextSeason;
  playing.nextEpisode = args.nextEpisode;
  playing.fileIdx = args.fileIdx;
  playing.filename = args.filename;
  playing.files = args.files;
  return NextEpisodeMatcher(std::move(playing));
}

QString advanceTitle(const QString &metaName, const std::optional<VideoEntry> &video) {
  QString title = metaName;
  if (video) {
    if (video->season) {
      const std::optional<qint64> number = numberOf(*video);
      // Season 1, episode 2, named "Pilot" adds " — S1E2" here and " Pilot" below.
      title += QStringLiteral(" \u2014 S%1E%2").arg(*video->season).arg(number ? QString::number(*number) : QString());
    }
    title += QLatin1Char(' ') + nameOf(*video);
  }
  return title.trimmed();
}

PlayArgs advanceArgs(const PlayArgs &old, const QString &nextId, const StreamCandidate &chosen,
                     const PreparedPlaybackSource &prepared, const std::optional<VideoEntry> &video,
                     const std::optional<VideoEntry> &after) {
  // Starts from empty arguments instead of a copy of the old ones, so the old file, headers and
  // lease cannot leak into the next episode.
  PlayArgs args;
  args.url = prepared.url;
  args.filename = prepared.fileName;
  args.httpHeaders = prepared.headers;
  args.files = prepared.files;
  args.fileIdx = prepared.fileIdx;
  args.lease = prepared.lease;
  if (prepared.lease) args.torrentSessionId = prepared.lease->id();
  args.title = advanceTitle(old.metaName, video);
  args.streamName = chosen.second.primaryLabel();
  args.videoId = nextId;
  args.metaId = old.metaId;
  args.metaName = old.metaName;
  args.mediaType = old.mediaType;
  args.poster = old.poster;
  // Season and episode fall back separately: a video with season 2 but no number takes season 2
  // from itself and the episode from old.nextEpisode.
  args.season = video && video->season ? video->season : old.nextSeason;
  const std::optional<qint64> number = video ? numberOf(*video) : std::nullopt;
  args.episode = number ? number : old.nextEpisode;
  args.bingeGroup = chosen.second.bingeGroup();
  args.entry = chosen.second;
  args.transportUrl = chosen.first.transportUrl;
  args.addonName = chosen.first.addonName;
  args.source = PlaybackSource::fromStream(chosen.first, chosen.second);
  // Without a following video the next fields stay unset.
  if (after) {
    args.nextVideoId = after->id;
    args.nextSeason = after->season;
    args.nextEpisode = numberOf(*after);
    args.nextTitle = nameOf(*after);
  }
  args.isTrailer = false;
  return args;
}

}  // namespace tavro::next_episode
