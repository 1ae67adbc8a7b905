// Torrent streams through the core's operations, against a real second
// libtorrent session seeding on 127.0.0.1 and a loopback tracker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "core_harness.h"
#include "support/http_get.h"
#include "support/torrent_peer.h"
#include "torrent/torrent_service.h"

namespace tavro::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls until `done` holds or the time is up.
template <class Fn>
bool eventually(Fn done, std::chrono::milliseconds timeout = 30s) {
  // The deadline comes from the steady clock, so a change of the system time can neither stretch
  // nor shorten the wait.
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last check after the deadline: a condition that came true during the final 20 ms sleep, or
  // during a slow call of `done`, still counts. With a zero timeout this is the only check made.
  return done();
}

std::string upper(std::string s) {
  // std::toupper is undefined for negative values other than EOF, hence the detour through
  // unsigned char.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Equal bytes, or where they first differ and what was served there (a run of
// zeros is a hole in a file that was read before its bytes were written).
::testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // The four-iterator form stops at the end of the shorter string. If 700 of 1000 bytes arrive and
  // all are right, the message gives the first difference at 700 with 0 bytes differing: a cut
  // body, not a damaged one.
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  const auto at = static_cast<size_t>(g - got.begin());
  const auto until = std::min(got.size(), want.size());
  size_t wrong = 0;
  size_t zeros = 0;
  for (size_t i = at; i < until; ++i) {
    if (got[i] == want[i]) continue;
    ++wrong;
    // Equal bytes were skipped above, so a zero counted here stands where the seeded file has
    // something else; zeros that belong to the clip do not count.
    if (got[i] == 0) ++zeros;
  }
  return ::testing::AssertionFailure() << got.size() << " bytes served, " << want.size() << " expected; first difference at "
                                       << at << ", " << wrong << " bytes differ, " << zeros << " of them served as zero";
}

