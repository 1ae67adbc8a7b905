/*
 * Runs DownloadManager against a loopback HTTP server, with a real database and download folder;
 * one test covers only the file name helpers. start() returns an id while the transfer goes on in
 * the background, so the tests poll list() until an item reaches the state they need. Bytes
 * collect in a file named filePath plus ".part", and filePath itself appears only when the
 * download is done. Pause, failure and restart leave that part and its byte count behind, and the
 * next request continues from there with a Range header.
 */
#include "library/download_manager.h"
#include "library/loopback_http_server.h"
#include "library/op_error.h"
#include "library/safe_file_name.h"
#include "library/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tavro::library {
namespace {

using json = nlohmann::ordered_json;
using test::LoopbackHttpServer;
using test::TempDir;
using namespace std::chrono_literals;

// Gives the same bytes for the same length, varied enough that a lost or doubled stretch changes
// the content. For example, index 7 gives 917 + 1 = 918, and its low byte is 150.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// Binary mode keeps the bytes as they are, with no line ending translation.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DownloadFileNames, UnsafeNamesAreMadeSafe) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  // Separators and control characters turn into underscores, then dots and spaces at the ends are
  // cut: "../../etc/passwd" becomes ".._.._etc_passwd" and then "_.._etc_passwd". A name with
  // nothing left becomes "download". Windows device names get a leading underscore in either case
  // and with an extension too, but "Console" isn't one. A broken UTF-8 byte is replaced, while
  // valid characters stay.
  for (const auto& c : std::vector<Case>{
           {"Movie (2020)", "Movie (2020)"},
           {"../../etc/passwd", "_.._etc_passwd"},
           {"..", "download"},
           {"", "download"},
           {"a\\b/c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
           {"line\nbreak\x01", "line_break_"},
           {"  .hidden. ", "hidden"},
           {"CON", "_CON"},
           {"nul.txt", "_nul.txt"},
           {"com1", "_com1"},
           {"Console", "Console"},
           {"Caf\xC3\xA9 \xE2\x80\x94 ok", "Caf\xC3\xA9 \xE2\x80\x94 ok"},
           {"bad\xC3(", "bad_("},
       }) {
    EXPECT_EQ(safeFileName(c.raw), c.expected) << c.raw;
  }
  // Long names are cut on a character boundary.
  std::string longName;
  // A hundred two-byte characters make 200 bytes, above the 150 allowed. An even length after the
  // cut means no character was halved.
  for (int i = 0; i < 100; ++i) longName += "\xC3\xA9";
  auto cut = safeFileName(longName);
  EXPECT_LE(cut.size(), 150u);
  EXPECT_EQ(cut.size() % 2, 0u);

  // The extension is lowercased and the query ignored. Dots in a folder or host name don't count,
  // and an ending with other characters, such as "a$b", gives no extension.
  EXPECT_EQ(urlExtension("http://h/a/b/Movie.MKV?token=1"), "mkv");
  EXPECT_EQ(urlExtension("http://h/a/b.c/movie"), std::nullopt);
  EXPECT_EQ(urlExtension("http://h.example.com"), std::nullopt);
  EXPECT_EQ(urlExtension("http://h/x.mp4/../../x.a$b"), std::nullopt);
}

class DownloadManagerTest : public ::testing::Test {
public:
  DownloadManagerTest() : pool(dir.path() / "tavro.db"), folder(dir.path() / "downloads") {
    manager = std::make_unique<DownloadManager>(pool, folder);
  }

  DownloadRequest request(const std::string& path, std::optional<std::string> name = "Film") {
    DownloadRequest r;
    r.videoId = "tt1";
    r.metaId = "tt1";
    r.mediaType = "movie";
    r.name = std::move(name);
    r.url = server.url(path);
    return r;
  }

  // Returns null when the id isn't listed, which waitFor takes as not ready yet.
  json item(int64_t id) {
    for (const auto& i : manager->list()) {
      if (i["id"] == id) return i;
    }
    return nullptr;
  }

