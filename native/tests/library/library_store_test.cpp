/*
 * Exercises the library store directly on a temporary database, with a clock the tests set and
 * metadata they supply as text. The shared fixture reports playback through the store, moves the
 * clock on after each report, and reads results back as JSON. A table of action lists covers
 * continue watching, and separate tests cover items, marks, summaries and the calendar. The last
 * two work below that level: one reopens a database with different schema versions, the other
 * holds a write transaction open while reads run.
 */
#include "library/library_store.h"
#include "library/op_error.h"
#include "library/schema.h"
#include "library/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <thread>

namespace tavro::library {
namespace {

using json = nlohmann::ordered_json;
using test::TempDir;

// Milliseconds, like the store's clock: 24 * 3600 * 1000.
constexpr int64_t kDay = 86'400'000;
// 2026-03-10T12:00:00Z
constexpr int64_t kNow = 1'773'144'000'000;

// Returns the stored text unparsed, so a test can also hand the store broken JSON. The media type
// is ignored, and an unknown id gives nullopt, which stands for metadata that was never cached.
class MapMetaSource : public MetaSource {
public:
  std::optional<std::string> metaJson(const std::string&, const std::string& metaId) override {
    auto it = metas.find(metaId);
    if (it == metas.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::string> metas;
};

// Each test gets a new folder and database, so no rows carry over between them.
class LibraryStoreTest : public ::testing::Test {
public:
  // The clock callback reads now at the time of the call, so a test that changes now affects the
  // store at once.
  LibraryStoreTest() : pool(dir.path() / "tavro.db"), store(pool, &metas, [this] { return now.load(); }) {}

  // Reports one playback position in seconds. A series video id must contain two colons, or the
  // season and episode cannot be cut out of it.
  void progress(const std::string& video, const std::string& meta, double pos, double dur,
                const std::string& type = "movie") {
    ProgressReport r;
    r.videoId = video;
    r.metaId = meta;
    r.mediaType = type;
    r.name = meta + " name";
    r.positionSecs = pos;
    r.durationSecs = dur;
    if (type == "series") {  // "<meta>:<season>:<episode>", as the player passes them
      auto last = video.rfind(':');
      // For "s:1:2" last is 3 and mid is 1, so the season is the one character at index 2 and the
      // episode is what follows index 3. Searching from the right keeps this working when the meta
      // id itself contains colons.
      auto mid = video.rfind(':', last - 1);
      r.season = std::stoll(video.substr(mid + 1, last - mid - 1));
      r.episode = std::stoll(video.substr(last + 1));
    }
    store.updateProgress(r);
    // One second per report gives successive rows different times, which makes the newest-first
    // order predictable.
    now += 1000;
  }

  std::vector<std::string> cwIds(int64_t limit = 20) {
    std::vector<std::string> ids;
    for (const auto& e : store.continueWatching(limit)) ids.push_back(e["videoId"]);
    return ids;
  }

  // Builds the payload a client sends for marking episodes. The season is fixed at 1 and the
  // episode number is taken from the end of the id, so "s:1:4" gives episode 4.
  static json episodePayload(const std::string& meta, bool watched, std::vector<std::string> targets,
                             std::vector<std::string> candidates) {
    auto episodes = [](const std::vector<std::string>& ids) {
      json arr = json::array();
      for (const auto& id : ids) {
        auto ep = std::stoi(id.substr(id.rfind(':') + 1));
        arr.push_back({{"videoId", id}, {"season", 1}, {"episode", ep}, {"releasedAt", nullptr}});
      }
      return arr;
    };
    return {{"metaId", meta},        {"mediaType", "series"},          {"name", "Show"},
            {"poster", nullptr},     {"watched", watched},             {"targets", episodes(targets)},
            {"candidates", episodes(candidates)}};
  }

  // The declaration order matters: members are built from top to bottom and destroyed in reverse.
  // The pool needs the folder, and the store refers to the pool, the metadata and the clock, so it
  // has to come last.
  TempDir dir;
  std::atomic<int64_t> now{kNow};
  MapMetaSource metas;
  SqlitePool pool;
  LibraryStore store;
};

// An item is identified by id and type together, and the list runs from newest to oldest.
TEST_F(LibraryStoreTest, LibraryItemsAddListContainsRemove) {
  store.add("tt1", "movie", "One", "http://p/1.jpg");
  now += 10;
  store.add("tt2", "series", std::nullopt, std::nullopt);
  now += 10;
  // Adding again keeps the place and fills in what was missing.
  store.add("tt2", "series", "Two", std::nullopt);

  json list = store.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "tt2");
  EXPECT_EQ(list[0]["name"], "Two");
  // A value that was never given is left out of the JSON, not written as null.
  EXPECT_FALSE(list[0].contains("poster"));
  EXPECT_EQ(list[1]["id"], "tt1");
  EXPECT_EQ(list[1]["poster"], "http://p/1.jpg");
  EXPECT_TRUE(list[1]["addedAt"].is_number());

  EXPECT_TRUE(store.contains("tt1", "movie"));
  EXPECT_FALSE(store.contains("tt1", "series"));  // type is part of the identity
  EXPECT_FALSE(store.contains("tt3", "movie"));

  store.remove("tt1", "series");  // not there: nothing happens
  EXPECT_TRUE(store.contains("tt1", "movie"));
  store.remove("tt1", "movie");
  EXPECT_FALSE(store.contains("tt1", "movie"));
  EXPECT_EQ(store.list().size(), 1u);
}

// Each case runs a list of actions on an empty store, then reads continue watching.
struct CwCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique in the table.
  const char* name;
  // Receives the fixture itself, so a case can use both its helpers and the store.
  std::function<void(LibraryStoreTest&)> actions;
  std::vector<std::string> expected;
  int64_t limit = 20;
};

// GoogleTest finds this by name lookup and prints the case's name instead of its raw bytes.
void PrintTo(const CwCase& c, std::ostream* os) { *os << c.name; }

class ContinueWatchingTable : public LibraryStoreTest, public ::testing::WithParamInterface<CwCase> {};

// The expected ids are compared in order, so a case checks sorting as well as membership.
TEST_P(ContinueWatchingTable, ReadsAfterActions) {
  GetParam().actions(*this);
  EXPECT_EQ(cwIds(GetParam().limit), GetParam().expected);
}

// New rules for continue watching are best added as a row here. The actions run in order, and
// progress moves the clock between them.
INSTANTIATE_TEST_SUITE_P(
    LibraryActions, ContinueWatchingTable,
    ::testing::Values(
        CwCase{"half_played_movie", [](auto& t) { t.progress("m1", "m1", 50, 100); }, {"m1"}},
        CwCase{"finished_movie_leaves", [](auto& t) { t.progress("m1", "m1", 95, 100); }, {}},
        CwCase{"newest_first",
               [](auto& t) {
                 // The second report for m1 updates its entry and moves it to the front; it does
                 // not add a second one.
                 t.progress("m1", "m1", 10, 100);
                 t.progress("m2", "m2", 10, 100);
                 t.progress("m3", "m3", 10, 100);
                 t.progress("m1", "m1", 20, 100);
               },
               {"m1", "m3", "m2"}},
        CwCase{"capped_by_limit",
               [](auto& t) {
                 t.progress("m1", "m1", 10, 100);
                 t.progress("m2", "m2", 10, 100);
               },
               {"m2"},
               1},
        CwCase{"zero_limit", [](auto& t) { t.progress("m1", "m1", 10, 100); }, {}, 0},
        CwCase{"dismissed_leaves",
               [](auto& t) {
                 // m2 is the newer entry, so its absence can only come from the dismissal.
                 t.progress("m1", "m1", 10, 100);
                 t.progress("m2", "m2", 10, 100);
                 t.store.setDismissed("m2", true);
               },
               {"m1"}},
        CwCase{"played_again_after_dismiss_returns",
               [](auto& t) {
                 // A dismissal lasts until the video is played again, even if only two seconds
                 // further.
                 t.progress("m1", "m1", 10, 100);
                 t.store.setDismissed("m1", true);
                 t.progress("m1", "m1", 12, 100);
               },
               {"m1"}},
        CwCase{"zero_duration_is_not_finished", [](auto& t) { t.progress("m1", "m1", 500, 0); }, {"m1"}},
        CwCase{"nothing_played_yet", [](auto& t) { t.progress("m1", "m1", 0, 100); }, {}},
        CwCase{"one_entry_per_series",
               [](auto& t) {
                 // Both episodes are unfinished, but a series is represented by the one played
                 // last.
                 t.progress("s:1:1", "s", 30, 100, "series");
                 t.progress("s:1:2", "s", 40, 100, "series");
               },
               {"s:1:2"}},
        CwCase{"series_whose_latest_episode_ended_leaves",
               [](auto& t) {
                 // The older episode at 0.3 must not come back once the newest one has ended; the
                 // latest row decides for the whole series.
                 t.progress("s:1:1", "s", 30, 100, "series");
                 t.progress("s:1:2", "s", 99, 100, "series");
               },
               {}},
        CwCase{"set_watched_removes_and_unwatched_does_not_return",
               [](auto& t) {
                 t.progress("m1", "m1", 50, 100);
                 t.progress("m2", "m2", 50, 100);
                 t.store.setWatched("m1", true);
                 t.store.setWatched("m2", true);
                 // Unmarking sets the position back to the start, and a video at position 0 is not
                 // something to continue.
                 t.store.setWatched("m2", false);
               },
               {}},
        CwCase{"episode_marked_watched_puts_next_up",
               [](auto& t) {
                 // Nothing was played here, so the entry comes from the candidates alone: the
                 // first one that is not watched.
                 t.store.setEpisodeWatched(
                     LibraryStoreTest::episodePayload("s", true, {"s:1:3"}, {"s:1:4", "s:1:5"}));
               },
               {"s:1:4"}},
        CwCase{"up_next_skips_watched_candidates",
               [](auto& t) {
                 // Episode 4 has ended before episode 3 is marked, so the search passes over it
                 // and takes episode 5.
                 t.progress("s:1:4", "s", 100, 100, "series");
                 t.store.setEpisodeWatched(
                     LibraryStoreTest::episodePayload("s", true, {"s:1:3"}, {"s:1:4", "s:1:5"}));
               },
               {"s:1:5"}},
        CwCase{"unmarking_ignores_candidates",
               [](auto& t) {
                 // With watched set to false the candidates have no effect; otherwise taking back
                 // a mark would put episode 4 into the list.
                 t.progress("s:1:3", "s", 99, 100, "series");
                 t.store.setEpisodeWatched(
                     LibraryStoreTest::episodePayload("s", false, {"s:1:3"}, {"s:1:4"}));
               },
               {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers rows created by a mark alone, without any playback, and what marking does to a stored
// position.
TEST_F(LibraryStoreTest, MetaProgressAndWatchMarks) {
  progress("s:1:1", "s", 30, 100, "series");
  store.setWatched("s:2:3", true);  // never played: the id names the series and episode
  store.setWatched("unknown", false);  // nothing to unmark: no row appears
  store.setDismissed("nothing", true);

  json rows = store.metaProgress("s");
  ASSERT_EQ(rows.size(), 2u);
  // The row made by the mark is newer than the played one, so it comes first.
  EXPECT_EQ(rows[0]["videoId"], "s:2:3");
  // The id "s:2:3" was split into series s, season 2 and episode 3, since the call passes nothing
  // but the id.
  EXPECT_EQ(rows[0]["season"], 2);
  EXPECT_EQ(rows[0]["episode"], 3);
  EXPECT_EQ(rows[0]["mediaType"], "series");
  EXPECT_EQ(rows[0]["watched"], true);
  EXPECT_EQ(rows[1]["videoId"], "s:1:1");
  EXPECT_EQ(rows[1]["positionSecs"], 30.0);
  EXPECT_EQ(rows[1]["durationSecs"], 100.0);
  EXPECT_EQ(rows[1]["name"], "s name");
  EXPECT_GT(rows[0]["updatedAt"].get<int64_t>(), rows[1]["updatedAt"].get<int64_t>());
  EXPECT_TRUE(store.metaProgress("unknown").empty());

  // Marking a played video watched moves it to its end; unmarking starts it over.
  store.setWatched("s:1:1", true);
  // The clock has not moved since s:2:3 was marked, yet s:1:1 is expected first now. The order of
  // changes therefore has to hold even when two of them fall on the same clock value.
  EXPECT_EQ(store.metaProgress("s")[0]["positionSecs"], 100.0);
  store.setWatched("s:1:1", false);
  EXPECT_EQ(store.metaProgress("s")[0]["positionSecs"], 0.0);
  EXPECT_EQ(store.metaProgress("s")[0]["watched"], false);
}

// Checks both sides of the payload: marks are written for episodes never played, with name and
// type taken from the payload, and malformed input changes nothing.
TEST_F(LibraryStoreTest, EpisodePayloadMarksTargetsAndRejectsMalformedPayloads) {
  store.setEpisodeWatched(episodePayload("s", true, {"s:1:1", "s:1:2"}, {}));
  json rows = store.metaProgress("s");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    EXPECT_EQ(r["watched"], true);
    EXPECT_EQ(r["name"], "Show");
    EXPECT_EQ(r["mediaType"], "series");
  }

  // In order: not an object, no metaId, no watched flag, targets of the wrong kind, a target
  // without a videoId, and a season given as text. The last one names a new video, s:1:9, so a row
  // written before the season is checked would show up in the count below.
  for (json bad : {json::array(), json{{"watched", true}}, json{{"metaId", "s"}},
                   json{{"metaId", "s"}, {"watched", true}, {"targets", "x"}},
                   json{{"metaId", "s"}, {"watched", true}, {"targets", json::array({json{{"season", 1}}})}},
                   json{{"metaId", "s"}, {"watched", true}, {"targets", json::array({json{{"videoId", "s:1:9"}, {"season", "1"}}})}}}) {
    // Names the payload in a failure message, as the loop shares the same checks.
    SCOPED_TRACE(bad.dump());
    // Caught by hand because the error's code is checked too, not just its type.
    try {
      store.setEpisodeWatched(bad);
      ADD_FAILURE() << "accepted";
    } catch (const OpError& e) {
      EXPECT_EQ(e.code(), "invalid");
    }
  }
  EXPECT_EQ(store.metaProgress("s").size(), 2u);  // nothing half-written
}

// For a series the fraction counts watched episodes among the released ones; for a film it is the
// position within the duration, capped at 1.
TEST_F(LibraryStoreTest, WatchSummaryClampsAndCountsReleasedEpisodes) {
  // Formats a time in milliseconds as UTC text; the division drops the milliseconds.
  auto iso = [](int64_t ms) {
    time_t secs = ms / 1000;
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", gmtime(&secs));
    return std::string(buf);
  };
  json meta = {{"id", "s"},
               {"type", "series"},
               {"videos", json::array({
                              {{"id", "s:1:1"}, {"season", 1}, {"episode", 1}, {"released", iso(kNow - 20 * kDay)}},
                              {{"id", "s:1:2"}, {"season", 1}, {"episode", 2}, {"released", iso(kNow - 10 * kDay)}},
                              {{"id", "s:1:3"}, {"season", 1}, {"episode", 3}},  // no date: released
                              {{"id", "s:1:4"}, {"season", 1}, {"episode", 4}, {"released", iso(kNow + 5 * kDay)}},
                              {{"id", "s:0:1"}, {"season", 0}, {"episode", 1}, {"released", iso(kNow - kDay)}},
                          })}};
  // The series is wrapped in a "meta" object here, while the calendar test stores it bare, so the
  // store has to read both shapes.
  metas.metas["s"] = json{{"meta", meta}}.dump();

  progress("m-half", "m-half", 50, 100);
  progress("m-over", "m-over", 150, 100);  // reported past its end
  progress("s:1:1", "s", 100, 100, "series");
  progress("s:0:1", "s", 100, 100, "series");  // specials do not count
  progress("s:1:2", "s", 30, 100, "series");
  progress("n:1:1", "n", 25, 100, "series");  // no metadata cached

  // Asks for a film in progress, one past its end, a series with and one without metadata, an id
  // with no history, and a repeated id.
  json out = store.watchSummary(json::array({"m-half", "m-over", "s", "n", "none", "s"}));
  ASSERT_EQ(out.size(), 5u);  // duplicates answered once
  std::map<std::string, json> by;
  for (const auto& s : out) by[s["metaId"]] = s;

  EXPECT_EQ(by["m-half"]["watched"], false);
  EXPECT_DOUBLE_EQ(by["m-half"]["fraction"].get<double>(), 0.5);
  EXPECT_EQ(by["m-over"]["watched"], true);
  // 150 of 100 seconds would be 1.5 without the cap.
  EXPECT_DOUBLE_EQ(by["m-over"]["fraction"].get<double>(), 1.0);
  EXPECT_EQ(by["m-over"]["releasedCount"], 1);

  EXPECT_EQ(by["s"]["watched"], false);
  // Only s:1:1 counts. The special also ended but belongs to season 0, and s:1:2 stopped at 0.3.
  EXPECT_EQ(by["s"]["watchedCount"], 1);
  // Episodes 1, 2 and the undated 3; episode 4 is still five days away.
  EXPECT_EQ(by["s"]["releasedCount"], 3);
  // One of three. The 0.3 already seen of episode 2 adds nothing to it.
  EXPECT_NEAR(by["s"]["fraction"].get<double>(), 1.0 / 3, 1e-9);
  // The video played last, which need not be a finished one.
  EXPECT_EQ(by["s"]["currentVideoId"], "s:1:2");
  EXPECT_EQ(by["s"]["season"], 1);

  // Without metadata there are no episodes to count, so the fraction falls back to the current
  // video: 25 of 100.
  EXPECT_DOUBLE_EQ(by["n"]["fraction"].get<double>(), 0.25);
  EXPECT_EQ(by["n"]["releasedCount"], 0);
  // An id with no history still gets an answer, with zero values and no current video.
  EXPECT_EQ(by["none"]["watched"], false);
  EXPECT_EQ(by["none"]["fraction"], 0.0);
  EXPECT_FALSE(by["none"].contains("currentVideoId"));

  // Episodes 2 and 3 join episode 1, which makes three of three and turns the whole series to
  // watched.
  store.setEpisodeWatched(episodePayload("s", true, {"s:1:2", "s:1:3"}, {}));
  json s = store.watchSummary(json::array({"s"}))[0];
  EXPECT_EQ(s["watched"], true);
  EXPECT_EQ(s["watchedCount"], 3);
  EXPECT_DOUBLE_EQ(s["fraction"].get<double>(), 1.0);

  // A number among the ids and an object in place of the array are both refused.
  EXPECT_THROW(store.watchSummary(json::array({1})), OpError);
  EXPECT_THROW(store.watchSummary(json::object()), OpError);
}

// Checks which episodes reach the calendar, their order, and how it copes with damaged metadata.
// One broken entry must not cost the others their place.
TEST_F(LibraryStoreTest, CalendarFromCachedSeriesMetadata) {
  // Same as in the summary test but with a fraction of a second in the text, a second form of
  // timestamp that has to be parsed.
  auto at = [](int64_t ms) {
    time_t secs = ms / 1000;
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", gmtime(&secs));
    return std::string(buf);
  };
  // The episodes carry their faults one at a time, so each expectation below points to one cause.
  // Episode 4 has "number" in place of "episode", and episode 6 has a "firstAired" date in place
  // of "released".
  json videos = json::array({
      {{"id", "a:1:1"}, {"season", 1}, {"episode", 1}, {"released", at(kNow - 40 * kDay)}},  // too old
      {{"id", "a:1:2"}, {"season", 1}, {"episode", 2}, {"released", at(kNow - 2 * kDay)}},
      {{"id", "a:1:3"}, {"season", 1}, {"episode", 3}, {"released", at(kNow - 3600'000)}},  // earlier today
      {{"id", "a:1:4"}, {"season", 1}, {"number", 4}, {"released", at(kNow + 3 * kDay)}, {"rating", "x"}},
      {{"id", "a:1:5"}, {"season", 1}, {"episode", 5}, {"released", at(kNow + 90 * kDay)}},  // too far
      {{"id", "a:0:1"}, {"season", 0}, {"episode", 1}, {"released", at(kNow - kDay)}},  // special
      {{"id", "a:1:6"}, {"season", "one"}, {"episode", 6}, {"firstAired", "2026-03-11"}},
      {{"season", 1}, {"episode", 7}, {"released", at(kNow - kDay)}},  // no id
  });
  metas.metas["a"] = json{{"id", "a"}, {"name", "Alpha"}, {"poster", "http://p/a.jpg"}, {"videos", videos}}.dump();
  // Text that cannot be parsed makes this series drop out without failing the whole call.
  metas.metas["b"] = "not json";
  // Its release date is today, so it stays out only because it is a film.
  metas.metas["m"] = json{{"videos", json::array({{{"id", "m"}, {"released", at(kNow)}}})}}.dump();
  // Named differently from the metadata on purpose, so the check on the name shows which of the
  // two is used.
  store.add("a", "series", "Alpha (library)", std::nullopt);
  store.add("b", "series", "Broken", std::nullopt);
  store.add("c", "series", "No metadata", std::nullopt);
  store.add("m", "movie", "A film", std::nullopt);

  json cal = store.calendar();
  std::vector<std::pair<std::string, int64_t>> recent, upcoming;
  for (const auto& e : cal["recent"]) recent.emplace_back(e["video"]["id"], e["deltaDays"]);
  for (const auto& e : cal["upcoming"]) upcoming.emplace_back(e["video"]["id"], e["deltaDays"]);
  // Recent releases run from newest to oldest. The offset counts calendar days: an hour before
  // noon is still 0.
  EXPECT_EQ(recent, (std::vector<std::pair<std::string, int64_t>>{{"a:1:3", 0}, {"a:1:2", -2}}));
  // Coming releases run from soonest to latest. Midnight of the 11th is only 12 hours after kNow,
  // but it is the next day, so the offset is 1.
  EXPECT_EQ(upcoming, (std::vector<std::pair<std::string, int64_t>>{{"a:1:6", 1}, {"a:1:4", 3}}));

  // Index 1 is a:1:4, the episode that carries the unusable rating.
  const json& e = cal["upcoming"][1];
  EXPECT_EQ(e["metaId"], "a");
  EXPECT_EQ(e["name"], "Alpha");
  EXPECT_EQ(e["poster"], "http://p/a.jpg");
  EXPECT_EQ(e["video"]["number"], 4);
  EXPECT_FALSE(e["video"].contains("rating"));
  // Here a:1:6: a field of the wrong kind is dropped by itself and the episode stays listed.
  EXPECT_FALSE(cal["upcoming"][0]["video"].contains("season"));  // wrong kind dropped
}

// Opens the same file three times. The inner blocks close the pool each time, so the next one
// starts from what is on disk.
TEST(LibrarySchema, VersionRecordedKeptOnReopenAndNewerRefused) {
  TempDir dir;
  auto path = dir.path() / "tavro.db";
  {
    SqlitePool pool(path);
    // A store works without a metadata source, and without a clock passed in.
    LibraryStore store(pool, nullptr);
    store.add("tt1", "movie", "One", std::nullopt);
  }
  {
    SqlitePool pool(path);
    LibraryStore store(pool, nullptr);
    EXPECT_TRUE(store.contains("tt1", "movie"));
    EXPECT_EQ(pool.read([](SqliteConnection& c) { return schemaVersion(c, "library"); }), 1);
    // Simulates a file written by a later release. The change goes through the pool directly
    // because the store has no call for it.
    pool.write([](SqliteConnection& c) { c.exec("UPDATE schema_versions SET version=99 WHERE component='library'"); });
  }
  SqlitePool pool(path);
  // The pool opens the file without complaint; it is the store's constructor that refuses it.
  EXPECT_THROW(LibraryStore(pool, nullptr), OpError);
}

// Proves that readers see the last committed state while a write is under way. Two flags force the
// overlap, so the result does not depend on timing.
TEST_F(LibraryStoreTest, ReadsDoNotWaitForAnOpenWrite) {
  progress("m1", "m1", 10, 100);
  // Guards the flags shared by the two threads.
  std::mutex m;
  std::condition_variable cv;
  bool writing = false;
  bool readDone = false;
  bool heldUntilRead = false;
  std::thread writer([&] {
    pool.write([&](SqliteConnection& c) {
      // Changed but not committed, so the readers must still see 10 and not 20.
      c.exec("UPDATE watch_progress SET position_secs=20");
      std::unique_lock lock(m);
      writing = true;
      cv.notify_all();
      // Holds the write transaction until a reader has finished (a hang guard bounds it).
      heldUntilRead = cv.wait_for(lock, std::chrono::seconds(60), [&] { return readDone; });
    });
  });
  {
    // The reads start only once the write transaction is open and changed.
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return writing; }));
  }
  json cw = store.continueWatching(5);
  json summary = store.watchSummary(json::array({"m1"}));
  {
    // Set under the lock, or the writer could check the flag just before the change and miss the
    // wake-up.
    std::lock_guard lock(m);
    readDone = true;
  }
  cv.notify_all();
  // Joining first makes heldUntilRead safe to read and ensures that the write has been committed
  // before the last check.
  writer.join();
  EXPECT_TRUE(heldUntilRead) << "the reads waited until the writer gave up";
  ASSERT_EQ(cw.size(), 1u);
  EXPECT_EQ(cw[0]["positionSecs"], 10.0);  // the committed snapshot
  EXPECT_DOUBLE_EQ(summary[0]["fraction"].get<double>(), 0.1);
  // The same read after the commit returns the new position.
  EXPECT_EQ(store.continueWatching(5)[0]["positionSecs"], 20.0);
}

}  // namespace
}  // namespace tavro::library