// Counts direct children only, so a folder is one entry however many files it holds. A missing
// directory counts as empty, because directory_iterator would throw on it.
size_t entriesIn(const std::filesystem::path& dir) {
  if (!std::filesystem::exists(dir)) return 0;
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

// gtest builds a new fixture object for every test, so no test sees the streams, peers or ids of
// another. A test makes its own seeder, passes it to start() and works with the id and url of the
// reply.
class TorrentStreamTest : public ::testing::Test {
 protected:
  // Runs once, ahead of the first SetUp() and so before any core of this suite is initialised. The
  // last argument overwrites a value already in the environment.
  static void SetUpTestSuite() { setenv("TAVRO_TORRENT_LOOPBACK", "1", 1); }

  void SetUp() override { core.initCore(); }

  // The episode is the longer clip, so a choice by video size lands on it and not on the sample.
  // makeClip caches per process, which is why tests can call makeClip(4) again later and compare
  // served bytes with the result.
  static std::vector<SeedFile> pack() {
    return {{"Show/Show.S01E01.mp4", makeClip(4)}, {"Show/Sample/sample.mp4", makeClip(1)}, {"Show/Show.nfo", "notes"}};
  }

  // Starts a stream of the seeder's torrent and returns the reply, failing the test if the core
  // refuses. Without `fileIdx` the member is left out of the request and the core chooses the file
  // itself.
  Json start(const TorrentSeeder& seeder, std::optional<int> fileIdx = std::nullopt) {
    // The port must be known to the tracker before the core announces, otherwise the first answer
    // would name no peer.
    tracker.setPeers({seeder.port()});
    Json request{{"infoHash", seeder.infoHash()}, {"trackers", {tracker.announceUrl()}}, {"name", "Show"}};
    if (fileIdx) request["fileIdx"] = *fileIdx;
    auto reply = core.call<Op::torrentStreamStart>(request);
    reply.expectOk();
    return reply.json();
  }

  Json status(uint64_t id) {
    auto reply = core.call<Op::torrentStreamStatus>(id);
    reply.expectOk();
    return reply.json();
  }

  // Asks the service for its own cache path, so the checks follow it if the layout under the data
  // folder changes.
  std::filesystem::path cache() const { return torrent::TorrentService::cacheRoot(core.dataDir()); }

  // Declared before `core` and therefore destroyed after it: the tracker can still answer while
  // the core goes down.
  LoopbackTracker tracker;
  CoreHarness core;
};

// Follows one stream from the start reply through body, status and session info to the cache. The
// order matters: the sample has to be missing from the cache before the second stream asks for it.
TEST_F(TorrentStreamTest, StartPicksTheEpisodeOfAPackAndServesOnlyIt) {
  TorrentSeeder seeder(pack());
  tracker.setPeers({seeder.port()});
  // Upper case and an unusable tracker scheme are accepted.
  auto reply = core.call<Op::torrentStreamStart>(Json{
      {"infoHash", upper(seeder.infoHash())}, {"trackers", {tracker.announceUrl(), "wss://127.0.0.1:1/x"}}, {"name", "Show"}});
  reply.expectOk();
  const auto started = reply.json();

  ASSERT_TRUE(started["id"].is_number_integer());
  ASSERT_TRUE(started["url"].is_string());
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(started["url"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(started["fileName"], "Show.S01E01.mp4");
  ASSERT_TRUE(started["files"].is_array());
  ASSERT_EQ(started["files"].size(), 3u);
  std::optional<int64_t> episode;
  // The index is looked up by name, so the test does not rely on the order in which the torrent
  // lists its files.
  for (const auto& f : started["files"]) {
    ASSERT_TRUE(f["index"].is_number_integer() && f["name"].is_string() && f["size"].is_number_integer()) << f.dump();
    if (f["name"] == "Show/Show.S01E01.mp4") {
      episode = f["index"].get<int64_t>();
      EXPECT_EQ(f["size"].get<uint64_t>(), makeClip(4).size());
    }
  }
  ASSERT_TRUE(episode);
  EXPECT_EQ(started["fileIdx"].get<int64_t>(), *episode);
  const auto id = started["id"].get<uint64_t>();

  // The whole body is read first; that is why progressBytes and `finished` can be compared below
  // without polling.
  const auto body = httpGet(started["url"]);
  EXPECT_EQ(body.status, 200);
  EXPECT_EQ(body.header("content-type"), "video/mp4");
  EXPECT_TRUE(sameBytes(body.body, makeClip(4))) << "the served file differs from the seeded one: curl " << body.curlCode;

  const auto st = status(id);
  for (const char* member : {"peers", "progressBytes", "contiguousBufferBytes", "currentReadWaitMs", "maxReadWaitMs",
                             "starvationCount"}) {
    EXPECT_TRUE(st[member].is_number_integer()) << member << " in " << st.dump();
  }
  EXPECT_TRUE(st["downloadMbps"].is_number());
  EXPECT_EQ(st["progressBytes"].get<uint64_t>(), makeClip(4).size());
  // Both members are left out, not set to null, when there is nothing to say. `playback` needs an
  // observation, and none has been sent yet.
  EXPECT_FALSE(st.contains("error"));
  EXPECT_FALSE(st.contains("playback"));

  auto info = core.call<Op::torrentSessionInfo>().json();
  EXPECT_EQ(info["session"].get<std::string>().rfind("libtorrent-rasterbar 2.", 0), 0u) << info.dump();
  EXPECT_NE(info["listen"].get<std::string>().find("127.0.0.1:"), std::string::npos) << info.dump();
  // The colon and the slash pin the whole port number: ":80/" is not found in a url with port
  // 8080, while a bare "80" would be.
  EXPECT_NE(started["url"].get<std::string>().find(":" + std::to_string(info["httpPort"].get<int>()) + "/"),
            std::string::npos);
  ASSERT_EQ(info["active"].size(), 1u);
  EXPECT_EQ(info["active"][0]["id"], id);
  EXPECT_EQ(info["active"][0]["finished"], true);
  EXPECT_EQ(info["active"][0]["totalBytes"].get<uint64_t>(), makeClip(4).size());

  // The sample was never asked for: its bytes are not in the cache.
  bool sampleThere = false;
  // Compares contents, not names, so it does not matter how the cache names its files. A file
  // holding only the bytes of a piece shared with the episode does not equal the sample and is no
  // failure.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(cache())) {
    if (entry.is_regular_file() && readFile(entry.path()) == makeClip(1)) sampleThere = true;
  }
  EXPECT_FALSE(sampleThere);

  // A second stream of the same torrent picks another file, whose piece shared
  // with the episode was fetched while the sample was unwanted; a missing file is notFound.
  std::optional<int> sampleIndex;
  for (const auto& f : started["files"]) {
    if (f["name"] == "Show/Sample/sample.mp4") sampleIndex = f["index"].get<int>();
  }
  ASSERT_TRUE(sampleIndex);
  const auto second = start(seeder, *sampleIndex);
  EXPECT_EQ(second["fileName"], "sample.mp4");
  EXPECT_NE(second["id"], started["id"]);
  const auto sample = httpGet(second["url"]);
  EXPECT_EQ(sample.status, 200);
  EXPECT_TRUE(sameBytes(sample.body, makeClip(1))) << "curl " << sample.curlCode;
  EXPECT_EQ(core.call<Op::torrentSessionInfo>().json()["active"].size(), 2u);
  // The pack has indices 0 to 2. The floating 3.0 counts as the whole number 3, so like 99 and -1
  // it is a proper index without a file, whereas 1.5 and the string "1" below are no index at all
  // and give `invalid`.
  for (const Json& index : {Json(99), Json(-1), Json(3.0)}) {
    auto missing = core.call<Op::torrentStreamStart>(Json{{"infoHash", seeder.infoHash()}, {"fileIdx", index}, {"name", "x"}});
    EXPECT_EQ(missing.errorCode(), "notFound") << index;
  }
  for (const Json& index : {Json(1.5), Json("1")}) {
    auto wrong = core.call<Op::torrentStreamStart>(Json{{"infoHash", seeder.infoHash()}, {"fileIdx", index}, {"name", "x"}});
    EXPECT_EQ(wrong.errorCode(), "invalid") << index;
  }
  // The middle hash has 39 hex digits, one short of the 40 that 20 bytes need.
  for (const char* hash : {"xyz", "c12fe1c06bba254a9dc9f519b335aa7c1367a88", ""}) {
    EXPECT_EQ(core.call<Op::torrentStreamStart>(Json{{"infoHash", hash}, {"name", "x"}}).errorCode(), "invalid") << hash;
  }
  EXPECT_EQ(core.call<Op::torrentStreamStart>(Json{{"name", "x"}}).errorCode(), "invalid");
  // A status for an id that was not handed out is an error, unlike a stop, which accepts such ids.
  EXPECT_EQ(core.call<Op::torrentStreamStatus>(uint64_t{987}).errorCode(), "notFound");
}

TEST_F(TorrentStreamTest, RangesAndRefusalsOverHttp) {
  TorrentSeeder seeder(pack());
  const auto started = start(seeder);
  const std::string url = started["url"];
  const auto clip = makeClip(4);
  const auto size = clip.size();
  // The middle range takes 50000 bytes from here, so the clip has to be at least about 100,000
  // bytes long; in a shorter one the range would run past the end and the expected count would be
  // wrong.
  const auto mid = size / 2;

  // `first` and `count` describe the bytes expected back. HTTP ranges include their last byte, so
  // the end in content-range is first + count - 1: "bytes=0-99" is first 0, count 100, end 99.
  struct Case {
    std::string range;
    size_t first;
    size_t count;
  };
  const Case cases[] = {
      {"bytes=0-99", 0, 100},
      {"bytes=-100", size - 100, 100},
      {"bytes=" + std::to_string(mid) + "-" + std::to_string(mid + 49999), mid, 50000},
      {"bytes=" + std::to_string(size - 10) + "-", size - 10, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const auto r = httpGet(url, c.range);
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("content-range"), "bytes " + std::to_string(c.first) + "-" +
                                              std::to_string(c.first + c.count - 1) + "/" + std::to_string(size));
    EXPECT_TRUE(sameBytes(r.body, clip.substr(c.first, c.count)));
  }

  for (const auto& bad : {"bytes=" + std::to_string(size) + "-", std::string("bytes=9-3"), std::string("bytes=0-1,4-5")}) {
    const auto r = httpGet(url, bad);
    EXPECT_EQ(r.status, 416) << bad;
    EXPECT_EQ(r.header("content-range"), "bytes */" + std::to_string(size)) << bad;
  }

  // HEAD has to announce the full length although no body follows; a player can learn from it the
  // size and that it may seek.
  const auto head = httpGet(url, "", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(size));
  EXPECT_EQ(head.header("accept-ranges"), "bytes");
  EXPECT_TRUE(head.body.empty());

  const auto port = url.substr(std::string("http://127.0.0.1:").size(), url.find('/', 17) - 17);
  // The connection still goes to `url`; only the host sent with the request changes. Both the name
  // and the port have to match: a foreign name is refused with the right port, and the loopback
  // address with a wrong one.
  EXPECT_EQ(httpGet(url, "", "GET", "localhost:" + port).status, 200);
  EXPECT_EQ(httpGet(url, "", "GET", "evil.example:" + port).status, 403);
  EXPECT_EQ(httpGet(url, "", "GET", "127.0.0.1:1").status, 403);
  EXPECT_EQ(httpGet(url, "", "POST").status, 405);
  const auto base = "http://127.0.0.1:" + port;
  // A path shaped like a stream's but with an unknown token gets the same 404 as the root, so the
  // answer does not tell the two apart.
  EXPECT_EQ(httpGet(base + "/0123456789abcdef0123456789abcdef/Show.S01E01.mp4").status, 404);
  EXPECT_EQ(httpGet(base + "/../../tavro.db").status, 404);
  EXPECT_EQ(httpGet(base + "/").status, 404);
}

// The seeder leaves before the tail has arrived, a read of the tail has to wait, and the same read
// has to finish once the seeder returns.
TEST_F(TorrentStreamTest, AReadWaitsWhileTheSeederIsAwayAndCompletesWhenItIsBack) {
  TorrentSeeder seeder(pack());
  // Set before the start: at full speed the whole clip could be in before pause() takes effect,
  // and no read would have to wait.
  seeder.limitUpload(64 * 1024);
  const auto started = start(seeder);
  seeder.pause();
  const auto id = started["id"].get<uint64_t>();
  // pause() does not by itself mean that the core has noticed. Only with zero peers can no further
  // bytes come in and complete the read too early.
  ASSERT_TRUE(eventually([&] { return status(id)["peers"] == 0; })) << status(id).dump();

  const auto clip = makeClip(4);
  // The tail comes last in sequential order: it is not there yet.
  auto tail = std::async(std::launch::async, [&] { return httpGet(started["url"], "bytes=-1000"); });
  // A wait above zero shows that the request has reached the server and is blocked on missing
  // data. Without this the checks below could run before the other thread has sent anything.
  ASSERT_TRUE(eventually([&] { return status(id)["currentReadWaitMs"].get<int64_t>() > 0; })) << status(id).dump();
  const auto waiting = status(id);
  EXPECT_GE(waiting["starvationCount"].get<int64_t>(), 1);
  // The wait keeps growing and the read keeps waiting.
  EXPECT_TRUE(eventually([&] {
    return status(id)["currentReadWaitMs"].get<int64_t>() > waiting["currentReadWaitMs"].get<int64_t>();
  })) << status(id).dump();
  // A zero wait only asks for the state: the read must still be open here.
  EXPECT_EQ(tail.wait_for(0s), std::future_status::timeout);

  // The limit is lifted before the seeder returns, so the rest of the clip is not held to the slow
  // rate.
  seeder.limitUpload(0);
  seeder.resume();
  const auto info = core.call<Op::torrentSessionInfo>().json();
  const std::string listen = info["listen"];
  seeder.connectTo(static_cast<uint16_t>(std::stoi(listen.substr(listen.rfind(':') + 1))));
  ASSERT_EQ(tail.wait_for(60s), std::future_status::ready);
  const auto got = tail.get();
  EXPECT_EQ(got.status, 206);
  EXPECT_TRUE(sameBytes(got.body, clip.substr(clip.size() - 1000))) << "curl " << got.curlCode;
  const auto after = status(id);
  // The current wait falls back to 0 with the read done, while the maximum keeps at least the
  // value sampled during the wait.
  EXPECT_EQ(after["currentReadWaitMs"], 0);
  EXPECT_GE(after["maxReadWaitMs"].get<int64_t>(), waiting["currentReadWaitMs"].get<int64_t>());
  EXPECT_GE(after["peers"].get<int64_t>(), 1);
}

// Cancel answers with a boolean: true if it ended a pending start, false if there was none.
// Finding nothing is not an error.
TEST_F(TorrentStreamTest, CancelAbandonsAPendingStartOnly) {
  EXPECT_FALSE(core.call<Op::torrentStreamCancel>(unknownInfoHash()).boolean());

  const auto hash = unknownInfoHash();  // nobody has it: the start waits for metadata
  // core.call would block here, since this start does not finish on its own. dispatchRaw returns a
  // port at once, and core.wait collects the reply from it after the cancel.
  const auto port = core.dispatchRaw(wire::OpInfo<Op::torrentStreamStart>::id,
                                     encodeArgs<Op::torrentStreamStart>(Json{{"infoHash", hash},
                                                                             {"trackers", {tracker.announceUrl()}},
                                                                             {"name", "Nothing"}}));
  // The start may not be registered yet when the first cancel arrives, and that cancel returns
  // false. The loop ends with the first true, so the start is cancelled once.
  ASSERT_TRUE(eventually([&] { return core.call<Op::torrentStreamCancel>(hash).boolean(); }));
  const auto reply = core.wait(port);
  EXPECT_TRUE(reply.isError());
  EXPECT_EQ(reply.errorCode(), "cancelled");
  // Nothing is pending any more, and the abandoned start must leave neither a cache folder nor an
  // active stream.
  EXPECT_FALSE(core.call<Op::torrentStreamCancel>(hash).boolean());
  EXPECT_EQ(entriesIn(cache()), 0u);
  EXPECT_TRUE(core.call<Op::torrentSessionInfo>().json()["active"].empty());
}

// Stops a stream in the middle of a read, checks that id, url and cached data are gone, then
// starts the same torrent again.
TEST_F(TorrentStreamTest, StopEndsReadsRemovesTheDataAndIsIdempotent) {
  TorrentSeeder seeder(pack());
  seeder.limitUpload(32 * 1024);
  const auto started = start(seeder);
  const auto id = started["id"].get<uint64_t>();
  EXPECT_EQ(entriesIn(cache()), 1u);

  // A whole-file read that cannot finish at this rate for a long while.
  auto read = std::async(std::launch::async, [&] { return httpGet(started["url"]); });
  // Starvation shows that the read is under way and has run dry, so the stop below meets a waiting
  // read and not one still to come.
  ASSERT_TRUE(eventually([&] { return status(id)["starvationCount"].get<int64_t>() > 0; }));
  core.call<Op::torrentStreamStop>(id).expectOk();
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
  const auto ended = read.get();
  // How much got through before the stop varies, so only a body shorter than the clip can be asked
  // for.
  EXPECT_LT(ended.body.size(), makeClip(4).size());

  // Stopping a second time, or stopping an id that was not handed out, succeeds; status for the
  // stopped id is notFound and its url gives 404.
  core.call<Op::torrentStreamStop>(id).expectOk();
  core.call<Op::torrentStreamStop>(uint64_t{4242}).expectOk();
  EXPECT_EQ(core.call<Op::torrentStreamStatus>(id).errorCode(), "notFound");
  EXPECT_EQ(httpGet(started["url"]).status, 404);
  EXPECT_EQ(entriesIn(cache()), 0u);

  // The same torrent can start again afterwards.
  seeder.limitUpload(0);
  const auto again = start(seeder);
  // The id is not reused, so a caller holding the old one cannot reach the new stream with it.
  EXPECT_NE(again["id"], started["id"]);
  EXPECT_TRUE(sameBytes(httpGet(again["url"]).body, makeClip(4)));
}

// Each observation returns a reading of the playback, and status repeats the latest one under
// `playback`.
TEST_F(TorrentStreamTest, ObserveReadsThePlaybackAndStatusCarriesIt) {
  TorrentSeeder seeder(pack());
  const auto id = start(seeder)["id"].get<uint64_t>();
  Json observation{{"positionSecs", 0.0}, {"durationSecs", 4.0}, {"playerBufferSecs", 0.0},
                   {"buffering", false}, {"playing", false},    {"mediaMibps", 0.05}};
  // With `playing` false at position 0 the phase is "starting". `droppedFrames` is not sent here,
  // so it is optional; the missing download limit is left out of the reply.
  auto first = core.call<Op::torrentStreamObserve>(Json{{"id", id}, {"observation", observation}});
  first.expectOk();
  EXPECT_EQ(first.json()["phase"], "starting");
  EXPECT_FALSE(first.json().contains("downloadLimitBps"));

  observation["playing"] = true;
  observation["positionSecs"] = 1.2;
  observation["droppedFrames"] = 0;
  // The one-second rates need a moment to exist.
  Json steady;
  // Repeats the same observation until the ratio appears. `steady` keeps the last reply, which the
  // checks below rely on.
  ASSERT_TRUE(eventually([&] {
    steady = core.call<Op::torrentStreamObserve>(Json{{"id", id}, {"observation", observation}}).json();
    return steady.contains("throughputRatioP20");
  }));
  EXPECT_EQ(steady["phase"], "steady");
  EXPECT_TRUE(steady["throughputRatioP20"].is_number());
  // Compares the whole object, so no other observation may be sent between the loop and this line.
  EXPECT_EQ(status(id)["playback"], steady);

  Json broken = observation;
  broken.erase("playing");
  EXPECT_EQ(core.call<Op::torrentStreamObserve>(Json{{"id", id}, {"observation", broken}}).errorCode(), "invalid");
  // An id of the wrong type is `invalid`; a well-formed one that belongs to no stream is
  // `notFound`.
  EXPECT_EQ(core.call<Op::torrentStreamObserve>(Json{{"id", "one"}, {"observation", observation}}).errorCode(), "invalid");
  EXPECT_EQ(core.call<Op::torrentStreamObserve>(Json{{"id", id + 100}, {"observation", observation}}).errorCode(),
            "notFound");
}

// Uses no fixture: the left-over file has to exist before initCore(), which the fixture's SetUp()
// would already have called.
TEST(TorrentCache, CoreStartClearsIt) {
  CoreHarness core;
  const auto leftOver = torrent::TorrentService::cacheRoot(core.dataDir()) / "0123-1" / "film.mkv";
  std::filesystem::create_directories(leftOver.parent_path());
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the core starts.
  std::ofstream(leftOver) << "from an earlier run";
  core.initCore();
  EXPECT_FALSE(std::filesystem::exists(leftOver.parent_path()));
}

TEST_F(TorrentStreamTest, ShutdownDoesNotWaitForAStarvedRead) {
  TorrentSeeder seeder(pack());
  seeder.limitUpload(32 * 1024);  // the tail is not there before the seeder leaves
  const auto started = start(seeder);
  seeder.pause();
  const auto id = started["id"].get<uint64_t>();
  // The read has to start with no peer connected, otherwise its bytes could still arrive and it
  // would not be starved.
  ASSERT_TRUE(eventually([&] { return status(id)["peers"] == 0; })) << status(id).dump();
  // With the only seeder away the read can never complete: a shutdown that
  // waited for it would not return at all.
  auto read = std::async(std::launch::async, [&] { return httpGet(started["url"], "bytes=-1000"); });
  ASSERT_TRUE(eventually([&] { return status(id)["currentReadWaitMs"].get<int64_t>() > 0; })) << status(id).dump();
  // Runs on its own thread so that its duration can be measured against a limit while the read is
  // still pending.
  auto shutdown = std::async(std::launch::async, [&] { core.shutdown(); });
  ASSERT_EQ(shutdown.wait_for(60s), std::future_status::ready) << "the shutdown waits for the read";
  // The waiting client must be let go as well, and the shutdown also clears the cache.
  EXPECT_EQ(read.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(entriesIn(cache()), 0u);
}

}  // namespace
}  // namespace tavro::testing
