// The library, downloads and backup operations through the core's dispatcher, as the
// client calls them.
#include "core_harness.h"
#include "library/backup_service.h"
#include "library/library_services.h"
#include "library/loopback_http_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace tavro::library {
namespace {

using tavro::testing::CoreHarness;
using tavro::testing::Json;
using tavro::testing::Op;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Keeps the order of the array, so comparing the result with a vector checks the sort order of a
// reply as well as its members.
std::vector<std::string> ids(const Json& arr, const char* key) {
  std::vector<std::string> out;
  for (const auto& i : arr) out.push_back(i[key]);
  return out;
}

// The steps build on one another: the expectations on continue watching, progress and summary
// depend on the calls before them, so a step moved or added here changes what the later ones see.
TEST(LibraryOps, ActionsAndWhatTheReadsReturn) {
  CoreHarness h;
  h.initCore();
  const std::optional<int64_t> none;
  h.call<Op::libraryAdd>("tt1", "movie", std::optional<std::string>("One"), std::nullopt).expectOk();
  h.call<Op::libraryAdd>("show", "series", std::optional<std::string>("Show"), std::nullopt).expectOk();
  EXPECT_TRUE(h.call<Op::libraryContains>("tt1", "movie").boolean());
  EXPECT_FALSE(h.call<Op::libraryContains>("tt1", "series").boolean());
  EXPECT_EQ(ids(h.call<Op::libraryList>().json(), "id"), (std::vector<std::string>{"show", "tt1"}));

  // 600 of 6000 seconds is a fraction of 0.1, so the film stays in continue watching.
  h.call<Op::progressUpdate>("tt1", "tt1", "movie", std::optional<std::string>("One"), std::nullopt, none, none,
                             600.0, 6000.0)
      .expectOk();
  // 1300 of 1400 seconds is about 0.93, which already counts as finished without the end being
  // reached.
  h.call<Op::progressUpdate>("show:1:1", "show", "series", std::optional<std::string>("Show"), std::nullopt,
                             std::optional<int64_t>(1), std::optional<int64_t>(1), 1300.0, 1400.0)
      .expectOk();
  // Finished: the series leaves continue watching.
  EXPECT_EQ(ids(h.call<Op::continueWatching>(int64_t{20}).json(), "videoId"), (std::vector<std::string>{"tt1"}));

  // The client decides what can come next: targets are the episodes to mark, candidates the ones
  // that may take their place in continue watching. Here 1:1 is marked and 1:2 is the only
  // possible successor.
  Json payload = {{"metaId", "show"},
                  {"mediaType", "series"},
                  {"name", "Show"},
                  {"poster", nullptr},
                  {"watched", true},
                  {"targets", Json::array({{{"videoId", "show:1:1"}, {"season", 1}, {"episode", 1}, {"releasedAt", 1}}})},
                  {"candidates",
                   Json::array({{{"videoId", "show:1:2"}, {"season", 1}, {"episode", 2}, {"releasedAt", 2}}})}};
  h.call<Op::setEpisodeWatched>(payload).expectOk();
  Json cw = h.call<Op::continueWatching>(int64_t{20}).json();
  // The next episode was never played, yet it is listed, and ahead of tt1 because marking happened
  // after the film was last played.
  EXPECT_EQ(ids(cw, "videoId"), (std::vector<std::string>{"show:1:2", "tt1"}));
  EXPECT_EQ(cw[0]["episode"], 2);
  // The limit is applied after sorting, so the newest entry is the one that survives.
  EXPECT_EQ(ids(h.call<Op::continueWatching>(int64_t{1}).json(), "videoId"), (std::vector<std::string>{"show:1:2"}));

  // Two different ways out of the list: the episode is dismissed, the film is marked watched.
  // Together they empty it.
  h.call<Op::setDismissed>("show:1:2", true).expectOk();
  h.call<Op::setWatched>("tt1", true).expectOk();
  EXPECT_TRUE(h.call<Op::continueWatching>(int64_t{20}).json().empty());
  Json progress = h.call<Op::metaProgress>("show").json();
  // Dismissing hides an entry from continue watching only; its progress row is still read here,
  // next to the finished episode.
  EXPECT_EQ(ids(progress, "videoId"), (std::vector<std::string>{"show:1:2", "show:1:1"}));

  Json summary = h.call<Op::watchSummary>(Json::array({"tt1", "show"})).json();
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary[0]["watched"], true);
  // The film was played to 0.1 only, so the full fraction comes from the watched mark.
  EXPECT_EQ(summary[0]["fraction"], 1.0);
  EXPECT_EQ(summary[1]["metaId"], "show");
  EXPECT_EQ(summary[1]["watchedCount"], 1);

  Json cal = h.call<Op::libraryCalendar>().json();
  EXPECT_TRUE(cal["recent"].empty());  // no metadata cached yet
  EXPECT_TRUE(cal["upcoming"].empty());