  template <typename Pred>
  json waitFor(int64_t id, Pred pred) {
    // Polls every 5 ms for up to 15 seconds. On a timeout it records a failure and returns the
    // last state seen, so the test carries on from there.
    auto deadline = std::chrono::steady_clock::now() + 15s;
    json i;
    while (std::chrono::steady_clock::now() < deadline) {
      i = item(id);
      // The null check must come first, because the predicates index into the item.
      if (!i.is_null() && pred(i)) return i;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "timed out; last state " << i.dump();
    return i;
  }

  json waitStatus(int64_t id, const std::string& status) {
    return waitFor(id, [&](const json& i) { return i["status"] == status; });
  }

  // Members are destroyed in reverse order, so the manager goes first, while the pool, folder and
  // server it works with still exist.
  LoopbackHttpServer server;
  TempDir dir;
  SqlitePool pool;
  std::filesystem::path folder;
  std::unique_ptr<DownloadManager> manager;
};

TEST_F(DownloadManagerTest, CompletesWithTheStreamHeaders) {
  std::string body = pattern(300'000);
  server.route("/v/film.MKV", {body});
  auto r = request("/v/film.MKV?sig=1", "Film: The \"Cut\"");
  r.season = 1;
  r.episode = 2;
  r.poster = "http://p/1.jpg";
  r.headersJson = R"({"X-Token":"abc","User-Agent":"TavroTest/1","Range":"bytes=5-"})";
  int64_t id = manager->start(r);

  json done = waitStatus(id, "done");
  std::filesystem::path file = done["filePath"].get<std::string>();
  EXPECT_EQ(file.parent_path(), folder);
  // The colon and quotes become underscores, season 1 and episode 2 become S01E02, and the
  // extension comes from the URL in lower case.
  EXPECT_EQ(file.filename(), "Film_ The _Cut_ S01E02.mkv");
  EXPECT_TRUE(readFile(file) == body) << "file content differs";
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".part"));
  EXPECT_EQ(done["doneBytes"], body.size());
  EXPECT_EQ(done["totalBytes"], body.size());
  EXPECT_EQ(done["season"], 1);
  EXPECT_EQ(done["episode"], 2);
  EXPECT_EQ(done["poster"], "http://p/1.jpg");
  EXPECT_EQ(done["url"], r.url);
  EXPECT_FALSE(done.contains("error"));
  // The request headers are not exposed in the list.
  EXPECT_FALSE(done.contains("headers"));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].headers["x-token"], "abc");
  EXPECT_EQ(reqs[0].headers["user-agent"], "TavroTest/1");
  EXPECT_EQ(reqs[0].headers.count("range"), 0u);  // our own Range decides

  // The same name again gets a name of its own.
  int64_t second = manager->start(r);
  json again = waitStatus(second, "done");
  EXPECT_EQ(std::filesystem::path(again["filePath"].get<std::string>()).filename(),
            "Film_ The _Cut_ S01E02 (2).mkv");
}

TEST_F(DownloadManagerTest, PauseAndResumeContinueWithRange) {
  std::string body = pattern(4 << 20);
  // The body goes out in 16 KiB pieces 10 ms apart. 4 MiB is 256 pieces, over two seconds, which
  // leaves time to pause in the middle.
  server.route("/slow.mp4", {body, 200, true, std::string::npos, 16 << 10, 10ms});
  int64_t id = manager->start(request("/slow.mp4"));

  waitFor(id, [](const json& i) { return i["status"] == "active" && i["doneBytes"].get<int64_t>() > 0; });
  manager->pause(id);
  // The state is read at once, without polling: when pause returns, the item is already paused and
  // its byte count matches the part on disk.
  json paused = item(id);
  EXPECT_EQ(paused["status"], "paused");
  int64_t have = paused["doneBytes"];
  EXPECT_GT(have, 0);
  EXPECT_LT(have, static_cast<int64_t>(body.size()));
  std::filesystem::path file = paused["filePath"].get<std::string>();
  EXPECT_FALSE(std::filesystem::exists(file));  // never presented as whole
  EXPECT_EQ(std::filesystem::file_size(file.string() + ".part"), static_cast<uintmax_t>(have));

  manager->pause(id);  // pausing again changes nothing
  EXPECT_EQ(item(id)["status"], "paused");

  // The same body without the delay, so the rest arrives quickly and must fit the bytes already
  // saved.
  server.route("/slow.mp4", {body});
  manager->resume(id);
  waitStatus(id, "done");
  EXPECT_TRUE(readFile(file) == body) << "file content differs";
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The second request starts at the first byte not yet saved.
  EXPECT_EQ(reqs[1].headers["range"], "bytes=" + std::to_string(have) + "-");
}

