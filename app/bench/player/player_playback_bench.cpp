// The whole client playing: the real player route (PlayerScreen, its backend,
// the video output) in a 1920x1080 offscreen window over the real core in a
// temporary data folder, playing the 30 s 1080p30 H.264 clip, against libmpv's
// software render API alone (the anchor, in a process of its own, run right
// before each measured run so both see the same load). Targets: process CPU from
// the open to the end <= 1.1x the anchor of the same round (with the display and
// a panel shown too), no dropped frames, open to first painted frame <= 300 ms
// (median of 5, with the anchor's own first frame beside it).
#include "app/route_table.h"
#include "bridge/core_lib.h"
#include "engine_test_support.h"
#include "features/player/player_screen.h"
#include "features/player_ui/player_screen_ui.h"
#include "l10n/l10n.h"
#include "playback_bench_support.h"
#include "reelkit_video/video_texture.h"
#include "ui/router/router.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using bench::await;
using bench::median;
using bench::processCpuSeconds;
using bench::spin;

// The window with the router's view, the player route registered; `push` opens
// the player on the bench clip, the destructor leaves it again.
class PlayerRig {
 public:
  explicit PlayerRig(bool withInterface) {
    if (withInterface) player::installPlayerInterface();
    new LocalizationScope(&window_, AppLocale::parse(u"en"));
    ui::Router::setInstance(&router_);
    RouteScreens screens;
    screens.factories["/player"] = [](const ui::RouteArgs &args) -> QWidget * {
      return new PlayerScreen(std::any_cast<PlayArgs>(args.argument));
    };
    configureRouter(router_, screens);
    auto *layout = new QVBoxLayout(&window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router_.view());
    window_.resize(1920, 1080);
    router_.go("/");
    window_.show();
    QApplication::processEvents();
  }
  ~PlayerRig() {
    if (screen_) {
      (void)screen_->exit();
      spin([&] { return router_.rootDepth() == 1; }, 30s, 10ms);
    }
    ui::Router::setInstance(nullptr);
    PlayerScreen::setInterfaceFactory(nullptr);
  }
  PlayerRig(const PlayerRig &) = delete;
  PlayerRig &operator=(const PlayerRig &) = delete;

  // The backend is made and its open issued within this call.
  PlayerScreen *push() {
    PlayArgs args;
    args.url = testing::clipPath(testing::Clip::Bench1080p30);
    args.title = args.metaName = "Bench";
    args.videoId = args.metaId = "bench";
    args.mediaType = "movie";
    router_.push("/player", std::any(args));
    screen_ = qobject_cast<PlayerScreen *>(router_.currentPage());
    return screen_;
  }
  // The display over the picture, pinned by the open tuning panel.
  void showDisplay() {
    player::PlayerScreenUi::of(screen_)->overlay()->controls().openTuning();
    screen_->pokeOsd();
  }
  QWidget &window() { return window_; }

 private:
  QWidget window_;
  ui::Router router_;
  PlayerScreen *screen_ = nullptr;
};

std::shared_ptr<VideoTexture> textureOf(TextureBackend *backend) {
  const std::optional<qint64> id = backend ? backend->controller().id() : std::nullopt;
  return id ? VideoTextureRegistry::find(*id) : nullptr;
}

struct RouteResult {
  double cpu = 0;
  double firstPaintMs = 0;
  double dropped = 0;
  // Of them: late at the output, skipped by the decoder, rendered but never painted.
  double outputDrops = 0;
  double decoderDrops = 0;
  double unseen = 0;
  double painted = 0;
  double inPlace = 0;  // of them, rendered straight into the window
};

