// Release facts: bare names from the development corpus, panel-shaped add-on
// entries, the ranking comparator and one very long description.
#include "features/streams/release_info.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace tavro {
namespace {

// The corpus holds one JSON value a line. Objects with a "name" are passed over, which leaves the
// bare titles, and a file that cannot be opened gives an empty list, which parseInTurn reports as
// a skipped run.
std::vector<QString> corpusTitles() {
  std::vector<QString> titles;
  std::ifstream f(TAVRO_RELEASE_CORPUS);
  std::string line;
  while (std::getline(f, line)) {
    // With exceptions turned off, a blank or malformed line parses to a discarded value, which is
    // not an object, so the test below drops it and reading goes on.
    const nlohmann::json o = nlohmann::json::parse(line, nullptr, false);
    if (o.is_object() && o.contains("title") && !o.contains("name")) {
      titles.push_back(QString::fromStdString(o["title"].get<std::string>()));
    }
  }
  return titles;
}

// Parses the entries in turn, one an iteration.
void parseInTurn(benchmark::State &state, const std::vector<StreamEntry> &entries) {
  // The loop reads entries[0] before it checks any bound, so an empty list has to leave here.
  if (entries.empty()) {
    state.SkipWithError("no corpus");
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReleaseInfo::parse(entries[i]));
    if (++i == entries.size()) {
      i = 0;
    }
  }
  // One entry is parsed an iteration, so the iteration count is also the item count and the report
  // gives entries a second.
  state.SetItemsProcessed(state.iterations());
}

void BM_ParseBareNames(benchmark::State &state) {
  std::vector<StreamEntry> entries;
  for (const QString &t : corpusTitles()) {
    StreamEntry e;
    e.title = t;
    entries.push_back(std::move(e));
  }
  parseInTurn(state, entries);
}
BENCHMARK(BM_ParseBareNames);

void BM_ParsePanelEntries(benchmark::State &state) {
  std::vector<StreamEntry> entries;
  for (const QString &t : corpusTitles()) {
    StreamEntry e;
    e.name = QStringLiteral("Addon\n1080p");
    // The title stays on the first line and the emoji lines follow it, so each entry costs the
    // parser the bare name plus the extra lines.
    e.title = t + QStringLiteral("\n👤 152\n💾 58.3 GB\n⚙️ SomeIndexer\n🇬🇧 / 🇮🇹");
    e.infoHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    entries.push_back(std::move(e));
  }
  parseInTurn(state, entries);
}
BENCHMARK(BM_ParsePanelEntries);

void BM_Compare(benchmark::State &state) {
  std::vector<ReleaseInfo> infos;
  const char *resolutions[] = {"4K", "1080p", "720p", "480p", nullptr};
  // The three fields follow remainders by 7, 5 and 3, so they vary independently. For k = 4 the
  // resolution is left at its default and seeders is 148 % 11 = 5; for k = 0 the entry is cached,
  // 4K and has no seeders set.
  for (int k = 0; k < 64; ++k) {
    ReleaseInfo r;
    r.cached = k % 7 == 0;
    if (const char *res = resolutions[k % 5]) {
      r.resolution = QString::fromLatin1(res);
    }
    if (k % 3 != 0) {
      r.seeders = (k * 37) % 11;
    }
    infos.push_back(std::move(r));
  }
  std::size_t i = 0;
  int sum = 0;
  for (auto _ : state) {
    // Masking with 63 wraps the index because there are 64 entries. The two indices differ by 6i +
    // 3, which is odd and so no multiple of 64: an entry is not compared with itself. For i = 10
    // the pair is 10 and 73 & 63 = 9.
    sum += ReleaseInfo::compare(infos[i & 63], infos[(i * 7 + 3) & 63]);
    ++i;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Compare);

void BM_ParseMegabyteDescription(benchmark::State &state) {
  StreamEntry e;
  e.name = QStringLiteral("Addon\n1080p");
  e.title = QStringLiteral("Movie.Name.2019.1080p.WEB-DL.DDP5.1.H.264-GRP");
  QString description;
  const QString chunk = QStringLiteral("Some words about the release, 1.2 and seeds or x264 🇬🇧 ⚙ \n");
  // QString counts UTF-16 units, so the text ends at 1,048,576 units or less than one chunk
  // beyond.
  while (description.size() < (1 << 20)) {
    description += chunk;
  }
  e.description = description;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReleaseInfo::parse(e));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseMegabyteDescription)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tavro

BENCHMARK_MAIN();
