// The bridge over the real core: one call's round trip (dispatch, worker,
// post, UI thread, decoded result) and the delivery rate of a stream.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "async/stream.h"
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

void BM_CallRoundTrip(benchmark::State& state) {
  waitReady(bridge::settingsSet("bench.key", "value"));
  for (auto _ : state) {
    auto future = bridge::settingsGet("bench.key");
    waitReady(future);
    benchmark::DoNotOptimize(future.result());
  }
}
BENCHMARK(BM_CallRoundTrip)->Unit(benchmark::kMicrosecond);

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
