// Cold start of the real client under a private Xvfb: process start to the first
// frame of the recovery screen, and to the first frame of the main page.
#include "app_process.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using tavro::testing::AppProcess;
using tavro::testing::Xvfb;

double afterMs(const QString &text, const QString &what) {
  const QRegularExpression re(QStringLiteral("boot: %1 first frame after (\\d+) ms").arg(what));
  const auto m = re.match(text);
  return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

void BM_ColdStart(benchmark::State &state) {
  Xvfb x;
  if (!x.ok()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  double recoverySum = 0, mainSum = 0;
  int mainRuns = 0, runs = 0;
  for (auto _ : state) {
    QTemporaryDir home;
    AppProcess app(home.path(), x.display());
    QElapsedTimer wall;
    wall.start();
    app.start({});
    const bool main = app.waitForLine(QStringLiteral("boot: main page first frame"), 10000);
    if (!main) {
      app.waitForLine(QStringLiteral("retry offered"), 10000);
    }
    state.SetIterationTime(wall.elapsed() / 1000.0);
    const QString err = app.errText();
    recoverySum += afterMs(err, QStringLiteral("recovery screen"));
    if (main) {
      mainSum += afterMs(err, QStringLiteral("main page"));
      ++mainRuns;
    }
    ++runs;
  }
  state.counters["recovery_first_frame_ms"] = recoverySum / runs;
  state.counters["main_page_first_frame_ms"] = mainRuns ? mainSum / mainRuns : -1;
}
BENCHMARK(BM_ColdStart)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
