// Opening and leaving the player again and again must not keep anything: the
// real player route (screen, interface, backend, video output) in an offscreen
// window over the real core, opened on a short clip, left after its first
// painted frame (while its delayed reads still wait), 100 times. Figures: the
// growth of the heap in use and of the resident set per round after warm-up.
#include "player_bench.h"
#include "real_core_bench.h"
#include "app/route_table.h"
#include "bridge/core_lib.h"
#include "features/player/player_screen.h"
#include "features/player_ui/player_screen_ui.h"
#include "l10n/l10n.h"
#include "reelkit_video/video_texture.h"
#include "ui/router/router.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace tavro {
namespace {

using namespace std::chrono_literals;

using bench::spin;

double residentKiB() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1024.0 : 0;
}

double heapInUseKiB() {
  malloc_trim(0);
  return double(mallinfo2().uordblks) / 1024.0;
}

struct Window {
  QWidget window;
  ui::Router router;
  Window() {
    new LocalizationScope(&window, AppLocale::parse(u"en"));
    ui::Router::setInstance(&router);
    RouteScreens screens;
    screens.factories["/player"] = [](const ui::RouteArgs &args) -> QWidget * {
      return new PlayerScreen(std::any_cast<PlayArgs>(args.argument));
    };
    configureRouter(router, screens);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router.view());
    window.resize(1280, 720);
    router.go("/");
    window.show();
    QApplication::processEvents();
  }
  ~Window() { ui::Router::setInstance(nullptr); }
};

// One round: open, first painted frame, leave, page gone. False when a step hangs.
bool openAndLeave(Window &w, const PlayArgs &args) {
  w.router.push("/player", std::any(args));
  QPointer<PlayerScreen> screen = qobject_cast<PlayerScreen *>(w.router.currentPage());
  if (!screen) return false;
  std::shared_ptr<VideoTexture> texture;
  const bool painted = spin([&] {
    TextureBackend *backend = screen ? screen->backend() : nullptr;
    if (backend && !texture && backend->controller().id()) texture = VideoTextureRegistry::find(*backend->controller().id());
    return texture && texture->counters().painted > 0;
  }, 20s);
  texture.reset();
  if (screen) (void)screen->exit();
  const bool gone = spin([&] { return w.router.rootDepth() == 1 && screen.isNull(); }, 30s);
  // What the page left for later (deleted widgets, ended frames) runs now.
  spin([] { return false; }, 50ms);
  return painted && gone;
}

void BM_PlayerOpenAndLeave(benchmark::State &state) {
  constexpr int kWarmUp = 10;
  constexpr int kRounds = 100;
  player::installPlayerInterface();
  PlayArgs args;
  args.url = testing::clipPath(testing::Clip::Pattern10s);
  args.title = args.metaName = "Leave";
  args.videoId = args.metaId = "leave";
  args.mediaType = "movie";
  double heapPerRound = 0, rssPerRound = 0, heapBefore = 0, rssBefore = 0, failed = 0;
  for (auto _ : state) {
    Window w;
    for (int i = 0; i < kWarmUp; ++i) failed += openAndLeave(w, args) ? 0 : 1;
    heapBefore = heapInUseKiB();
    rssBefore = residentKiB();
    for (int i = kWarmUp; i < kRounds; ++i) failed += openAndLeave(w, args) ? 0 : 1;
    heapPerRound = (heapInUseKiB() - heapBefore) / (kRounds - kWarmUp);
    rssPerRound = (residentKiB() - rssBefore) / (kRounds - kWarmUp);
  }
  PlayerScreen::setInterfaceFactory(nullptr);
  state.counters["heap_kib_per_round"] = heapPerRound;
  state.counters["rss_kib_per_round"] = rssPerRound;
  state.counters["heap_kib_after_warmup"] = heapBefore;
  state.counters["rss_kib_after_warmup"] = rssBefore;
  state.counters["failed_rounds"] = failed;
  std::printf("player open and leave x%d: heap %+.1f KiB/round, RSS %+.1f KiB/round after %d warm-up rounds, "
              "%.0f failed rounds\n", kRounds - kWarmUp, heapPerRound, rssPerRound, kWarmUp, failed);
}
BENCHMARK(BM_PlayerOpenAndLeave)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tavro

int main(int argc, char **argv) {
  tavro::bench::PlayerBenchApp app(argc, argv);
  qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
  QTemporaryDir data;
  if (!tavro::bench::startRealCore(data.path())) {
    std::fprintf(stderr, "the core did not start\n");
    return 1;
  }
  return tavro::bench::runBenchmarks(argc, argv);
}
