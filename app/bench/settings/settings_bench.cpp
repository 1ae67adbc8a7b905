// The settings page's first show (40 add-ons installed, every slot filled with a
// block of typical size) and one in-place refresh after the settings service
// notifies, offscreen.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include "features/settings/settings_blocks.h"
#include "features/settings/settings_screen.h"
#include "l10n/l10n.h"
#include "services/addons_service.h"
#include "services/settings_service.h"
#include "ui/focus/route_scope.h"
#include "ui/theme/theme.h"
#include "../ui/bench_main.h"

using namespace tavro;

namespace {

// Two benchmarks share the Page fixture, which backs real settings and add-on services with
// futures that are already resolved, so answers come from memory. Page::ops() hands those services
// and the slot blocks to a SettingsScreen. The first benchmark builds and destroys a screen per
// iteration; the second keeps one screen and changes a value in the settings service. A Page must
// outlive its screen, because the ops carry raw pointers to the services it owns.
Future<std::optional<QString>> memoryGet(const QString &key) {
  if (key.startsWith(QLatin1String("perf."))) return Future<std::optional<QString>>::ready(QStringLiteral("420"));
  return Future<std::optional<QString>>::ready(std::nullopt);
}
// Drops the value and reports success, so a later read still gets what memoryGet answers.
Future<void> memorySet(const QString &, const QString &) { return Future<void>::ready(); }

// A block the size of the ones that fill the slots: a few rows and switches.
QWidget *filledBlock(SettingsScreen &) {
  auto *block = new QWidget;
  auto *column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 3; ++i) {
    auto *row = new settings::SwitchRow(block);
    row->setTitle(QStringLiteral("Option %1").arg(i));
    row->setSubtitle(QStringLiteral("What the option does, in one or two lines of text."));
    column->addWidget(row);
    auto *value = new settings::ValueRow(block);
    value->setTitle(QStringLiteral("Value %1").arg(i));
    value->setValue(QStringLiteral("%1 ms").arg(i * 17));
    column->addWidget(value);
  }
  return block;
}

struct Page {
  std::unique_ptr<SettingsService> settings;
  std::unique_ptr<AddonsService> addons;
  // Declared last so that it is destroyed first: a screen added to its layout goes with it, before
  // the services that screen points at.
  QWidget window;

  Page() {
    SettingsOps settingsOps;
    settingsOps.get = memoryGet;
    settingsOps.set = memorySet;
    settings = std::make_unique<SettingsService>(settingsOps);
    QList<AddonView> list;
    for (int i = 0; i < 40; ++i) {
      AddonView addon;
      addon.transportUrl = QStringLiteral("http://127.0.0.1:9/a%1/manifest.json").arg(i);
      addon.name = QStringLiteral("Add-on %1").arg(i);
      // Indices 0, 3, ... 39 count as failed, so 14 of the 40 add-ons are failing and 26 are
      // working.
      addon.lastOk = i % 3 == 0 ? std::optional<bool>(false) : std::optional<bool>(true);
      list.append(addon);
    }
    AddonsOps addonOps;
    // The list is captured by value, since the service keeps calling this after the constructor's
    // local is gone.
    addonOps.addonsList = [list] { return Future<QList<AddonView>>::ready(list); };
    addonOps.settingsGet = memoryGet;
    addonOps.refreshBoard = [] {};
    addons = std::make_unique<AddonsService>(addonOps);
    (void)addons->refresh();
    // Delivers whatever the refresh has queued before a screen exists, so that it stays out of the
    // timings.
    QApplication::processEvents();
    new LocalizationScope(&window, AppLocale::parse(u"en"));
    new ui::RouteScope(&window, ui::RouteScope::Kind::Page);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(1400, 900);
  }

  SettingsScreenOps ops() {
    SettingsScreenOps o;
    o.settingsGet = memoryGet;
    o.settingsSet = memorySet;
    o.settings = settings.get();
    o.addons = addons.get();
    o.version = [] { return QStringLiteral("1.2.3"); };
    o.storePackage = [] { return false; };
    o.hostName = [] { return QStringLiteral("bench"); };
    for (SettingsSlot slot : {SettingsSlot::Sync, SettingsSlot::Remote, SettingsSlot::Trakt,
                              SettingsSlot::AudioLanguages, SettingsSlot::SubtitleLanguages,
                              SettingsSlot::HomeShelves, SettingsSlot::Storage, SettingsSlot::Update}) {
      o.blocks[slot] = filledBlock;
    }
    return o;
  }
};

void BM_FirstShow(benchmark::State &state) {
  Page page;
  // The empty window is shown before the loop, which leaves only the screen's own cost in the
  // timed part.
  page.window.show();
  QApplication::processEvents();
  for (auto _ : state) {
    auto *screen = new SettingsScreen(page.ops());
    page.window.layout()->addWidget(screen);
    // Settles the posted layout requests first, so the events handled next meet final geometry.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    // Paints synchronously, which puts the painting inside the timed span even if no paint event
    // was due.
    screen->repaint();
    state.PauseTiming();
    // Deleting the screen also takes it out of the layout, so each iteration starts from an empty
    // window.
    delete screen;
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstShow)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_RefreshAfterNotification(benchmark::State &state) {
  Page page;
  auto *screen = new SettingsScreen(page.ops());
  page.window.layout()->addWidget(screen);
  page.window.show();
  QApplication::processEvents();
  qint64 ms = 1;
  for (auto _ : state) {
    // The value grows with each pass (2, 3, ... 501), so no call repeats the one before it and
    // could count as no change.
    page.settings->setColdStartMs(++ms);
    QApplication::processEvents();
  }
  benchmark::DoNotOptimize(screen);
}
BENCHMARK(BM_RefreshAfterNotification)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace

TAVRO_UI_BENCH_MAIN()
