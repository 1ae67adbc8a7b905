// The home shelves editor's costs: ordering 60 add-ons of 10 home catalogues
// each against a saved order of 600 keys (target under 0.5 ms), and building
// the editor with those 600 rows, laid out and painted offscreen (target under
// 100 ms).
#include <QApplication>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include "features/settings/home_shelves_list.h"
#include "l10n/l10n.h"
#include "services/addons_service.h"
#include "services/board_service.h"
#include "ui/focus/route_scope.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/theme.h"
#include "../ui/bench_main.h"

using namespace tavro;

namespace {

// The editor benchmark checks its row count against the product of these two, while its name and
// the file's targets assume 600.
constexpr int kAddons = 60;
constexpr int kCatalogs = 10;

// Catalogue ids repeat from one add-on to the next (each has c0 to c9); only the key, such as
// org.bench.a7/movie/c3, is unique across the list.
QList<AddonView> manyAddons() {
  QList<AddonView> list;
  for (int a = 0; a < kAddons; ++a) {
    AddonView addon;
    addon.transportUrl = QStringLiteral("http://127.0.0.1:9/a%1/manifest.json").arg(a);
    addon.name = QStringLiteral("Add-on %1").arg(a);
    for (int c = 0; c < kCatalogs; ++c) {
      HomeCatalogView catalog;
      catalog.key = QStringLiteral("org.bench.a%1/movie/c%2").arg(a).arg(c);
      catalog.catalogId = QStringLiteral("c%1").arg(c);
      catalog.name = QStringLiteral("Catalogue %1 of add-on %2").arg(c).arg(a);
      addon.homeCatalogs.append(catalog);
    }
    list.append(addon);
  }
  return list;
}

// Every key, in an order unlike the add-ons' own.
QStringList savedOrder(const QList<AddonView> &addons) {
  QStringList order;
  // Catalogue by catalogue from the last to the first, so neighbours in the order belong to
  // different add-ons. A key's place is (9 - c) * 60 + a: catalogue 9 of add-on 5 is at 5, its
  // catalogue 0 at 545.
  for (int c = kCatalogs - 1; c >= 0; --c) {
    for (int a = 0; a < kAddons; ++a) order.append(addons.at(a).homeCatalogs.at(c).key);
  }
  return order;
}

void BM_OrderShelves(benchmark::State &state) {
  const QList<AddonView> addons = manyAddons();
  const QStringList order = savedOrder(addons);
  for (auto _ : state) {
    // The ranks are built once per order change; counted here all the same.
    const QHash<QString, int> ranks = shelfRanks(order);
    std::vector<ShelfEntry> rows = orderShelves(addons, ranks);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_OrderShelves)->Unit(benchmark::kMicrosecond);

// Plays the settings store for the board: the saved order comes back as a JSON array of strings,
// and other keys as not set. Keys "a" and "b" give ["a","b"], an empty order gives []. Nothing is
// escaped, so the keys must hold no quotes or backslashes.
Future<std::optional<QString>> memoryGet(const QStringList &order, const QString &key) {
  if (key == QLatin1String("board.order")) {
    QString json = QStringLiteral("[");
    for (int i = 0; i < order.size(); ++i) json += (i ? QStringLiteral(",\"") : QStringLiteral("\"")) + order[i] + '"';
    return Future<std::optional<QString>>::ready(json + ']');
  }
  return Future<std::optional<QString>>::ready(std::nullopt);
}

void BM_BuildEditor600Rows(benchmark::State &state) {
  const QList<AddonView> list = manyAddons();
  const QStringList order = savedOrder(list);
  AddonsOps addonOps;
  addonOps.addonsList = [list] { return Future<QList<AddonView>>::ready(list); };
  addonOps.settingsGet = [](const QString &) { return Future<std::optional<QString>>::ready(std::nullopt); };
  addonOps.refreshBoard = [] {};
  AddonsService addons(addonOps);
  (void)addons.refresh();
  // Lets the add-ons refresh run before the timed loop, so that its cost is not counted as part of
  // building the editor.
  QApplication::processEvents();
  BoardOps boardOps;
  boardOps.settingsGet = [order](const QString &key) { return memoryGet(order, key); };
  // Writes are accepted and dropped, so each iteration's editor is built against the same saved
  // order.
  boardOps.settingsSet = [](const QString &, const QString &) { return Future<void>::ready(); };
  BoardService board(boardOps);

  // As on the page: inside a scroller, which paints only what shows.
  QWidget window;
  new LocalizationScope(&window, AppLocale::parse(u"en"));
  new ui::RouteScope(&window, ui::RouteScope::Kind::Page);
  auto *layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto *scroll = new ui::ScrollView(Qt::Vertical, &window);
  layout->addWidget(scroll);
  window.resize(1200, 900);
  // Shown before the loop, so the window's own first layout and paint stay out of the measurement.
  window.show();
  QApplication::processEvents();
  for (auto _ : state) {
    auto *editor = new HomeShelvesList(&addons, &board);
    scroll->setContent(editor);
    while (!editor->loaded()) QApplication::processEvents();
    // Layout requests go first, so the rows have their places before the paint. repaint() then
    // paints at once rather than queueing an update, which keeps the painting inside the timed
    // part.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    window.repaint();
    if (editor->tiles().size() != std::size_t(kAddons * kCatalogs)) state.SkipWithError("rows missing");
    state.PauseTiming();
    scroll->setContent(nullptr);
    // A plain processEvents() outside a running event loop leaves deferred deletes pending, so
    // they are sent by hand. Otherwise old editors waiting for deletion would pile up over the ten
    // iterations.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BuildEditor600Rows)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

TAVRO_UI_BENCH_MAIN()
