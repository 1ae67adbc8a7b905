/*
 * Checks the watch progress, library, calendar and download models, from JSON decoding to the
 * values a screen shows. Each part decodes an object and then asks its getters for fractions,
 * labels or sizes, with odd numbers among the inputs. Fractions stay between 0 and 1 whatever the
 * input, and labels fall back step by step when fields are absent. The last test builds the
 * details path from a progress entry.
 */
#include "model/models_library.h"
#include "test_json.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::J;

// The bytes are UTF-8 for a middle dot, so season 1 and episode 2 read "S1 · E2".
const QString dot = QString::fromUtf8(" \xc2\xb7 E");

TEST(WatchProgressModel, DecodeAndGetters) {
  // Here 30 of 120 seconds gives 0.25, and episode 2.7 is cut to 2. The time 1.7e12 is written as
  // a floating-point number but has to arrive as an exact integer.
  const WatchProgress w = WatchProgress::fromJson(
      J(R"({"videoId":"v","metaId":"m","season":1,"episode":2.7,"positionSecs":30,"durationSecs":120,"updatedAt":1.7e12})"));
  EXPECT_EQ(w.mediaType, "movie");
  EXPECT_DOUBLE_EQ(w.fraction(), 0.25);
  EXPECT_EQ(w.episodeLabel(), "S1" + dot + "2");
  EXPECT_EQ(w.updatedAt, 1700000000000);

  struct {
    // A duration of zero or less gives 0 instead of a division. Otherwise the quotient is clamped:
    // 500 of 100 becomes 1 and -5 of 100 becomes 0.
    double position, duration, fraction;
  } fractions[] = {{50, 0, 0}, {500, 100, 1}, {-5, 100, 0}, {10, -1, 0}};
  for (const auto &f : fractions) {
    WatchProgress p = w;
    p.positionSecs = f.position;
    p.durationSecs = f.duration;
    EXPECT_DOUBLE_EQ(p.fraction(), f.fraction);
  }
  WatchProgress noEpisode = w;
  // The season is still set, but without an episode there is no label at all.
  noEpisode.episode.reset();
  EXPECT_EQ(noEpisode.episodeLabel(), "");

  EXPECT_THROW(WatchProgress::fromJson(J(R"({"videoId":"v"})")), TypeError);
  EXPECT_THROW(WatchProgress::fromJson(J(R"({"videoId":"v","metaId":"m","positionSecs":"1"})")), TypeError);
  EXPECT_THROW(WatchProgress::fromJson(J(R"({"videoId":"v","metaId":"m","watched":1})")), TypeError);
}

TEST(WatchSummaryModel, ClampsAndChecks) {
  // This fraction is clamped while decoding, so the stored field itself is already in range.
  EXPECT_DOUBLE_EQ(WatchSummary::fromJson(J(R"({"metaId":"m","fraction":1.7})")).fraction, 1.0);
  EXPECT_DOUBLE_EQ(WatchSummary::fromJson(J(R"({"metaId":"m","fraction":-1})")).fraction, 0.0);
  EXPECT_DOUBLE_EQ(WatchSummary::fromJson(J(R"({"metaId":"m"})")).fraction, 0.0);
  EXPECT_THROW(WatchSummary::fromJson(J(R"({"metaId":"m","watchedCount":"3"})")), TypeError);
  EXPECT_THROW(LibraryItem::fromJson(J(R"({"id":"m","addedAt":"yesterday"})")), TypeError);
  EXPECT_EQ(LibraryItem::fromJson(J(R"({"id":"m","mediaType":null})")).mediaType, "movie");
}

