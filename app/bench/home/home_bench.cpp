// The home page: the first board paint with 12 cached rows of 20 titles whose
// artwork comes from a loopback fixture (the page's own measure), and one
// streamed row replacing a shown row (UI-thread work, other shelves untouched).
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>

#include "bench_main.h"
#include "home_rig.h"
#include "testing/http_fixture.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/widgets/shelf.h"

using namespace tavro;
using tavro::testing::HomeRig;

namespace {

// Encodes a flat colour in memory. The buffer writes into bytes, so no file is involved.
std::string jpeg(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 85);
  return bytes.toStdString();
}

// The cache folder lies in a new temporary directory, so artwork cached by an earlier run cannot
// shorten this one.
struct Artwork {
  QTemporaryDir dir;
  tavro::testing::HttpFixtureServer server;
  Artwork() {
    ui::setArtworkCacheFolder(dir.filePath("artwork"));
    server.route("GET", "/poster.jpg", tavro::testing::HttpReply::of(200, jpeg(300, 450, QColor(120, 60, 40))));
    server.route("GET", "/backdrop.jpg", tavro::testing::HttpReply::of(200, jpeg(1280, 720, QColor(30, 50, 90))));
  }
  QString url(const char *path) const { return QString::fromStdString(server.url(path)); }
};

// Made on the first call and never deleted, so the server and the folder outlast every rig that
// loads from them.
Artwork &artwork() {
  static auto *a = new Artwork;
  return *a;
}

QList<CatalogRow> board(int rows, int items, const QString &tag = {}) {
  QList<CatalogRow> out = tavro::testing::rowsOf(rows, items);
  for (CatalogRow &row : out) {
    row.title += tag;
    for (MetaPreview &item : row.items) {
      // The id in the query gives each title its own address although one image serves them all,
      // so titles do not share a single artwork URL.
      item.poster = artwork().url("/poster.jpg") + "?" + item.id;
      item.background = artwork().url("/backdrop.jpg") + "?" + item.id;
    }
  }
  return out;
}

void BM_FirstBoardPaint(benchmark::State &state) {
  const QList<CatalogRow> rows = board(12, 20);
  double total = 0;
  for (auto _ : state) {
    // A new rig for each iteration makes every paint a first one.
    HomeRig rig(false);
    rig.cached = rows;
    HomeScreen *screen = rig.open();
    if (!screen->boardPaintMs()) {
      state.SkipWithError("no board painted");
      break;
    }
    // The page reports milliseconds and SetIterationTime takes seconds: 42 becomes 0.042.
    state.SetIterationTime(double(*screen->boardPaintMs()) / 1000.0);
    total += double(*screen->boardPaintMs());
  }
  state.counters["paint_ms"] = total / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}
BENCHMARK(BM_FirstBoardPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// The refresh's copy of the second cached row (shown, and not the hero's): same
// items, no longer stale (`items` 0), or other items (`items` 1).
void BM_StreamedRowReplacesAShownRow(benchmark::State &state) {
  const bool newItems = state.range(0) == 1;
  HomeRig rig(false);
  rig.reduced = true;
  QList<CatalogRow> cached = board(12, 20);
  for (CatalogRow &row : cached) row.stale = true;
  rig.cached = cached;
  HomeScreen *screen = rig.open();
  HomeRig::settle();
  const QStringList keys = screen->shelfKeys();
  QList<ui::RowShelf *> others;
  // The replaced row gets a null entry instead of being left out, so that others and keys keep the
  // same indexes for the check in the loop.
  for (const QString &key : keys) others.append(key == "r1" ? nullptr : screen->shelfFor(key));
  // Two versions of the row, sent in turn while the refresh runs.
  CatalogRow fresh = cached[1];
  fresh.stale = false;
  CatalogRow other = fresh;
  if (newItems) {
    for (MetaPreview &item : other.items) item.id += "-b";
  } else {
    other.stale = true;
  }
  // Sent alternately, fresh first, so each event differs from the one before it. With items 0 only
  // the stale flag flips; with items 1 the ids gain or lose "-b".
  const CatalogRow variants[] = {fresh, other};
  int rebuiltOthers = 0;
  int n = 0;
  for (auto _ : state) {
    const CatalogRow &row = variants[n++ % 2];
    QElapsedTimer timer;
    timer.start();
    // The timed part is the send and one pass of the event loop. The shelf comparison comes after
    // the time is taken.
    rig.boardStreams.last().send(BoardRowEvent{row});
    QApplication::processEvents();
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    for (int i = 0; i < keys.size(); ++i) {
      // A changed pointer means the shelf was built again. The reference list is not updated, so a
      // shelf replaced once is counted again in later iterations; zero is the meaningful result.
      if (keys[i] != "r1") rebuiltOthers += screen->shelfFor(keys[i]) != others.value(i) ? 1 : 0;
    }
  }
  state.counters["other_shelves_rebuilt"] = rebuiltOthers;
  state.counters["built_shelves"] = screen->builtShelves();
}
BENCHMARK(BM_StreamedRowReplacesAShownRow)->Arg(0)->Arg(1)->ArgName("items")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

TAVRO_UI_BENCH_MAIN()
