/*
 * Checks the catalogue models: previews, rows, pages, videos and the full detail object with its
 * derived lists. The first tests settle the decoding rules for absent, null, wrongly typed and
 * out-of-range values, and the later ones build on them. A wrongly typed scalar throws, while a
 * list field of another kind reads as empty and unfit elements are mostly skipped. The derived
 * part covers season order, release state and the choice of the next episode, with a fixed current
 * time.
 */
#include "model/models_meta.h"
#include "test_json.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavro {
namespace {

using testing::J;

// One table for the shared decoding rules, run through the catalogue models.
struct DecodeCase {
  const char *name;
  const char *json;
  std::function<void(const MetaPreview &)> check; // empty: decoding must fail
};

TEST(MetaPreviewDecode, ConventionsTable) {
  // Null and absent mean the same for an optional field, but neither will do for the required id.
  // The value 1 for posterShape throws although none of the checks here reads that field back.
  const DecodeCase cases[] = {
      {"present", R"({"id":"tt1","name":"A","genres":["x","y"],"posterShape":"poster"})",
       [](const MetaPreview &m) {
         EXPECT_EQ(m.id, "tt1");
         EXPECT_EQ(m.name, "A");
         EXPECT_EQ(m.genres, QStringList({"x", "y"}));
       }},
      {"absent optional", R"({"id":"tt1"})",
       [](const MetaPreview &m) {
         EXPECT_FALSE(m.name);
         EXPECT_TRUE(m.genres.isEmpty());
       }},
      {"null optional", R"({"id":"tt1","name":null,"poster":null,"posterShape":null})",
       [](const MetaPreview &m) { EXPECT_FALSE(m.name); }},
      {"unicode kept", R"({"id":"\u00e9\ud83d\ude00"})",
       [](const MetaPreview &m) { EXPECT_EQ(m.id, QString::fromUtf8("\xc3\xa9\xf0\x9f\x98\x80")); }},
      {"genres not a list", R"({"id":"a","genres":"drama"})",
       [](const MetaPreview &m) { EXPECT_TRUE(m.genres.isEmpty()); }},
      {"genres mixed", R"({"id":"a","genres":[1,"drama",null,{},"war"]})",
       [](const MetaPreview &m) { EXPECT_EQ(m.genres, QStringList({"drama", "war"})); }},
      {"required absent", R"({"name":"A"})", {}},
      {"required null", R"({"id":null})", {}},
      {"required wrong kind", R"({"id":7})", {}},
      {"optional wrong kind", R"({"id":"a","name":["A"]})", {}},
      {"checked-only wrong kind", R"({"id":"a","posterShape":1})", {}},
  };
  for (const DecodeCase &c : cases) {
    SCOPED_TRACE(c.name);
    const json::Json o = J(c.json);
    // An empty std::function converts to false, so a row ending in {} takes the branch that
    // expects TypeError.
    if (c.check) {
      c.check(MetaPreview::fromJson(o));
    } else {
      EXPECT_THROW(MetaPreview::fromJson(o), TypeError);
    }
  }
}

struct IntCase {
  const char *value;
  std::optional<qint64> expected; // none: the decoding fails
};

TEST(VideoEntryDecode, IntegersTruncateWithRangeCheck) {
  // Fractions are cut toward zero, so -2.9 gives -2. The value 9.3e18 lies above 2^63, about
  // 9.22e18, and converting such a double to qint64 is undefined in C++, so the range has to be
  // checked before the conversion. Numbers in quotes and booleans are not converted.
  const IntCase cases[] = {
      {"3", 3},
      {"2.9", 2},
      {"-2.9", -2},
      {"1e3", 1000},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", {}},
      {"18446744073709551615", {}},
      {"9.3e18", {}},
      {"-9.3e18", {}},
      {"1e300", {}},
      {"\"3\"", {}},
      {"true", {}},
  };
  for (const IntCase &c : cases) {
    SCOPED_TRACE(c.value);
    const json::Json o = J(std::string(R"({"id":"v","season":)") + c.value + "}");
    if (c.expected) {
      // The whole optional is compared, so a season that was silently dropped fails as well.
      EXPECT_EQ(VideoEntry::fromJson(o).season, c.expected);
    } else {
      EXPECT_THROW(VideoEntry::fromJson(o), TypeError);
    }
  }
  // Null is no error for this field; it leaves the season unset.
  EXPECT_FALSE(VideoEntry::fromJson(J(R"({"id":"v","season":null})")).season);
}

TEST(JsonParse, IsStrictUtf8) {
  EXPECT_THROW(json::parse(std::string_view("{\"id\":\"\xff\"}")), FormatError);
  EXPECT_THROW(json::parse(std::string_view("{\"id\":\"\xc0\xaf\"}")), FormatError); // overlong
  EXPECT_THROW(json::parse(std::string_view(R"({"id":"\ud800"})")), FormatError);   // lone surrogate
  EXPECT_THROW(json::parse(std::string_view("{\"id\":1")), FormatError);
}

TEST(CatalogPayloads, RowsAndPages) {
  // The first row keeps a and b in order and loses "x", null and 7, and its position 0.7 becomes
  // 0. The string "junk" is dropped from the board, leaving two rows.
  const auto rows = decodeHomeBoard(R"([
    {"key":"k1","position":0.7,"items":[{"id":"a"},"x",null,{"id":"b"},7]},
    "junk",
    {"key":"k2","position":1,"stale":true,"genres":"Drama","mediaType":null}])");
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].position, 0);
  ASSERT_EQ(rows[0].items.size(), 2);
  EXPECT_EQ(rows[0].items[1].id, "b");
  EXPECT_EQ(rows[0].mediaType, "movie");
  EXPECT_TRUE(rows[1].stale);
  EXPECT_TRUE(rows[1].genres.isEmpty());
  EXPECT_EQ(rows[1].mediaType, "movie");

  // One bad item fails its whole row, and with it the board.
  EXPECT_THROW(decodeHomeBoard(R"([{"key":"k","position":0,"items":[{"id":"a","posterShape":3}]}])"), TypeError);
  // The position is required, whereas row k2 above shows that items may be left out.
  EXPECT_THROW(decodeHomeBoard(R"([{"key":"k"}])"), TypeError);
  EXPECT_THROW(decodeHomeBoard(R"({"rows":[]})"), TypeError);
  EXPECT_THROW(decodeHomeBoard("[{]"), FormatError);

  const auto page = decodeCatalogPage(R"({"items":[{"id":"a"},1],"hasMore":true})");
  EXPECT_EQ(page.items.size(), 1);
  EXPECT_TRUE(page.hasMore);
  // An empty object is a valid page, but an empty list is not a page at all.
  EXPECT_FALSE(decodeCatalogPage("{}").hasMore);
  EXPECT_THROW(decodeCatalogPage("[]"), TypeError);
  EXPECT_THROW(decodeCatalogPage(R"({"hasMore":"yes"})"), TypeError);
}

