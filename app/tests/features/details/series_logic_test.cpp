// The seasons and ranges of a series page, without a window.
#include "app_localizations.h"
#include "features/details/series_logic.h"
#include "l10n/l10n.h"

#include <gtest/gtest.h>

namespace tavro::details {
namespace {

// Checks the season, range and next-episode functions on series built in memory. Small builders
// make the videos and watch rows, and the tests pass them through the functions and compare ids,
// labels and zero-based start offsets. Where release dates matter, this fixed time is passed in as
// the present, so results don't depend on the day the tests run. Most cases sit in tables, with
// the case name printed on failure.
const QDateTime kSeriesNow = QDateTime::fromString(QStringLiteral("2024-06-01T00:00:00Z"), Qt::ISODate);

// The default date lies before kSeriesNow, so a video counts as released unless a test passes a
// later one. Season and episode may be left empty to exercise the fallbacks.
VideoEntry seriesVideo(const QString &id, std::optional<qint64> season, std::optional<qint64> episode,
                       const QString &released = QStringLiteral("2020-01-01T00:00:00Z")) {
  VideoEntry v;
  v.id = id;
  v.season = season;
  v.episode = episode;
  v.released = released;
  return v;
}

MetaDetail seriesMeta(QList<VideoEntry> videos) {
  MetaDetail m;
  m.id = QStringLiteral("tt9");
  m.type = QStringLiteral("series");
  m.videos = std::move(videos);
  return m;
}

// Position and duration are the same for watched and unwatched rows, so the flag alone tells them
// apart. updatedAt is a small number used for ordering, not a real time.
WatchProgress watchRow(const QString &video, bool watched, qint64 updatedAt,
                       std::optional<qint64> season = std::nullopt) {
  WatchProgress p;
  p.videoId = video;
  p.metaId = QStringLiteral("tt9");
  p.positionSecs = 60;
  p.durationSecs = 1200;
  p.watched = watched;
  p.updatedAt = updatedAt;
  p.season = season;
  return p;
}

// firstEpisode shifts the ids as well as the numbers: season(1, 150, 1001) runs from s1e1001 to
// s1e1150. A count of 0 gives an empty season.
QList<VideoEntry> season(qint64 number, int count, int firstEpisode = 1) {
  QList<VideoEntry> out;
  for (int i = 0; i < count; ++i) {
    out.append(seriesVideo(QStringLiteral("s%1e%2").arg(number).arg(firstEpisode + i), number, firstEpisode + i));
  }
  return out;
}

QStringList ids(const QList<VideoEntry> &videos) {
  QStringList out;
  for (const VideoEntry &v : videos) out.append(v.id);
  return out;
}

// A season of 250 whose next episode is the 180th: three ranges, the second
// shown, a hundred tiles from the 101st.
TEST(SeriesLogic, LongSeasonShowsTheRangeOfTheNextEpisode) {
  const MetaDetail m = seriesMeta(season(1, 250));
  const ProgressMap progress({watchRow("s1e180", false, 5, 1)});
  const std::optional<VideoEntry> next = nextEpisode(m, progress, kSeriesNow);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, "s1e180");
  const std::optional<qint64> first = initialSeason(m, progress.rows(), std::nullopt);
  ASSERT_EQ(first, 1);
  // The result is an offset into the season, not the number of a range: episode 180 sits at index
  // 179, which falls in the range starting at 100.
  const qint64 start = rangeFor(m, first, next);
  EXPECT_EQ(start, 100);
  const QList<VideoEntry> episodes = m.episodesOf(1);
  EXPECT_EQ(rangeStarts(episodes.size()), (QList<qint64>{0, 100, 200}));
  QStringList labels;
  for (qint64 s : rangeStarts(episodes.size())) labels.append(rangeLabel(episodes, s));
  EXPECT_EQ(labels, (QStringList{QStringLiteral("1–100"), QStringLiteral("101–200"), QStringLiteral("201–250")}));
  const QList<VideoEntry> shown = visibleEpisodes(episodes, start);
  ASSERT_EQ(shown.size(), 100);
  EXPECT_EQ(shown.front().id, "s1e101");
  EXPECT_EQ(shown.back().id, "s1e200");
}

TEST(SeriesLogic, RangesAndVisibleEpisodes) {
  // Up to 100 episodes are shown whole and the start is ignored, as with 100 episodes and start
  // 300. Above that the start is clamped to a valid index, not to the start of a range: 900 in a
  // season of 150 becomes 149, so a single episode, s1e150, is shown. A start of -5 becomes 0.
  const struct Case {
    const char *name;
    int count;
    qint64 start;
    qsizetype shown;
    QString first;
    QList<qint64> starts;
  } cases[] = {
      {"exactly 100: whole, no chips", 100, 0, 100, "s1e1", {}},
      {"a hundred with a stale start", 100, 300, 100, "s1e1", {}},
      {"101: two ranges", 101, 100, 1, "s1e101", {0, 100}},
      {"start beyond the end clamps to the last", 150, 900, 1, "s1e150", {0, 100}},
      {"negative start clamps to the first", 150, -5, 100, "s1e1", {0, 100}},
      {"empty season", 0, 0, 0, "", {}},
  };
  for (const Case &c : cases) {
    const QList<VideoEntry> episodes = season(1, c.count);
    const QList<VideoEntry> shown = visibleEpisodes(episodes, c.start);
    EXPECT_EQ(shown.size(), c.shown) << c.name;
    // A null QString compares equal to an empty one, so the empty season matches its "" entry.
    EXPECT_EQ(shown.isEmpty() ? QString() : shown.front().id, c.first) << c.name;
    EXPECT_EQ(rangeStarts(c.count), c.starts) << c.name;
  }
}

TEST(SeriesLogic, RangeLabelNumbers) {
  // Episode numbers as the add-on wrote them; else the number; else the place.
  QList<VideoEntry> episodes = season(1, 150, 1001);
  EXPECT_EQ(rangeLabel(episodes, 0), QStringLiteral("1001–1100"));
  EXPECT_EQ(rangeLabel(episodes, 100), QStringLiteral("1101–1150"));
  // Moves each number from episode to number, 1001 becoming 5001, and clears episode so that the
  // label has to use the second choice.
  for (VideoEntry &v : episodes) {
    v.number = v.episode.value() - 1000 + 5000;
    v.episode.reset();
  }
  EXPECT_EQ(rangeLabel(episodes, 0), QStringLiteral("5001–5100"));
  // With both fields empty the label counts places from one: offset 100 gives 101, and the last of
  // the 150 episodes gives 150.
  for (VideoEntry &v : episodes) v.number.reset();
  EXPECT_EQ(rangeLabel(episodes, 100), QStringLiteral("101–150"));
  EXPECT_EQ(rangeLabel({}, 0), QString());
}

TEST(SeriesLogic, InitialSeasonTable) {
  QList<VideoEntry> videos = season(1, 3) + season(2, 3) + season(3, 3);
  videos.append(seriesVideo("sp1", 0, 1));
  const MetaDetail three = seriesMeta(videos);
  // A linked season wins if the series has it; season 9 doesn't exist, so the rows decide. An
  // unwatched row beats a newer watched one: s2e2 at time 1 wins over s1e1 at time 9. Without rows
  // the lowest season other than 0 is taken, even a negative one, and 0 remains when there is
  // nothing else. The value 9'000'000'000 doesn't fit in 32 bits, so season numbers must stay 64
  // bits wide.
  const struct Case {
    const char *name;
    MetaDetail meta;
    QList<WatchProgress> rows;
    std::optional<qint64> link;
    std::optional<qint64> expected;
  } cases[] = {
      {"link season 3 of 1-3", three, {watchRow("s2e1", false, 1, 2)}, 3, 3},
      {"link season 9 falls back to the rows", three, {watchRow("s2e1", false, 1, 2)}, 9, 2},
      {"only unwatched row in season 2",
       three,
       {watchRow("s1e1", true, 9, 1), watchRow("s2e2", false, 1, 2)},
       std::nullopt,
       2},
      {"no progress: lowest other than specials", three, {}, std::nullopt, 1},
      {"only specials", seriesMeta({seriesVideo("sp1", 0, 1), seriesVideo("sp2", 0, 2)}), {}, std::nullopt, 0},
      {"negative and huge seasons sort",
       seriesMeta({seriesVideo("a", -4, 1), seriesVideo("b", 9'000'000'000LL, 1)}),
       {},
       std::nullopt,
       -4},
      {"a video without a season counts as 1",
       seriesMeta({seriesVideo("a", std::nullopt, 1), seriesVideo("b", 2, 1)}),
       {},
       std::nullopt,
       1},
  };
  for (const Case &c : cases) EXPECT_EQ(initialSeason(c.meta, c.rows, c.link), c.expected) << c.name;
}

TEST(SeriesLogic, NextEpisodeTable) {
  QList<VideoEntry> videos = season(1, 3);
  // Released long after kSeriesNow, so it must not be picked, even when its row is newer than
  // those of the released episodes.
  videos.append(seriesVideo("s1e4", 1, 4, QStringLiteral("2999-01-01T00:00:00Z")));
  const MetaDetail m = seriesMeta(videos);
  // On equal times the row that comes first wins. A later row for the same video replaces the
  // earlier one but keeps its place, so s1e2 still precedes s1e3. When everything released is
  // watched, the answer is the last released episode, s1e3, rather than none. Rows for the
  // unreleased s1e4 or an unknown id are passed over, which leads back to s1e1.
  const struct Case {
    const char *name;
    QList<WatchProgress> rows;
    QString next;
  } cases[] = {
      {"equal updatedAt: the earlier row", {watchRow("s1e3", false, 7), watchRow("s1e2", false, 7)}, "s1e3"},
      {"a replaced row keeps its first place",
       {watchRow("s1e2", false, 7), watchRow("s1e3", false, 7), watchRow("s1e2", false, 7)},
       "s1e2"},
      {"all watched: the last released",
       {watchRow("s1e1", true, 1), watchRow("s1e2", true, 1), watchRow("s1e3", true, 1)},
       "s1e3"},
      {"rows only for unreleased or unknown videos", {watchRow("s1e4", false, 9), watchRow("gone", false, 10)}, "s1e1"},
      {"duplicate video ids", {watchRow("s1e1", true, 1), watchRow("s1e1", true, 2)}, "s1e2"},
  };
  for (const Case &c : cases) {
    const std::optional<VideoEntry> next = nextEpisode(m, ProgressMap(c.rows), kSeriesNow);
    ASSERT_TRUE(next) << c.name;
    EXPECT_EQ(next->id, c.next) << c.name;
  }
}

// Ten thousand episodes in one season: a hundred range chips and a hundred
// rows at most.
TEST(SeriesLogic, HugeSeason) {
  const MetaDetail m = seriesMeta(season(1, 10'000));
  const QList<VideoEntry> episodes = m.episodesOf(1);
  EXPECT_EQ(rangeStarts(episodes.size()).size(), 100);
  // The start isn't rounded down to a multiple of 100: from 9'950 there are 50 episodes left,
  // where 9'900 would give 100.
  EXPECT_EQ(visibleEpisodes(episodes, 9'950).size(), 50);
  EXPECT_EQ(visibleEpisodes(episodes, 4'200).size(), 100);
  const std::optional<VideoEntry> next = nextEpisode(m, ProgressMap({watchRow("s1e7777", false, 3)}), kSeriesNow);
  // Episode 7777 has index 7776, which rounds down to 7'700.
  EXPECT_EQ(rangeFor(m, 1, next), 7'700);
}

TEST(SeriesLogic, TileTextsAndSeasonLabels) {
  const std::unique_ptr<AppLocalizations> t = lookupAppLocalizations(AppLocale::parse(u"en"));
  EXPECT_EQ(seasonLabel(*t, 0), "Specials");
  EXPECT_EQ(seasonLabel(*t, 3), "Season 3");
  // Fields are filled in from the weakest choice to the strongest, so each check shows the new one
  // taking over: a dash, then number, then episode, and for the name the id, then title, then
  // name.
  VideoEntry v = seriesVideo("x", 1, std::nullopt);
  EXPECT_EQ(episodeNumberText(v), QStringLiteral("–"));
  v.number = 12;
  EXPECT_EQ(episodeNumberText(v), "12");
  v.episode = 4;
  EXPECT_EQ(episodeNumberText(v), "4");
  EXPECT_EQ(displayName(v), "x");
  v.title = QStringLiteral("Title");
  EXPECT_EQ(displayName(v), "Title");
  v.name = QStringLiteral("Name");
  EXPECT_EQ(displayName(v), "Name");
  EXPECT_EQ(ids(visibleEpisodes({v}, 0)), QStringList{"x"});
}

}  // namespace
}  // namespace tavro::details
