// The discover page's hot paths: one batch of three 100-title pages merged with
// every filter on (genres, a year range, a minimum rating), and a batch of 300
// titles appended to the page's 3,000-title grid (offscreen, scrolled to its
// end, cell widgets only near the viewport).
#include <QApplication>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include "features/catalog/browse_grid.h"
#include "features/discover/discover_pager.h"
#include "features/discover/discover_screen.h"
#include "services/addons_service.h"
#include "l10n/l10n.h"
#include "services/library_service.h"
#include "ui/focus/route_scope.h"
#include "ui/scroll/scroll_view.h"
#include "ui/artwork/scheduler.h"
#include "ui/theme/theme.h"
#include "../ui/bench_main.h"

using namespace tavro;

namespace {

// The letter case is mixed on purpose: the merge benchmark asks for "action" and "Drama", which
// match these entries only when case is ignored.
const QStringList kGenres{QStringLiteral("Action"), QStringLiteral("drama"), QStringLiteral("Sci-Fi"),
                          QStringLiteral("COMEDY")};

// Only the id depends on the prefix. The same prefix and index therefore give the same title
// again, which is how the merge benchmark gets duplicates, while different prefixes keep ids
// apart.
MetaPreview title(const QString &prefix, int i) {
  MetaPreview item;
  item.id = prefix + QString::number(i);
  item.type = QStringLiteral("movie");
  item.name = QStringLiteral("%1 Title %2").arg(QChar(u'A' + (i * 7) % 26)).arg(i);
  item.poster = QStringLiteral("http://127.0.0.1:9/p/%1.jpg").arg(i);
  // Index 1 gives the range 1951 to 2001; multiples of 11 have no year at all.
  item.releaseInfo = i % 11 == 0 ? QStringLiteral("TBA") : QStringLiteral("%1\u2013%2").arg(1950 + i % 75).arg(2000 + i % 20);
  item.imdbRating = i % 13 == 0 ? QStringLiteral("N/A") : QString::number((i * 37) % 100 / 10.0, 'f', 1);
  // The second genre moves on every four titles, so 16 titles in a row cover all pairs. Index 6
  // gives "Sci-Fi" and "drama"; index 5 gives "drama" twice.
  item.genres = {kGenres[i % 4], kGenres[(i / 4) % 4].toLower()};
  return item;
}

QList<MetaPreview> titles(const QString &prefix, int from, int count) {
  QList<MetaPreview> out;
  for (int i = from; i < from + count; ++i) out.append(title(prefix, i));
  return out;
}

AddonView addon() {
  AddonView view;
  view.transportUrl = QStringLiteral("http://127.0.0.1:9/manifest.json");
  view.name = QStringLiteral("Bench");
  for (const char *id : {"one", "two", "three"}) {
    HomeCatalogView catalog;
    catalog.key = view.transportUrl + QStringLiteral("|movie|") + QString::fromLatin1(id);
    catalog.catalogId = QString::fromLatin1(id);
    catalog.name = catalog.catalogId;
    catalog.genres = kGenres;
    view.homeCatalogs.append(catalog);
  }
  return view;
}

// Times a full restart of the pager: three ready pages requested, merged and filtered, with no
// grid or window involved.
void BM_MergeBatchOf3x100EveryFilter(benchmark::State &state) {
  // Pages answered at once: the measure is the page's own work on them.
  std::map<QString, CatalogPageResult> pages;
  // The map's size before each insertion sets the start index: 0, 66, then 132. The pages cover 0
  // to 99, 66 to 165 and 132 to 231, so neighbours share 34 titles and the 300 received hold 232
  // different ids.
  for (const char *id : {"one", "two", "three"}) {
    CatalogPageResult page;
    // A third of each page is shared with the next catalogue's.
    page.items = titles(QStringLiteral("t"), int(pages.size()) * 66, 100);
    page.hasMore = true;
    pages[QString::fromLatin1(id)] = page;
  }
  ui::ManualScheduler clock;
  // Answers by catalogue id alone and ignores the requested offset, so every request for a
  // catalogue gets the same 100 titles.
  DiscoverPager pager(
      [&pages](const CatalogPageRequest &request) { return Future<CatalogPageResult>::ready(pages[request.catalogId]); },
      &clock);
  pager.setAddons({addon()});
  // The filters are set once, before the loop, and have to survive restart(); otherwise later
  // passes would measure an unfiltered merge.
  pager.toggleGenre(QStringLiteral("action"));
  pager.toggleGenre(QStringLiteral("Drama"));
  pager.setYearFrom(1960);
  pager.setYearTo(2015);
  pager.setMinRating(3.5);
  qsizetype passed = 0;
  for (auto _ : state) {
    pager.restart();
    while (pager.loading()) QCoreApplication::processEvents();
    // Taken from the last pass; the data is fixed, so each pass should end with the same number.
    passed = pager.collected().size();
  }
  state.counters["received"] = double(pager.seenIds().size());
  state.counters["passed"] = double(passed);
}
BENCHMARK(BM_MergeBatchOf3x100EveryFilter)->Unit(benchmark::kMicrosecond);

// The page itself, over add-ons whose first pages hold 1,000 titles each, so
// that one batch fills the grid with 3,000; later pages hold 100.
struct PageWindow {
  std::unique_ptr<LibraryService> library;
  std::unique_ptr<AddonsService> addons;
  ui::ManualScheduler clock;
  QWidget window;
  DiscoverScreen *screen;

