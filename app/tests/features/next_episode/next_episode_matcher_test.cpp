// The next episode's stream, chosen by tables of names and candidates.
#include "features/next_episode/next_episode_matcher.h"

#include <gtest/gtest.h>

namespace tavro::next_episode {
namespace {

// Builds small streams and playback states, then checks how names are parsed and how a following
// episode is picked from them. Episode and Release read file names and titles. NextEpisodeMatcher
// takes a Playing and looks in two places: fromPack searches the files of the playing torrent,
// while score and choose rate streams offered by add-ons. A score of 0 means refused, and choose
// returns one stream or none when the best ones cannot be told apart. After changing a Playing the
// tests build a new matcher from it.
StreamEntry http(const QString &url, const QString &title, const QString &name = QStringLiteral("Addon\n1080p")) {
  StreamEntry s;
  s.url = url;
  s.title = title;
  s.name = name;
  return s;
}

// The name holds no resolution, so unlike the default of http() it adds none to what the title
// says. No address is set; the hash and the file index identify the stream.
StreamEntry torrent(const QString &hash, std::optional<qint64> fileIdx, const QString &title) {
  StreamEntry s;
  s.infoHash = hash;
  s.fileIdx = fileIdx;
  s.title = title;
  s.name = QStringLiteral("Torrents");
  return s;
}

// The stream is taken by value, so the caller's copy keeps its own hints. The JSON is held as
// shared constant data.
StreamEntry withHints(StreamEntry s, json::Json hints) {
  s.behaviorHints = std::make_shared<const json::Json>(std::move(hints));
  return s;
}

StreamGroup group(const QString &transport) {
  StreamGroup g;
  g.transportUrl = transport;
  g.addonName = QStringLiteral("Addon");
  return g;
}

// Written in upper case on purpose: a later test offers the same hash in lower case and expects it
// to be the same torrent.
const QString kHash = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");
const QString kAddon = QStringLiteral("http://127.0.0.1:7000/manifest.json");

// Season 1 episode 1 is playing and episode 2 is wanted. No file name or file list is set, so the
// title is what describes the release.
NextEpisodeMatcher::Playing playingHttp(const QString &title) {
  NextEpisodeMatcher::Playing p;
  p.current = http(QStringLiteral("http://127.0.0.1:9/now.mkv"), title);
  p.transportUrl = kAddon;
  p.addonName = QStringLiteral("Addon");
  p.season = 1;
  p.episode = 1;
  p.nextSeason = 1;
  p.nextEpisode = 2;
  return p;
}

TEST(NextEpisodeMatcher, EpisodesFromNames) {
  // Names covering more than one episode, such as S01E01E02 or 01-03, give no episode at all
  // instead of the first one. The season may come from a folder, with either kind of slash:
  // "Season 2/Show - 05" gives 2 and 5. A version mark is ignored, so "Ep 12v2" is episode 12.
  const struct Case {
    const char *path;
    std::optional<qint64> season;
    std::optional<qint64> episode;  // none: no episode at all
  } cases[] = {
      {"Show.S02E05.1080p.mkv", 2, 5},
      {"Show 2x05.mkv", 2, 5},
      {"Show.S01E01E02.mkv", std::nullopt, std::nullopt},
      {"Show.S01E01-E02.mkv", std::nullopt, std::nullopt},
      {"Show.S01E01-02.mkv", std::nullopt, std::nullopt},
      {"Show.S01E01.and.S01E02.mkv", std::nullopt, std::nullopt},
      {"Season 2/Show - 05 [1080p].mkv", 2, 5},
      {"Pack\\S03\\Show - 07.mkv", 3, 7},
      {"05 - Title.mkv", std::nullopt, 5},
      {"Show - 01-03.mkv", std::nullopt, std::nullopt},
      {"Show - 05 + 06.mkv", std::nullopt, std::nullopt},
      {"Show Ep 12v2.mkv", std::nullopt, 12},
      {"Show - 01 - 02.mkv", std::nullopt, std::nullopt},
      {"Documentary.mkv", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    const std::optional<Episode> parsed = Episode::parse(QString::fromUtf8(c.path));
    // Here the whole result has to be empty, even where a season such as S01 could be read from
    // the name.
    if (!c.episode) {
      EXPECT_FALSE(parsed.has_value()) << c.path;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.path;
    // Both sides are optional: for "05 - Title.mkv" the season must be reported as unknown, not as
    // 0 or 1.
    EXPECT_EQ(parsed->season, c.season) << c.path;
    EXPECT_EQ(parsed->episode, *c.episode) << c.path;
  }
}

TEST(NextEpisodeMatcher, ReleaseFamilies) {
  const Release known = Release::fromName(QStringLiteral("Show.S01E05.1080p.WEB-DL.x264-GRP.mkv"));
  EXPECT_EQ(known.group(), QStringLiteral("grp"));
  // The name is put in lower case, loses its extension and has its dots turned into spaces, and
  // the episode mark becomes a placeholder. S01E05 and S01E06 of one release therefore share a
  // pattern, while the hyphens of web-dl and x264-grp stay.
  EXPECT_EQ(known.episodePattern(), QStringLiteral("show {episode} 1080p web-dl x264-grp"));
  // Without a known group no pattern is kept.
  EXPECT_FALSE(Release::fromName(QStringLiteral("Show.S01E05.1080p.mkv")).episodePattern().has_value());

  const struct Case {
    std::optional<QString> group;
    std::optional<QString> normalised;
  } groups[] = {
      {QStringLiteral("WEB-DL"), std::nullopt}, {QStringLiteral("1080p"), std::nullopt},
      {QStringLiteral("x265"), std::nullopt},   {QStringLiteral("HDR10"), std::nullopt},
      {QStringLiteral("NF+"), std::nullopt},    {QStringLiteral("Some Group"), QStringLiteral("somegroup")},
      {QStringLiteral("GRP"), QStringLiteral("grp")}, {QStringLiteral(" ._- "), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  // Tags for source, resolution, codec or picture format are no group names, and neither is text
  // made of separators. A real name loses its spaces and capitals: "Some Group" becomes
  // "somegroup".
  for (const Case &c : groups) EXPECT_EQ(Release::normaliseGroup(c.group), c.normalised) << c.group.value_or("none").toStdString();

  // Flags are compared by code point; languages from words and flags.
  StreamEntry flagged = http(QStringLiteral("http://127.0.0.1:9/a"), QStringLiteral("Show.S01E02.1080p \U0001F1F3\U0001F1F1"));
  // A flag is two characters outside the basic plane, so it takes four QChar units. Comparing
  // single units would mix up flags, as many of them share the same leading units.
  EXPECT_TRUE(Release(flagged).languages().contains(QStringLiteral("nl")));
  // The flag is translated into a language code and is not kept as a language of its own.
  EXPECT_FALSE(Release(flagged).languages().contains(QStringLiteral("\U0001F1F3\U0001F1F1")));
  StreamEntry worded = http(QStringLiteral("http://127.0.0.1:9/a"), QStringLiteral("Show.S01E02.German.DUAL.AUDIO.1080p"));
  EXPECT_TRUE(Release(worded).languages().contains(QStringLiteral("de")));
  // Dual audio is reported apart from the languages, so the title gives both German and the dual
  // mark.
  EXPECT_TRUE(Release(worded).dual());
}

TEST(NextEpisodeMatcher, PacksSkipSamplesOtherFilesAndIncompatibleOnes) {
  NextEpisodeMatcher::Playing p;
  p.current = torrent(kHash, 0, QStringLiteral("Show.S01.1080p.WEB-DL.x264-GRP"));
  p.season = 1;
  p.episode = 1;
  p.nextSeason = 1;
  p.nextEpisode = 2;
  p.filename = QStringLiteral("Show.S01E01.1080p.WEB-DL.x264-GRP.mkv");
  // Each file fails for its own reason: 0 is the episode now playing, 1 lies in a Sample folder, 2
  // is no video, 3 has sample in its name and 4 is episode 3.
  p.files = {{0, "Show/Show.S01E01.1080p.WEB-DL.x264-GRP.mkv", 100},
             {1, "Show/Sample/Show.S01E02.1080p.WEB-DL.x264-GRP.mkv", 10},
             {2, "Show/Show.S01E02.1080p.WEB-DL.x264-GRP.nfo", 1},
             {3, "Show/Show.S01E02.sample.mkv", 5},
             {4, "Show/Show.S01E03.1080p.WEB-DL.x264-GRP.mkv", 100}};
  EXPECT_FALSE(NextEpisodeMatcher(p).fromPack().has_value());
  p.files.append({5, "Show/Show.S01E02.1080p.WEB-DL.x264-GRP.mkv", 100});
  const std::optional<StreamCandidate> sibling = NextEpisodeMatcher(p).fromPack();
  ASSERT_TRUE(sibling.has_value());
  // The index comes from the file's own entry; it would matter if the list were filtered and the
  // position used instead.
  EXPECT_EQ(sibling->second.fileIdx, 5);
  EXPECT_EQ(sibling->second.infoHash, kHash);
  // The result is again a torrent stream, known by hash and index, so it must not carry an
  // address.
  EXPECT_FALSE(sibling->second.url.has_value());
  // The hint keeps the folder and not just the last part of the path.
  EXPECT_EQ(sibling->second.filenameHint(), QStringLiteral("Show/Show.S01E02.1080p.WEB-DL.x264-GRP.mkv"));
  ASSERT_EQ(sibling->first.streams.size(), 1);
  // An empty file or a 720p sibling is no continuation.
  p.files.back().size = 0;
  EXPECT_FALSE(NextEpisodeMatcher(p).fromPack().has_value());
  p.files.back() = {5, "Show/Show.S01E02.720p.WEB-DL.x264-GRP.mkv", 100};
  EXPECT_FALSE(NextEpisodeMatcher(p).fromPack().has_value());
  // A sibling without a resolution is compatible.
  p.files.back() = {5, "Show/Show.S01E02.mkv", 100};
  EXPECT_TRUE(NextEpisodeMatcher(p).fromPack().has_value());
  // The check by name alone follows the same rules: the right episode passes without a resolution,
  // but another episode or a differing resolution is refused.
  EXPECT_TRUE(NextEpisodeMatcher(p).acceptsPreparedFile(QStringLiteral("Show.S01E02.mkv")));
  EXPECT_FALSE(NextEpisodeMatcher(p).acceptsPreparedFile(QStringLiteral("Show.S01E03.mkv")));
  EXPECT_FALSE(NextEpisodeMatcher(p).acceptsPreparedFile(QStringLiteral("Show.S01E02.720p.mkv")));
}

TEST(NextEpisodeMatcher, AbsoluteNumbering) {
  NextEpisodeMatcher::Playing p;
  p.current = torrent(kHash, 0, QStringLiteral("[Grp] Show"));
  p.filename = QStringLiteral("Show - 24.mkv");
  p.season = 2;
  p.episode = 12;
  p.nextSeason = 2;
  p.nextEpisode = 13;
  p.files = {{0, "Show - 24.mkv", 100}, {1, "Show - 25.mkv", 100}, {2, "Show - 26.mkv", 100}};
  // Season 2 episode 12 is playing from a file numbered 24, so the files count through the seasons
  // with an offset of 12. Episode 13 is then number 25, the file with index 1. Looking for 13
  // itself would find nothing.
  const std::optional<StreamCandidate> next = NextEpisodeMatcher(p).fromPack();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->second.fileIdx, 1);
}

TEST(NextEpisodeMatcher, ChooseOneOrNothing) {
  const NextEpisodeMatcher::Playing playing =
      playingHttp(QStringLiteral("Show.S01E01.1080p.WEB-DL.x264-GRP.mkv"));
  json::Json binge = json::Json::object();
  binge["bingeGroup"] = "grp-1080p";
  NextEpisodeMatcher::Playing bingePlaying = playing;
  // The same hints go on the playing stream and on the candidates, since a binge group counts only
  // when both sides have it.
  bingePlaying.current = withHints(bingePlaying.current, binge);
  const NextEpisodeMatcher matcher(bingePlaying);
  const auto candidate = [&](const QString &url, const QString &title) {
    return StreamCandidate{group(kAddon), withHints(http(url, title), binge)};
  };
  // 63: same pattern, add-on and binge group; 43: same group, another pattern.
  const StreamCandidate samePattern =
      candidate(QStringLiteral("http://127.0.0.1:9/a"), QStringLiteral("Show.S01E02.1080p.WEB-DL.x264-GRP.mkv"));
  const StreamCandidate samePatternToo =
      candidate(QStringLiteral("http://127.0.0.1:9/b"), QStringLiteral("Show.S01E02.1080p.WEB-DL.x264-GRP.mkv"));
  const StreamCandidate otherPattern =
      candidate(QStringLiteral("http://127.0.0.1:9/c"), QStringLiteral("Show.Name.S01E02.1080p.WEB-DL.x264-GRP.mkv"));
  EXPECT_EQ(matcher.score(samePattern.first, samePattern.second), 63);
  // Only the title's show name differs from the first candidate, which changes the pattern. The
  // gap of 20 is therefore what a matching pattern is worth.
  EXPECT_EQ(matcher.score(otherPattern.first, otherPattern.second), 43);
  // Wrong episode, wrong resolution, neither address nor hash: 0.
  EXPECT_EQ(matcher.score(group(kAddon), http("http://127.0.0.1:9/d", "Show.S01E03.1080p.WEB-DL.x264-GRP.mkv")), 0);
  EXPECT_EQ(matcher.score(group(kAddon), http("http://127.0.0.1:9/e", "Show.S01E02.720p.WEB-DL.x264-GRP.mkv")), 0);
  // The name is given as "Addon" because the default one contains 1080p and would supply the
  // resolution that this case needs to be missing.
  EXPECT_EQ(matcher.score(group(kAddon), http("http://127.0.0.1:9/f", "Show.S01E02.WEB-DL.x264-GRP.mkv", "Addon")), 0);
  StreamEntry nothing;
  nothing.title = QStringLiteral("Show.S01E02.1080p.WEB-DL.x264-GRP.mkv");
  EXPECT_EQ(matcher.score(group(kAddon), nothing), 0);
  // The title fits in full, so the refusal comes from the address scheme alone.
  StreamEntry ftp = http("ftp://127.0.0.1/x", "Show.S01E02.1080p.WEB-DL.x264-GRP.mkv");
  EXPECT_EQ(matcher.score(group(kAddon), ftp), 0);

  const struct Case {
    const char *name;
    QList<StreamCandidate> candidates;
    std::optional<QString> chosen;
  } cases[] = {
      {"one", {samePattern}, QStringLiteral("http://127.0.0.1:9/a")},
      {"same pattern: the first", {samePattern, samePatternToo}, QStringLiteral("http://127.0.0.1:9/a")},
      {"the higher score wins", {otherPattern, samePattern}, QStringLiteral("http://127.0.0.1:9/a")},
      {"same address and headers count once", {samePattern, samePattern}, QStringLiteral("http://127.0.0.1:9/a")},
      {"nothing fits", {}, std::nullopt},
  };
  for (const Case &c : cases) {
    // Equal scores are settled by order when the patterns are the same, so the first address wins.
    // A higher score wins from any place in the list.
    const std::optional<StreamCandidate> chosen = matcher.choose(c.candidates);
    EXPECT_EQ(chosen ? chosen->second.url : std::nullopt, c.chosen) << c.name;
  }
  // Two of the same group with different patterns: no guess.
  const StreamCandidate otherPattern2 =
      candidate(QStringLiteral("http://127.0.0.1:9/h"), QStringLiteral("The.Show.S01E02.1080p.WEB-DL.x264-GRP.mkv"));
  // The equal score is checked first, so that the empty choice below is known to come from a tie
  // and not from a refused candidate.
  EXPECT_EQ(matcher.score(otherPattern2.first, otherPattern2.second), 43);
  EXPECT_FALSE(matcher.choose({otherPattern, otherPattern2}).has_value());
}

TEST(NextEpisodeMatcher, SameTorrentScoresAHundred) {
  NextEpisodeMatcher::Playing p = playingHttp(QStringLiteral("Show.S01E01.1080p.WEB-DL.x264-GRP.mkv"));
  p.current = torrent(kHash, 0, QStringLiteral("Show.S01E01.1080p.WEB-DL.x264-GRP.mkv"));
  const NextEpisodeMatcher matcher(p);
  // The hash differs in case only and the file index is another one, which makes this a different
  // file of the same torrent.
  const StreamCandidate sibling{group(kAddon), torrent(kHash.toLower(), 1, QStringLiteral("Show.S01E02.mkv"))};
  const StreamCandidate sibling2{group(kAddon), torrent(kHash, 2, QStringLiteral("Show.S01E02.mkv"))};
  const StreamCandidate same{group(kAddon), torrent(kHash, 0, QStringLiteral("Show.S01E02.mkv"))};
  const StreamCandidate web{group(kAddon), http("http://127.0.0.1:9/a", "Show.S01E02.1080p.WEB-DL.x264-GRP.mkv")};
  // Unknown resolution: compatible for a sibling; 0 for another stream.
  EXPECT_EQ(matcher.score(sibling.first, sibling.second), 100);
  // Hash and index both equal those of the playing stream, so this is the current file again and
  // must not follow itself, whatever its title says.
  EXPECT_EQ(matcher.score(same.first, same.second), 0);
  EXPECT_EQ(matcher.score(group(kAddon), http("http://127.0.0.1:9/u", "Show.S01E02.WEB-DL.x264-GRP.mkv", "Addon")), 0);
  // The web stream stands first and has the full pattern, yet the sibling from the same torrent
  // wins by its score of 100.
  const std::optional<StreamCandidate> chosen = matcher.choose({web, sibling});
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->second.fileIdx, 1);
  // Two different files both reach 100. Their titles name no release group and so give no pattern
  // that could settle the tie.
  EXPECT_FALSE(matcher.choose({sibling, sibling2}).has_value());
}

TEST(NextEpisodeMatcher, AddonsMatchByTheirBase) {
  NextEpisodeMatcher::Playing p = playingHttp(QStringLiteral("x"));
  // The leading space, the capitals in the scheme and in the file name, and the slash at the end
  // of the other address must all be ignored.
  p.transportUrl = QStringLiteral(" HTTP://127.0.0.1:7000/Manifest.json");
  EXPECT_TRUE(NextEpisodeMatcher(p).sameAddon(QStringLiteral("http://127.0.0.1:7000/manifest.json/")));
  // The port is part of the base, so the same host on another port is a different add-on.
  EXPECT_FALSE(NextEpisodeMatcher(p).sameAddon(QStringLiteral("http://127.0.0.1:7001/manifest.json")));
  p.transportUrl = QStringLiteral(" http://127.0.0.1:7000/manifest.json");
  // The manifest's name is dropped along with trailing slashes, so both sides come down to the
  // bare host and port.
  EXPECT_TRUE(NextEpisodeMatcher(p).sameAddon(QStringLiteral("HTTP://127.0.0.1:7000//")));
  p.transportUrl.clear();
  // Two empty addresses are equal as text, but an unknown add-on must not count as the same one.
  EXPECT_FALSE(NextEpisodeMatcher(p).sameAddon(QString()));
}

}  // namespace
}  // namespace tavro::next_episode
