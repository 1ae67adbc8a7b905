// QR codes and the options sheet. Targets: codeFor 2,953 bytes ≤ 10 ms, 100 bytes
// ≤ 0.3 ms; a 12-row sheet from the call until its first frame ≤ 16 ms.
#include <QApplication>
#include <QVBoxLayout>

#include "bench_main.h"
#include "frame_probe.h"
#include "l10n/l10n.h"
#include "ui/overlay/modal_layer.h"
#include "ui/overlay/options_sheet.h"
#include "ui/overlay/qr_link_dialog.h"

using namespace tavro::ui;

namespace {

// The payload is built once, before the loop, so the figure covers the encoding alone. Its length
// comes from the registered Arg: 100 or 2953 bytes.
void BM_QrCodeFor(benchmark::State &state) {
  const QByteArray bytes(static_cast<int>(state.range(0)), 'a');
  for (auto _ : state) {
    benchmark::DoNotOptimize(QrLinkDialog::codeForBytes(bytes));
  }
}
BENCHMARK(BM_QrCodeFor)->Arg(100)->Arg(2953)->Unit(benchmark::kMicrosecond);

void BM_OpenOptionsSheet(benchmark::State &state) {
  tavro::bench::ProbedWindow window;
  new tavro::LocalizationScope(&window, tavro::AppLocale{QStringLiteral("en"), {}, {}});
  window.resize(1500, 920);
  window.show();
  QApplication::processEvents();
  std::vector<OptionItem<int>> items;
  for (int i = 0; i < 12; ++i) {
    items.push_back(OptionItem<int>{i, QStringLiteral("Option %1").arg(i), Icon::Movie});
  }
  for (auto _ : state) {
    // The wait below ends at the first recorded paint, so entries left from the previous iteration
    // would end it before the new sheet had drawn.
    window.paintMs.clear();
    window.recording = true;
    showOptions<int>(&window, items, QStringLiteral("Sort by"));
    while (window.paintMs.empty()) {
      QApplication::processEvents();
    }
    window.recording = false;
    // Closing stays outside the timing. Qt's processEvents leaves DeferredDelete events alone, so
    // they are sent by hand; otherwise widgets released with deleteLater would pile up over the
    // iterations.
    state.PauseTiming();
    ModalLayer::find(&window)->top()->close();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenOptionsSheet)->Unit(benchmark::kMillisecond);

}  // namespace

TAVRO_UI_BENCH_MAIN()
