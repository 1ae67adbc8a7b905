// The search page's hot path: one section event arriving while 20 sections of
// 20 titles are shown (offscreen, window 1400×900). Measured: the service's
// handling of the event, the page's update, the layout pass and the frame that
// follow. Target: at most 4 ms of UI-thread work per event.
#include <QApplication>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include "features/search/search_screen.h"
#include "l10n/l10n.h"
#include "service_fakes.h"
#include "services/library_service.h"
#include "services/search_service.h"
#include "ui/artwork/scheduler.h"
#include "ui/focus/route_scope.h"
#include "ui/theme/theme.h"
#include "../ui/bench_main.h"

using namespace tavro;

namespace {

constexpr int kShown = 20;
constexpr int kItems = 20;

SearchSectionEvent sectionAt(qint64 position, int salt) {
  SearchSectionEvent s;
  s.position = position;
  s.addonName = QStringLiteral("Addon %1").arg(position);
  s.mediaType = position % 3 == 0 ? QStringLiteral("series") : QStringLiteral("movie");
  s.title = QStringLiteral("Section %1").arg(position);
  for (int i = 0; i < kItems; ++i) {
    MetaPreview item;
    item.id = QStringLiteral("tt%1-%2-%3").arg(position).arg(i).arg(salt);
    item.type = s.mediaType;
    item.name = QStringLiteral("Title %1 of %2").arg(i).arg(position);
    item.poster = QStringLiteral("http://127.0.0.1:9/p/%1.jpg").arg(i);
    item.releaseInfo = QString::number(1990 + i);
    item.imdbRating = QString::number(5 + (i % 5));
    s.items.append(item);
  }
  return s;
}

struct PageWindow {
  testing::FakeSettings settings;
  testing::ScriptedStreams<SearchEvent> streams;
  std::unique_ptr<SearchService> service;
  std::unique_ptr<LibraryService> library;
  ui::ManualScheduler clock;
  QWidget window;
  SearchScreen *screen;

  PageWindow() {
    SearchOps ops;
    ops.search = [this](const QString &) { return streams.open(); };
    ops.settingsGet = [this](const QString &k) { return settings.get(k); };
    ops.settingsSet = [this](const QString &k, const QString &v) { return settings.set(k, v); };
    service = std::make_unique<SearchService>(ops);
    LibraryOps libraryOps;
    libraryOps.watchSummary = [](const QStringList &) { return Future<QList<WatchSummary>>::ready({}); };
    library = std::make_unique<LibraryService>(libraryOps);
    new LocalizationScope(&window, AppLocale::parse(u"en"));
    new ui::RouteScope(&window, ui::RouteScope::Kind::Page);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    SearchScreenOps screenOps;
    screenOps.search = service.get();
    screenOps.library = library.get();
    screenOps.push = [](const QString &) {};
    screenOps.scheduler = &clock;
    screen = new SearchScreen(screenOps);
    layout->addWidget(screen);
    window.resize(1400, 900);
    window.show();
    QApplication::processEvents();
  }
  // A new search with `kShown` sections on show.
  // Positions `first` to `first + kShown - 1`, laid out and painted.
  void fill(int salt, int first = 0) {
    service->run(QStringLiteral("query %1").arg(salt));
    // The last search's shelves go as they would in the running event loop.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int p = first; p < first + kShown; ++p) streams.last().send(sectionAt(p, salt));
    for (int i = 0; i < 3; ++i) {
      settle();
      QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
  }
  static void settle() {
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
  }
  // The event, its layout and the frame it causes.
  void handle(const SearchSectionEvent &event) {
    streams.last().send(event);
    settle();
    QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  }
};

// A section for a position after every shown one: one more shelf at the end.
void BM_NewLastSectionWith20Shown(benchmark::State &state) {
  PageWindow w;
  int salt = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.fill(++salt);
    const SearchSectionEvent next = sectionAt(kShown, salt);
    state.ResumeTiming();
    w.handle(next);
  }
  state.counters["shelves"] = double(w.screen->shelves().size());
}
BENCHMARK(BM_NewLastSectionWith20Shown)->Unit(benchmark::kMillisecond)->Iterations(40);

// A section for a position before every shown one: a new top shelf in view,
// its cards built, the others moved down.
void BM_NewFirstSectionWith20Shown(benchmark::State &state) {
  PageWindow w;
  int salt = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.fill(++salt, 1);
    const SearchSectionEvent next = sectionAt(0, salt);
    state.ResumeTiming();
    w.handle(next);
  }
  state.counters["shelves"] = double(w.screen->shelves().size());
}
BENCHMARK(BM_NewFirstSectionWith20Shown)->Unit(benchmark::kMillisecond)->Iterations(40);

// A newer answer for a position in view: that shelf's cards are rebuilt.
void BM_ReplacedSectionInViewWith20Shown(benchmark::State &state) {
  PageWindow w;
  int salt = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.fill(++salt);
    const SearchSectionEvent next = sectionAt(1, salt + 100000);
    state.ResumeTiming();
    w.handle(next);
  }
  state.counters["shelves"] = double(w.screen->shelves().size());
}
BENCHMARK(BM_ReplacedSectionInViewWith20Shown)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

TAVRO_UI_BENCH_MAIN()
