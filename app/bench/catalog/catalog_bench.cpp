// The catalogue page's hot paths: sorting 3,000 titles in each order, and
// appending a 100-title page to a 3,000-title grid (offscreen, scrolled to its
// end, cell widgets only near the viewport).
#include <QApplication>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include "features/catalog/browse_grid.h"
#include "features/catalog/discover_sort.h"
#include "l10n/l10n.h"
#include "services/library_service.h"
#include "ui/focus/route_scope.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/theme.h"
#include "../ui/bench_main.h"

using namespace tavro;

namespace {

// Makes a title from its index alone, so every run sorts and shows the same data. The sort
// benchmark orders 3,000 of these, and the grid benchmark appends indices 3000 to 3099 to a grid
// holding 0 to 2999, so no id repeats.
MetaPreview title(int i) {
  MetaPreview item;
  item.id = QStringLiteral("tt%1").arg(i);
  item.type = QStringLiteral("movie");
  // Since 7 and 26 share no factor, the first letters run through the whole alphabet out of order:
  // A, H, O, V, C and so on.
  item.name = QStringLiteral("%1 Title %2").arg(QChar(u'A' + (i * 7) % 26)).arg(i);
  item.poster = QStringLiteral("http://127.0.0.1:9/p/%1.jpg").arg(i);
  // Mixed: ranges, plain years, missing and odd values.
  item.releaseInfo = i % 11 == 0 ? QStringLiteral("TBA") : QStringLiteral("%1\u2013%2").arg(1950 + i % 75).arg(2000 + i % 20);
  // Index 1 gives 3.7 and index 3 gives 1.1 (111 % 100 = 11); multiples of 13 give text that is
  // not a number.
  item.imdbRating = i % 13 == 0 ? QStringLiteral("N/A") : QString::number((i * 37) % 100 / 10.0, 'f', 1);
  return item;
}

QList<MetaPreview> titles(int from, int count) {
  QList<MetaPreview> out;
  for (int i = from; i < from + count; ++i) out.append(title(i));
  return out;
}

// The source list is const and sorted into a new list each time, so every pass starts from the
// same unsorted order.
void BM_SortPreviews3000(benchmark::State &state) {
  const auto sort = static_cast<DiscoverSort>(state.range(0));
  const QList<MetaPreview> items = titles(0, 3000);
  for (auto _ : state) {
    QList<MetaPreview> sorted = sortPreviews(items, sort);
    benchmark::DoNotOptimize(sorted.constData());
  }
  state.SetLabel(discoverSortName(sort).toStdString());
}
// The arguments 1 to 4 are cast straight to DiscoverSort, so this range must follow the enum if
// its values change.
BENCHMARK(BM_SortPreviews3000)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

// An offscreen window with one grid in a scroll view. The library is the first member, so it is
// destroyed last, after the window and the cells that hold its raw pointer. The view and grid
// pointers belong to the widget tree.
struct GridWindow {
  std::unique_ptr<LibraryService> library;
  QWidget window;
  ui::ScrollView *view;
  BrowseGrid *grid;

  GridWindow() {
    LibraryOps ops;
    ops.watchSummary = [](const QStringList &) { return Future<QList<WatchSummary>>::ready({}); };
    library = std::make_unique<LibraryService>(ops);
    new LocalizationScope(&window, AppLocale::parse(u"en"));
    new ui::RouteScope(&window, ui::RouteScope::Kind::Page);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new ui::ScrollView(Qt::Vertical, &window);
    layout->addWidget(view);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    BrowseCellOps cellOps;
    cellOps.fallbackType = QStringLiteral("movie");
    cellOps.library = library.get();
    // The cell builder captures this, so the object has to stay at one address for as long as the
    // grid lives.
    grid = new BrowseGrid([this, cellOps](const MetaPreview &item, qreal width) {
      return browseCell(&window, item, width, cellOps);
    });
    grid->setSidePadding(32);
    column->addWidget(grid);
    column->addStretch(1);
    view->setContent(content);
    window.resize(1400, 900);
    window.show();
    QApplication::processEvents();
  }
};

// Each pass resets the grid to 3,000 titles and scrolls to the end with the timer paused, then
// times the append, the layout and the events that follow. Without the reset the grid would grow
// by 100 titles a pass.
void BM_AppendPageTo3000Grid(benchmark::State &state) {
  GridWindow w;
  const QList<MetaPreview> base = titles(0, 3000);
  const QList<MetaPreview> page = titles(3000, 100);
  int built = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.grid->setItems(base);
    // Lets the new height reach the scroll view first; otherwise maxExtent() below could still be
    // that of the previous content.
    QApplication::processEvents();
    w.view->jumpTo(w.view->maxExtent());
    // Cells for the new scroll position are dealt with here, so their cost does not slip into the
    // timed append.
    QApplication::processEvents();
    state.ResumeTiming();
    w.grid->append(page);
    // The grid's new height reaches the scroll view through the posted layout request.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    state.PauseTiming();
    built = w.grid->builtCells();
    state.ResumeTiming();
  }
  state.counters["cells_built"] = built;
}
// The count is fixed because the library would otherwise choose it from the timed part alone,
// while the paused reset of 3,000 titles takes real time on every pass.
BENCHMARK(BM_AppendPageTo3000Grid)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

TAVRO_UI_BENCH_MAIN()
