// The search page's hot path: one section event arriving while 20 sections of
// 20 titles are shown (offscreen, window 1400×900). Measured: the service's
// handling of the event, the page's update and the layout pass that follows.
// Target: at most 4 ms of UI-thread work per event.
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
  void fill(int salt) {
    service->run(QStringLiteral("query %1").arg(salt));
    for (int p = 0; p < kShown; ++p) streams.last().send(sectionAt(p, salt));
    settle();
  }
  static void settle() {
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
  }
};

// A section for a new position: one more shelf.
void BM_NewSectionWith20Shown(benchmark::State &state) {
  PageWindow w;
  int salt = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.fill(++salt);
    const SearchSectionEvent next = sectionAt(kShown, salt);
    state.ResumeTiming();
    w.streams.last().send(next);
    PageWindow::settle();
  }
  state.counters["shelves"] = double(w.screen->shelves().size());
}
BENCHMARK(BM_NewSectionWith20Shown)->Unit(benchmark::kMillisecond)->Iterations(40);

// A newer answer for a shown position: that shelf's cards are rebuilt.
void BM_ReplacedSectionWith20Shown(benchmark::State &state) {
  PageWindow w;
  int salt = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.fill(++salt);
    const SearchSectionEvent next = sectionAt(kShown / 2, salt + 100000);
    state.ResumeTiming();
    w.streams.last().send(next);
    PageWindow::settle();
  }
  state.counters["shelves"] = double(w.screen->shelves().size());
}
BENCHMARK(BM_ReplacedSectionWith20Shown)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ui::buildTavroTheme();
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