  PageWindow() {
    LibraryOps libraryOps;
    libraryOps.watchSummary = [](const QStringList &) { return Future<QList<WatchSummary>>::ready({}); };
    library = std::make_unique<LibraryService>(libraryOps);
    AddonsOps addonOps;
    addonOps.addonsList = [] { return Future<QList<AddonView>>::ready({addon()}); };
    addonOps.settingsGet = [](const QString &) { return Future<std::optional<QString>>::ready(std::nullopt); };
    // The add-on list is requested before the screen exists, so the screen is built on a service
    // that has already been asked to load.
    addons = std::make_unique<AddonsService>(addonOps);
    (void)addons->refresh();
    new LocalizationScope(&window, AppLocale::parse(u"en"));
    new ui::RouteScope(&window, ui::RouteScope::Kind::Page);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    DiscoverOps ops;
    ops.page = [](const CatalogPageRequest &request) {
      CatalogPageResult page;
      // The catalogue id in the prefix keeps the three sets of titles apart, so none is a
      // duplicate. At offset 1000 the catalogue "one" returns one-1000 to one-1099, which makes a
      // later batch 300 titles.
      page.items = titles(request.catalogId + "-", int(request.skip), request.skip == 0 ? 1000 : 100);
      page.hasMore = true;
      return Future<CatalogPageResult>::ready(page);
    };
    ops.settingsGet = [](const QString &) { return Future<std::optional<QString>>::ready(std::nullopt); };
    ops.settingsSet = [](const QString &, const QString &) { return Future<void>::ready(); };
    // Nothing is hidden, so all three catalogues can contribute to a batch.
    ops.hiddenCatalogs = [] { return Future<QSet<QString>>::ready({}); };
    ops.push = [](const QString &) {};
    ops.addons = addons.get();
    ops.library = library.get();
    // Never advanced: the page gate stays still, batches come only when asked.
    ops.scheduler = &clock;
    screen = new DiscoverScreen(ops);
    layout->addWidget(screen);
    window.resize(1400, 900);
    window.show();
    QApplication::processEvents();
  }
  void settle() {
    while (screen->pager()->loading()) QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
  }
};

// With the timer paused, each pass goes back to the first batch of 3,000 titles and scrolls to the
// end. It then times one further batch, from the request to the settled page.
void BM_AppendBatchTo3000Grid(benchmark::State &state) {
  PageWindow w;
  int built = 0;
  int shown = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Drops the batch appended by the previous pass; without it the grid would start at 3,300
    // titles, then 3,600.
    w.screen->pager()->restart();
    w.settle();
    // Only after settle() does the extent cover the whole grid, so the jump reaches its real end.
    w.screen->scrollView()->jumpTo(w.screen->scrollView()->maxExtent());
    QApplication::processEvents();
    state.ResumeTiming();
    (void)w.screen->pager()->fetchMore();
    // Inside the timed part, so the merge, the layout and the painting of new cells all count.
    w.settle();
    state.PauseTiming();
    built = w.screen->grid()->builtCells();
    // Should read 3,300 after the append; a lower number means the batch did not arrive in full.
    shown = w.screen->grid()->itemCount();
    state.ResumeTiming();
  }
  state.counters["cells_built"] = built;
  state.counters["titles"] = shown;
}
// A fixed count keeps the run short, since the untimed refill of 3,000 titles would not be weighed
// if the library chose the number.
BENCHMARK(BM_AppendBatchTo3000Grid)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

TAVRO_UI_BENCH_MAIN()