// `display`: the player's interface over the video, its display pinned by the
// open tuning panel.
RouteResult runRoute(bool display) {
  RouteResult result;
  PlayerRig rig(display);
  const double cpuStart = processCpuSeconds();
  QElapsedTimer clock;
  clock.start();
  PlayerScreen *screen = rig.push();
  bool completed = false;
  std::shared_ptr<VideoTexture> texture;
  spin([&] { return screen->backend() != nullptr; }, 10s);
  TextureBackend *backend = screen->backend();
  if (display) rig.showDisplay();
  backend->stream().completed.listen([&](const bool &c) { completed = completed || c; });
  spin([&] {
    if (!texture) texture = textureOf(backend);
    return texture && texture->counters().painted > 0;
  }, 10s);
  result.firstPaintMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  {
    bench::EngineDrops drops(backend->player().platform(), completed);
    spin([&] { return completed; }, 90s, 50ms);
    result.outputDrops = drops.output();
    result.decoderDrops = drops.decoder();
  }
  result.cpu = processCpuSeconds() - cpuStart;
  const auto counters = texture ? texture->counters() : VideoTexture::Counters{};
  result.unseen = static_cast<double>(counters.replacedUnseen);
  result.dropped = result.outputDrops + result.decoderDrops + result.unseen;
  result.painted = static_cast<double>(counters.painted);
  result.inPlace = static_cast<double>(counters.inPlace);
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
  PlayerRig rig(true);
  PlayerScreen *screen = rig.push();
  spin([&] { return screen->backend() != nullptr && screen->backend()->state().position > 1s; }, 20s);
  await(screen->pausePlayback());
  spin([] { return false; }, 300ms);
  const auto perRepaint = [&] {
    constexpr int kRepaints = 120;
    // Rendered the way the window paints itself, into an image of its own.
    QImage target(rig.window().size(), QImage::Format_ARGB32_Premultiplied);
    const double start = processCpuSeconds();
    for (int i = 0; i < kRepaints; ++i) rig.window().render(&target);
    return (processCpuSeconds() - start) * 1000.0 / kRepaints;
  };
  screen->hideOsd();
  spin([] { return false; }, 600ms);
  cost.bareMs = perRepaint();
  rig.showDisplay();
  spin([] { return false; }, 600ms);
  cost.shownMs = perRepaint();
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
  double backend = 0;      // the backend exists and its engine is being made
  double engineReady = 0;  // engine and video output ready
  double opened = 0;       // the engine has opened the file (its duration is known)
  double videoSize = 0;    // the engine knows the picture's size
  double rendered = 0;     // the first frame rendered into the texture
  double painted = 0;      // ... and painted in the window
};

FirstFrame measureFirstFrame() {
  FirstFrame steps;
  PlayerRig rig(false);
  QElapsedTimer clock;
  clock.start();
  const auto now = [&] { return static_cast<double>(clock.nsecsElapsed()) / 1e6; };
  const auto mark = [&](double &step, bool reached) {
    if (reached && step == 0) step = now();
  };
  PlayerScreen *screen = rig.push();
  std::shared_ptr<VideoTexture> texture;
  spin([&] {
    TextureBackend *backend = screen->backend();
    if (!backend) return false;
    if (!texture) texture = textureOf(backend);
    mark(steps.backend, true);
    mark(steps.engineReady, backend->player().platform()->waitForPlayerInitialization().isReady() && texture);
    mark(steps.opened, backend->state().duration > 0us);
    mark(steps.videoSize, backend->state().width.value_or(0) > 0);
    mark(steps.rendered, texture && texture->counters().rendered > 0);
    mark(steps.painted, texture && texture->counters().painted > 0);
    return steps.painted > 0;
  }, 20s, 1ms);
  return steps;
}

struct FirstFrameRound {
  bench::AnchorResult anchor;
  FirstFrame steps;
};
std::vector<FirstFrameRound> g_firstFrames;

void BM_PlayerFirstFrame(benchmark::State &state) {
  FirstFrameRound round;
  for (auto _ : state) {
    round.anchor = bench::measureAnchor(bench::AnchorRun::FirstFrame);
    round.steps = measureFirstFrame();
    g_firstFrames.push_back(round);
    state.SetIterationTime(round.steps.painted / 1000.0);
  }
  const FirstFrame &f = round.steps;
  state.counters["backend_ms"] = f.backend;
  state.counters["engine_ready_ms"] = f.engineReady;
  state.counters["opened_ms"] = f.opened;
  state.counters["video_size_ms"] = f.videoSize;
  state.counters["rendered_ms"] = f.rendered;
  state.counters["painted_ms"] = f.painted;
  state.counters["anchor_first_frame_ms"] = round.anchor.firstFrameMs;
}
BENCHMARK(BM_PlayerFirstFrame)->Iterations(1)->Repetitions(5)->UseManualTime()->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

struct PlaybackRound {
  bench::AnchorResult anchor;
  RouteResult route;
  double ratio = 0;
};
std::vector<PlaybackRound> g_runs;
std::vector<PlaybackRound> g_displayRuns;

void playbackRounds(benchmark::State &state, bool display, std::vector<PlaybackRound> &rounds) {
  PlaybackRound round;
  for (auto _ : state) {
    round.anchor = bench::measureAnchor(bench::AnchorRun::WholeClip);
    round.route = runRoute(display);
    round.ratio = bench::ratioTo(round.anchor, round.route.cpu);
    rounds.push_back(round);
    state.SetIterationTime(round.route.cpu);
  }
  state.counters["cpu_s"] = round.route.cpu;
  state.counters["anchor_cpu_s"] = round.anchor.cpu;
  state.counters["ratio_to_anchor"] = round.ratio;
  state.counters["dropped"] = round.route.dropped;
  state.counters["anchor_dropped"] = round.anchor.dropped;
  state.counters["first_paint_ms"] = round.route.firstPaintMs;
  state.counters["painted"] = round.route.painted;
  state.counters["in_place"] = round.route.inPlace;
}

