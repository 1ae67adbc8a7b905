// The storage block's costs. In this process, over the real core: listing 200
// backups and showing the picker, from the press to the picker's first paint
// (target 50 ms). As processes under Xvfb: from pressing "Restart now" to the
// old process's exit, with an idle core (target 1,000 ms) and while one
// add-on request hangs (1,200 ms); the new instance must stay well inside the
// relaunch's 1.5 s pause. Each restart run walks the client by keys from its
// home to the "Ready to restore" dialog first.
#include "real_core_bench.h"
#include "bridge/core_lib.h"
#include "features/settings_backup/storage_section.h"
#include "l10n/l10n.h"
#include "restart_walk.h"
#include "testing/http_fixture.h"
#include "ui/overlay/modal_layer.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace tavro {
namespace {

using namespace std::chrono_literals;

using bench::spin;

// Notes the first paint of a widget.
class FirstPaint : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

QString g_downloads;
QString g_dataDir;

void BM_ListAndShowPickerOf200(benchmark::State &state) {
  QWidget window;
  new LocalizationScope(&window, AppLocale::parse(u"en"));
  auto *layout = new QVBoxLayout(&window);
  StorageSectionOps ops = StorageSectionOps::core();
  ops.dataDir = [] { return g_dataDir; };
  ops.downloadsDir = [] { return g_downloads; };
  ops.toast = [](const QWidget *, const QString &) {};
  auto *section = new StorageSection(ops);
  layout->addWidget(section);
  window.resize(1280, 800);
  window.show();
  QApplication::processEvents();
  std::vector<double> ms;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    Future<void> flow = section->restoreFlow();
    FirstPaint probe;
    QPointer<QWidget> picker;
    const bool shown = spin([&] {
      ui::ModalLayer *layer = ui::ModalLayer::find(&window);
      ui::ModalEntry *top = layer ? layer->top() : nullptr;
      if (!picker && top && top->content() && top->content()->objectName() == QLatin1String("restorePicker")) {
        picker = top->content();
        picker->installEventFilter(&probe);
      }
      return probe.painted;
    }, 10s);
    const double elapsed = double(clock.nsecsElapsed()) / 1e6;
    state.SetIterationTime(elapsed / 1000.0);
    ms.push_back(elapsed);
    if (!shown) state.SkipWithError("the picker did not show");
    if (ui::ModalLayer *layer = ui::ModalLayer::find(&window); layer && layer->top()) layer->top()->close();
    spin([&] { return flow.isReady(); }, 10s);
    spin([] { return false; }, 200ms);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
}
BENCHMARK(BM_ListAndShowPickerOf200)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// One restart, walked to the "Ready to restore" dialog first; milliseconds from
// the key to the old process's exit, or a negative number when a step failed.
double restartToExit(bool hangingAddon) {
  using namespace testing;
  Xvfb x;
  if (!x.ok()) return -1;
  QTemporaryDir home;
  const QString root = QDir(home.path()).canonicalPath();
  const QString profile = root + "/profile";
  HttpFixtureServer addon;
  addon.route("GET", "/manifest.json",
              HttpReply::json(R"({"id":"org.bench.hang","version":"1.0.0","name":"Hang","resources":["catalog"],)"
                              R"("types":["movie"],"catalogs":[{"type":"movie","id":"top","name":"Top"}]})"));
  addon.route("GET", "/catalog/movie/top.json", HttpReply::hanging());
  AppProcess app(root, x.display());
  app.setEnv("TAVRO_CINEMETA_URL", hangingAddon ? QString::fromStdString(addon.url("/manifest.json"))
                                                : QStringLiteral("http://127.0.0.1:9/manifest.json"));
  app.setEnv("TAVRO_OPENSUBTITLES_URL", "");
  app.setEnv("TAVRO_TRACE_FOCUS", "1");
  app.setWorkingDirectory(root);
  app.start({"--isolated-profile=" + profile});
  if (!focusWindow(app, x) || !openStorageByKeys(app, x)) return -2;
  if (backUpByKeys(app, x, profile + "/downloads").isEmpty()) return -3;
  settle(app, 500);
  if (!stageRestoreByKeys(app, x, profile + "/data")) return -4;
  if (hangingAddon && addon.requests().empty()) return -5;
  QElapsedTimer clock;
  clock.start();
  if (!xdotool(x, {"key", "Return"})) return -6;
  const int code = app.waitForExit(10000);
  const double elapsed = double(clock.nsecsElapsed()) / 1e6;
  // The relaunched instance is ended by its id once it holds the lock.
  endProcess(waitForHolder(instanceLock(root + "/runtime"), 5000));
  return code == 0 ? elapsed : -7;
}

void restartBench(benchmark::State &state, bool hanging) {
  std::vector<double> ms;
  for (auto _ : state) {
    const double elapsed = restartToExit(hanging);
    if (elapsed < 0) {
      state.SkipWithError(("the walk failed at step " + std::to_string(int(-elapsed))).c_str());
      return;
    }
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1000.0);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
}

void BM_RestartNowToExitIdle(benchmark::State &state) { restartBench(state, false); }
void BM_RestartNowToExitWithHangingAddon(benchmark::State &state) { restartBench(state, true); }
BENCHMARK(BM_RestartNowToExitIdle)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestartNowToExitWithHangingAddon)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavro

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tavro::ui::buildTavroTheme();
  qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
  QTemporaryDir data;
  QTemporaryDir downloads;
  tavro::g_dataDir = data.path();
  tavro::g_downloads = downloads.path();
  if (!tavro::bench::startRealCore(data.path())) {
    std::fprintf(stderr, "the core did not start\n");
    return 1;
  }
  // 200 backups: one the core writes, copied under 199 more names.
  auto first = tavro::bridge::backupData(downloads.path());
  tavro::bench::spin([&] { return first.isReady(); }, std::chrono::seconds(30));
  if (first.hasError()) {
    std::fprintf(stderr, "the core wrote no backup\n");
    return 1;
  }
  const QString written = first.result();
  for (int i = 1; i < 200; ++i) {
    QFile::copy(written, downloads.path() + QStringLiteral("/tavro-backup-2026-01-%1_10-00-00.db").arg(i, 3, 10, QLatin1Char('0')));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
