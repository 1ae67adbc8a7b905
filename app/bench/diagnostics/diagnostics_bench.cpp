// The diagnostics page's costs: applying 300 timeline lines, building the
// redacted report, and saving three 4 MiB logs on a worker.
#include "async/worker.h"
#include "features/diagnostics/diagnostics_report.h"
#include "features/diagnostics/diagnostics_screen.h"
#include "l10n/l10n.h"
#include "ui/artwork/scheduler.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <atomic>

namespace {

using namespace tavro;

// Makes log lines of exactly the given width, padded with x or cut. Index 61 with salt 7 gives
// second 01, path k61 and token abc7. The salt is what makes two sets differ in every line; the
// timeline, report and save benchmarks all draw on these lines.
QStringList sampleLines(int count, int width, int salt) {
  QStringList lines;
  for (int i = 0; i < count; ++i) {
    QString line = QStringLiteral("2026-12-17T10:00:%1.000Z INFO  core/addons: fetched http://127.0.0.1:7000/k%2/"
                                  "manifest.json token=abc%3 ")
                       .arg(i % 60, 2, 10, QLatin1Char('0'))
                       .arg(i)
                       .arg(salt);
    while (line.size() < width) line += QLatin1Char('x');
    lines.append(line.left(width));
  }
  return lines;
}

// 300 lines of 200 characters into the timeline, on the interface thread; every
// refresh brings 300 lines never seen before (the worst case).
void BM_ApplyTimeline(benchmark::State &state) {
  DiagnosticsOps ops;
  std::vector<QStringList> sets;
  // Built ahead so that making the text is not timed. Loads take the sets in turn and start again
  // after the 64th; neighbouring sets share no line, even at that wrap.
  for (int i = 0; i < 64; ++i) sets.push_back(sampleLines(300, 200, i));
  std::size_t next = 0;
  ops.recent = [&sets, &next](int) { return Future<QStringList>::ready(sets[next++ % sets.size()]); };
  ops.torrentSessionInfo = [] { return Future<json::Json>::ready(json::Json::object()); };
  ops.tracePaths = [] { return Future<json::Json>::ready(json::Json::object()); };
  ops.traceClear = [] { return Future<void>::ready(); };
  // No line here advances this clock, so the loads measured are the ones the loop asks for.
  ui::ManualScheduler clock;
  ops.scheduler = &clock;
  QWidget window;
  new LocalizationScope(&window, AppLocale{QStringLiteral("en"), {}, {}});
  auto *screen = new DiagnosticsScreen(ops, &window);
  window.resize(1200, 900);
  window.show();
  QApplication::processEvents();
  for (auto _ : state) {
    (void)screen->load();
    // Delivers what the load posted and lets the page repaint within the same iteration.
    QApplication::processEvents();
  }
  benchmark::DoNotOptimize(screen->timelineModel()->rowCount());
}
BENCHMARK(BM_ApplyTimeline)->Unit(benchmark::kMillisecond);

// The report with 300 lines and a 50-torrent engine map, redacted.
void BM_BuildReport(benchmark::State &state) {
  diagnostics::ReportInput input;
  input.time = QStringLiteral("2026-12-17T10:00:00.000Z");
  input.osLine = QStringLiteral("linux 12");
  input.dataDir = QStringLiteral("/home/u/.local/share/tavro");
  input.lines = sampleLines(300, 200, 1);
  json::Json active = json::Json::array();
  // Progress tops out at 49,000,000 bytes, which fits an int and stays below the total of
  // 90,000,000.
  for (int i = 0; i < 50; ++i) {
    active.push_back({{"id", "t" + std::to_string(i)}, {"peers", i}, {"downloadMbps", 1.25}, {"progressBytes", 1000000 * i},
                      {"totalBytes", 90000000}, {"finished", false}});
  }
  // The input is complete before the loop and reused unchanged, so only buildReport() is timed.
  input.engine = {{"session", "lt"}, {"listen", "0.0.0.0:6881"}, {"httpPort", 41234}, {"active", active}};
  for (auto _ : state) benchmark::DoNotOptimize(diagnostics::buildReport(input));
}
BENCHMARK(BM_BuildReport)->Unit(benchmark::kMillisecond);

// Saving with three 4 MiB logs on a worker; the interface thread's longest
// stall while it runs is reported as a counter.
void BM_SaveReport(benchmark::State &state) {
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("tavro.log"));
  // One block is 201 bytes, the line plus its newline. Each file stops at the first whole block
  // past 4 MiB, which is 20,868 blocks.
  const QByteArray block = sampleLines(1, 200, 7).first().toUtf8() + '\n';
  for (const QString &suffix : {QString(), QStringLiteral(".1"), QStringLiteral(".2")}) {
    QFile f(log + suffix);
    f.open(QIODevice::WriteOnly);
    while (f.size() < 4 * 1024 * 1024) f.write(block);
  }
  // The worst value over all iterations; it is not reset between saves.
  double worstStallMs = 0;
  for (auto _ : state) {
    // The job refers to locals of this function. That holds because the loop below does not leave
    // the iteration until the future is ready.
    Future<void> saved = runOnWorker([&] { diagnostics::saveReport(dir.filePath("out"), QStringLiteral("r\n"), log); });
    QElapsedTimer beat;
    beat.start();
    // Keeps the interface thread turning while the worker saves. Each beat is the time from one
    // turn to the next, so a long one means this thread was held up. A turn may itself handle
    // events for about 5 ms, so small values are normal.
    while (!saved.isReady()) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      worstStallMs = std::max(worstStallMs, beat.nsecsElapsed() / 1e6);
      beat.restart();
    }
  }
  state.counters["ui_stall_ms"] = worstStallMs;
}
BENCHMARK(BM_SaveReport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
  // Done before QApplication is constructed, as the platform plugin is chosen there; a platform
  // given from outside is kept.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