void BM_PlayerPlayback(benchmark::State &state) { playbackRounds(state, false, g_runs); }
BENCHMARK(BM_PlayerPlayback)->Iterations(1)->Repetitions(3)->UseManualTime()->ReportAggregatesOnly(true)
    ->Unit(benchmark::kSecond);

void BM_PlayerPlaybackWithDisplay(benchmark::State &state) { playbackRounds(state, true, g_displayRuns); }
BENCHMARK(BM_PlayerPlaybackWithDisplay)->Iterations(1)->Repetitions(3)->UseManualTime()->ReportAggregatesOnly(true)
    ->Unit(benchmark::kSecond);

// One line per playback benchmark: medians over its rounds.
void printRounds(const char *what, const std::vector<PlaybackRound> &rounds, bool firstPaintHeld) {
  if (rounds.empty()) return;
  std::vector<double> cpu, anchorCpu, ratios, drops, firsts, outputDrops, decoderDrops, unseen, anchorDrops;
  for (const auto &r : rounds) {
    outputDrops.push_back(r.route.outputDrops);
    decoderDrops.push_back(r.route.decoderDrops);
    unseen.push_back(r.route.unseen);
    anchorDrops.push_back(r.anchor.dropped);
    cpu.push_back(r.route.cpu);
    anchorCpu.push_back(r.anchor.cpu);
    ratios.push_back(r.ratio);
    drops.push_back(r.route.dropped);
    firsts.push_back(r.route.firstPaintMs);
  }
  const double ratio = median(ratios);
  const double d = median(drops);
  const double f = median(firsts);
  const bool pass = ratio > 0 && ratio <= 1.1 && d == 0 && (!firstPaintHeld || f <= 300);
  std::printf("%s (median of %zu alternating rounds, load %.1f): %.2f s CPU against the anchor's %.2f s (%.3fx), "
              "rounds %s; %.0f dropped (output %.0f, decoder %.0f, never painted %.0f; the anchor's %.0f), open to "
              "first paint %.0f ms -> %s\n",
              what, rounds.size(), bench::loadAverage(), median(cpu), median(anchorCpu), ratio,
              qPrintable(bench::roundRatios(ratios)), d, median(outputDrops), median(decoderDrops), median(unseen),
              median(anchorDrops), f, pass ? "PASS" : "FAIL");
}

}  // namespace
}  // namespace tavro

int main(int argc, char **argv) {
  tavro::bench::prepareBenchEnvironment();
  QApplication app(argc, argv);
  tavro::testing::prepareEngine();
  if (tavro::bench::runAnchorChild(argc, argv)) return 0;

  qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
  QTemporaryDir data;
  auto init = tavro::CoreLib::instance().init();
  tavro::bench::spin([&] { return init.isReady(); }, std::chrono::seconds(30));
  auto core = tavro::bridge::initCore(data.path());
  tavro::bench::spin([&] { return core.isReady(); }, std::chrono::seconds(30));

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using tavro::bench::median;
  if (!tavro::g_firstFrames.empty()) {
    std::vector<double> b, e, o, v, d, p, a;
    for (const auto &round : tavro::g_firstFrames) {
      const auto &f = round.steps;
      b.push_back(f.backend);
      e.push_back(f.engineReady);
      o.push_back(f.opened);
      v.push_back(f.videoSize);
      d.push_back(f.rendered);
      p.push_back(f.painted);
      a.push_back(round.anchor.firstFrameMs);
    }
    const double painted = median(p);
    std::printf("player first frame (median of %zu alternating rounds, load %.1f): backend %.0f ms, engine ready %.0f "
                "ms, opened %.0f ms, video size %.0f ms, rendered %.0f ms, painted %.0f ms; the anchor's own first "
                "frame %.0f ms -> %s\n",
                p.size(), tavro::bench::loadAverage(), median(b), median(e), median(o), median(v), median(d), painted,
                median(a), painted <= 300 ? "PASS" : "FAIL");
    // Each round in the order run, to tell a slow step from a slow round.
    for (const auto &round : tavro::g_firstFrames) {
      const auto &f = round.steps;
      std::printf("  round: backend %.0f, engine ready %.0f, opened %.0f, video size %.0f, rendered %.0f, painted %.0f "
                  "ms; anchor %.0f ms\n",
                  f.backend, f.engineReady, f.opened, f.videoSize, f.rendered, f.painted, round.anchor.firstFrameMs);
    }
  }
  tavro::printRounds("player_playback 1920x1080", tavro::g_runs, true);
  tavro::printRounds("player_playback with the display and the tuning panel", tavro::g_displayRuns, false);
  return tavro::g_firstFrames.empty() && tavro::g_runs.empty() && tavro::g_displayRuns.empty() ? 1 : 0;
}
