// Choosing among a hundred candidates, as the player asks when an add-on has
// answered: every pattern is compiled once per process, before the timing.
#include "features/next_episode/next_episode_matcher.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace tavro::next_episode {
namespace {

void BM_ChooseAmongAHundred(benchmark::State &state) {
  NextEpisodeMatcher::Playing playing;
  // Episode 1 is playing and episode 2 is wanted. The candidates below vary in add-on, episode and
  // release.
  playing.current.url = QStringLiteral("http://127.0.0.1:9/now.mkv");
  playing.current.title = QStringLiteral("Show.S01E01.1080p.WEB-DL.x264-GRP.mkv");
  playing.transportUrl = QStringLiteral("http://127.0.0.1:7000/manifest.json");
  playing.season = 1;
  playing.episode = 1;
  playing.nextSeason = 1;
  playing.nextEpisode = 2;
  const NextEpisodeMatcher matcher(playing);
  QList<StreamCandidate> candidates;
  const char *tails[] = {"1080p.WEB-DL.x264-GRP", "720p.HDTV.x264-OTHER", "2160p.HDR.HEVC-TEAM", "1080p.WEB.H264-CREW"};
  for (int i = 0; i < 100; ++i) {
    StreamGroup group;
    // Ports run from 7000 to 7004, so every fifth candidate comes from the add-on that is playing.
    group.transportUrl = QStringLiteral("http://127.0.0.1:%1/manifest.json").arg(7000 + i % 5);
    StreamEntry stream;
    stream.url = QStringLiteral("http://127.0.0.1:9/%1.mkv").arg(i);
    stream.name = QStringLiteral("Addon %1\n1080p").arg(i % 5);
    // Every seventh candidate is episode 2, the others are 3 to 6, padded to two digits. Candidate
    // 5 becomes S01E04 with the 720p tail. Only candidate 0 has the wanted episode, the playing
    // add-on and the playing release's tail at once.
    stream.title = QStringLiteral("Show.S01E%1.%2.mkv\n👤 %3 💾 1.%4 GB")
                       .arg(i % 7 == 0 ? 2 : 3 + i % 4, 2, 10, QLatin1Char('0'))
                       .arg(QLatin1String(tails[i % 4]))
                       .arg(i)
                       .arg(i % 10);
    candidates.append({group, stream});
  }
  (void)matcher.choose(candidates);
  // The matcher and the list stay the same, so each iteration repeats one full choice.
  for (auto _ : state) benchmark::DoNotOptimize(matcher.choose(candidates));
}
BENCHMARK(BM_ChooseAmongAHundred)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavro::next_episode

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // Reads the benchmark flags, such as a filter, so it must come before the run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
