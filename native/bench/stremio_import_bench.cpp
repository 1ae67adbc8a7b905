// A 5,000-title Stremio library with progress imported through the core's
// dispatcher from a loopback stand-in of the account API (target: <= 1 s).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/core_instance.h"
#include "core/wire_codec.h"
#include "testing/http_fixture.h"

namespace {

using namespace tavro;
using Json = nlohmann::json;

// Keeps the outcome of each port, true when the first byte is 0. Entries stay in the map; a new
// instance is made for each round.
class Replies {
 public:
  bool post(int64_t port, const uint8_t* data, uint32_t len) {
    std::lock_guard lock(mutex_);
    replies_[port] = len > 0 && data[0] == 0;
    arrived_.notify_all();
    return true;
  }
  bool wait(int64_t port) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return replies_.count(port) > 0; });
    return replies_[port];
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<int64_t, bool> replies_;
};

// Builds the account reply with movies and series in turn. i = 0 is the movie tt3000000, watched
// once, with its own id as video id; i = 1 is the series tt3000001 at video "tt3000001:1:2", not
// yet watched to the end.
std::string library(int count) {
  Json items = Json::array();
  for (int i = 0; i < count; ++i) {
    const bool series = i % 2 == 1;
    const std::string id = "tt" + std::to_string(3000000 + i);
    items.push_back({{"_id", id},
                     {"name", "Title " + std::to_string(i)},
                     {"type", series ? "series" : "movie"},
                     {"poster", "https://img.example/" + id + ".jpg"},
                     {"removed", false},
                     {"temp", false},
                     {"_mtime", "2024-01-01T00:00:00.000Z"},
                     {"state",
                      {{"timeOffset", 600000 + i},
                       {"duration", 3600000},
                       {"video_id", series ? id + ":1:" + std::to_string(1 + i % 10) : id},
                       {"timesWatched", i % 3 == 0 ? 1 : 0},
                       {"flaggedWatched", 0},
                       {"lastWatched", "2024-02-01T10:00:00.000Z"}}}});
  }
  return Json({{"result", items}}).dump();
}

void stremioImportLibrary(benchmark::State& state) {
  testing::HttpFixtureServer api;
  // The reply is built once, before the loop, so generating 5,000 titles is not timed.
  api.route("POST", "/api/datastoreGet", testing::HttpReply::json(library(5000)));
  ::setenv("TAVRO_STREMIO_API_URL", api.url("").c_str(), 1);
  int64_t port = 1;
  for (auto _ : state) {
    state.PauseTiming();
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-bench-XXXXXX").string();
    // Each round gets a new folder, so the import fills an empty database and does not meet the
    // titles of the round before.
    const std::filesystem::path dir = mkdtemp(tmpl.data());
    // Lives outside the inner scope because the core's callback uses it until the core is
    // destroyed.
    Replies replies;
    {
      core::CoreInstance core([&](int64_t p, const uint8_t* d, uint32_t n) { return replies.post(p, d, n); });
      core::WireWriter init;
      init.string(dir.string());
      core.dispatch(wire::OpInfo<wire::Op::initCore>::id, port, init.take());
      // The increment comes after the wait, so dispatch and wait use the same port and the next
      // call a new one.
      if (!replies.wait(port++)) std::abort();
      state.ResumeTiming();
      core::WireWriter args;
      args.string("bench-key").string(R"({"addons":false,"library":true,"progress":true})");
      core.dispatch(wire::OpInfo<wire::Op::stremioImport>::id, port, args.take());
      // A failed import ends quickly and would look like a good time, so the run is aborted.
      if (!replies.wait(port++)) std::abort();
      // Stops the clock before the scope ends, which keeps the core's teardown and the folder's
      // removal out of the result.
      state.PauseTiming();
    }
    std::filesystem::remove_all(dir);
    // The next round opens with PauseTiming(), which needs a running timer.
    state.ResumeTiming();
  }
}
BENCHMARK(stremioImportLibrary)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
