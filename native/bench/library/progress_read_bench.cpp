// Progress writes (the player reports every 5 s) must never hold up the reads that
// poster cards and the home board make: 10,000 progress updates run while
// continueWatching and a 64-id watchSummary are read in a loop, and the slowest read
// is reported (target: below 5 ms).
#include "library/library_store.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <time.h>

namespace {

using namespace tavro::library;
using Clock = std::chrono::steady_clock;

// CPU time of this thread: tells a slow read from a reader that was not scheduled.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void progressWhileReading(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-bench-XXXXXX").string();
  std::filesystem::path dir = mkdtemp(tmpl.data());
  double maxReadMs = 0;
  double maxReadCpuMs = 0;
  std::vector<double> latencies;
  for (auto _ : state) {
    std::filesystem::remove(dir / "tavro.db");
    SqlitePool pool(dir / "tavro.db");
    LibraryStore store(pool, nullptr);
    // A lived-in history: 2,000 titles with one to a few videos each.
    for (int i = 0; i < 2000; ++i) {
      ProgressReport r{"v" + std::to_string(i), "m" + std::to_string(i / 3), i % 2 ? "series" : "movie",
                       "Title " + std::to_string(i), std::nullopt, 1, i % 10, 100.0 + i % 500, 3600};
      store.updateProgress(r);
    }
    nlohmann::ordered_json ids = nlohmann::ordered_json::array();
    for (int i = 0; i < 64; ++i) ids.push_back("m" + std::to_string(i * 7));

    // A running core has its reader connections open and statements prepared.
    for (int k = 0; k < 10; ++k) {
      benchmark::DoNotOptimize(store.continueWatching(20));
      benchmark::DoNotOptimize(store.watchSummary(ids));
    }
    std::atomic<bool> writing{true};
    std::thread writer([&] {
      for (int i = 0; i < 10000; ++i) {
        ProgressReport r{"v" + std::to_string(i % 300), "m" + std::to_string(i % 300 / 3), "series", "Title",
                         std::nullopt, 1, i % 10, static_cast<double>(i % 3600), 3600};
        store.updateProgress(r);
      }
      writing = false;
    });
    latencies.clear();
    while (writing) {
      for (int k = 0; k < 2; ++k) {
        auto t0 = Clock::now();
        double c0 = threadCpuMs();
        if (k == 0) {
          benchmark::DoNotOptimize(store.continueWatching(20));
        } else {
          benchmark::DoNotOptimize(store.watchSummary(ids));
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        maxReadCpuMs = std::max(maxReadCpuMs, threadCpuMs() - c0);
      }
    }
    writer.join();
    for (double l : latencies) maxReadMs = std::max(maxReadMs, l);
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["reads"] = static_cast<double>(latencies.size());
  state.counters["max_read_ms"] = maxReadMs;
  state.counters["max_read_cpu_ms"] = maxReadCpuMs;
  state.counters["p99_read_ms"] = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
  std::filesystem::remove_all(dir);
}

BENCHMARK(progressWhileReading)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
