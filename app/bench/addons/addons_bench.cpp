// The add-ons page following a service notice with 40 installed add-ons (a
// reload after an enable, a reorder or a health check): the tiles are updated
// in place; no logo may be made or decoded again.
#include <QApplication>
#include <QSet>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include "features/addons/addon_tile.h"
#include "features/addons/addons_screen.h"
#include "l10n/l10n.h"
#include "services/addons_service.h"
#include "services/board_service.h"
#include "ui/focus/route_scope.h"
#include "ui/theme/theme.h"
#include "ui/widgets/queued_artwork.h"
#include "../ui/bench_main.h"

using namespace tavro;

namespace {

// Takes the set of logo widgets under a page, by address. The benchmark takes one set before its
// loop and one after it: a tile updated in place keeps its logo object, so the two sets should
// match. The pointers serve only as keys and are not dereferenced later.
QSet<const QObject *> logosOf(const QWidget *page) {
  QSet<const QObject *> out;
  for (const QObject *logo : page->findChildren<ui::QueuedArtwork *>()) out.insert(logo);
  return out;
}

void BM_RebuildFortyAddons(benchmark::State &state) {
  QList<AddonView> installed;
  for (int i = 0; i < 40; ++i) {
    AddonView a;
    a.transportUrl = QStringLiteral("https://addon%1.test").arg(i);
    a.name = QStringLiteral("Add-on %1").arg(i);
    a.description = QStringLiteral("Catalogues, metadata and streams from source %1").arg(i);
    a.logo = QStringLiteral("https://addon%1.test/logo.png").arg(i);
    a.version = QStringLiteral("1.%1.0").arg(i);
    a.resources = {"catalog", "meta", "stream", "subtitles"};
    a.catalogCount = i % 4;
    a.lastMs = 100 + i;
    a.configurable = i % 2 == 0;
    installed.append(a);
  }
  AddonsOps ops;
  // Captured by reference on purpose: each refresh must see the edits that the loop makes to
  // installed. A copy taken here would serve the same list every time.
  ops.addonsList = [&installed] { return Future<QList<AddonView>>::ready(installed); };
  ops.settingsGet = [](const QString &) { return Future<std::optional<QString>>::ready(std::nullopt); };
  ops.refreshBoard = [] {};
  // Both services are declared before the window, so they are destroyed after the page that holds
  // pointers to them.
  AddonsService service(ops);
  BoardService board{BoardOps{}};
  QWidget window;
  new LocalizationScope(&window, AppLocale::parse(u"en"));
  new ui::RouteScope(&window, ui::RouteScope::Kind::Page);
  auto *layout = new QVBoxLayout(&window);
  AddonsScreenOps screenOps;
  screenOps.addons = &service;
  screenOps.board = &board;
  screenOps.library = nullptr;
  auto *page = new AddonsScreen(std::nullopt, screenOps);
  layout->addWidget(page);
  window.resize(1400, 900);
  window.show();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  const QSet<const QObject *> before = logosOf(page);

  qint64 step = 0;
  for (auto _ : state) {
    // Starts at 1, so the first pass writes 101 into every lastMs and switches add-on 1. The time
    // climbs to 149, then drops to 100 at step 50, so it differs from one pass to the next.
    ++step;
    // A health check moved every time; one add-on switched.
    for (AddonView &a : installed) a.lastMs = 100 + step % 50;
    // Over 200 passes each of the 40 add-ons is switched five times.
    installed[int(step % 40)].enabled = !installed[int(step % 40)].enabled;
    (void)service.refresh();
    // Layout requests go first, so the new geometry is in place when the remaining events are
    // handled.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
  }
  const QSet<const QObject *> after = logosOf(page);
  // Logos present now but not at the start; the next counter is the reverse. Both are 0 when every
  // tile kept its logo.
  state.counters["logos_made"] = double((after - before).size());
  state.counters["logos_gone"] = double((before - after).size());
  state.counters["tiles"] = double(page->tiles().size());
}
BENCHMARK(BM_RebuildFortyAddons)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

TAVRO_UI_BENCH_MAIN()
