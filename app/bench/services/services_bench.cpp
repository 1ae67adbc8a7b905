// Service time of the board: sorting rows for display, and applying a refresh.
#include "services/board_service.h"
#include "services/library_service.h"
#include "services/sync_service.h"
#include "service_fakes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>

#include "async/timer.h"
#include <benchmark/benchmark.h>

namespace tavro {
namespace {

// The key depends on the position alone, so makeRow(p, 0) gives the same key as a full row without
// building its items. Item ids are position * 1000 + i: item 5 of row 2 is tt2005, and ids stay
// unique across rows while a row has at most 1000 items.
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

// The callbacks hold this Rig's address, so it must stay where it was built. The board is declared
// last and so destroyed first, while the settings and streams its callbacks reach still exist.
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
  // The sends below go to streams.last(), which needs the stream the refresh opens, so pending
  // events are run first.
  QCoreApplication::processEvents();
  QStringList order;
  for (int p = 0; p < 300; ++p) {
    rig.streams.last().send(BoardRowEvent{makeRow(p, 20)});
    order.prepend(makeRow(p, 0).key);
  }
  (void)rig.board->setCatalogOrder(order);
  // Only rows() is timed; filling the board and setting the order happen once, before the loop.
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
    // A fresh board for each iteration, so no rows carry over from the refresh before. It is
    // destroyed at the end of the loop body, with the timer running.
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

// 40 poster cards asking for 50 ids each within one frame, then the batches
// answered at once by the core: service time and core calls.
void BM_SummaryBatching(benchmark::State &state) {
  int calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    LibraryOps ops;
    ops.watchSummary = [&calls](const QStringList &ids) {
      ++calls;
      QList<WatchSummary> out;
      for (const QString &id : ids) out.append(WatchSummary{id, false, 0.5});
      return Future<QList<WatchSummary>>::ready(out);
    };
    LibraryService library(ops);
    QList<QStringList> cards;
    for (int c = 0; c < 40; ++c) {
      QStringList ids;
      // Card 0 asks for tt0 to tt49 and card 39 for tt1950 to tt1999: 2000 ids without a repeat,
      // so no card can be served by another's answer.
      for (int i = 0; i < 50; ++i) ids.append(QStringLiteral("tt%1").arg(c * 50 + i));
      cards.append(ids);
    }
    // Reset per iteration, so the counter reports the core calls of the last iteration and not the
    // sum of all five.
    calls = 0;
    state.ResumeTiming();
    for (const QStringList &ids : cards) library.ensureSummaries(ids);
    // tt1999 is the last id of the last card, and its summary ends the wait. The loop has to run
    // events for the gathering timer to fire; WaitForMoreEvents sleeps until then instead of
    // spinning, which keeps the wait out of the CPU time.
    while (library.summaryOf(QStringLiteral("tt1999")) == std::nullopt) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }
  state.counters["coreCalls"] = calls;
}
// Wall time includes the 40 ms gathering timer per batch; CPU time is the service's.
BENCHMARK(BM_SummaryBatching)->Unit(benchmark::kMillisecond)->Iterations(5);

// A series of 50 seasons with 20 episodes each, released a day apart: i = 10 is season 1, episode
// 11, and i = 999 is season 50, episode 20. The payload is built for that one episode at index 10,
// with the whole series as input.
void BM_EpisodeWatchPayload(benchmark::State &state) {
  MetaDetail series;
  series.id = QStringLiteral("tt1");
  for (int i = 0; i < 1000; ++i) {
    VideoEntry v;
    v.id = QStringLiteral("tt1:%1:%2").arg(i / 20 + 1).arg(i % 20 + 1);
    v.season = i / 20 + 1;
    v.episode = i % 20 + 1;
    v.released = QDateTime::fromSecsSinceEpoch(1'000'000'000 + i * 86400, Qt::UTC).toString(Qt::ISODateWithMs);
    series.videos.append(v);
  }
  const QList<VideoEntry> target{series.videos.at(10)};
  for (auto _ : state) benchmark::DoNotOptimize(episodeWatchPayload(series, target, true));
}
BENCHMARK(BM_EpisodeWatchPayload)->Unit(benchmark::kMicrosecond);

// 100 sync events in one burst: reload passes (target: at most 2).
void BM_SyncEventBurst(benchmark::State &state) {
  int passes = 0;
  for (auto _ : state) {
    StreamController<SyncEvent> events;
    SyncOps ops;
    ops.syncEvents = [&events] { return events.stream(); };
    ops.syncRequest = [] { return Future<void>::ready(); };
    ops.syncNow = [] { return Future<SyncSummary>::ready({}); };
    passes = 0;
    // Counting settings reloads counts the passes, as the other reloads below finish at once and
    // are not counted. The 1 ms delay keeps a pass open until the event loop runs again.
    ops.reloadSettings = [&passes] {
      ++passes;
      return delay(std::chrono::milliseconds(1));
    };
    ops.reloadLibrary = ops.reloadAddons = ops.reloadBoard = [] { return Future<void>::ready(); };
    SyncService sync(ops);
    sync.start();
    for (int r = 1; r <= 100; ++r) events.add(SyncEvent{r, r, r, r});
    // Both conditions are needed: before the first pass starts nothing is reloading yet, and
    // revision 100 may be known while a pass is still running. The body runs once before either is
    // checked.
    do {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    } while (sync.reloading() || sync.lastRevision() < 100);
  }
  state.counters["passes"] = passes;
}
BENCHMARK(BM_SyncEventBurst)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tavro

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