TEST(MetaDetailDecode, TrailersAndLinks) {
  // A source without a web address is taken as a video id and percent-encoded, so its ?, & and #
  // cannot alter the query of the watch address. A full https source is kept as it is. Empty or
  // absent sources and bare strings are skipped.
  const MetaDetail m = MetaDetail::fromJson(J(R"({"id":"tt1","trailers":[
      {"source":"abc?x=1&y#z"},{"source":""},{},"https://plain",{"source":"https://site/t.mp4"}],
      "links":[{"name":"Ann","category":"Directors"},{"name":"","category":"Directors"},
               {"name":"Drama","category":"Genres","url":"u1"},{"name":"War","category":"Genres","url":"u2"},
               {"name":"Drama","category":"Genres","url":"u3"},{"category":"imdb","url":"ftp://x"},
               {"category":"imdb","url":"https://imdb/tt1"},{"category":"imdb","url":"https://second"},"skip"]})"));
  EXPECT_EQ(m.trailerUrls,
            QStringList({"https://www.youtube.com/watch?v=abc%3Fx%3D1%26y%23z", "https://site/t.mp4"}));
  EXPECT_EQ(m.directors(), QStringList({"Ann"}));
  // The repeated Drama keeps its first place in the list but takes the address of its last entry,
  // u3.
  const QList<std::pair<QString, QString>> genres{{"Drama", "u3"}, {"War", "u2"}};
  EXPECT_EQ(m.genreLinks(), genres);
  // The ftp link is passed over, and the first https link wins over the later one.
  EXPECT_EQ(m.imdbUrl(), "https://imdb/tt1");

  // Skipping covers elements that are not objects; an object with a wrongly typed member or a
  // video without an id fails the whole detail.
  EXPECT_THROW(MetaDetail::fromJson(J(R"({"id":"a","trailers":[{"source":5}]})")), TypeError);
  EXPECT_THROW(MetaDetail::fromJson(J(R"({"id":"a","links":[{"url":false}]})")), TypeError);
  EXPECT_THROW(MetaDetail::fromJson(J(R"({"id":"a","videos":[{"name":"no id"}]})")), TypeError);
  EXPECT_THROW(MetaDetail::fromJson(J(R"({"id":"a","released":2020})")), TypeError);
  EXPECT_TRUE(MetaDetail::fromJson(J(R"({"id":"a","trailers":{"source":"x"}})")).trailerUrls.isEmpty());
}

