// Playback cost of the video output: Player, VideoController and Video in a
// 1920x1080 window (offscreen) playing a 30 s 1080p30 H.264 clip, against the
// anchor of libmpv's software render API alone rendering every frame into a
// buffer (in a process of its own, run right before each measured run).
// Targets: CPU <= 1.05x the anchor of the same round, no dropped frames, open to
// first painted frame <= 350 ms. Median of 3 rounds.
#include "engine_test_support.h"
#include "playback_bench_support.h"
#include "reelkit/player.h"
#include "reelkit_video/video_controller.h"
#include "reelkit_video/video_output_plugin.h"
#include "reelkit_video/video_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using bench::await;
using bench::processCpuSeconds;
using bench::spin;

// ---- the full output ----

struct OutputResult {
  double cpu = 0;
  double firstPaintMs = 0;
  double dropped = 0;
  // Of them: late at the output, skipped by the decoder, rendered but never painted.
  double outputDrops = 0;
  double decoderDrops = 0;
  double unseen = 0;
  double frames = 0;
  double inPlace = 0;  // of them, rendered straight into the window
};

// Plays the clip once through a player, controller and view built for this call and torn down
// before it returns, so no round reuses another's player. The CPU and first-paint figures start
// after the window is shown and cover opening and playing, not set-up or tear-down.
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
  // The flag sticks at true, so a later false event cannot undo it between two checks of the wait
  // below.
  player.stream().completed.listen([&](const bool &c) { completed = completed || c; });
  std::shared_ptr<VideoTexture> texture;
  // The texture id may not be there yet, so the lookup repeats until it succeeds and a picture has
  // been painted. If nothing is painted in 10 s the wait gives up, and the figure exceeds 10000
  // ms, far over the target.
  spin([&] {
    if (!texture && controller->id()) texture = VideoTextureRegistry::find(*controller->id());
    return texture && texture->counters().painted > 0;
  }, 10s);
  result.firstPaintMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  {
    bench::EngineDrops drops(player.platform(), completed);
    // The limit is twice the clip's 30 s, so a stalled run still ends. Checking every 50 ms rather
    // than every 2 ms keeps the wait's own CPU small, since it counts in the result.
    spin([&] { return completed; }, 60s, 50ms);
    result.outputDrops = drops.output();
    result.decoderDrops = drops.decoder();
  }
  result.cpu = processCpuSeconds() - cpuStart;
  const auto counters = texture ? texture->counters() : VideoTexture::Counters{};
  result.unseen = static_cast<double>(counters.replacedUnseen);
  result.dropped = result.outputDrops + result.decoderDrops + result.unseen;
  result.frames = static_cast<double>(counters.painted);
  result.inPlace = static_cast<double>(counters.inPlace);
  // Users go before what they use: the view was given a raw pointer to the controller, which was
  // built on the player.
  view.reset();
  await(controller->disposeAndDetach());
  controller.reset();
  await(player.dispose());
  return result;
}

struct Round {
  bench::AnchorResult anchor;
  OutputResult output;
  double ratio = 0;
};
std::map<int, std::vector<Round>> g_rounds;  // by window width

void BM_VideoOutput(benchmark::State &state) {
  const QSize window(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Round round;
  for (auto _ : state) {
    round.anchor = bench::measureAnchor(bench::AnchorRun::WholeClip);
    round.output = runOutput(window);
    round.ratio = bench::ratioTo(round.anchor, round.output.cpu);
    g_rounds[window.width()].push_back(round);
    // With manual time the library reports this value, so its time column shows CPU seconds, not
    // elapsed time.
    state.SetIterationTime(round.output.cpu);
  }
  state.counters["cpu_s"] = round.output.cpu;
  state.counters["anchor_cpu_s"] = round.anchor.cpu;
  state.counters["ratio_to_anchor"] = round.ratio;
  state.counters["dropped"] = round.output.dropped;
  state.counters["anchor_dropped"] = round.anchor.dropped;
  state.counters["first_paint_ms"] = round.output.firstPaintMs;
  state.counters["anchor_first_frame_ms"] = round.anchor.firstFrameMs;
  state.counters["painted"] = round.output.frames;
  state.counters["in_place"] = round.output.inPlace;
}
BENCHMARK(BM_VideoOutput)->Args({1920, 1080})->Args({1500, 920})->Iterations(1)->Repetitions(3)->UseManualTime()
    ->ReportAggregatesOnly(true)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tavro

int main(int argc, char **argv) {
  tavro::bench::prepareBenchEnvironment();
  QApplication app(argc, argv);
  tavro::testing::prepareEngine();
  // The anchor's child is this same program, so it must leave here, before the benchmarks start,
  // or it would measure in turn and start children of its own.
  if (tavro::bench::runAnchorChild(argc, argv)) return 0;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using tavro::bench::median;
  for (const auto &[width, rounds] : tavro::g_rounds) {
    std::vector<double> cpu, anchorCpu, ratios, drops, firsts, anchorFirsts, outputDrops, decoderDrops, unseen,
        anchorDrops;
    for (const auto &r : rounds) {
      outputDrops.push_back(r.output.outputDrops);
      decoderDrops.push_back(r.output.decoderDrops);
      unseen.push_back(r.output.unseen);
      anchorDrops.push_back(r.anchor.dropped);
      cpu.push_back(r.output.cpu);
      anchorCpu.push_back(r.anchor.cpu);
      ratios.push_back(r.ratio);
      drops.push_back(r.output.dropped);
      firsts.push_back(r.output.firstPaintMs);
      anchorFirsts.push_back(r.anchor.firstFrameMs);
    }
    // This is the median of the per-round ratios, not the ratio of the medians: rounds of 2.0/2.0,
    // 4.4/4.0 and 3.0/2.5 s give 1.0, 1.1 and 1.2, so 1.1, while the separate medians would give
    // 3.0/2.5 = 1.2.
    const double ratio = median(ratios);
    // Each figure has its own median, so the printed parts need not add up to the total: output
    // drops of 3, 0, 0 and decoder drops of 0, 2, 0 have medians of 0, yet the totals 3, 2, 0 have
    // a median of 2.
    const double d = median(drops);
    const double f = median(firsts);
    std::printf("video_output %s (median of %zu alternating rounds, load %.1f): %.2f s CPU against the anchor's %.2f s "
                "(%.3fx; rounds %s), %.0f dropped (output %.0f, decoder %.0f, never painted %.0f; the anchor's %.0f), "
                "open to first paint %.0f ms against the anchor's first frame %.0f ms",
                width == 1920 ? "1920x1080" : "1500x920", rounds.size(), tavro::bench::loadAverage(), median(cpu),
                median(anchorCpu), ratio, qPrintable(tavro::bench::roundRatios(ratios)), d, median(outputDrops),
                median(decoderDrops), median(unseen), median(anchorDrops), f, median(anchorFirsts));
    if (width == 1920) {
      // A ratio of 0 means there was no anchor, so it counts as a failure and not as a very cheap
      // run. The verdict is only printed; the exit code stays 0.
      const bool pass = ratio > 0 && ratio <= 1.05 && d == 0 && f <= 350;
      std::printf(" -> %s\n", pass ? "PASS" : "FAIL");
    } else {
      std::printf(" (no target)\n");
    }
  }
  return 0;
}
