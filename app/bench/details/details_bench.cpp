// The title page's first content paint: from the moment the fast metadata
// reaches the page to the first paint of its header, with an empty sources
// panel and the artwork still loading. Offscreen, with stand-in core functions.
#include "features/details/details_header.h"
#include "features/details/details_screen.h"
#include "features/details/series_section.h"
#include "ui/widgets/chip_rail.h"
#include "l10n/l10n.h"
#include "model/models_json.h"
#include "sources_test_support.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

namespace tavro {
namespace {

// Notes the first paint of the watched widget.
class PaintSpy : public QObject {
 public:
  // Set by the first paint and not cleared again, so each measurement uses a new spy.
  bool painted = false;

 protected:
  // Filters run before the watched widget gets the event, so the flag goes up just ahead of the
  // painting itself. The base call lets the event through, and the waiting loop looks at the flag
  // only after processEvents() returns, when that paint is done.
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

// Runs the event loop in slices of up to 5 ms until done() holds or the limit passes. A timeout is
// not reported, so callers that care must test their condition again. With a condition that is
// never true it becomes a plain wait of the given length.
void spinUntil(const std::function<bool()> &done, int ms = 10000) {
  QElapsedTimer limit;
  limit.start();
  while (!done() && limit.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Each pass builds a new page whose fast metadata is held back by a Completer, then measures from
// its release to the header's paint. Building and deleting the page stay outside the measured
// time.
void BM_FirstContentPaintAfterFastMetadata(benchmark::State &state) {
  // Artwork on a closed loopback port: it is still loading when the header paints.
  const MetaDetail meta = MetaDetail::fromJson(json::parse(std::string_view(
      R"({"id":"tt1","type":"movie","name":"Benchmark Film","poster":"http://127.0.0.1:9/p.png",)"
      R"("background":"http://127.0.0.1:9/b.png","releaseInfo":"2020","runtime":"101 min","imdbRating":"7.1",)"
      R"("genres":["Drama","Comedy"],"cast":["A","B","C"],"description":"Text.",)"
      R"("trailers":[{"source":"abc"}],"videos":[]})")));
  testing::StandInCore sources;
  sources.hasStreamSource = true;
  QWidget window;
  new LocalizationScope(&window, AppLocale::parse(u"en"));
  auto *layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  window.resize(1400, 900);
  window.show();
  for (auto _ : state) {
    Completer<MetaDetail> fast;
    DetailsOps ops;
    // Refers to this pass's Completer, so the page must be deleted before the pass ends.
    ops.getMeta = [&fast](const QString &, const QString &, bool full) {
      // The full form never comes.
      return full ? Completer<MetaDetail>().future() : fast.future();
    };
    ops.metaProgress = [](const QString &) { return Future<QList<WatchProgress>>::ready({}); };
    ops.libraryContains = [](const QString &, const QString &) { return Future<bool>::ready(false); };
    ops.setWatched = [](const QString &, bool) { return Future<void>::ready(); };
    ops.trailerStream = [](const QString &) { return Completer<TrailerStream>().future(); };
    ops.sources = sources.ops();
    auto *page = new DetailsScreen("movie", "tt1", std::nullopt, ops, &window);
    layout->addWidget(page);
    // Lets the page settle in its loading state, so that events from its creation are not counted
    // as content work.
    QCoreApplication::processEvents();
    // The header is looked up before any metadata has arrived, so the spy is in place ahead of the
    // paint it waits for.
    auto *header = page->findChild<details::DetailsHeader *>();
    PaintSpy spy;
    header->installEventFilter(&spy);
    QElapsedTimer clock;
    clock.start();
    fast.complete(meta);
    spinUntil([&] { return spy.painted; });
    // The benchmark uses manual time, so this value, in seconds, is the one reported.
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    // Catches a wait that ran out, and a header paint without content. The rest of the body still
    // runs after the error, so the page is deleted either way.
    if (!spy.painted || !page->showsContent()) state.SkipWithError("the content did not paint");
    header->removeEventFilter(&spy);
    // Also empties the layout, so the next page has the window to itself.
    delete page;
    QCoreApplication::processEvents();
  }
  // Artwork requests settle before the application goes.
  spinUntil([] { return ui::artworkCacheManager().downloadsInFlight() == 0; });
  // The condition is never true, so this waits the full 300 ms.
  spinUntil([] { return false; }, 300);
}
BENCHMARK(BM_FirstContentPaintAfterFastMetadata)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// Switching the season of a series whose seasons hold 100 episodes each: from
// the chip's activation to the rebuilt list painted, with only the rows near
// the viewport built.
void BM_SwitchToAHundredEpisodeSeason(benchmark::State &state) {
  // Two seasons of 100 episodes, with ids from tt9:1:1 to tt9:2:100. The comma goes in front of
  // every object but the first, which keeps the joined text valid JSON.
  std::string videos;
  for (int season = 1; season <= 2; ++season) {
    for (int e = 1; e <= 100; ++e) {
      if (!videos.empty()) videos += ",";
      const std::string id = "tt9:" + std::to_string(season) + ":" + std::to_string(e);
      videos += R"({"id":")" + id + R"(","season":)" + std::to_string(season) + R"(,"episode":)" + std::to_string(e) +
                R"(,"name":"Episode name )" + std::to_string(e) + R"(","released":"2020-01-01T00:00:00.000Z",)" +
                R"("overview":"Two lines of overview text for the tile.","thumbnail":"http://127.0.0.1:9/)" + id +
                R"(.jpg"})";
    }
  }
  const MetaDetail meta = MetaDetail::fromJson(
      json::parse(R"({"id":"tt9","type":"series","name":"Benchmark Series","videos":[)" + videos + "]}"));
  testing::StandInCore sources;
  QWidget window;
  new LocalizationScope(&window, AppLocale::parse(u"en"));
  auto *layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  window.resize(1400, 900);
  window.show();
  DetailsOps ops;
  // Fast and full requests both get the complete series at once. The lambda refers to meta, which
  // outlives the page deleted at the end of this function.
  ops.getMeta = [&meta](const QString &, const QString &, bool) { return Future<MetaDetail>::ready(meta); };
  ops.metaProgress = [](const QString &) { return Future<QList<WatchProgress>>::ready({}); };
  ops.libraryContains = [](const QString &, const QString &) { return Future<bool>::ready(false); };
  ops.setWatched = [](const QString &, bool) { return Future<void>::ready(); };
  ops.trailerStream = [](const QString &) { return Completer<TrailerStream>().future(); };
  ops.episodeArtwork.cachedEpisodeArtwork = [](const QString &, const QString &, const QString &) {
    return Future<std::optional<QString>>::ready(std::nullopt);
  };
  ops.episodeArtwork.episodeArtwork = ops.episodeArtwork.cachedEpisodeArtwork;
  ops.sources = sources.ops();
  auto *page = new DetailsScreen("series", "tt9", std::nullopt, ops, &window);
  layout->addWidget(page);
  // Both season chips must exist before the loop asks for them by position.
  spinUntil([&] { return page->showsContent() && page->seriesSection()->seasonRail()->chipCount() == 2; });
  // A fixed pause, so work left over from opening the page does not land in the first switch.
  spinUntil([] { return false; }, 200);
  // Fetched once and watched in every pass, so this relies on the section keeping the same list
  // object when the season changes.
  details::EpisodeList *list = page->seriesSection()->list();
  int season = 1;
  qsizetype built = 0;
  for (auto _ : state) {
    // Alternates 2, 1, 2 and so on, so each activation asks for a season other than the last one.
    // Chips count from zero: season 2 is chip 1.
    season = season == 1 ? 2 : 1;
    // The cast is unchecked and holds only while the rail's chips are TvControl objects.
    auto *chip = static_cast<ui::TvControl *>(page->seriesSection()->seasonRail()->chipAt(season - 1));
    PaintSpy spy;
    list->installEventFilter(&spy);
    QElapsedTimer clock;
    clock.start();
    chip->activate();
    spinUntil([&] { return spy.painted; });
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    list->removeEventFilter(&spy);
    // A paint alone proves little, as the list may repaint for other reasons, so the page's season
    // is compared as well.
    if (!spy.painted || page->season() != season) state.SkipWithError("the season did not switch");
    // Overwritten on each pass; the counter shows the tiles built after the last switch.
    built = list->builtTiles().size();
    // Tiles of the previous season go away between iterations.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  state.counters["rows_built"] = double(built);
  // The page goes before the wait for downloads, so it cannot start new ones meanwhile.
  delete page;
  spinUntil([] { return ui::artworkCacheManager().downloadsInFlight() == 0; });
  spinUntil([] { return false; }, 300);
}
BENCHMARK(BM_SwitchToAHundredEpisodeSeason)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
}  // namespace tavro

int main(int argc, char **argv) {
  // Has to precede QApplication, which reads the variable when constructed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tavro::ui::buildTavroTheme();
  QTemporaryDir folder;
  // Artwork goes to a temporary folder, so a run does not start with images cached by an earlier
  // one, and the folder is removed at exit.
  tavro::ui::setArtworkCacheFolder(folder.filePath("artwork"));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