// Both arguments are pasted into the JSON unescaped, so videos must be a complete JSON list and
// type must need no escaping.
MetaDetail series(const char *videos, const char *type = "series") {
  return MetaDetail::fromJson(J(std::string(R"({"id":"s","type":")") + type + R"(","videos":)" + videos + "}"));
}

QStringList ids(const QList<VideoEntry> &videos) {
  QStringList out;
  for (const VideoEntry &v : videos) {
    out << v.id;
  }
  return out;
}

TEST(MetaDetailDerived, SeasonsOrderAndNext) {
  // The fixed time keeps the split between past and future episodes independent of the clock.
  const QDateTime now = QDateTime::fromString("2024-06-01T00:00:00Z", Qt::ISODate);
  // A video without a season counts as season 1, and number stands in for an absent episode, so
  // season 1 runs s1e1, none, s1e3. Season 0 sorts after the numbered seasons. An absent or
  // unreadable date counts as released, so just the 2030 episode is left out of releasedInOrder.
  const MetaDetail m = series(R"([
      {"id":"sp","season":0,"episode":1},
      {"id":"s2e1","season":2,"episode":1},
      {"id":"s1e3","season":1,"number":3},
      {"id":"none","episode":2},
      {"id":"s1e1","season":1,"episode":1,"released":"not a date"},
      {"id":"future","season":2,"episode":2,"firstAired":"2030-01-01T00:00:00Z"},
      {"id":"past","season":2,"episode":0,"released":"2020-01-01"}])");
  EXPECT_EQ(m.seasons(), QList<qint64>({1, 2, 0}));
  EXPECT_EQ(ids(m.releasedInOrder(now)), QStringList({"s1e1", "none", "s1e3", "past", "s2e1", "sp"}));
  EXPECT_EQ(ids(m.episodesOf(1)), QStringList({"s1e1", "none", "s1e3"}));
  // The next episode is looked up in the released order, so it crosses from season 1 into season 2
  // and lands on episode 0.
  EXPECT_EQ(m.nextAfter("s1e3", now)->id, "past");
  EXPECT_FALSE(m.nextAfter("sp", now));     // last released
  EXPECT_FALSE(m.nextAfter("nope", now));   // unknown
  EXPECT_FALSE(m.nextAfter("future", now)); // not released
  EXPECT_EQ(m.videoById("future")->season, 2);
  EXPECT_FALSE(m.videoById("x"));

  // "released" that does not parse hides a valid "firstAired".
  const VideoEntry odd = VideoEntry::fromJson(J(R"({"id":"v","released":"soon","firstAired":"2000-01-01"})"));
  // The unreadable value leaves no date at all, and having no date counts as released.
  EXPECT_FALSE(odd.releasedDate());
  EXPECT_TRUE(odd.isReleased(now));
  const VideoEntry local = VideoEntry::fromJson(J(R"({"id":"v","released":"2024-06-01T10:00:00"})"));
  ASSERT_TRUE(local.releasedDate());
  // A time without a zone is read as local time, not as UTC.
  EXPECT_EQ(local.releasedDate()->timeSpec(), Qt::LocalTime);
}

TEST(MetaDetailDerived, IsSeries) {
  // The type series is enough even without videos. Any other type needs more than one video, so a
  // movie with two qualifies and a movie with one does not.
  EXPECT_TRUE(series("[]").isSeries());
  EXPECT_TRUE(series(R"([{"id":"a"},{"id":"b"}])", "movie").isSeries());
  EXPECT_FALSE(series(R"([{"id":"a"}])", "movie").isSeries());
}

} // namespace
} // namespace tavro
