// Cold start of the real client under a private Xvfb, on one profile whose data
// exists already: process start to the first frame of the recovery screen, of
// the bare placeholder page and of the main interface on "/", in one run.
#include "client_process_bench.h"

#include <QCoreApplication>
#include <QDir>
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

// One start to the first frame of the main page, then a clean exit; its trace.
QString startOnce(const QString &home, const QString &display, const QString &program, const QString &profile) {
  AppProcess app(home, display);
  // The catalogue too is a closed port: these starts measure the client alone.
  tavro::bench::closeOutsidePeers(app, QStringLiteral("http://127.0.0.1:9/manifest.json"));
  app.start({QStringLiteral("--isolated-profile=") + profile}, program);
  app.waitForLine(QStringLiteral("boot: main page first frame"), 20000);
  const QString err = app.errText();
  app.terminate();
  app.waitForExit();
  return err;
}

void BM_ColdStart(benchmark::State &state) {
  Xvfb x;
  if (!tavro::bench::displayUp(state, x)) return;
  QTemporaryDir home;
  const QString profile = QDir(home.path()).canonicalPath() + QStringLiteral("/profile");
  const QString app = QStringLiteral(TAVRO_APP_PATH);
  const QString placeholder = QStringLiteral(TAVRO_PLACEHOLDER_PATH);
  startOnce(home.path(), x.display(), app, profile);  // creates the data and fills the caches
  double recoverySum = 0, placeholderSum = 0, mainSum = 0;
  int runs = 0, failed = 0;
  for (auto _ : state) {
    const QString bare = startOnce(home.path(), x.display(), placeholder, profile);
    QElapsedTimer wall;
    wall.start();
    const QString full = startOnce(home.path(), x.display(), app, profile);
    state.SetIterationTime(wall.elapsed() / 1000.0);
    const double bareMs = afterMs(bare, QStringLiteral("main page"));
    const double mainMs = afterMs(full, QStringLiteral("main page"));
    if (bareMs < 0 || mainMs < 0) {
      ++failed;
      continue;
    }
    recoverySum += afterMs(full, QStringLiteral("recovery screen"));
    placeholderSum += bareMs;
    mainSum += mainMs;
    ++runs;
  }
  if (runs == 0) {
    state.SkipWithError("the client never reached its main page");
    return;
  }
  state.counters["recovery_first_frame_ms"] = recoverySum / runs;
  state.counters["placeholder_first_frame_ms"] = placeholderSum / runs;
  state.counters["main_page_first_frame_ms"] = mainSum / runs;
  state.counters["main_over_placeholder"] = mainSum / placeholderSum;
  state.counters["failed_runs"] = failed;
}
BENCHMARK(BM_ColdStart)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  return tavro::bench::runBenchmarks(argc, argv);
}