TEST_F(DownloadManagerTest, FailuresGiveTheErrorStateAndResumeRecovers) {
  std::string body = pattern(200'000);
  // The server stops after 50,000 of 200,000 bytes, which must count as a network error and not as
  // a finished file.
  server.route("/cut.mkv", {body, 200, true, 50'000});
  int64_t missing = manager->start(request("/missing.mkv", "Missing"));
  int64_t cut = manager->start(request("/cut.mkv", "Cut"));

  json e404 = waitStatus(missing, "error");
  // The error field is text: a "tavro-err:" prefix followed by JSON with a code and, for HTTP
  // errors, the status.
  EXPECT_NE(e404["error"].get<std::string>().find(R"("code":"http")"), std::string::npos) << e404["error"];
  EXPECT_NE(e404["error"].get<std::string>().find(R"("status":404)"), std::string::npos);
  EXPECT_TRUE(e404["error"].get<std::string>().starts_with("tavro-err:{"));

  json eCut = waitStatus(cut, "error");
  EXPECT_NE(eCut["error"].get<std::string>().find(R"("code":"network")"), std::string::npos) << eCut["error"];
  std::filesystem::path file = eCut["filePath"].get<std::string>();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(eCut["doneBytes"], 50'000);

  // Resuming continues from the part; a server that ignores Range restarts it cleanly.
  server.route("/cut.mkv", {body, 200, false});
  manager->resume(cut);
  json done = waitStatus(cut, "done");
  EXPECT_FALSE(done.contains("error"));
  // The server answers with the full body despite the Range header. Appending it to the part would
  // give 250,000 bytes, so the part has to be started over.
  EXPECT_TRUE(readFile(file) == body) << "file content differs";
  EXPECT_EQ(server.requests().back().headers["range"], "bytes=50000-");
}

TEST_F(DownloadManagerTest, RemoveDeletesFilesAndUnknownIdsAreRefused) {
  std::string body = pattern(100'000);
  server.route("/a.mp4", {body});
  server.route("/slow.mp4", {pattern(2 << 20), 200, true, std::string::npos, 16 << 10, 10ms});
  int64_t done = manager->start(request("/a.mp4", "A"));
  std::filesystem::path doneFile = waitStatus(done, "done")["filePath"].get<std::string>();
  // This slow transfer is still running when it is removed; waiting for its first bytes makes sure
  // that a part file exists.
  int64_t running = manager->start(request("/slow.mp4", "B"));
  std::filesystem::path partFile =
      waitFor(running, [](const json& i) { return i["doneBytes"].get<int64_t>() > 0; })["filePath"].get<std::string>() +
      ".part";
  ASSERT_TRUE(std::filesystem::exists(doneFile));
  ASSERT_TRUE(std::filesystem::exists(partFile));

  manager->remove(done, true);
  manager->remove(running, true);  // stops the transfer first
  EXPECT_FALSE(std::filesystem::exists(doneFile));
  EXPECT_FALSE(std::filesystem::exists(partFile));
  EXPECT_TRUE(manager->list().empty());
  // Removing an id that is already gone is accepted quietly, unlike pause and resume, which report
  // "notFound".
  EXPECT_NO_THROW(manager->remove(running, true));

  for (auto op : {&DownloadManager::pause, &DownloadManager::resume}) {
    try {
      (manager.get()->*op)(12345);
      ADD_FAILURE() << "unknown id accepted";
    } catch (const OpError& e) {
      EXPECT_EQ(e.code(), "notFound");
    }
  }
}

TEST_F(DownloadManagerTest, RefusesUnsafeRequests) {
  auto expectInvalid = [&](DownloadRequest r) {
    try {
      manager->start(r);
      ADD_FAILURE() << "accepted " << r.url;
    } catch (const OpError& e) {
      EXPECT_EQ(e.code(), "invalid");
    }
  };
  auto r = request("/x.mp4");
  r.url = "file:///etc/passwd";
  expectInvalid(r);
  r = request("/x.mp4");
  // In the raw string, \r\n are JSON escapes that turn into real line breaks only on parsing, so
  // the check has to look at the parsed value. Sent as it is, the value would add a second header
  // to the request.
  r.headersJson = R"({"X-A":"1\r\nX-Injected: 1"})";
  expectInvalid(r);
  r.headersJson = R"({"Bad Name":"1"})";
  expectInvalid(r);
  // Valid JSON, but an array where an object of headers is needed.
  r.headersJson = R"(["not", "an object"])";
  expectInvalid(r);
  // A refused request leaves no entry in the list.
  EXPECT_TRUE(manager->list().empty());
}

TEST_F(DownloadManagerTest, RestartResumesAnInterruptedDownload) {
  std::string body = pattern(4 << 20);
  server.route("/slow.mp4", {body, 200, true, std::string::npos, 16 << 10, 10ms});
  int64_t id = manager->start(request("/slow.mp4"));
  waitFor(id, [](const json& i) { return i["doneBytes"].get<int64_t>() > 0; });
  // Destroying the manager ends the transfer but leaves the row and the part file for the next
  // one.
  manager.reset();  // the core stops mid-transfer

  int64_t have = 0;
  {
    SqlitePool probe(dir.path() / "tavro.db");
    probe.read([&](SqliteConnection& c) {
      auto q = c.prepare("SELECT status, done_bytes FROM downloads WHERE id=?1");
      q.bind(1, id);
      // ASSERT_TRUE only leaves the lambda; have then stays 0, and the check after the block fails
      // as well.
      ASSERT_TRUE(q.step());
      // The row is "queued" and not "paused", so a new manager takes it up without a call to
      // resume.
      EXPECT_EQ(q.text(0), "queued");
      have = q.int64(1);
    });
  }
  EXPECT_GT(have, 0);

  server.route("/slow.mp4", {body});
  manager = std::make_unique<DownloadManager>(pool, folder);
  json done = waitStatus(id, "done");
  EXPECT_TRUE(readFile(done["filePath"].get<std::string>()) == body) << "file content differs";
  // The new manager continues from the byte count stored in the database.
  EXPECT_EQ(server.requests().back().headers["range"], "bytes=" + std::to_string(have) + "-");
}

}  // namespace
}  // namespace tavro::library
