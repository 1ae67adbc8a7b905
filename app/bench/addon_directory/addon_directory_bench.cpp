// One keystroke in the directory page's filter field with 500 entries loaded:
// the filter, the tiles shown or hidden, and the layout that follows
// ("filter_ms"); the iteration's time adds the repaint of the page.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include "features/addon_directory/directory_screen.h"
#include "l10n/l10n.h"
#include "services/addons_service.h"
#include "ui/focus/route_scope.h"
#include "ui/theme/theme.h"
#include "../ui/bench_main.h"

using namespace tavro;

namespace {

// Runs the directory page on canned data that is ready at once and feeds its filter field a
// repeating series of texts. The stopwatch covers only setText() and the posted layout requests.
// The processEvents() call after it still falls inside the iteration, so the two reported times
// differ by the remaining events, painting included.
void BM_FilterFiveHundredEntries(benchmark::State &state) {
  DirectoryIndex index;
  index.transportUrl = QStringLiteral("https://dir.test");
  index.name = QStringLiteral("Directory");
  DirectoryCatalog catalog;
  catalog.id = QStringLiteral("all");
  catalog.name = QStringLiteral("All");
  index.catalogs = {catalog};
  QList<DirectoryEntry> entries;
  for (int i = 0; i < 500; ++i) {
    DirectoryEntry e;
    e.transportUrl = QStringLiteral("https://a%1.test").arg(i);
    e.name = QStringLiteral("Add-on %1").arg(i);
    // Entries 0, 3, 6 and so on get no description, 167 of the 500, so both shapes of tile are
    // present.
    if (i % 3) e.description = QStringLiteral("Streams and subtitles from source number %1").arg(i);
    e.version = QStringLiteral("1.0.%1").arg(i);
    e.resources = {"stream", "subtitles"};
    entries.append(e);
  }
  DirectoryScreenOps ops;
  ops.directoryIndex = [&index](const QString &) { return Future<DirectoryIndex>::ready(index); };
  ops.directoryList = [&entries](const QString &, const QString &, const QString &) {
    return Future<QList<DirectoryEntry>>::ready(entries);
  };
  AddonsOps addonOps;
  AddonsService addons(addonOps);
  ops.addons = &addons;
  QWidget window;
  new LocalizationScope(&window, AppLocale::parse(u"en"));
  new ui::RouteScope(&window, ui::RouteScope::Kind::Page);
  auto *layout = new QVBoxLayout(&window);
  auto *page = new DirectoryScreen(QStringLiteral("https://dir.test/manifest.json"), ops);
  layout->addWidget(page);
  window.resize(1400, 900);
  window.show();
  // One round handles what is pending, and that work may post more, so several rounds bring
  // loading and first layout to rest before timing starts.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  // No two neighbours are equal, even at the wrap from last to first, because QLineEdit reports a
  // change only when the text differs. Ignoring case, 111 names contain "add-on 4" and 11 contain
  // "add-on 49", so the list narrows and widens again.
  const QString typed[] = {QStringLiteral("a"), QStringLiteral("ad"), QStringLiteral("add-on 4"),
                           QStringLiteral("add-on 49"), QStringLiteral("add-on 4"), QStringLiteral("sub")};
  std::size_t step = 0;
  qint64 filterNs = 0;
  QElapsedTimer clock;
  for (auto _ : state) {
    clock.start();
    page->filterField()->setText(typed[step++ % std::size(typed)]);
    // The layout and the repaint that follow, as the event loop runs them.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    filterNs += clock.nsecsElapsed();
    QApplication::processEvents();
  }
  // Nanoseconds to milliseconds, then the mean per keystroke.
  state.counters["filter_ms"] = double(filterNs) / 1e6 / double(state.iterations());
  state.counters["entries"] = double(page->entries().size());
  state.counters["field"] = page->filterRow()->isVisible() ? 1 : 0;
}
BENCHMARK(BM_FilterFiveHundredEntries)->Unit(benchmark::kMillisecond)->Iterations(120);

}  // namespace

TAVRO_UI_BENCH_MAIN()
