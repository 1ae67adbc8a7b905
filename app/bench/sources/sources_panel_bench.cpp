// The sources panel's hot paths (targets): adding a 200-stream group next to
// three shown groups — facts, stable sort, de-duplication, probe queueing —
// (≤ 1 ms); building the visible rows of a 10-group panel offscreen (≤ 8 ms);
// the best-candidate walk over 10 groups × 200 streams with facts cached (≤ 100 µs).
#include <QApplication>
#include <QEvent>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include "features/sources/sources_panel.h"
#include "l10n/l10n.h"
#include "sources_test_support.h"
#include "ui/theme/theme.h"

namespace {

using tavro::GatheredGroup;
using tavro::SourcesGathering;
using tavro::StreamEntry;
using tavro::StreamGroup;
using tavro::StreamsGroupEvent;
using tavro::testing::StandInCore;

const char *const kResolutions[] = {"2160p", "1080p", "720p", "480p"};

// Add-on answers as they look: release names with seeder, size and provider lines;
// half torrents, some cached, the rest direct links.
StreamGroup realisticGroup(const QString &transport, int count, int seed, bool bridged = false) {
  StreamGroup g;
  g.addonName = transport.section('/', 2, 2);
  g.transportUrl = transport;
  g.bridged = bridged;
  g.elapsedMs = 420;
  for (int i = 0; i < count; ++i) {
    StreamEntry e;
    const int n = seed * 1000 + i;
    e.name = (i % 7 == 0 ? QStringLiteral("[RD+] ") : QString()) + g.addonName + "\n" + kResolutions[i % 4];
    e.title = QString::fromUtf8("Movie.Name.2019.%1.WEB-DL.DDP5.1.H.264-GRP%2.mkv\n👤 %3 💾 %4.%5 GB ⚙️ Indexer%6")
                  .arg(kResolutions[(i / 3) % 4])
                  .arg(n % 50)
                  .arg((n * 37) % 900)
                  .arg(1 + n % 60)
                  .arg(n % 10)
                  .arg(n % 5);
    if (i % 2 == 0) {
      e.infoHash = QString("%1").arg(n, 40, 16, QLatin1Char('0'));
      e.fileIdx = i % 3;
    } else {
      e.url = QString("https://cdn%1.example/%2.mp4").arg(seed).arg(i);
    }
    g.streams.append(e);
  }
  return g;
}

void BM_AddGroupNextToThree(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    StandInCore core;
    core.addonOrder = {"http://a/m", "http://b/m", "http://c/m", "http://d/m"};
    auto gathering = std::make_unique<SourcesGathering>(core.ops());
    gathering->start("movie", "tt1");
    for (int i = 0; i < 3; ++i) {
      gathering->handleEvent(StreamsGroupEvent{realisticGroup(core.addonOrder[i + 1], 200, i + 1, i == 1)});
    }
    // The direct answer of the add-on whose bridged group is shown: strips its repeats.
    const StreamGroup incoming = realisticGroup(core.addonOrder[2], 200, 2);
    state.ResumeTiming();
    gathering->handleEvent(StreamsGroupEvent{incoming});
    benchmark::DoNotOptimize(gathering->groups().size());
    state.PauseTiming();
    gathering.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AddGroupNextToThree)->Unit(benchmark::kMicrosecond);

void BM_BuildVisibleRowsOfTenGroups(benchmark::State &state) {
  StandInCore core;
  QWidget window;
  new tavro::LocalizationScope(&window, tavro::AppLocale::parse(u"en"));
  auto *layout = new QVBoxLayout(&window);
  tavro::PlayRequest request;
  request.mediaType = "movie";
  request.videoId = "tt1";
  auto *panel = new tavro::SourcesPanel(request, {}, core.ops(), &window);
  layout->addWidget(panel);
  window.resize(1200, 900);
  window.show();
  for (int i = 0; i < 10; ++i) {
    core.resolution.send(StreamsGroupEvent{realisticGroup(QString("http://g%1/m").arg(i), 200, i)});
  }
  QApplication::processEvents();
  for (auto _ : state) {
    // A language change rebuilds every section's rows.
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(panel, &change);
    window.layout()->activate();
    benchmark::DoNotOptimize(panel->rows().size());
    state.PauseTiming();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
  state.counters["rows"] = double(panel->rows().size());
}
BENCHMARK(BM_BuildVisibleRowsOfTenGroups)->Unit(benchmark::kMillisecond);

void BM_BestCandidateTenByTwoHundred(benchmark::State &state) {
  StandInCore core;
  SourcesGathering gathering(core.ops());
  gathering.start("movie", "tt1");
  for (int i = 0; i < 10; ++i) {
    gathering.handleEvent(StreamsGroupEvent{realisticGroup(QString("http://g%1/m").arg(i), 200, i)});
  }
  core.probes.answerAll(false);
  core.probes.answerAll(true);
  for (auto _ : state) benchmark::DoNotOptimize(gathering.bestCandidate());
}
BENCHMARK(BM_BestCandidateTenByTwoHundred)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tavro::ui::buildTavroTheme();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
