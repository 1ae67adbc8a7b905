// The same load through the core's dispatcher, as the client sends it: progress
// updates on the serial lane (each awaited, like the player's), continueWatching(20)
// and a 64-id watchSummary on the pool, timed from dispatch to reply (target: every
// read below 5 ms).
#include "core/core_instance.h"
#include "core/wire_codec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace tavro::core;
using SteadyClock = std::chrono::steady_clock;

// Passes replies from the core's threads to callers that block on a port. Just the outcome is
// kept: a first byte of 0 means success.
class Replies {
public:
  bool post(int64_t port, const uint8_t* data, uint32_t len) {
    std::lock_guard lock(mutex_);
    replies_[port] = len > 0 && data[0] == 0;
    // The reader and the writer thread wait on different ports, so waking a single waiter could
    // wake the wrong one.
    arrived_.notify_all();
    return true;
  }
  bool wait(int64_t port) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so a reply that came before the wait is found too.
    arrived_.wait(lock, [&] { return replies_.count(port) > 0; });
    bool ok = replies_[port];
    // Ports are not reused; without the erase the map would grow by an entry for each call.
    replies_.erase(port);
    return ok;
  }

private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<int64_t, bool> replies_;
};

// Spreads the updates over 300 videos, three to a title: i = 904 gives 904 % 300 = 4, so "v4" of
// "m1". The fields are written by position, so their order is part of the format.
std::vector<uint8_t> progressArgs(int i) {
  WireWriter w;
  w.string("v" + std::to_string(i % 300)).string("m" + std::to_string(i % 300 / 3)).string("series");
  w.optString(std::string("Title")).optString(std::nullopt);
  w.boolean(true).scalar<int64_t>(1).boolean(true).scalar<int64_t>(i % 10);
  w.scalar<double>(i % 3600).scalar<double>(3600);
  return w.take();
}

void coreProgressWhileReading(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-bench-XXXXXX").string();
  std::filesystem::path dir = mkdtemp(tmpl.data());
  std::vector<double> latencies;
  for (auto _ : state) {
    Replies replies;
    CoreInstance core([&](int64_t port, const uint8_t* d, uint32_t n) { return replies.post(port, d, n); });
    core.open(dir / "data");
    // Atomic because the writer thread and the reading loop both draw ports from it.
    std::atomic<int64_t> nextPort{1};
    // Blocks until the reply arrives, so each calling thread has at most one request in flight.
    auto call = [&](int32_t op, const std::vector<uint8_t>& args) {
      int64_t port = nextPort++;
      core.dispatch(op, port, args);
      return replies.wait(port);
    };
    // 7 shares no factor with 300, so the steps reach all 300 videos before the measurement
    // starts.
    for (int i = 0; i < 2000; ++i) call(35, progressArgs(i * 7));

    WireWriter cw;
    cw.scalar<int64_t>(20);
    nlohmann::ordered_json ids = nlohmann::ordered_json::array();
    // Asks for m0, m3 up to m189; the updates fill m0 to m99, so the summary meets titles with and
    // without progress.
    for (int i = 0; i < 64; ++i) ids.push_back("m" + std::to_string(i * 3));
    WireWriter summary;
    summary.string(ids.dump());

    // A running core has its reader connections open and statements prepared.
    for (int k = 0; k < 20; ++k) {
      call(11, cw.bytes());
      call(88, summary.bytes());
    }
    std::atomic<bool> writing{true};
    std::thread writer([&] {
      for (int i = 0; i < 10000; ++i) call(35, progressArgs(i));
      writing = false;
    });
    latencies.clear();
    while (writing) {
      for (const auto* req : {&cw, &summary}) {
        auto t0 = SteadyClock::now();
        if (!call(req == &cw ? 11 : 88, req->bytes())) state.SkipWithError("read failed");
        latencies.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
      }
    }
    // The writer uses `core` and `replies`, so it must end before the shutdown.
    writer.join();
    core.shutdown();
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["reads"] = static_cast<double>(latencies.size());
  state.counters["max_read_ms"] = latencies.empty() ? 0 : latencies.back();
  // With 1,000 reads this takes index 990 of the sorted list; the index stays below the size for
  // any non-empty list.
  state.counters["p99_read_ms"] = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
  std::filesystem::remove_all(dir);
}

BENCHMARK(coreProgressWhileReading)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
