// The whole client playing: the real player route (PlayerScreen, its backend,
// the video output) in a 1920x1080 offscreen window over the real core in a
// temporary data folder, playing the 30 s 1080p30 H.264 clip, against libmpv's
// software render API alone (the anchor, re-measured here, each run in a
// process of its own). Targets: process CPU from the open to the end <= 1.1x
// the anchor, no dropped frames, open to first painted frame <= 300 ms (median of 5,
// with the anchor's own first frame beside it).
#include "app/route_table.h"
#include "bridge/core_lib.h"
#include "engine_test_support.h"
#include "features/player/player_screen.h"
#include "features/player_ui/player_screen_ui.h"
#include "l10n/l10n.h"
#include "reelkit/native_library.h"
#include "reelkit_video/video_texture.h"
#include "ui/router/router.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <vector>

namespace tavro {
namespace {

using namespace std::chrono_literals;

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Waits on the event loop (never busy: this process's CPU is measured).
bool spin(const std::function<bool()> &done, std::chrono::milliseconds limit,
          std::chrono::milliseconds every = 2ms) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(every);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  poll.start();
  loop.exec();
  return done();
}

template <class T>
T await(const Future<T> &future) {
  spin([&] { return future.isReady(); }, 30s);
  return future.state()->take();
}

struct AnchorResult {
  double cpu = 0;
  int frames = 0;
  double firstFrameMs = 0;  // from the load command to the first rendered frame
};

// libmpv's software render API alone, rendering every frame into a buffer.
AnchorResult runAnchor(const QString &clip, bool firstFrameOnly = false) {
  std::shared_ptr<MPV> mpv = MPV::open(NativeLibrary::path());
  mpv_handle *h = mpv->mpv_create();
  for (const auto &[k, v] : {std::pair{"config", "no"}, {"ytdl", "no"}, {"load-scripts", "no"}, {"ao", "null"},
                             {"hwdec", "no"}, {"vo", "libmpv"}, {"video-sync", "audio"}, {"scale", "bilinear"},
                             {"dscale", "bilinear"}, {"dither", "no"}}) {
    mpv->mpv_set_option_string(h, k, v);
  }
  mpv->mpv_initialize(h);
  mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_SW)},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
  mpv_render_context *ctx = nullptr;
  mpv->mpv_render_context_create(&ctx, h, params);
  std::mutex mutex;
  std::condition_variable wake;
  bool pending = false;
  struct Wake {
    std::mutex *m;
    std::condition_variable *cv;
    bool *pending;
  } target{&mutex, &wake, &pending};
  mpv->mpv_render_context_set_update_callback(
      ctx,
      [](void *d) {
        auto *w = static_cast<Wake *>(d);
        std::lock_guard lock(*w->m);
        *w->pending = true;
        w->cv->notify_one();
      },
      &target);
  std::vector<uchar> buffer(1920 * 1080 * 4);
  int dims[2] = {1920, 1080};
  size_t stride = 1920 * 4;
  AnchorResult result;
  const double cpuStart = processCpuSeconds();
  const QByteArray path = clip.toUtf8();
  const char *load[] = {"loadfile", path.constData(), nullptr};
  QElapsedTimer sinceLoad;
  sinceLoad.start();
  mpv->mpv_command_async(h, 0, load);
  bool ended = false;
  while (!ended && !(firstFrameOnly && result.frames > 0)) {
    {
      std::unique_lock lock(mutex);
      wake.wait_for(lock, 20ms, [&] { return pending; });
      pending = false;
    }
    if (mpv->mpv_render_context_update(ctx) & MPV_RENDER_UPDATE_FRAME) {
      mpv_render_param render[] = {{MPV_RENDER_PARAM_SW_SIZE, dims},
                                   {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char *>("bgr0")},
                                   {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                   {MPV_RENDER_PARAM_SW_POINTER, buffer.data()},
                                   {MPV_RENDER_PARAM_INVALID, nullptr}};
      mpv->mpv_render_context_render(ctx, render);
      if (result.frames == 0) result.firstFrameMs = static_cast<double>(sinceLoad.nsecsElapsed()) / 1e6;
      ++result.frames;
    }
    while (mpv_event *e = mpv->mpv_wait_event(h, 0)) {
      if (e->event_id == MPV_EVENT_NONE) break;
      if (e->event_id == MPV_EVENT_END_FILE) ended = true;
    }
  }
  result.cpu = processCpuSeconds() - cpuStart;
  mpv->mpv_render_context_free(ctx);
  mpv->mpv_terminate_destroy(h);
  return result;
}

struct RouteResult {
  double cpu = 0;
  double firstPaintMs = 0;
  double dropped = 0;
  double painted = 0;
};

// `display`: the player's interface over the video, its display pinned by the
// open tuning panel.
RouteResult runRoute(bool display = false) {
  RouteResult result;
  if (display) player::installPlayerInterface();
  QWidget window;
  new LocalizationScope(&window, AppLocale::parse(u"en"));
  ui::Router router;
  ui::Router::setInstance(&router);
  RouteScreens screens;
  screens.factories["/player"] = [](const ui::RouteArgs &args) -> QWidget * {
    return new PlayerScreen(std::any_cast<PlayArgs>(args.argument));
  };
  configureRouter(router, screens);
  auto *layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(router.view());
  window.resize(1920, 1080);
  router.go("/");
  window.show();
  QApplication::processEvents();

  PlayArgs args;
  args.url = testing::clipPath(testing::Clip::Bench1080p30);
  args.title = args.metaName = "Bench";
  args.videoId = args.metaId = "bench";
  args.mediaType = "movie";
  const double cpuStart = processCpuSeconds();
  QElapsedTimer clock;
  clock.start();
  // The backend is made and its open issued within this call.
  router.push("/player", std::any(args));
  auto *screen = qobject_cast<PlayerScreen *>(router.currentPage());
  bool completed = false;
  std::shared_ptr<VideoTexture> texture;
  spin([&] { return screen->backend() != nullptr; }, 10s);
  TextureBackend *backend = screen->backend();
  if (player::PlayerScreenUi *ui = display ? player::PlayerScreenUi::of(screen) : nullptr) {
    ui->overlay()->controls().openTuning();
    screen->pokeOsd();
  }
  backend->stream().completed.listen([&](const bool &c) { completed = completed || c; });
  spin([&] {
    if (!texture && backend->controller().id()) texture = VideoTextureRegistry::find(*backend->controller().id());
    return texture && texture->counters().painted > 0;
  }, 10s);
  result.firstPaintMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  double engineDrops = 0;
  QTimer dropPoll;
  dropPoll.setInterval(500);
  QObject::connect(&dropPoll, &QTimer::timeout, [&] {
    if (completed) return;
    backend->player().platform()->getProperty(QStringLiteral("frame-drop-count")).then([&](const QString &a) {
      backend->player().platform()->getProperty(QStringLiteral("decoder-frame-drop-count")).then(
          [&, a](const QString &b) { engineDrops = std::max(engineDrops, a.toDouble() + b.toDouble()); },
          [](std::exception_ptr) {});
    }, [](std::exception_ptr) {});
  });
  dropPoll.start();
  spin([&] { return completed; }, 90s, 50ms);
  dropPoll.stop();
  result.cpu = processCpuSeconds() - cpuStart;
  const auto counters = texture ? texture->counters() : VideoTexture::Counters{};
  result.dropped = engineDrops + static_cast<double>(counters.replacedUnseen);
  result.painted = static_cast<double>(counters.painted);
  (void)screen->exit();
  spin([&] { return router.rootDepth() == 1; }, 30s, 10ms);
  ui::Router::setInstance(nullptr);
  PlayerScreen::setInterfaceFactory(nullptr);
  return result;
}

// What one repaint of the whole window costs, video frame unchanged: with the
// display and the tuning panel over the picture, and with the picture alone.
// Every new video frame repaints what lies over it, so the difference times
// the frame count is what the interface adds to playback.
struct PaintCost {
  double bareMs = 0;
  double shownMs = 0;
};

PaintCost measurePaintCost() {
  PaintCost cost;
  player::installPlayerInterface();
  QWidget window;
  new LocalizationScope(&window, AppLocale::parse(u"en"));
  ui::Router router;
  ui::Router::setInstance(&router);
  RouteScreens screens;
  screens.factories["/player"] = [](const ui::RouteArgs &args) -> QWidget * {
    return new PlayerScreen(std::any_cast<PlayArgs>(args.argument));
  };
  configureRouter(router, screens);
  auto *layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(router.view());
  window.resize(1920, 1080);
  router.go("/");
  window.show();
  QApplication::processEvents();
  PlayArgs args;
  args.url = testing::clipPath(testing::Clip::Bench1080p30);
  args.title = args.metaName = "Bench";
  args.videoId = args.metaId = "bench";
  args.mediaType = "movie";
  router.push("/player", std::any(args));
  auto *screen = qobject_cast<PlayerScreen *>(router.currentPage());
  spin([&] { return screen->backend() != nullptr && screen->backend()->state().position > 1s; }, 20s);
  await(screen->pausePlayback());
  spin([] { return false; }, 300ms);
  const auto perRepaint = [&] {
    constexpr int kRepaints = 120;
    // Rendered the way the window paints itself, into an image of its own.
    QImage target(window.size(), QImage::Format_ARGB32_Premultiplied);
    const double start = processCpuSeconds();
    for (int i = 0; i < kRepaints; ++i) window.render(&target);
    return (processCpuSeconds() - start) * 1000.0 / kRepaints;
  };
  screen->hideOsd();
  spin([] { return false; }, 600ms);
  cost.bareMs = perRepaint();
  player::PlayerScreenUi::of(screen)->overlay()->controls().openTuning();
  screen->pokeOsd();
  spin([] { return false; }, 600ms);
  cost.shownMs = perRepaint();
  (void)screen->exit();
  spin([&] { return router.rootDepth() == 1; }, 30s, 10ms);
  ui::Router::setInstance(nullptr);
  PlayerScreen::setInterfaceFactory(nullptr);
  return cost;
}

void BM_PlayerRepaint(benchmark::State &state) {
  PaintCost cost;
  for (auto _ : state) {
    cost = measurePaintCost();
    state.SetIterationTime(cost.shownMs / 1000.0);
  }
  state.counters["bare_ms"] = cost.bareMs;
  state.counters["shown_ms"] = cost.shownMs;
  // Over the 30 s clip's 900 frames.
  state.counters["overlay_cpu_s_per_30s"] = (cost.shownMs - cost.bareMs) * 900 / 1000.0;
}
BENCHMARK(BM_PlayerRepaint)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Play to the first painted frame, step by step (milliseconds from the push).
struct FirstFrame {
  double backend = 0;     // the backend exists and its engine is being made
  double ready = 0;       // engine and video output ready, the open issued
  double videoSize = 0;   // the engine knows the picture's size
  double rendered = 0;    // the first frame rendered into the texture
  double painted = 0;     // ... and painted in the window
};

FirstFrame measureFirstFrame() {
  FirstFrame steps;
  QWidget window;
  new LocalizationScope(&window, AppLocale::parse(u"en"));
  ui::Router router;
  ui::Router::setInstance(&router);
  RouteScreens screens;
  screens.factories["/player"] = [](const ui::RouteArgs &args) -> QWidget * {
    return new PlayerScreen(std::any_cast<PlayArgs>(args.argument));
  };
  configureRouter(router, screens);
  auto *layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(router.view());
  window.resize(1920, 1080);
  router.go("/");
  window.show();
  QApplication::processEvents();
  PlayArgs args;
  args.url = testing::clipPath(testing::Clip::Bench1080p30);
  args.title = args.metaName = "Bench";
  args.videoId = args.metaId = "bench";
  args.mediaType = "movie";
  QElapsedTimer clock;
  clock.start();
  const auto now = [&] { return static_cast<double>(clock.nsecsElapsed()) / 1e6; };
  router.push("/player", std::any(args));
  auto *screen = qobject_cast<PlayerScreen *>(router.currentPage());
  std::shared_ptr<VideoTexture> texture;
  spin([&] {
    TextureBackend *backend = screen->backend();
    if (backend && steps.backend == 0) steps.backend = now();
    if (backend && screen->backendReady() && steps.ready == 0) steps.ready = now();
    if (backend && backend->state().width.value_or(0) > 0 && steps.videoSize == 0) steps.videoSize = now();
    if (backend && !texture && backend->controller().id()) {
      texture = VideoTextureRegistry::find(*backend->controller().id());
    }
    if (texture && texture->counters().rendered > 0 && steps.rendered == 0) steps.rendered = now();
    if (texture && texture->counters().painted > 0) steps.painted = now();
    return steps.painted > 0;
  }, 20s, 1ms);
  (void)screen->exit();
  spin([&] { return router.rootDepth() == 1; }, 30s, 10ms);
  ui::Router::setInstance(nullptr);
  return steps;
}

std::vector<FirstFrame> g_firstFrames;

void BM_PlayerFirstFrame(benchmark::State &state) {
  FirstFrame f;
  for (auto _ : state) {
    f = measureFirstFrame();
    g_firstFrames.push_back(f);
    state.SetIterationTime(f.painted / 1000.0);
  }
  state.counters["backend_ms"] = f.backend;
  state.counters["ready_ms"] = f.ready;
  state.counters["video_size_ms"] = f.videoSize;
  state.counters["rendered_ms"] = f.rendered;
  state.counters["painted_ms"] = f.painted;
}
BENCHMARK(BM_PlayerFirstFrame)->Iterations(1)->Repetitions(5)->UseManualTime()->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

double g_anchorFirstFrameMs = 0;
double g_anchorCpu = 0;
std::vector<RouteResult> g_runs;
std::vector<RouteResult> g_displayRuns;

void BM_PlayerPlayback(benchmark::State &state) {
  RouteResult r;
  for (auto _ : state) {
    r = runRoute();
    g_runs.push_back(r);
    state.SetIterationTime(r.cpu);
  }
  state.counters["cpu_s"] = r.cpu;
  state.counters["ratio_to_anchor"] = g_anchorCpu > 0 ? r.cpu / g_anchorCpu : 0;
  state.counters["dropped"] = r.dropped;
  state.counters["first_paint_ms"] = r.firstPaintMs;
  state.counters["painted"] = r.painted;
}
BENCHMARK(BM_PlayerPlayback)->Iterations(1)->Repetitions(3)->UseManualTime()->ReportAggregatesOnly(true)
    ->Unit(benchmark::kSecond);

void BM_PlayerPlaybackWithDisplay(benchmark::State &state) {
  RouteResult r;
  for (auto _ : state) {
    r = runRoute(true);
    g_displayRuns.push_back(r);
    state.SetIterationTime(r.cpu);
  }
  state.counters["cpu_s"] = r.cpu;
  state.counters["ratio_to_anchor"] = g_anchorCpu > 0 ? r.cpu / g_anchorCpu : 0;
  state.counters["dropped"] = r.dropped;
}
BENCHMARK(BM_PlayerPlaybackWithDisplay)->Iterations(1)->Repetitions(3)->UseManualTime()->ReportAggregatesOnly(true)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tavro

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!qEnvironmentVariableIsSet("TAVRO_MPV_OPTIONS")) qputenv("TAVRO_MPV_OPTIONS", "ao=null;hwdec=no");
  QApplication app(argc, argv);
  tavro::testing::prepareEngine();
  const QString clip = tavro::testing::clipPath(tavro::testing::Clip::Bench1080p30);
  if (argc > 1 && (QByteArray(argv[1]) == "--anchor" || QByteArray(argv[1]) == "--anchor-first-frame")) {
    const auto r = tavro::runAnchor(clip, QByteArray(argv[1]) == "--anchor-first-frame");
    std::printf("%f %d %f\n", r.cpu, r.frames, r.firstFrameMs);
    return 0;
  }
  std::vector<double> cpu;
  // Anchors only for the benchmarks that are compared with them.
  QByteArray filter;
  for (int i = 1; i < argc; ++i) {
    if (QByteArray(argv[i]).startsWith("--benchmark_filter=")) filter = QByteArray(argv[i]).mid(19);
  }
  // TAVRO_BENCH_NO_ANCHOR=1 skips them (profiling the client alone).
  const bool noAnchor = qEnvironmentVariableIntValue("TAVRO_BENCH_NO_ANCHOR") == 1;
  const bool anchorWanted = !noAnchor && (filter.isEmpty() || filter.contains("Playback"));
  const bool firstFrameAnchorWanted = !noAnchor && (filter.isEmpty() || filter.contains("FirstFrame"));
  for (int i = 0; i < (anchorWanted ? 3 : 0); ++i) {
    QProcess anchor;
    anchor.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--anchor")});
    anchor.waitForFinished(120000);
    const QList<QByteArray> parts = anchor.readAllStandardOutput().trimmed().split(' ');
    if (parts.size() == 3) cpu.push_back(parts[0].toDouble());
  }
  // The anchor's own first frame, median of 5 short runs.
  std::vector<double> anchorFirst;
  for (int i = 0; i < (firstFrameAnchorWanted ? 5 : 0); ++i) {
    QProcess anchor;
    anchor.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--anchor-first-frame")});
    anchor.waitForFinished(60000);
    const QList<QByteArray> parts = anchor.readAllStandardOutput().trimmed().split(' ');
    if (parts.size() == 3) anchorFirst.push_back(parts[2].toDouble());
  }
  if (!anchorFirst.empty()) tavro::g_anchorFirstFrameMs = tavro::median(anchorFirst);
  if (!cpu.empty()) tavro::g_anchorCpu = tavro::median(cpu);
  if (anchorWanted) {
    std::printf("anchor (render API alone, 1920x1080): %.2f s CPU (median of %zu)\n", tavro::g_anchorCpu, cpu.size());
  }

  qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
  QTemporaryDir data;
  auto init = tavro::CoreLib::instance().init();
  tavro::spin([&] { return init.isReady(); }, std::chrono::seconds(30));
  auto core = tavro::bridge::initCore(data.path());
  tavro::spin([&] { return core.isReady(); }, std::chrono::seconds(30));

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::vector<double> cpuRuns, drops, firsts;
  for (const auto &r : tavro::g_runs) {
    cpuRuns.push_back(r.cpu);
    drops.push_back(r.dropped);
    firsts.push_back(r.firstPaintMs);
  }
  if (!tavro::g_firstFrames.empty()) {
    std::vector<double> b, r, v, d, p;
    for (const auto &f : tavro::g_firstFrames) {
      b.push_back(f.backend);
      r.push_back(f.ready);
      v.push_back(f.videoSize);
      d.push_back(f.rendered);
      p.push_back(f.painted);
    }
    const double painted = tavro::median(p);
    std::printf("player first frame (median of %zu): backend %.0f ms, ready %.0f ms, video size %.0f ms, rendered %.0f "
                "ms, painted %.0f ms; the anchor's own first frame %.0f ms -> %s\n",
                p.size(), tavro::median(b), tavro::median(r), tavro::median(v), tavro::median(d), painted,
                tavro::g_anchorFirstFrameMs, painted <= 300 ? "PASS" : "FAIL");
  }
  if (cpuRuns.empty()) return tavro::g_firstFrames.empty() ? 1 : 0;
  const double c = tavro::median(cpuRuns);
  const double ratio = tavro::g_anchorCpu > 0 ? c / tavro::g_anchorCpu : 0;
  const double d = tavro::median(drops);
  const double f = tavro::median(firsts);
  const bool pass = ratio > 0 && ratio <= 1.1 && d == 0 && f <= 300;
  std::printf("player_playback 1920x1080: %.2f s CPU (%.3fx the anchor), %.0f dropped, open to first paint %.0f ms -> %s\n",
              c, ratio, d, f, pass ? "PASS" : "FAIL");
  if (!tavro::g_displayRuns.empty()) {
    std::vector<double> shownCpu, shownDrops;
    for (const auto &r : tavro::g_displayRuns) {
      shownCpu.push_back(r.cpu);
      shownDrops.push_back(r.dropped);
    }
    const double sc = tavro::median(shownCpu);
    const double sr = tavro::g_anchorCpu > 0 ? sc / tavro::g_anchorCpu : 0;
    const double sd = tavro::median(shownDrops);
    std::printf("player_playback with the display and the tuning panel: %.2f s CPU (%.3fx the anchor), %.0f dropped -> %s\n",
                sc, sr, sd, sr > 0 && sr <= 1.1 && sd == 0 ? "PASS" : "FAIL");
  }
  return 0;
}
