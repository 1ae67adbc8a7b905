// Service time of the board: sorting rows for display, and applying a refresh.
#include "services/board_service.h"
#include "service_fakes.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace tavro {
namespace {

CatalogRow makeRow(int position, int items) {
  CatalogRow r;
  r.key = QStringLiteral("addon-%1/movie/catalog").arg(position);
  r.position = position;
  for (int i = 0; i < items; ++i) {
    MetaPreview item;
    item.id = QStringLiteral("tt%1").arg(position * 1000 + i);
    item.name = QStringLiteral("Title %1").arg(i);
    r.items.append(item);
  }
  return r;
}

struct Rig {
  testing::FakeSettings settings;
  testing::ScriptedStreams<BoardEvent> streams;
  std::unique_ptr<BoardService> board;
  Rig() {
    BoardOps ops;
    ops.homeBoardCached = [] { return Future<QList<CatalogRow>>::ready({}); };
    ops.homeBoardRefresh = [this] { return streams.open(); };
    ops.settingsGet = [this](const QString &k) { return settings.get(k); };
    ops.settingsSet = [this](const QString &k, const QString &v) { return settings.set(k, v); };
    board = std::make_unique<BoardService>(ops);
  }
};

// 300 rows with a 300-key order (reversed, so every row moves).
void BM_BoardRows(benchmark::State &state) {
  Rig rig;
  (void)rig.board->refresh();
  QCoreApplication::processEvents();
  QStringList order;
  for (int p = 0; p < 300; ++p) {
    rig.streams.last().send(BoardRowEvent{makeRow(p, 20)});
    order.prepend(makeRow(p, 0).key);
  }
  (void)rig.board->setCatalogOrder(order);
  for (auto _ : state) benchmark::DoNotOptimize(rig.board->rows());
}
BENCHMARK(BM_BoardRows)->Unit(benchmark::kMicrosecond);

// 60 decoded row events of 40 items and the done event, with a reader of
// rows() after every notification, as the home page does.
void BM_BoardRefreshApply(benchmark::State &state) {
  QList<BoardEvent> events;
  for (int p = 0; p < 60; ++p) events.append(BoardRowEvent{makeRow(p, 40)});
  for (auto _ : state) {
    state.PauseTiming();
    Rig rig;
    int seen = 0;
    QObject::connect(rig.board.get(), &BoardService::changed, [&] { seen += int(rig.board->rows().size()); });
    (void)rig.board->refresh();
    QCoreApplication::processEvents();
    state.ResumeTiming();
    for (const auto &e : events) rig.streams.last().send(e);
    rig.streams.last().send(BoardDoneEvent{60});
    benchmark::DoNotOptimize(seen);
  }
}
BENCHMARK(BM_BoardRefreshApply)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavro

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