  // Removal needs the same id and type as the add; the series entry must survive it.
  h.call<Op::libraryRemove>("tt1", "movie").expectOk();
  EXPECT_EQ(ids(h.call<Op::libraryList>().json(), "id"), (std::vector<std::string>{"show"}));

  // Without a metaId the payload is refused as a whole, and the error code is what the client sees
  // instead of an exception.
  auto bad = h.call<Op::setEpisodeWatched>(Json{{"watched", true}});
  ASSERT_TRUE(bad.isError());
  EXPECT_EQ(bad.errorCode(), "invalid");
  // The argument has to be an array of ids, so even an empty object is an error and not an empty
  // summary.
  EXPECT_EQ(h.call<Op::watchSummary>(Json::object()).errorCode(), "invalid");
}

// Fills the metadata table by hand and checks that the calendar operation finds it through the
// core's own database.
TEST(LibraryOps, CalendarReadsTheMetadataCache) {
  CoreHarness h;
  h.initCore();
  h.call<Op::libraryAdd>("show", "series", std::optional<std::string>("Show"), std::nullopt).expectOk();
  // Gives a UTC timestamp a number of days away from the real clock, because the core started here
  // is not given a fixed time. An offset of -3 is 259200 seconds ago.
  auto day = [](int offset) {
    time_t t = time(nullptr) + offset * 86400;
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", gmtime(&t));
    return std::string(buf);
  };
  Json meta = {{"id", "show"},
               {"name", "Show"},
               {"videos", Json::array({{{"id", "show:1:1"}, {"season", 1}, {"episode", 1}, {"released", day(-3)}},
                                       {{"id", "show:1:2"}, {"season", 1}, {"episode", 2}, {"released", day(4)}}})}};
  {
    // The cache as getMeta leaves it.
    auto db = h.core().db();
    // This test never asks the core for metadata, so the table may not exist yet; IF NOT EXISTS
    // keeps the statement valid in either case.
    db->exec("CREATE TABLE IF NOT EXISTS meta_cache(type TEXT NOT NULL, id TEXT NOT NULL, json TEXT NOT NULL,"
             " fetched_at INTEGER NOT NULL, PRIMARY KEY(type, id))");
    db->prepare("INSERT INTO meta_cache(type, id, json, fetched_at) VALUES('series', 'show', ?1, 0)")
        .bind(1, meta.dump())
        .run();
  }
  Json cal = h.call<Op::libraryCalendar>().json();
  ASSERT_EQ(cal["recent"].size(), 1u);
  EXPECT_EQ(cal["recent"][0]["video"]["id"], "show:1:1");
  // The sign tells the direction: past releases are negative, coming ones positive.
  EXPECT_EQ(cal["recent"][0]["deltaDays"], -3);
  ASSERT_EQ(cal["upcoming"].size(), 1u);
  EXPECT_EQ(cal["upcoming"][0]["deltaDays"], 4);
}

