// Parsing and matching one location, and a section switch through the router.
#include "app/route_table.h"
#include "ui/router/location.h"

#include <QApplication>
#include <QWidget>
#include <benchmark/benchmark.h>

namespace tavro {
namespace {

// The sample has path parameters, one of them with colons inside, and a query, so one parse goes
// through both parts.
void BM_ParseLocation(benchmark::State &state) {
  const QString text = QStringLiteral("/details/series/tt0000002/episode/tt0000002:1:3?autoplay=1");
  for (auto _ : state) benchmark::DoNotOptimize(ui::Location::parse(text));
}
BENCHMARK(BM_ParseLocation)->Unit(benchmark::kMicrosecond);

void BM_GoToSection(benchmark::State &state) {
  // No screen factories are passed, so building the real screens is not part of the figure.
  ui::Router router;
  configureRouter(router, {});
  router.view()->resize(1200, 800);
  router.view()->show();
  const QString sections[] = {"/", "/search", "/discover", "/library"};
  int i = 0;
  for (auto _ : state) {
    router.go(sections[i++ % 4]);
    // repaint draws at once, where update would only post a request and leave the paint out of the
    // timing.
    router.currentPage()->repaint();
  }
}
BENCHMARK(BM_GoToSection)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavro

int main(int argc, char **argv) {
  // Must run before QApplication is built, which picks the platform then. A value set by the
  // caller is kept; an unset or empty one becomes offscreen.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
