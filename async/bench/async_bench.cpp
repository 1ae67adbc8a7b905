// Costs of the runtime's hot paths: one await/resume round and stream delivery.
#include "async/async.h"

#include <QCoreApplication>
#include <QObject>
#include <benchmark/benchmark.h>

namespace {

// A consumer that awaits one fresh future after another, like a service loop.
struct Channel {
  tavro::Completer<int> next;
  long sum = 0;
};

tavro::Future<void> consume(Channel &ch, long rounds) {
  for (long i = 0; i < rounds; ++i) {
    ch.sum += co_await ch.next.future();
  }
}

// complete -> microtask -> resume -> the consumer registers its next await.
void BM_AwaitResumeRound(benchmark::State &state) {
  Channel ch;
  auto loop = consume(ch, state.max_iterations);
  for (auto _ : state) {
    auto c = std::move(ch.next);
    ch.next = tavro::Completer<int>();
    c.complete(1);
    tavro::drainMicrotasks();
  }
  benchmark::DoNotOptimize(ch.sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AwaitResumeRound);

// The same round when the resumption goes through the Qt event loop.
void BM_AwaitResumeRoundViaEventLoop(benchmark::State &state) {
  Channel ch;
  auto loop = consume(ch, state.max_iterations);
  for (auto _ : state) {
    auto c = std::move(ch.next);
    ch.next = tavro::Completer<int>();
    c.complete(1);
    QCoreApplication::processEvents();
  }
  benchmark::DoNotOptimize(ch.sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AwaitResumeRoundViaEventLoop);

// Baseline for the line above: one idle pass of the Qt event loop.
void BM_EventLoopIdlePass(benchmark::State &state) {
  for (auto _ : state) QCoreApplication::processEvents();
}
BENCHMARK(BM_EventLoopIdlePass);

// A guarded await adds the owner watch.
tavro::Future<void> consumeGuarded(QObject *owner, Channel &ch, long rounds) {
  auto g = tavro::guardOf(owner);
  for (long i = 0; i < rounds; ++i) {
    ch.sum += co_await g(ch.next.future());
  }
}

void BM_GuardedAwaitResumeRound(benchmark::State &state) {
  QObject owner;
  Channel ch;
  auto loop = consumeGuarded(&owner, ch, state.max_iterations);
  for (auto _ : state) {
    auto c = std::move(ch.next);
    ch.next = tavro::Completer<int>();
    c.complete(1);
    tavro::drainMicrotasks();
  }
  benchmark::DoNotOptimize(ch.sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuardedAwaitResumeRound);

// Items added in batches, delivered to one listener.
void BM_StreamDelivery(benchmark::State &state) {
  const int batch = static_cast<int>(state.range(0));
  tavro::StreamController<int> ctl;
  long sum = 0;
  ctl.stream().listen([&sum](const int &v) { sum += v; });
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) ctl.add(i);
    QCoreApplication::processEvents();
    tavro::drainMicrotasks();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_StreamDelivery)->Arg(1)->Arg(1000);

// One item per round trip through an iterator in a coroutine.
void BM_StreamIteratorItem(benchmark::State &state) {
  tavro::StreamController<int> ctl;
  long sum = 0;
  auto reader = [](tavro::Stream<int> s, long &out) -> tavro::Future<void> {
    tavro::StreamIterator<int> it(s);
    while (co_await it.moveNext()) out += it.current();
  }(ctl.stream(), sum);
  for (auto _ : state) {
    ctl.add(1);
    tavro::drainMicrotasks();
  }
  ctl.close();
  tavro::drainMicrotasks();
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamIteratorItem);

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
