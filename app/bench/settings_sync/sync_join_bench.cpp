// Joining a household from the settings page's sync block, measured from the
// press of Connect to the "Sync is on" header: this client's real core holds
// 1,000 library titles, another device (a second core in this process) holds
// 1,000 others and pushed them to the real relay on loopback; the join merges
// (the question answered at once). Target: under 3 s, most of it the core's.
// Needs the test kits (the relay process and the core harness).
#include "real_core_bench.h"
#include "bridge/core_lib.h"
#include "features/settings_sync/sync_section.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "services/library_service.h"
#include "services/services.h"
#include "services/settings_service.h"
#include "sync_test_support.h"
#include "ui/focus/tv_control.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace tavro {
namespace {

using namespace std::chrono_literals;

using bench::spin;

template <class T>
bool settle(const Future<T> &future) {
  return spin([&] { return future.isReady(); }, 120s) && !future.hasError();
}

constexpr int kRows = 1000;

void BM_JoinWithThousandRowsEachSide(benchmark::State &state) {
  for (auto _ : state) {
    testing::Relay relay;
    testing::Device other;
    const std::string code = other.h.call<testing::Op::syncGenerateCode>().expectOk().string();
    other.configure(relay.url() + "/", code);
    for (int i = 0; i < kRows; ++i) other.addTitle("tt1" + std::to_string(100000 + i), "There " + std::to_string(i));
    other.syncNow();

    QWidget window;
    new LocalizationScope(&window, AppLocale::parse(u"en"));
    auto *layout = new QVBoxLayout(&window);
    SyncSectionOps ops = SyncSectionOps::core();
    ops.toast = [](const QWidget *, const QString &) {};
    ops.copyText = [](const QString &) { return true; };
    ops.askJoinMode = [](QWidget *) { return Future<std::optional<QString>>::ready(QStringLiteral("merge")); };
    auto *section = new SyncSection(&Services::settings(), ops);
    layout->addWidget(section);
    window.resize(1000, 700);
    window.show();
    spin([] { return false; }, 300ms);
    section->enterButton()->activate();
    spin([] { return false; }, 100ms);
    section->codeField()->setText(QString::fromStdString(code));
    // The custom relay, through the advanced form.
    section->advancedButton()->activate();
    spin([] { return false; }, 100ms);
    section->relayField()->setText(QString::fromStdString(relay.url() + "/"));

    QElapsedTimer clock;
    clock.start();
    section->connectButton()->activate();
    const bool on = spin([&] { return section->showsOn() && section->headerText()->text() == "Sync is on"; }, 60s);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    state.SetIterationTime(ms / 1000.0);
    state.counters["connect_to_on_ms"] = ms;
    if (!on) {
      state.SkipWithError("the header never said \"Sync is on\"");
      return;
    }
    spin([] { return false; }, 500ms);
    const std::size_t theirs = std::size_t(kRows);
    std::printf("sync join: %d library rows on each side, Connect to \"Sync is on\" in %.0f ms -> %s\n", int(theirs),
                ms, ms < 3000 ? "PASS" : "FAIL");
  }
}
BENCHMARK(BM_JoinWithThousandRowsEachSide)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavro

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Sync by hand only, so that nothing else runs inside the measured span.
  qputenv("TAVRO_SYNC_PULL_SECS", "3600");
  QApplication app(argc, argv);
  tavro::ui::buildTavroTheme();
  qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
  QTemporaryDir data;
  if (!tavro::bench::startRealCore(data.path())) {
    std::fprintf(stderr, "the core did not start\n");
    return 1;
  }
  // This device's own 1,000 titles.
  for (int i = 0; i < tavro::kRows; ++i) {
    auto added = tavro::bridge::libraryAdd(QStringLiteral("tt2%1").arg(100000 + i), QStringLiteral("movie"),
                                           QStringLiteral("Here %1").arg(i), std::nullopt);
    if (!tavro::settle(added)) {
      std::fprintf(stderr, "adding a title failed\n");
      return 1;
    }
  }
  auto loaded = tavro::Services::settings().load();
  tavro::settle(loaded);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
