// What an episode's page decides without a window.
#include "app_localizations.h"
#include "features/episode/episode_logic.h"
#include "l10n/l10n.h"

#include <gtest/gtest.h>

namespace tavro::episode {
namespace {

const QDateTime kNow = QDateTime::fromString(QStringLiteral("2024-06-01T00:00:00Z"), Qt::ISODate);
const QString kPast = QStringLiteral("2020-01-01T00:00:00Z");
const QString kFuture = QStringLiteral("2999-01-01T00:00:00Z");

VideoEntry video(const QString &id, std::optional<qint64> season, std::optional<qint64> episode,
                 const QString &released = kPast) {
  VideoEntry v;
  v.id = id;
  v.season = season;
  v.episode = episode;
  v.released = released;
  return v;
}

MetaDetail series(QList<VideoEntry> videos) {
  MetaDetail m;
  m.id = QStringLiteral("tt9000");
  m.type = QStringLiteral("series");
  m.name = QStringLiteral("Series Zero");
  m.videos = std::move(videos);
  return m;
}

WatchProgress row(const QString &id, double position, double duration, bool watched) {
  WatchProgress p;
  p.videoId = id;
  p.positionSecs = position;
  p.durationSecs = duration;
  p.watched = watched;
  return p;
}

QString idOf(const std::optional<VideoEntry> &v) { return v ? v->id : QStringLiteral("none"); }

// Previous follows every video with a season above 0; next the released ones
// in release order.
TEST(EpisodeLogic, PreviousAndNext) {
  const MetaDetail m = series({video("s1e2", 1, 2), video("s1e1", 1, 1), video("s1e3", 1, 3),
                               video("s2e1", 2, 1, kFuture), video("s2e2", 2, 2, kFuture), video("sp1", 0, 1),
                               video("bare", std::nullopt, 9)});
  const struct Case {
    const char *vid;
    QString previous;
    QString next;
  } cases[] = {
      {"s1e1", "none", "s1e2"},             // the first episode
      {"s1e2", "s1e1", "s1e3"},             // listed out of order
      {"s1e3", "s1e2", "bare"},             // no season counts as 1 in release order
      {"bare", "none", "sp1"},              // ... and as 0 for previous: none; specials sort last
      {"s2e1", "s1e3", "none"},             // unreleased: previous yes, next no
      {"s2e2", "s2e1", "none"},             // an unreleased successor has no next either
      {"sp1", "none", "none"},              // a special has no previous
      {"absent", "none", "none"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(idOf(previousOf(m, c.vid)), c.previous) << c.vid;
    EXPECT_EQ(idOf(nextOf(m, c.vid, kNow)), c.next) << c.vid;
  }
  // The last released episode before an unreleased one has no next.
  const MetaDetail later = series({video("a", 1, 1), video("b", 1, 2), video("c", 1, 3, kFuture)});
  EXPECT_EQ(idOf(nextOf(later, "b", kNow)), "none");
  EXPECT_EQ(idOf(previousOf(later, "c")), "b");
}

TEST(EpisodeLogic, TitleAndFacts) {
  const auto date = [](const QDateTime &d) { return d.date().toString(Qt::ISODate); };
  MetaDetail m = series({});
  m.runtime = QStringLiteral("about 45 min");
  VideoEntry named = video("v", 1, 2);
  named.name = QStringLiteral("Pilot");
  VideoEntry noNumber = video("w", 1, std::nullopt);
  noNumber.title = QStringLiteral("Untitled");
  VideoEntry noSeason = video("x", std::nullopt, 4, QStringLiteral("soon"));
  VideoEntry byNumber = video("y", 3, std::nullopt);
  byNumber.number = 17;
  const struct Case {
    const char *name;
    VideoEntry video;
    QString title;
    QString facts;
  } cases[] = {
      {"full", named, QStringLiteral("2.  Pilot"), QStringLiteral("S1 · E2  ·  2020-01-01  ·  about 45 min")},
      {"no number", noNumber, QStringLiteral("–.  Untitled"), QStringLiteral("S1 · E?  ·  2020-01-01  ·  about 45 min")},
      {"no season, unreadable date", noSeason, QStringLiteral("4.  x"), QStringLiteral("about 45 min")},
      {"number instead of episode", byNumber, QStringLiteral("17.  y"), QStringLiteral("S3 · E17  ·  2020-01-01  ·  about 45 min")},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(episodeTitle(c.video), c.title) << c.name;
    EXPECT_EQ(factsLine(m, c.video, date), c.facts) << c.name;
  }
  m.runtime.reset();
  EXPECT_EQ(factsLine(m, noSeason, date), QString());
}

TEST(EpisodeLogic, PlayTextAndMinutes) {
  const std::unique_ptr<AppLocalizations> t = lookupAppLocalizations(AppLocale::parse(u"en"));
  const struct Case {
    const char *name;
    std::optional<WatchProgress> row;
    QString text;
  } cases[] = {
      {"no row", std::nullopt, "Play"},
      {"30.0 s is not resumable", row("v", 30.0, 1800, false), "Play"},
      {"30.5 s resumes", row("v", 30.5, 1800, false), "Resume · 29 min left"},
      {"watched", row("v", 900, 1800, true), "Play"},
      {"past the end: one minute", row("v", 2000, 1800, false), "Resume · 1 min left"},
      {"huge: clamped", row("v", 40, 1e9, false), "Resume · 9999 min left"},
      {"no duration", row("v", 40, 0, false), "Resume · 1 min left"},
  };
  for (const Case &c : cases) EXPECT_EQ(playText(*t, c.row ? &*c.row : nullptr), c.text) << c.name;
}

TEST(EpisodeLogic, RequestCarriesTheEpisodeAndItsSuccessor) {
  VideoEntry e2 = video("tt9000:1:2", 1, 2);
  e2.title = QStringLiteral("Episode 2");
  VideoEntry e3 = video("tt9000:1:3", 1, 3);
  e3.title = QStringLiteral("Episode 3");
  MetaDetail m = series({video("tt9000:1:1", 1, 1), e2, e3});
  m.poster = QStringLiteral("http://127.0.0.1:9/p.jpg");
  const struct Case {
    const char *name;
    QList<WatchProgress> rows;
    std::optional<double> resumeAt;
  } cases[] = {
      {"no row", {}, std::nullopt},
      {"below 30 s still resumes", {row("tt9000:1:2", 12, 1800, false)}, 12.0},
      {"watched", {row("tt9000:1:2", 900, 1800, true)}, std::nullopt},
  };
  for (const Case &c : cases) {
    const PlayRequest r = episodeRequest(m, e2, QStringLiteral("series"), details::ProgressMap(c.rows), kNow);
    EXPECT_EQ(r.resumeAt, c.resumeAt) << c.name;
    EXPECT_EQ(r.videoId, "tt9000:1:2");
    EXPECT_EQ(r.metaId, "tt9000");
    EXPECT_EQ(r.metaName, "Series Zero");
    EXPECT_EQ(r.title, QStringLiteral("Series Zero — Episode 2"));
    EXPECT_EQ(r.mediaType, "series");
    EXPECT_EQ(r.poster, m.poster);
    EXPECT_EQ(r.season, 1);
    EXPECT_EQ(r.episode, 2);
    EXPECT_EQ(r.nextVideoId, "tt9000:1:3");
    EXPECT_EQ(r.nextSeason, 1);
    EXPECT_EQ(r.nextEpisode, 3);
    EXPECT_EQ(r.nextTitle, "Episode 3");
  }
  const PlayRequest last = episodeRequest(m, e3, QStringLiteral("series"), {}, kNow);
  EXPECT_FALSE(last.nextVideoId || last.nextSeason || last.nextEpisode || last.nextTitle);
  // Without a type in the metadata the screen's stands in.
  m.type.reset();
  EXPECT_EQ(episodeRequest(m, e3, QStringLiteral("anime"), {}, kNow).mediaType, "anime");
}

}  // namespace
}  // namespace tavro::episode
