#include "features/streams/release_info.h"

#include <benchmark/benchmark.h>

namespace tavro {
namespace {

void BM_ParseBareName(benchmark::State &state) {
  StreamEntry e;
  e.title = QStringLiteral("Movie.Name.2019.2160p.UHD.BluRay.TrueHD.Atmos.7.1.DV.HDR10+.x265-GRP.mkv");
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReleaseInfo::parse(e));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseBareName);

} // namespace
} // namespace tavro

BENCHMARK_MAIN();
