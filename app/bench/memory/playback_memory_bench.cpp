// Resident memory around playbacks: the engine, its video output and a view in a
// 1500 x 920 window (offscreen) play a 10 s clip for a few seconds and close,
// 20 times. Figures: resident memory before the first playback, after the first
// (the anchor) and after the twentieth. Target: the twentieth at most 10 MiB
// above the first; what the engine frees when it closes must reach the system.
#include "app_bench.h"
#include "player_bench.h"
#include "reelkit/player.h"
#include "reelkit_video/video_controller.h"
#include "reelkit_video/video_view.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace tavro {
namespace {

using namespace std::chrono_literals;

using bench::spin;

template <class T>
T await(const Future<T> &future) {
  spin([&] { return future.isReady(); }, 30s);
  return future.state()->take();
}

double residentMiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  }
  return 0;
}

// One playback of `seconds` of the clip, then everything closed as the player
// screen closes it.
bool playOnce(std::chrono::milliseconds seconds) {
  Player player;
  auto controller = std::make_unique<VideoController>(player);
  auto view = std::make_unique<Video>(controller.get(), VideoFit::Contain);
  view->resize(1500, 920);
  view->show();
  await(controller->platformController());
  await(player.open(Media(testing::clipPath(testing::Clip::Pattern10s))));
  await(player.play());
  std::shared_ptr<VideoTexture> texture;
  const bool painted = spin([&] {
    if (!texture && controller->id()) texture = VideoTextureRegistry::find(*controller->id());
    return texture && texture->counters().painted > 0;
  }, 10s);
  spin([] { return false; }, seconds);
  texture.reset();
  view.reset();
  await(controller->disposeAndDetach());
  controller.reset();
  await(player.dispose());
  // Closing finishes on the event loop (deferred deletes, the destroy thread's end).
  spin([] { return false; }, 300ms);
  return painted;
}

void BM_TwentyPlaybacks(benchmark::State &state) {
  double before = 0, afterOne = 0, afterTwenty = 0;
  int unpainted = 0;
  for (auto _ : state) {
    before = residentMiB();
    for (int i = 0; i < 20; ++i) {
      if (!playOnce(2s)) ++unpainted;
      if (i == 0) afterOne = residentMiB();
    }
    afterTwenty = residentMiB();
  }
  state.counters["rss_before_mib"] = before;
  state.counters["rss_after_one_mib"] = afterOne;
  state.counters["rss_after_twenty_mib"] = afterTwenty;
  state.counters["growth_mib"] = afterTwenty - afterOne;
  state.counters["unpainted"] = unpainted;
}
BENCHMARK(BM_TwentyPlaybacks)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tavro

int main(int argc, char **argv) {
  tavro::bench::PlayerBenchApp app(argc, argv);
  return tavro::bench::runBenchmarks(argc, argv);
}
