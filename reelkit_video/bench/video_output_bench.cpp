// Playback cost of the video output: Player, VideoController and Video in a
// 1920x1080 window (offscreen) playing a 30 s 1080p30 H.264 clip, against the
// anchor of libmpv's software render API alone rendering every frame into a
// buffer (measured in a process of its own). Targets: CPU <= 1.1x the anchor,
// no dropped frames, open to first painted frame <= 350 ms. Median of 3 runs.
#include "engine_test_support.h"
#include "reelkit/native_library.h"
#include "reelkit/player.h"
#include "reelkit_video/video_controller.h"
#include "reelkit_video/video_output_plugin.h"
#include "reelkit_video/video_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <map>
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

// Waits on the event loop (never a busy loop: this process's CPU is measured).
bool spin(const std::function<bool()> &done, std::chrono::milliseconds limit,
          std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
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

// ---- the anchor: the render API alone, in its own process ----

struct AnchorResult {
  double cpu = 0;
  double firstFrameMs = 0;
  int frames = 0;
};

AnchorResult runAnchor(const QString &clip) {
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
  QElapsedTimer clock;
  clock.start();
  const QByteArray path = clip.toUtf8();
  const char *load[] = {"loadfile", path.constData(), nullptr};
  mpv->mpv_command_async(h, 0, load);
  bool ended = false;
  while (!ended) {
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
      if (result.frames++ == 0) result.firstFrameMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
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

// ---- the full output ----

struct OutputResult {
  double cpu = 0;
  double firstPaintMs = 0;
  double dropped = 0;
  double frames = 0;
};

OutputResult runOutput(QSize window) {
  OutputResult result;
  Player player;
  auto controller = std::make_unique<VideoController>(player);
  auto view = std::make_unique<Video>(controller.get(), VideoFit::Contain);
  view->resize(window);
  view->show();
  auto windows = await(controller->platformController());
  const double cpuStart = processCpuSeconds();
  QElapsedTimer clock;
  clock.start();
  await(player.open(Media(testing::clipPath(testing::Clip::Bench1080p30))));
  await(player.play());
  bool completed = false;
  player.stream().completed.listen([&](const bool &c) { completed = completed || c; });
  std::shared_ptr<VideoTexture> texture;
  spin([&] {
    if (!texture && controller->id()) texture = VideoTextureRegistry::find(*controller->id());
    return texture && texture->counters().painted > 0;
  }, 10s);
  result.firstPaintMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  // The engine's drop counters, read twice a second while playing (they reset
  // when the file ends).
  double engineDrops = 0;
  QTimer dropPoll;
  dropPoll.setInterval(500);
  QObject::connect(&dropPoll, &QTimer::timeout, [&] {
    if (completed) return;
    player.platform()->getProperty(QStringLiteral("frame-drop-count")).then([&](const QString &a) {
      player.platform()->getProperty(QStringLiteral("decoder-frame-drop-count")).then([&, a](const QString &b) {
        engineDrops = std::max(engineDrops, a.toDouble() + b.toDouble());
      }, [](std::exception_ptr) {});
    }, [](std::exception_ptr) {});
  });
  dropPoll.start();
  spin([&] { return completed; }, 60s, 50ms);
  dropPoll.stop();
  result.cpu = processCpuSeconds() - cpuStart;
  const auto counters = texture ? texture->counters() : VideoTexture::Counters{};
  result.dropped = engineDrops + static_cast<double>(counters.replacedUnseen);
  result.frames = static_cast<double>(counters.painted);
  view.reset();
  await(controller->disposeAndDetach());
  controller.reset();
  await(player.dispose());
  return result;
}

double g_anchorCpu = 0;
double g_anchorFirst = 0;
std::map<int, std::vector<OutputResult>> g_runs;  // by window width

void BM_VideoOutput(benchmark::State &state) {
  const QSize window(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  OutputResult r;
  for (auto _ : state) {
    r = runOutput(window);
    g_runs[window.width()].push_back(r);
    state.SetIterationTime(r.cpu);
  }
  state.counters["cpu_s"] = r.cpu;
  state.counters["ratio_to_anchor"] = g_anchorCpu > 0 ? r.cpu / g_anchorCpu : 0;
  state.counters["dropped"] = r.dropped;
  state.counters["first_paint_ms"] = r.firstPaintMs;
  state.counters["painted"] = r.frames;
}
BENCHMARK(BM_VideoOutput)->Args({1920, 1080})->Args({1500, 920})->Iterations(1)->Repetitions(3)->UseManualTime()
    ->ReportAggregatesOnly(true)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tavro

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!qEnvironmentVariableIsSet("TAVRO_MPV_OPTIONS")) qputenv("TAVRO_MPV_OPTIONS", "ao=null;hwdec=no");
  QApplication app(argc, argv);
  tavro::testing::prepareEngine();
  const QString clip = tavro::testing::clipPath(tavro::testing::Clip::Bench1080p30);
  if (argc > 1 && QByteArray(argv[1]) == "--anchor") {
    const auto r = tavro::runAnchor(clip);
    std::printf("%f %f %d\n", r.cpu, r.firstFrameMs, r.frames);
    return 0;
  }
  // The anchor, re-measured now, each run in a process of its own.
  std::vector<double> cpu, first;
  for (int i = 0; i < 3; ++i) {
    QProcess anchor;
    anchor.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--anchor")});
    anchor.waitForFinished(120000);
    const QList<QByteArray> parts = anchor.readAllStandardOutput().trimmed().split(' ');
    if (parts.size() == 3) {
      cpu.push_back(parts[0].toDouble());
      first.push_back(parts[1].toDouble());
    }
  }
  if (!cpu.empty()) {
    tavro::g_anchorCpu = tavro::median(cpu);
    tavro::g_anchorFirst = tavro::median(first);
  }
  std::printf("anchor (render API alone, 1920x1080): %.2f s CPU, loadfile to first frame %.0f ms (median of %zu)\n",
              tavro::g_anchorCpu, tavro::g_anchorFirst, cpu.size());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto &[width, runs] : tavro::g_runs) {
    std::vector<double> cpuRuns, drops, firsts;
    for (const auto &r : runs) {
      cpuRuns.push_back(r.cpu);
      drops.push_back(r.dropped);
      firsts.push_back(r.firstPaintMs);
    }
    const double c = tavro::median(cpuRuns);
    const double ratio = tavro::g_anchorCpu > 0 ? c / tavro::g_anchorCpu : 0;
    const double d = tavro::median(drops);
    const double f = tavro::median(firsts);
    std::printf("video_output %s: %.2f s CPU (%.3fx the anchor), %.0f dropped, open to first paint %.0f ms",
                width == 1920 ? "1920x1080" : "1500x920", c, ratio, d, f);
    if (width == 1920) {
      const bool pass = ratio > 0 && ratio <= 1.1 && d == 0 && f <= 350;
      std::printf(" -> %s\n", pass ? "PASS" : "FAIL");
    } else {
      std::printf(" (no target)\n");
    }
  }
  return 0;
}
