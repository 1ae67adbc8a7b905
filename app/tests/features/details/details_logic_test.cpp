// What the title page decides without a window.
#include "app_localizations.h"
#include "features/details/details_logic.h"
#include "features/details/series_logic.h"
#include "l10n/l10n.h"
#include "model/models_json.h"
#include "ui/router/catalog_args.h"

#include <gtest/gtest.h>

namespace tavro::details {
namespace {

// Runs the title page's decision functions over hand-built metadata and watch rows, so no window
// or core takes part. Small builders produce rows, episodes, series and films that agree with one
// another by default. Tables of named cases then pass them to the functions and compare plain
// results. The fixed clock kNow stands in for the present, so an episode dated 2020 counts as
// released and one dated 2999 does not. The last test leaves the title page and checks how a
// discover link turns into catalog arguments.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2024-06-01T00:00:00Z"), Qt::ISODate);

// The metaId is tt1 even when a row is used with a series, whose id is tt9, so the series cases
// show that rows are matched by video id. The default duration of 3000 seconds matters only where
// a label shows the time left.
WatchProgress row(const QString &video, double position, bool watched = false, qint64 updatedAt = 1,
                  std::optional<qint64> season = std::nullopt, double duration = 3000) {
  WatchProgress p;
  p.videoId = video;
  p.metaId = QStringLiteral("tt1");
  p.positionSecs = position;
  p.durationSecs = duration;
  p.watched = watched;
  p.updatedAt = updatedAt;
  p.season = season;
  return p;
}

// The default date lies before kNow, so a case has to pass a later date to get an unreleased
// episode. Number and title stay unset and are filled in by the cases that need them.
VideoEntry video(const QString &id, std::optional<qint64> season, std::optional<qint64> episode,
                 const QString &released = QStringLiteral("2020-01-01T00:00:00Z")) {
  VideoEntry v;
  v.id = id;
  v.season = season;
  v.episode = episode;
  v.released = released;
  return v;
}

MetaDetail series(QList<VideoEntry> videos) {
  MetaDetail m;
  m.id = QStringLiteral("tt9");
  m.type = QStringLiteral("series");
  m.videos = std::move(videos);
  return m;
}

// The id equals the videoId that the film cases give their rows: a film's progress is stored under
// the film's own id.
MetaDetail film() {
  MetaDetail m;
  m.id = QStringLiteral("tt1");
  m.type = QStringLiteral("movie");
  return m;
}

// Labels are compared with literal English text, so the English strings are loaded whatever the
// machine's locale. GoogleTest builds a new fixture object for each test.
class Texts : public ::testing::Test {
 protected:
  std::unique_ptr<AppLocalizations> t = lookupAppLocalizations(AppLocale::parse(u"en"));
};

TEST_F(Texts, PlayLabel) {
  // Each of these three episodes lacks something the label wants. A missing episode falls back to
  // the number, then to "?", and a missing season falls back to the title.
  VideoEntry noNumber = video("s1", 1, std::nullopt);
  VideoEntry numbered = video("n1", 3, std::nullopt);
  numbered.number = 7;
  VideoEntry unseasoned = video("u1", std::nullopt, std::nullopt);
  unseasoned.title = QStringLiteral("Pilot");
  // Resume needs an unwatched row strictly beyond 30 seconds: 30.0 still plays, 30.5 resumes.
  // Minutes are rounded down, as 600 - 30.5 leaves 569.5 s, or 9 min. With 59 s left (31 of 90),
  // or a position past the end (900 of 600), the time is dropped. Series labels carry season and
  // episode instead of the time left.
  const struct Case {
    const char *name;
    MetaDetail meta;
    std::optional<VideoEntry> next;
    QList<WatchProgress> rows;
    QString label;
  } cases[] = {
      {"film without row", film(), std::nullopt, {}, "Play"},
      {"film at 20 s", film(), std::nullopt, {row("tt1", 20)}, "Play"},
      {"film at 30.0 s", film(), std::nullopt, {row("tt1", 30)}, "Play"},
      {"film at 30.5 s", film(), std::nullopt, {row("tt1", 30.5, false, 1, std::nullopt, 600)}, "Resume · 9 min left"},
      {"film under a minute left", film(), std::nullopt, {row("tt1", 31, false, 1, std::nullopt, 90)}, "Resume"},
      {"film past its duration", film(), std::nullopt, {row("tt1", 900, false, 1, std::nullopt, 600)}, "Resume"},
      {"watched film", film(), std::nullopt, {row("tt1", 500, true)}, "Play"},
      {"series resumes S2 E5", series({video("e", 2, 5)}), video("e", 2, 5), {row("e", 45)}, "Resume S2 · E5"},
      {"series at 30 s plays", series({video("e", 2, 5)}), video("e", 2, 5), {row("e", 30)}, "Play S2 · E5"},
      {"watched episode plays", series({video("e", 2, 5)}), video("e", 2, 5), {row("e", 900, true)}, "Play S2 · E5"},
      {"number stands in", series({numbered}), numbered, {}, "Play S3 · E7"},
      {"no episode nor number", series({noNumber}), noNumber, {}, "Play S1 · E?"},
      {"no season: title", series({unseasoned}), unseasoned, {}, "Play Pilot"},
      {"series without next", series({}), std::nullopt, {}, "Play"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(playLabel(*t, c.meta, c.next, ProgressMap(c.rows)), c.label) << c.name;
  }
}

// A repeated video overwrites its earlier row but keeps that row's slot: a(10), b(20), a(40)
// becomes a(40), b(20).
TEST(DetailsLogic, ProgressMapKeepsTheFirstPlaceOfARepeatedVideo) {
  const ProgressMap map({row("a", 10), row("b", 20), row("a", 40)});
  // The size is asserted because the next checks index into the list.
  ASSERT_EQ(map.rows().size(), 2);
  EXPECT_EQ(map.rows()[0].videoId, QStringLiteral("a"));
  EXPECT_EQ(map.rows()[0].positionSecs, 40);
  EXPECT_EQ(map.find("b")->positionSecs, 20);
  EXPECT_EQ(map.find("c"), nullptr);
}

// The 30 second threshold of the label does not apply here: a row at 20 s gives 20, although the
// label for it reads "Play". A watched row or a row for another video gives no position.
TEST(DetailsLogic, FilmResumePosition) {
  EXPECT_EQ(filmResumeAt(ProgressMap({row("tt1", 20)}), "tt1"), 20.0);
  EXPECT_EQ(filmResumeAt(ProgressMap({row("tt1", 20, true)}), "tt1"), std::nullopt);
  EXPECT_EQ(filmResumeAt(ProgressMap({row("other", 20)}), "tt1"), std::nullopt);
}

TEST(DetailsLogic, PeopleAreDirectorsThenCastOnceEachAtMostEight) {
  MetaDetail m = film();
  // Cy is both a director and in the cast, and Al is listed twice in the cast; each name keeps its
  // first place only.
  m.links = {MetaLink{QStringLiteral("Dee"), QStringLiteral("Directors"), QString()},
             MetaLink{QStringLiteral("Cy"), QStringLiteral("Directors"), QString()}};
  m.cast = {QStringLiteral("Al"), QStringLiteral("Cy"), QStringLiteral("Al"), QStringLiteral("Bo")};
  EXPECT_EQ(peopleOf(m), (QStringList{"Dee", "Cy", "Al", "Bo"}));
  for (int i = 0; i < 500; ++i) m.cast.append(QStringLiteral("N%1").arg(i));
  EXPECT_EQ(peopleOf(m).size(), kMaxPeople);
  EXPECT_TRUE(peopleOf(film()).isEmpty());
}

// The season is chosen in steps: the linked season if the title has it, then the season of the
// first unwatched row, then the lowest season. Season 0 is picked last, only when nothing else
// exists.
TEST(DetailsLogic, InitialSeason) {
  const MetaDetail three = series({video("a", 1, 1), video("b", 2, 1), video("c", 3, 1), video("sp", 0, 1)});
  const MetaDetail specials = series({video("sp", 0, 1)});
  // Link 9 matches no season, so row b decides and gives 2. A watched row for season 1 is passed
  // over in favour of the unwatched one for season 3. A row naming season 7, which the series
  // lacks, is ignored and the result is 1.
  const struct Case {
    const char *name;
    MetaDetail meta;
    QList<WatchProgress> rows;
    std::optional<qint64> link;
    std::optional<qint64> season;
  } cases[] = {
      {"film", film(), {}, 1, std::nullopt},
      {"no videos", series({}), {}, 1, std::nullopt},
      {"link season", three, {row("b", 50, false, 1, 2)}, 3, 3},
      {"unknown link season", three, {row("b", 50, false, 1, 2)}, 9, 2},
      {"first unwatched row", three, {row("a", 50, true, 1, 1), row("c", 50, false, 1, 3)}, std::nullopt, 3},
      {"row of an unknown season", three, {row("x", 50, false, 1, 7)}, std::nullopt, 1},
      {"lowest season", three, {}, std::nullopt, 1},
      {"only specials", specials, {}, std::nullopt, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(initialSeason(c.meta, c.rows, c.link), c.season) << c.name;
}

TEST(DetailsLogic, NextEpisode) {
  const MetaDetail m = series({video("e1", 1, 1), video("e2", 1, 2), video("e3", 1, 3),
                               video("future", 1, 4, QStringLiteral("2999-01-01T00:00:00Z"))});
  // The unwatched row with the highest updatedAt wins, and the earlier row wins a tie. Rows for
  // unknown or unreleased videos do not count, even when they are newest, as zz at 9 and future at
  // 10 show. Without a usable row the first unwatched episode is next, and after the last one the
  // choice stays on e3.
  const struct Case {
    const char *name;
    QList<WatchProgress> rows;
    QString next;
  } cases[] = {
      {"no rows", {}, "e1"},
      {"latest unwatched row", {row("e1", 60, false, 5), row("e3", 60, false, 9)}, "e3"},
      {"equal times: the earlier row", {row("e2", 60, false, 5), row("e3", 60, false, 5)}, "e2"},
      {"first not watched", {row("e1", 60, true, 5)}, "e2"},
      {"rows only for unknown and unreleased", {row("zz", 60, false, 9), row("future", 60, false, 10)}, "e1"},
      {"all watched: the last released", {row("e1", 1, true), row("e2", 1, true), row("e3", 1, true)}, "e3"},
  };
  for (const Case &c : cases) {
    const auto next = nextEpisode(m, ProgressMap(c.rows), kNow);
    ASSERT_TRUE(next) << c.name;
    EXPECT_EQ(next->id, c.next) << c.name;
  }
  // With nothing released there is no next episode, not even an upcoming one.
  EXPECT_FALSE(nextEpisode(series({video("f", 1, 1, QStringLiteral("2999-01-01T00:00:00Z"))}), {}, kNow));
}

TEST(DetailsLogic, RangeOfTheNextEpisode) {
  QList<VideoEntry> videos;
  for (int i = 1; i <= 250; ++i) videos.append(video(QStringLiteral("e%1").arg(i), 1, i));
  for (int i = 1; i <= 100; ++i) videos.append(video(QStringLiteral("s2e%1").arg(i), 2, i));
  const MetaDetail m = series(videos);
  // The result is the zero-based start of a block of one hundred, counted within the season.
  // Episode 180 has index 179 and gives 100, episode 250 has index 249 and gives 200, and episode
  // 100 has index 99 and still gives 0.
  EXPECT_EQ(rangeFor(m, 1, video("e180", 1, 180)), 100);
  EXPECT_EQ(rangeFor(m, 1, video("e250", 1, 250)), 200);
  EXPECT_EQ(rangeFor(m, 1, video("e100", 1, 100)), 0);
  EXPECT_EQ(rangeFor(m, 2, video("s2e90", 2, 90)), 0);  // a hundred fit in one range
  EXPECT_EQ(rangeFor(m, 1, video("s2e90", 2, 90)), 0);  // next episode in another season
  EXPECT_EQ(rangeFor(m, std::nullopt, video("e180", 1, 180)), 0);
  EXPECT_EQ(rangeFor(m, 1, std::nullopt), 0);
}

TEST(DetailsLogic, SeriesWatchState) {
  const MetaDetail m = series({video("e1", 1, 1), video("e2", 1, 2), video("f", 1, 3, "2999-01-01T00:00:00Z")});
  // The unreleased episode f has no row and does not stop the series from counting as fully
  // watched.
  const SeriesWatchState all = seriesWatchState(m, ProgressMap({row("e1", 1, true), row("e2", 1, true)}), kNow);
  EXPECT_TRUE(all.hasReleased);
  EXPECT_TRUE(all.allWatched);
  EXPECT_FALSE(seriesWatchState(m, ProgressMap({row("e1", 1, true)}), kNow).allWatched);
  // An empty series is not "all watched", although no unwatched episode exists in it.
  const SeriesWatchState none = seriesWatchState(series({}), {}, kNow);
  EXPECT_FALSE(none.hasReleased);
  EXPECT_FALSE(none.allWatched);
}

// An address needs the exact scheme http or https and a host. "httpx" shows that a matching prefix
// is not enough, and "http:/no-host" fails for want of a host.
TEST(DetailsLogic, OnlyWebAddressesOpen) {
  EXPECT_TRUE(isOpenableLink("https://www.imdb.com/title/tt1"));
  EXPECT_TRUE(isOpenableLink("http://127.0.0.1:8/x"));
  for (const char *address : {"httpx://imdb.example/t", "http:/no-host", "file:///etc/passwd", "javascript:alert(1)",
                              "ms-msdt:x", ""}) {
    EXPECT_FALSE(isOpenableLink(QString::fromLatin1(address))) << address;
  }
}

TEST(CatalogArgs, FromDiscoverLink) {
  using ui::CatalogArgs;
  // The manifest address is percent-encoded so that its slashes do not split the path, which holds
  // address, type and catalog id. In the query a plus sign becomes a space and %26 an ampersand,
  // giving "Sci-Fi & Fantasy".
  const auto drama = CatalogArgs::fromDiscoverLink(
      "stremio:///discover/https%3A%2F%2Fa.example%2Fmanifest.json/movie/top?genre=Sci-Fi+%26+Fantasy", "T");
  ASSERT_TRUE(drama);
  EXPECT_EQ(*drama, (CatalogArgs{"https://a.example/manifest.json", "movie", "top", "T", {"Sci-Fi & Fantasy"}}));
  const auto plain = CatalogArgs::fromDiscoverLink("stremio:///discover/http%3A%2F%2Fa/series/c", "T");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->genres.isEmpty());
  EXPECT_EQ(plain->mediaType, QStringLiteral("series"));
  // Each address breaks one condition, such as too few segments, another scheme or a manifest that
  // is not http. With two slashes instead of three, "discover" is parsed as the host and no longer
  // as the first path segment.
  for (const char *address : {"stremio:///discover/drama", "https:///discover/http%3A%2F%2Fa/movie/top",
                              "stremio:///search/http%3A%2F%2Fa/movie/top", "stremio:///discover/ftp%3A%2F%2Fa/movie/top",
                              "stremio://discover/http%3A%2F%2Fa/movie/top", "not a link", ""}) {
    EXPECT_FALSE(CatalogArgs::fromDiscoverLink(QString::fromLatin1(address), "T")) << address;
  }
}

}  // namespace
}  // namespace tavro::details