TEST(CalendarModel, LabelsAndFailures) {
  // With a season, episode wins over number, and "?" stands in when both are absent. Without one,
  // the label is the first present of name, title and id.
  struct {
    const char *video;
    QString label;
  } cases[] = {
      {R"({"id":"v","season":3,"number":7})", "S3" + dot + "7"},
      {R"({"id":"v","season":3,"episode":1,"number":7})", "S3" + dot + "1"},
      {R"({"id":"v","season":3})", "S3" + dot + "?"},
      {R"({"id":"v","name":"N","title":"T"})", "N"},
      {R"({"id":"v","title":"T"})", "T"},
      {R"({"id":"v"})", "v"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.video);
    const auto e = CalendarEntry::fromJson(J(std::string(R"({"metaId":"m","video":)") + c.video + "}"));
    EXPECT_EQ(e.episodeLabel(), c.label);
  }
  // A recent value that is not a list reads as empty, and the stray 1 in upcoming is skipped. An
  // entry that is an object gets no such leniency: its video must be present and an object.
  const LibraryCalendar cal = LibraryCalendar::fromJson(
      J(R"({"recent":"x","upcoming":[{"metaId":"m","deltaDays":2.5,"video":{"id":"v"}},1]})"));
  EXPECT_TRUE(cal.recent.isEmpty());
  ASSERT_EQ(cal.upcoming.size(), 1);
  EXPECT_EQ(cal.upcoming[0].deltaDays, 2);
  EXPECT_THROW(LibraryCalendar::fromJson(J(R"({"recent":[{"metaId":"m"}]})")), TypeError);
  EXPECT_THROW(LibraryCalendar::fromJson(J(R"({"recent":[{"metaId":"m","video":"v"}]})")), TypeError);
}

TEST(DownloadModel, DecodeAndLabels) {
  // The object is left open so that item can append members to it.
  const char *base = R"({"id":4.0,"videoId":"v","metaId":"m","filePath":"/f","url":"https://x")";
  auto item = [&](const std::string &extra) { return DownloadItem::fromJson(J(base + extra + "}")); };

  // No total is known, so the label shows just the done part, 3145728 / 1048576 = 3, and the
  // fraction is 0.
  const DownloadItem queued = item(R"(,"doneBytes":3145728)");
  EXPECT_EQ(queued.id, 4);
  EXPECT_EQ(queued.status, "queued");
  EXPECT_EQ(queued.sizeLabel(), "3 MB");
  EXPECT_DOUBLE_EQ(queued.fraction(), 0.0);

  // 1572864 bytes are 1.5 MB, which the label rounds up to 2. The fraction is taken from the
  // bytes, so it stays 0.75 although the label reads 2 of 2.
  const DownloadItem half = item(R"(,"doneBytes":1572864,"totalBytes":2097152,"status":"active")");
  EXPECT_EQ(half.sizeLabel(), "2 / 2 MB");
  EXPECT_DOUBLE_EQ(half.fraction(), 0.75);
  EXPECT_TRUE(half.isActive());
  // A total of -1 is treated like an absent one.
  EXPECT_EQ(item(R"(,"doneBytes":2621440,"totalBytes":-1)").sizeLabel(), "3 MB"); // 2.5 rounds up
  EXPECT_DOUBLE_EQ(item(R"(,"doneBytes":9,"totalBytes":3)").fraction(), 1.0);

  EXPECT_THROW(DownloadItem::fromJson(J(R"({"id":1,"videoId":"v","metaId":"m","filePath":"/f"})")), TypeError);
  // This repeats the url already in the base text, and the later member counts, so the number
  // causes the failure.
  EXPECT_THROW(item(R"(,"url":5)"), TypeError);
  EXPECT_THROW(DownloadItem::fromJson(J(R"({"id":"1","videoId":"v","metaId":"m","filePath":"/f","url":"u"})")),
               TypeError);
}

TEST(EpisodeOrDetailsPath, EncodesEachSegment) {
  struct {
    // The episode part appears just for a series whose video id differs from its meta id. Encoding
    // a slash as %2F keeps "a/b" one segment, and a percent sign becomes %25 so that it decodes
    // back to itself. A colon is left alone.
    const char *type, *meta, *video, *path;
  } cases[] = {
      {"series", "tt1", "tt1:1:2", "/details/series/tt1/episode/tt1:1:2"},
      {"series", "tt1", "tt1", "/details/series/tt1"},
      {"movie", "tt1", "tt1:1:2", "/details/movie/tt1"},
      {"series", "a/b", "c?d#e&f", "/details/series/a%2Fb/episode/c%3Fd%23e%26f"},
      {"other type", "100%", "100%", "/details/other%20type/100%25"},
  };
  for (const auto &c : cases) {
    WatchProgress p;
    p.mediaType = c.type;
    p.metaId = c.meta;
    p.videoId = c.video;
    EXPECT_EQ(episodeOrDetailsPath(p), c.path);
  }
}

} // namespace
} // namespace tavro
