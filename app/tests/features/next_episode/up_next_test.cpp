// When the player looks ahead and offers the next episode, and the arguments
// it moves on with.
#include "features/next_episode/up_next.h"
#include "model/playback_source.h"

#include <gtest/gtest.h>

namespace tavro::next_episode {
namespace {

// Covers the rules for moving on to the next episode as plain calls on values, with no player or
// core. The table fixes the time windows for looking ahead and for the offer. The later tests
// check how advanceArgs merges the old arguments, the chosen stream and the episode details, and
// how playingStream rebuilds the stream that is playing now.
TEST(UpNext, Windows) {
  // Neighbouring rows bracket the limits. At 2400 s, position 2099 leaves 301 s and is too early,
  // while 2100 leaves 300 s and counts. 2327 is 96.96 % and gives no offer, while 2328 is exactly
  // 97 % and does. For 190 s the half is 95, so 94 fails although fewer than 300 s are left.
  const struct Case {
    qint64 position;
    qint64 duration;
    bool prefetch;
    bool offer;
  } cases[] = {
      {95, 100, false, false},      // too short for either
      {2099, 2400, false, false},   // a 40-minute episode: 301 s left
      {2100, 2400, true, false},    // 35:00, five minutes left
      {2327, 2400, true, false},
      {2328, 2400, true, true},     // 38:48 is 97 %
      {2400, 2400, true, true},
      {94, 190, false, false},      // five minutes left but before the half
      {95, 190, true, false},       // the integer half
      {117, 120, true, true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(inPrefetchWindow(c.position, c.duration), c.prefetch) << c.position << "/" << c.duration;
    EXPECT_EQ(inUpNextWindow(c.position, c.duration), c.offer) << c.position << "/" << c.duration;
  }
}

VideoEntry video(const QString &id, std::optional<qint64> season, std::optional<qint64> episode, const QString &title) {
  VideoEntry v;
  v.id = id;
  v.season = season;
  v.episode = episode;
  v.title = title;
  return v;
}

TEST(UpNext, TheNextArguments) {
  PlayArgs old;
  old.url = QStringLiteral("http://127.0.0.1:9/e1.mkv");
  old.videoId = QStringLiteral("tt9000:1:1");
  old.metaId = QStringLiteral("tt9000");
  old.metaName = QStringLiteral("Series Zero");
  old.mediaType = QStringLiteral("series");
  old.poster = QStringLiteral("http://127.0.0.1:9/p.jpg");
  // resumeAt and audioUrl belong to the first episode's stream. They are set here so that the
  // check below proves they are dropped, not merely absent.
  old.resumeAt = 12;
  old.nextVideoId = QStringLiteral("tt9000:1:2");
  old.nextSeason = 1;
  old.nextEpisode = 2;
  old.audioUrl = QStringLiteral("http://127.0.0.1:9/a");
  StreamGroup group;
  group.transportUrl = QStringLiteral("http://127.0.0.1:7000/manifest.json");
  group.addonName = QStringLiteral("Test Main");
  StreamEntry stream;
  stream.url = QStringLiteral("http://127.0.0.1:9/e2.mkv");
  stream.name = QStringLiteral("Test Main\n1080p");
  json::Json hints = json::Json::object();
  // The group name exists only inside the behaviour hints, so args.bingeGroup has to be read from
  // there.
  hints["bingeGroup"] = "main-1080p";
  stream.behaviorHints = std::make_shared<const json::Json>(hints);
  PreparedPlaybackSource prepared;
  prepared.url = *stream.url;
  prepared.fileName = QStringLiteral("Series.Zero.S01E02.mkv");

  // The first video is the episode that starts now and gives the title tag, season and episode.
  // The second is the one after it and fills the next fields.
  const PlayArgs args = advanceArgs(old, QStringLiteral("tt9000:1:2"), {group, stream}, prepared,
                                    video("tt9000:1:2", 1, 2, "Episode 2"), video("tt9000:1:3", 1, 3, "Episode 3"));
  EXPECT_EQ(args.title, QStringLiteral("Series Zero — S1E2 Episode 2"));
  EXPECT_EQ(args.videoId, "tt9000:1:2");
  EXPECT_EQ(args.nextVideoId, "tt9000:1:3");
  EXPECT_EQ(args.nextSeason, 1);
  EXPECT_EQ(args.nextEpisode, 3);
  EXPECT_EQ(args.nextTitle, "Episode 3");
  EXPECT_EQ(args.season, 1);
  EXPECT_EQ(args.episode, 2);
  EXPECT_EQ(args.url, *stream.url);
  // The file name comes from the prepared source, as the stream entry itself carries none.
  EXPECT_EQ(args.filename, prepared.fileName);
  EXPECT_EQ(args.streamName, QStringLiteral("Test Main\n1080p"));
  EXPECT_EQ(args.bingeGroup, "main-1080p");
  EXPECT_EQ(args.transportUrl, group.transportUrl);
  EXPECT_EQ(args.addonName, group.addonName);
  ASSERT_TRUE(args.source.has_value());
  EXPECT_EQ(args.source->transportUrl, group.transportUrl);
  // Facts about the series, such as metaId and poster, carry over from the old arguments.
  EXPECT_EQ(args.metaId, "tt9000");
  EXPECT_EQ(args.poster, old.poster);
  EXPECT_FALSE(args.resumeAt || args.audioUrl || args.lease || args.torrentSessionId);
  EXPECT_FALSE(args.isTrailer);

  // Without the details: no tag, the old next values, no following episode.
  const PlayArgs bare = advanceArgs(old, QStringLiteral("tt9000:1:2"), {group, stream}, prepared, std::nullopt,
                                    std::nullopt);
  EXPECT_EQ(bare.title, QStringLiteral("Series Zero"));
  // Season 1 and episode 2 come from old.nextSeason and old.nextEpisode here. The new next fields
  // stay empty, otherwise they would still point at the episode now starting.
  EXPECT_EQ(bare.season, 1);
  EXPECT_EQ(bare.episode, 2);
  EXPECT_FALSE(bare.nextVideoId || bare.nextSeason || bare.nextEpisode || bare.nextTitle);
  // The tag needs a season as well: with episode 4 alone it is left out and only the title follows
  // the name.
  EXPECT_EQ(advanceTitle(QStringLiteral("Show"), video("x", std::nullopt, 4, "Special")), "Show Special");
}

// Without an entry the stream is pieced together: hash, file index and title from the source,
// name, file name and binge group from the arguments.
TEST(UpNext, ThePlayingStreamFromTheRememberedSource) {
  PlayArgs args;
  args.streamName = QStringLiteral("Torrents");
  args.filename = QStringLiteral("Show.S01E01.mkv");
  args.bingeGroup = QStringLiteral("b");
  PlaybackSource source;
  source.infoHash = QStringLiteral("abc");
  source.fileIdx = 3;
  source.title = QStringLiteral("Show.S01.1080p");
  args.source = source;
  const StreamEntry stream = playingStream(args);
  EXPECT_EQ(stream.infoHash, "abc");
  EXPECT_EQ(stream.fileIdx, 3);
  EXPECT_EQ(stream.name, "Torrents");
  EXPECT_EQ(stream.title, "Show.S01.1080p");
  EXPECT_EQ(stream.filenameHint(), "Show.S01E01.mkv");
  EXPECT_EQ(stream.bingeGroup(), "b");
  EXPECT_TRUE(stream.sources.isEmpty());
  // Once an entry is set, its url is the one returned.
  args.entry = StreamEntry();
  args.entry->url = QStringLiteral("http://127.0.0.1:9/x");
  EXPECT_EQ(playingStream(args).url, args.entry->url);
}

}  // namespace
}  // namespace tavro::next_episode
