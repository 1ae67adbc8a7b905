// The bridge over the real core: one call's round trip (dispatch, worker,
// post, UI thread, decoded result) and the delivery rate of a stream, beside
// the floor they are measured against: one bare hand-off from a second thread
// back to this one.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include "async/stream.h"
#include "async/worker.h"
#include "bridge/core_lib.h"
#include "core/core_instance.h"

namespace {

using namespace tavro;

// The bench's own stream: `search` with the item count as its query.
void registerBenchOps(core::OpRegistry& r) {
  r.on<core::Op::search>([](core::Call&, std::string count, std::string, core::StreamSink sink) {
    const long n = std::stol(count);
    const std::string item = R"({"kind":"result","addon":"bench","items":[]})";
    for (long i = 0; i < n; ++i) sink.item(item);
  });
}
const core::OpGroup benchOps{"bench", registerBenchOps, core::OpGroup::Kind::Override};

template <class T>
void waitReady(const Future<T>& future) {
  while (!future.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A second thread, already awake, queues an invocation back to this thread the
// way the core's replies come back; timed from the request to the invocation.
void BM_HandOffFloor(benchmark::State& state) {
  std::atomic<uint64_t> requested{0};
  std::atomic<bool> stop{false};
  uint64_t answered = 0;  // this thread only
  std::thread peer([&] {
    uint64_t seen = 0;
    while (!stop.load(std::memory_order_acquire)) {
      const uint64_t now = requested.load(std::memory_order_acquire);
      if (now == seen) {
        std::this_thread::yield();
        continue;
      }
      seen = now;
      postToUiThread([&answered, now] { answered = now; });
    }
  });
  uint64_t sent = 0;
  for (auto _ : state) {
    requested.store(++sent, std::memory_order_release);
    while (answered != sent) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  stop = true;
  peer.join();
}
BENCHMARK(BM_HandOffFloor)->Unit(benchmark::kMicrosecond);

// A read: settingsGet of a stored key.
void BM_CallRoundTrip(benchmark::State& state) {
  waitReady(bridge::settingsSet("bench.key", "value"));
  for (auto _ : state) {
    auto future = bridge::settingsGet("bench.key");
    waitReady(future);
    benchmark::DoNotOptimize(future.result());
  }
}
BENCHMARK(BM_CallRoundTrip)->Unit(benchmark::kMicrosecond);

// A write: settingsSet, which always runs on the core's serial thread.
void BM_WriteRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    auto future = bridge::settingsSet("bench.key", "value");
    waitReady(future);
    benchmark::DoNotOptimize(future.isReady());
  }
}
BENCHMARK(BM_WriteRoundTrip)->Unit(benchmark::kMicrosecond);

// The same without the database: the bridge's and the threads' own cost.
void BM_TrivialRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    auto future = bridge::addonStreamReserve();
    waitReady(future);
    benchmark::DoNotOptimize(future.result());
  }
}
BENCHMARK(BM_TrivialRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_StreamDelivery(benchmark::State& state) {
  const auto items = state.range(0);
  for (auto _ : state) {
    int64_t seen = 0;
    bool done = false;
    auto sub = bridge::search(QString::number(items), "0")
                   .listen([&](const QString&) { ++seen; }, nullptr, [&] { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (seen != items) state.SkipWithError("items lost");
  }
  state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_StreamDelivery)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
  QTemporaryDir data;
  auto init = CoreLib::instance().init();
  waitReady(init);
  init.result();
  auto open = bridge::initCore(data.path());
  waitReady(open);
  open.result();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