// Pauses a slow download, resumes it against a fast route, and proves from the recorded headers
// that the second request went on where the first stopped.
TEST(LibraryOps, DownloadFromTheLoopbackServer) {
  test::LoopbackHttpServer server;
  std::string body(2 << 20, '\0');
  // The pattern repeats after 256 bytes, so a resumed part written at a wrong offset shows up in
  // the comparison unless it is off by a multiple of 256.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  // 2 MiB in 16 KiB chunks makes 128 chunks, and with 10 ms after each one the transfer lasts at
  // least 1.28 seconds. That leaves time to pause it midway.
  server.route("/film.mp4", {body, 200, true, std::string::npos, 16 << 10, 10ms});
  CoreHarness h;
  h.initCore();
  const std::optional<int64_t> none;
  int64_t id = h.call<Op::downloadsStart>("tt9", "tt9", "movie", std::optional<std::string>("Film"), std::nullopt,
                                          none, none, server.url("/film.mp4"), Json{{"X-Key", "k1"}})
                   .int64();
  // Looks the download up afresh on each call and gives a null value when the id is not listed.
  auto item = [&] {
    for (const auto& i : h.call<Op::downloadsList>().json()) {
      if (i["id"] == id) return i;
    }
    return Json();
  };
  // Polls because the transfer runs in the background. On timeout it records a failure and returns
  // the last state seen instead of throwing, so the test goes on from there.
  auto waitFor = [&](auto pred) {
    auto deadline = std::chrono::steady_clock::now() + 15s;
    Json i;
    while (std::chrono::steady_clock::now() < deadline) {
      i = item();
      if (pred(i)) return i;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "timed out: " << i.dump();
    return i;
  };
  // Waiting for the first bytes matters: a pause at zero bytes would leave nothing to resume from,
  // and the Range check below would lose its point.
  waitFor([](const Json& i) { return i["status"] == "active" && i["doneBytes"].get<int64_t>() > 0; });
  h.call<Op::downloadsPause>(id).expectOk();
  Json paused = item();
  EXPECT_EQ(paused["status"], "paused");
  // Must be read after the pause and before the resume, since the resumed request is expected to
  // start at exactly this byte.
  int64_t have = paused["doneBytes"];

  // Same bytes, but with the default chunk size and no delay, so the rest arrives quickly. The
  // server keeps its list of requests when a route is replaced.
  server.route("/film.mp4", {body});
  h.call<Op::downloadsResume>(id).expectOk();
  Json done = waitFor([](const Json& i) { return i["status"] == "done"; });
  fs::path file = done["filePath"].get<std::string>();
  EXPECT_EQ(file.parent_path(), h.dataDir() / "downloads");
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // Compared as a plain condition so that a mismatch does not print 2 MiB of binary data.
  EXPECT_TRUE(ss.str() == body);
  auto reqs = server.requests();
  // Exactly one request for the start and one for the resume; a third would mean a hidden retry or
  // a restart.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].headers["x-key"], "k1");
  // With 65536 bytes on disk the header has to read "bytes=65536-".
  EXPECT_EQ(reqs[1].headers["range"], "bytes=" + std::to_string(have) + "-");

  // The flag asks for the file to be deleted along with the entry, which the next two checks
  // confirm separately.
  h.call<Op::downloadsRemove>(id, true).expectOk();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(h.call<Op::downloadsPause>(id).errorCode(), "notFound");
  // An ftp address is turned down at the start call itself, so no download has to fail later.
  EXPECT_EQ(h.call<Op::downloadsStart>("a", "a", "movie", std::nullopt, std::nullopt, none, none,
                                       std::string("ftp://127.0.0.1/x"), std::nullopt)
                .errorCode(),
            "invalid");
}

// A restore has two halves: staging checks the backup and puts it aside, and the next start on the
// same data folder swaps it in. The test needs two core instances for that.
TEST(LibraryOps, BackupListStageAndRestoreAtTheNextStart) {
  fs::path downloads;
  fs::path dataDir;
  std::string backupPath;
  auto first = std::make_unique<CoreHarness>();
  first->initCore();
  dataDir = first->dataDir();
  downloads = dataDir.parent_path() / "Downloads";
  fs::create_directories(downloads);
  first->call<Op::libraryAdd>("kept", "movie", std::nullopt, std::nullopt).expectOk();
  // Taken between the two adds, so the backup holds "kept" but not "later". That difference shows
  // later which database is in use.
  backupPath = first->call<Op::backupData>(downloads.string()).string();
  first->call<Op::libraryAdd>("later", "movie", std::nullopt, std::nullopt).expectOk();

  Json listed = first->call<Op::listBackups>(downloads.string()).json();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["path"], backupPath);
  EXPECT_EQ(listed[0]["sizeBytes"], fs::file_size(backupPath));
  EXPECT_TRUE(listed[0]["modifiedUnix"].is_number());

  // A file that is not a backup is refused and stages nothing.
  std::ofstream(downloads / "tavro-backup-fake.db") << "no database here";
  auto refused = first->call<Op::stageRestore>((downloads / "tavro-backup-fake.db").string());
  ASSERT_TRUE(refused.isError());
  EXPECT_EQ(refused.errorCode(), "invalid");
  EXPECT_NE(refused.error().value("msg", "").find("not a usable Tavro backup"), std::string::npos);
  // The check must come before the valid backup is staged, because that one is expected to leave a
  // staged file.
  EXPECT_FALSE(fs::exists(dataDir / BackupService::kStagedName));

  first->call<Op::stageRestore>(backupPath).expectOk();
  // Staging leaves the running core on its current data, so both items are still listed.
  EXPECT_EQ(ids(first->call<Op::libraryList>().json(), "id"), (std::vector<std::string>{"later", "kept"}));

  // Restart: the same data folder in a new core instance.
  first->shutdown();
  // The first core is shut down before this one opens the same folder. The path is passed
  // explicitly, since the harness would otherwise bring its own folder.
  CoreHarness second;
  second.call<Op::initCore>(dataDir.string()).expectOk();
  EXPECT_EQ(ids(second.call<Op::libraryList>().json(), "id"), (std::vector<std::string>{"kept"}));
  // The replaced database must remain in the data folder; only the start of its file name is fixed
  // here.
  bool preRestoreKept = false;
  for (const auto& e : fs::directory_iterator(dataDir)) {
    preRestoreKept |= e.path().filename().string().starts_with("tavro-pre-restore-");
  }
  EXPECT_TRUE(preRestoreKept);
}

// The marker file is looked up next to the data folder, not inside it, and the answer is worked
// out again on each call.
TEST(LibraryOps, DownloadsFolderOfDefaultAndIsolatedProfiles) {
  CoreHarness h;
  fs::path profile = h.dataDir().parent_path() / "profile";
  fs::create_directories(profile / "data");
  EXPECT_EQ(LibraryServices::downloadsFolder(profile / "data"), profile / "data" / "downloads");
  // The presence of the file is enough, its content is empty. Downloads then move out of the data
  // folder and sit beside it.
  std::ofstream(profile / ".tavro-isolated-profile") << "";
  EXPECT_EQ(LibraryServices::downloadsFolder(profile / "data"), profile / "downloads");
}

}  // namespace
}  // namespace tavro::library
