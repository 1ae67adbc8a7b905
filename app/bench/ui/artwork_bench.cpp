// Artwork pipeline hot paths: decoding posters and backdrops, a disk hit to a
// decoded image, the queue's pump and the ambient colour rule.
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "async/microtask.h"
#include "async/worker.h"
#include "bench_main.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"
#include "ui/artwork/ambient.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/artwork/artwork_decoder.h"
#include "ui/artwork/artwork_pipeline.h"
#include "ui/artwork/load_queue.h"
#include "ui/artwork/memory_image_cache.h"

#include <algorithm>
#include <chrono>
#include <vector>

using namespace tavro::ui;
using Clock = std::chrono::steady_clock;

namespace {

QByteArray readFixture(const char *name) {
  QFile file(QString(TAVRO_ARTWORK_FIXTURES) + "/" + name);
  // qFatal ends the whole program, so a missing fixture stops the other benchmarks too instead of
  // skipping one.
  if (!file.open(QIODevice::ReadOnly)) qFatal("missing bench fixture %s", name);
  return file.readAll();
}

// Sorts the caller's samples in place and picks by index. With 200 samples p50 is index 100 and
// p99 index 198, the second largest; with 100 samples p99 is index 99, the largest. No samples
// means no counters.
void reportPercentiles(benchmark::State &state, std::vector<double> &ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// Target: p50 ≤ 3 ms, p99 ≤ 8 ms (on a decode worker).
void BM_DecodePoster167(benchmark::State &state) {
  const QByteArray bytes = readFixture("poster.jpg");
  std::vector<double> ms;
  for (auto _ : state) {
    // Each decode is timed by hand as well, since the framework's own figure is a mean over the
    // iterations and cannot give a percentile.
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(ArtworkDecoder::decodeBytesNow(bytes, 167));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  reportPercentiles(state, ms);
}
BENCHMARK(BM_DecodePoster167)->Unit(benchmark::kMillisecond);

// Target: p50 ≤ 35 ms, on a worker only.
void BM_DecodeBackdrop1600(benchmark::State &state) {
  const QByteArray bytes = readFixture("backdrop.jpg");
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(ArtworkDecoder::decodeBytesNow(bytes, 1600));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  reportPercentiles(state, ms);
}
BENCHMARK(BM_DecodeBackdrop1600)->Unit(benchmark::kMillisecond);

// Target: disk hit to decoded image ≤ 4 ms, of which ≤ 0.3 ms on the UI thread.
void BM_DiskHitToImage(benchmark::State &state) {
  QTemporaryDir dir;
  tavro::testing::HttpFixtureServer server;
  server.route("GET", "/poster.jpg", tavro::testing::HttpReply::of(200, readFixture("poster.jpg").toStdString()));
  ArtworkCache cache(dir.filePath("artwork"));
  const QString url = QString::fromStdString(server.url("/poster.jpg"));
  // The first fetch goes over HTTP and is waited for here, before the loop, so the timed loads
  // start with the file already fetched.
  tavro::testing::waitFor(cache.file(url));
  std::vector<double> uiMs;
  for (auto _ : state) {
    MemoryImageCache memory;  // a memory miss every time
    // UI-thread time is taken in two parts: the call that starts the load, and the microtasks
    // drained once the future is ready. The wait between them is left out of the counter but stays
    // in the benchmark's own time.
    const auto t0 = Clock::now();
    auto future = loadArtworkImage(url, 167, &cache, &memory);
    uiMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    while (!future.isReady()) {
      // WaitForMoreEvents sleeps until an event comes, so the wait does not burn the processor
      // while the load is under way.
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const auto t1 = Clock::now();
    tavro::drainMicrotasks();
    uiMs.back() += std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
    benchmark::DoNotOptimize(future.result());
  }
  std::sort(uiMs.begin(), uiMs.end());
  state.counters["ui_p50_ms"] = uiMs[uiMs.size() / 2];
}
// Real time is needed because the main thread sleeps through part of the load, and its processor
// time would leave that part out.
BENCHMARK(BM_DiskHitToImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Target: ≤ 0.5 ms for a pump over 400 waiting tickets.
void BM_PumpOver400Waiting(benchmark::State &state) {
  // The clock is declared before the queue that holds its address, so it is destroyed after it.
  // The vector keeps a reference to each of the 400 tickets for as long as the loop runs.
  ManualScheduler clock;
  LoadQueue queue(4, &clock);
  std::vector<std::shared_ptr<LoadTicket>> tickets;
  for (int i = 0; i < 400; ++i) {
    tickets.push_back(queue.schedule([] { return tavro::Future<void>(); }, [] { return false; }, [] { return false; }));
  }
  for (auto _ : state) queue.pumpNow();
}
BENCHMARK(BM_PumpOver400Waiting)->Unit(benchmark::kMicrosecond);

// Target: ≤ 50 µs on 64 × 95.
void BM_Dominant64x95(benchmark::State &state) {
  // Four bytes a pixel leave no padding at the end of a row, so the buffer is exactly width ×
  // height × 4 bytes: 24,320 for 64 × 95. Decoding and conversion stay outside the loop.
  const QImage image = ArtworkDecoder::decodeBytesNow(readFixture("poster.jpg"), 64).convertToFormat(QImage::Format_RGBA8888);
  std::vector<unsigned char> bytes(image.constBits(), image.constBits() + image.sizeInBytes());
  for (auto _ : state) {
    benchmark::DoNotOptimize(Ambient::dominant(bytes.data(), bytes.size(), image.width(), image.height()));
  }
}
BENCHMARK(BM_Dominant64x95)->Unit(benchmark::kMicrosecond);

}  // namespace

// The macro defines main, so it has to stand outside the anonymous namespace.
TAVRO_UI_BENCH_MAIN()
