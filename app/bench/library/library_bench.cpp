// One downloads tick on the library page: 500 saved titles, a continue-watching
// shelf, both calendar shelves and 5 running downloads whose figures move. The
// tick is the service's list read, its notice and the page's update, all on the
// UI thread; no artwork may be made or decoded again.
#include <QApplication>
#include <QSet>
#include <benchmark/benchmark.h>

#include "library_rig.h"
#include "ui/theme/theme.h"
#include "ui/widgets/queued_artwork.h"
#include "../ui/bench_main.h"

using namespace tavro;

namespace {

constexpr qint64 MiB = 1024 * 1024;

QSet<const QObject *> artworkOf(const QWidget *page) {
  QSet<const QObject *> out;
  for (const QObject *artwork : page->findChildren<ui::QueuedArtwork *>()) out.insert(artwork);
  return out;
}

void BM_DownloadsTick(benchmark::State &state) {
  testing::LibraryRig rig;
  for (int i = 0; i < 500; ++i) {
    rig.items.append(testing::savedItem(QStringLiteral("tt%1").arg(i), i % 3 ? "movie" : "series",
                                        QStringLiteral("%1 Title %2").arg(QChar(u'A' + (i * 7) % 26)).arg(i)));
  }
  for (int i = 0; i < 10; ++i) {
    WatchProgress p;
    p.videoId = QStringLiteral("cw%1").arg(i);
    p.metaId = p.videoId;
    p.name = QStringLiteral("Watching %1").arg(i);
    p.positionSecs = 60;
    p.durationSecs = 3000;
    rig.continueList.append(p);
  }
  for (int i = 0; i < 6; ++i) {
    CalendarEntry e;
    e.metaId = QStringLiteral("s%1").arg(i);
    e.name = QStringLiteral("Show %1").arg(i);
    e.video.id = e.metaId + QStringLiteral(":1:%1").arg(i);
    e.video.season = 1;
    e.video.episode = i;
    e.deltaDays = -i;
    rig.calendar.recent.append(e);
    e.deltaDays = i + 1;
    rig.calendar.upcoming.append(e);
  }
  for (int i = 1; i <= 5; ++i) rig.downloads.append(testing::downloadOf(i, "active", i * MiB, 700 * MiB));
  auto *page = rig.open();
  for (int i = 0; i < 20; ++i) testing::LibraryRig::settle();
  const QSet<const QObject *> before = artworkOf(page);

  qint64 step = 0;
  for (auto _ : state) {
    ++step;
    for (DownloadItem &d : rig.downloads) d.doneBytes += MiB + step;
    (void)rig.downloadsService->refresh();
    // The notice's layout and paint requests run as the event loop would run them.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
  }
  const QSet<const QObject *> after = artworkOf(page);
  state.counters["artwork_made"] = double((after - before).size());
  state.counters["artwork_gone"] = double((before - after).size());
  state.counters["rows"] = double(page->downloadTiles().size());
}
BENCHMARK(BM_DownloadsTick)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

TAVRO_UI_BENCH_MAIN()
