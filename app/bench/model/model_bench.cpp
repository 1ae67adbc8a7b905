// Decoding speed of a large home-board row and of resume matching.
#include "model/models.h"
#include "model/playback_source.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using tavro::json::Json;

// One "row" board event of about `bytes` bytes, items shaped like a catalogue's.
std::string boardRowPayload(size_t bytes) {
  // An explicit array, so that a size of 0 still gives an empty list and not null.
  Json items = Json::array();
  Json row = {{"key", "https://addon/manifest.json|movie|top"}, {"position", 3},
              {"addonName", "Cinemeta"},  {"transportUrl", "https://addon/manifest.json"},
              {"mediaType", "movie"},     {"catalogId", "top"},
              {"title", "Popular"},       {"genres", {"Action", "Drama"}}};
  // Sums the serialized items plus one byte each for the comma. The loop stops once the sum
  // reaches the target, so the text ends up larger than asked by the row's own fields and at most
  // about one item.
  size_t size = 0;
  for (int i = 0; size < bytes; ++i) {
    Json item = {{"id", "tt" + std::to_string(1000000 + i)},
                 {"type", "movie"},
                 {"name", "A film with a fairly ordinary title " + std::to_string(i)},
                 {"poster", "https://images.example/poster/large/tt" + std::to_string(i) + ".jpg"},
                 {"background", "https://images.example/background/tt" + std::to_string(i) + ".jpg"},
                 {"logo", "https://images.example/logo/tt" + std::to_string(i) + ".png"},
                 {"description", "Somebody goes somewhere and something happens to them, and then they "
                                 "come back changed in a way that nobody expected. \u00e9\u00e8"},
                 {"releaseInfo", "2019"},
                 {"imdbRating", "7.4"},
                 {"posterShape", "poster"},
                 {"genres", {"Action", "Adventure", "Science Fiction"}}};
    size += item.dump().size() + 1;
    // The item is measured before this move, which leaves it empty.
    items.push_back(std::move(item));
  }
  row["items"] = std::move(items);
  return Json{{"kind", "row"}, {"row", std::move(row)}}.dump();
}

void BM_BoardRowEvent1MiB(benchmark::State &state) {
  const std::string text = boardRowPayload(1 << 20);
  for (auto _ : state) {
    auto event = tavro::parseBoardEvent(text);
    benchmark::DoNotOptimize(event);
  }
  // Counts the real length of the text, which is a little over 1 MiB.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_BoardRowEvent1MiB)->Unit(benchmark::kMillisecond);

// The same payload as the bridge hands it over (UTF-16), through the decode step
// the facade runs on a worker for texts of this size.
void BM_BoardRowEvent1MiBFromQString(benchmark::State &state) {
  const std::string utf8 = boardRowPayload(1 << 20);
  const QString text = QString::fromStdString(utf8);
  for (auto _ : state) {
    // The conversion to UTF-8 belongs to the measured work. The view passed to the parser points
    // into these bytes, so they must live through the call.
    const QByteArray bytes = text.toUtf8();
    auto event = tavro::parseBoardEvent(std::string_view(bytes.constData(), size_t(bytes.size())));
    benchmark::DoNotOptimize(event);
  }
  // Uses the UTF-8 length so that the rate compares with the benchmark above. The QString's own
  // size would be smaller, as each accented letter is two bytes but one UTF-16 unit.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(utf8.size()));
}
BENCHMARK(BM_BoardRowEvent1MiBFromQString)->Unit(benchmark::kMillisecond);

void BM_MatchDecision50x200(benchmark::State &state) {
  QList<tavro::StreamGroup> groups;
  for (int g = 0; g < 50; ++g) {
    tavro::StreamGroup group;
    // Fifty groups share five addresses, so groups 0, 5, 10 and so on up to 45 all carry that of
    // add-on 0.
    group.transportUrl = QStringLiteral("https://addon%1/manifest.json").arg(g % 5);
    for (int s = 0; s < 200; ++s) {
      // The URL is unique to a group and stream, while file name, hash and size depend on the
      // stream number alone. Stream 42 therefore has the hash abcdef42 in all fifty groups, but
      // the remembered URL only in group 0.
      const Json j = {{"url", "https://cdn.example/" + std::to_string(g) + "/" + std::to_string(s) + ".mkv"},
                      {"name", "Add-on " + std::to_string(g)},
                      {"title", "Film.2019.1080p.WEB-DL.x264 " + std::to_string(s)},
                      {"behaviorHints",
                       {{"filename", "Film.2019." + std::to_string(s) + ".mkv"},
                        {"videoHash", "abcdef" + std::to_string(s)},
                        {"videoSize", 1000000 + s}}}};
      group.streams.push_back(tavro::StreamEntry::fromJson(j));
    }
    groups.push_back(group);
  }
  // Remembered: one stream of add-on 0, which also appears in every tenth group.
  const tavro::PlaybackSource remembered = tavro::PlaybackSource::fromStream(groups[0], groups[0].streams[42]);
  // Accepts everything, so availability rules out none of the 10,000 streams.
  const tavro::StreamAvailability available = [](const tavro::StreamEntry &) { return true; };
  for (auto _ : state) {
    auto decision = tavro::matchDecision(remembered, groups, available);
    benchmark::DoNotOptimize(decision);
  }
}
BENCHMARK(BM_MatchDecision50x200)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
