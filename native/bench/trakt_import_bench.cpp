// Trakt through the core's dispatcher against the loopback stand-in: a 12,000-item
// history import over 120 pages (target < 3 s end to end), its library write alone
// (target < 500 ms), and a scrobble beside a bare loopback POST (target: < 5 ms more).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/core_instance.h"
#include "core/wire_codec.h"
#include "http_client.h"
#include "library/library_store.h"
#include "trakt_stand_in.h"

namespace {

using namespace tavro;
using tavro::testing::TraktStandIn;

// Turns the core's asynchronous posts into blocking calls: post() files a reply under its port
// from whichever thread delivers it, and wait() takes it out again. The bytes are copied because
// the core frees them after the post. A port holds one reply, so a second post before wait()
// replaces the first.
class Replies {
 public:
  bool post(int64_t port, const uint8_t* data, uint32_t len) {
    std::lock_guard lock(mutex_);
    replies_[port] = std::string(reinterpret_cast<const char*>(data), len);
    arrived_.notify_all();
    return true;
  }
  std::string wait(int64_t port) {
    std::unique_lock lock(mutex_);
    // The predicate covers a reply that arrived before the wait began. There is no timeout, so an
    // operation that never replies blocks here for good.
    arrived_.wait(lock, [&] { return replies_.count(port) > 0; });
    auto reply = replies_[port];
    replies_.erase(port);
    return reply;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<int64_t, std::string> replies_;
};

std::filesystem::path tempDir() {
  // mkdtemp writes the final name over the X characters, so it needs a mutable string of our own.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-bench-XXXXXX").string();
  return mkdtemp(tmpl.data());
}

// A core linked to the stand-in's account.
struct LinkedCore {
  TraktStandIn trakt;
  Replies replies;
  std::filesystem::path dir = tempDir();
  // The callback uses replies, so that member is declared earlier: it exists before the core can
  // post and outlives it on destruction.
  core::CoreInstance core{[this](int64_t port, const uint8_t* d, uint32_t n) { return replies.post(port, d, n); }};
  int64_t nextPort = 1;

  LinkedCore() {
    ::setenv("TAVRO_TRAKT_URL", trakt.url().c_str(), 1);
    trakt.setIntervalCheck(false);
    call(wire::OpInfo<wire::Op::initCore>::id, [&](core::WireWriter& w) { w.string(dir.string()); });
    call(wire::OpInfo<wire::Op::traktStartDeviceAuth>::id,
         [](core::WireWriter& w) { w.string("client-id-1").string("client-secret-1"); });
    trakt.approve("device-code-1-Vw9");
    auto answer = call(wire::OpInfo<wire::Op::traktPollDeviceToken>::id,
                       [](core::WireWriter& w) { w.string("device-code-1-Vw9"); });
    // call() has only checked the tag, which says that the operation ran. Whether the account was
    // linked is in the reply's text.
    if (answer.find("success") == std::string::npos) std::abort();
  }
  ~LinkedCore() {
    core.shutdown();
    std::filesystem::remove_all(dir);
  }

  template <class Fill>
  std::string call(int32_t op, Fill fill) {
    core::WireWriter w;
    fill(w);
    // A fresh port for each call keeps a reply from being taken for another call's.
    const int64_t port = nextPort++;
    core.dispatch(op, port, w.take());
    auto reply = replies.wait(port);
    // Byte 0 is the reply tag and 0 means success. Anything else aborts, so no failed operation is
    // ever timed. The returned text still carries the tag byte.
    if (reply.empty() || reply[0] != 0) std::abort();
    return reply;
  }
};

void traktImportEndToEnd(benchmark::State& state) {
  LinkedCore c;
  std::vector<TraktStandIn::Json> movies, episodes;
  for (int i = 0; i < 2000; ++i) movies.push_back(TraktStandIn::movie("tt" + std::to_string(100000 + i)));
  for (int i = 0; i < 10000; ++i) {
    // Gives 100 shows of 5 seasons with 20 episodes, without repeats: i = 9999 is show tt200099,
    // season 5, episode 20.
    episodes.push_back(TraktStandIn::episode("tt" + std::to_string(200000 + i / 100), 1 + (i % 100) / 20, 1 + i % 20));
  }
  c.trakt.setHistory(std::move(movies), std::move(episodes));
  for (auto _ : state) {
    c.call(wire::OpInfo<wire::Op::traktImportWatched>::id, [](core::WireWriter&) {});
  }
}
// Real time is used because the calling thread mostly sleeps in wait(), and its CPU time would
// miss the core's work.
BENCHMARK(traktImportEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void traktImportLibraryWrite(benchmark::State& state) {
  std::vector<std::string> ids;
  for (int i = 0; i < 2000; ++i) ids.push_back("tt" + std::to_string(100000 + i));
  for (int i = 0; i < 10000; ++i) {
    // Episodes are keyed as show:season:episode, so i = 9999 becomes "tt200099:5:20".
    ids.push_back("tt" + std::to_string(200000 + i / 100) + ":" + std::to_string(1 + (i % 100) / 20) + ":" +
                  std::to_string(1 + i % 20));
  }
  for (auto _ : state) {
    state.PauseTiming();
    // A new folder for each iteration means the write always meets an empty library. The inner
    // block closes the store and pool before the folder is removed, with the timer paused for
    // both.
    auto dir = tempDir();
    {
      library::SqlitePool pool(dir / "tavro.db");
      library::LibraryStore store(pool, nullptr);
      state.ResumeTiming();
      store.setWatchedMany(ids);
      state.PauseTiming();
    }
    std::filesystem::remove_all(dir);
    // The timer must be running again when the iteration ends, as the library stops it itself
    // after the last one.
    state.ResumeTiming();
  }
}
BENCHMARK(traktImportLibraryWrite)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The baseline for traktScrobble: a small JSON POST with no core in between. Subtracting this time
// from that one leaves what the dispatcher and the core add.
void bareLoopbackPost(benchmark::State& state) {
  tavro::testing::HttpFixtureServer server;
  server.route("POST", "/bare", tavro::testing::HttpReply::json("{}", 201));
  addons::HttpClient http;
  for (auto _ : state) {
    addons::HttpRequest request;
    request.url = server.url("/bare");
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"movie":{"ids":{"imdb":"tt0111161"}},"progress":12.5})";
    auto response = http.fetch(std::move(request));
    if (response.status != 201) std::abort();
  }
}
BENCHMARK(bareLoopbackPost)->Unit(benchmark::kMillisecond)->UseRealTime();

void traktScrobble(benchmark::State& state) {
  // Linking happens once, before the loop, so the timing holds only the scrobble call and its
  // reply.
  LinkedCore c;
  for (auto _ : state) {
    c.call(wire::OpInfo<wire::Op::traktScrobble>::id, [](core::WireWriter& w) {
      w.string("start").string("movie").string("tt0111161").boolean(false).boolean(false).scalar<double>(12.5);
    });
  }
}
BENCHMARK(traktScrobble)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
