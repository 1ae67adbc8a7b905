// The root element: switching the language of a shown section page.
#include "app/hand_over.h"
#include "app/route_table.h"
#include "features/shell/shell_screen.h"
#include "ui/router/router.h"

#include <QApplication>
#include <QStackedWidget>
#include <benchmark/benchmark.h>

namespace tavro {
namespace {

// Builds the router, the shell screen and the app around them, opens "/" and then cycles German,
// Japanese and English. Each pass applies a different language from the one before, and repaint()
// paints at once instead of queueing, so that cost counts too. The router is declared first
// because the app and the shell's callback refer to it.
void BM_LanguageSwitch(benchmark::State &state) {
  ui::Router router;
  RouteScreens screens;
  screens.shell = [&router](QStackedWidget *area) {
    return new ShellScreen(area, [&router](const QString &path) { router.go(path); });
  };
  configureRouter(router, screens);
  TavroApp app(router, {});
  app.resize(1500, 920);
  router.go(QStringLiteral("/"));
  app.show();
  QApplication::processEvents();
  const QString languages[] = {QStringLiteral("de"), QStringLiteral("ja"), QStringLiteral("en")};
  int i = 0;
  for (auto _ : state) {
    app.applyLocale(languages[i++ % 3]);
    app.repaint();
  }
  state.counters["widgets"] = double(app.findChildren<QWidget *>().size());
}
BENCHMARK(BM_LanguageSwitch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavro

int main(int argc, char **argv) {
  // Must come before QApplication, which picks its platform plugin when constructed. A value
  // already set is kept.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
