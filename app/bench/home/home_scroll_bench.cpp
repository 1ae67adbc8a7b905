// home_scroll_bench: the real home page (hero, 10 board shelves × 40 titles
// whose posters and backdrops come from a loopback server) in a 1500 × 920
// window at DPR 1, run offscreen (no X11 flush: a floor) and under a private
// Xvfb. 5 s of wheel steps with a chevron nudge every half second, once every
// poster has loaded. Targets on X11: UpdateRequest p50 ≤ 4 ms, p99 ≤ 8 ms;
// frame interval p99 ≤ 20 ms, at most 1 % of intervals above 25 ms.
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include "home_rig.h"
#include "testing/http_fixture.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/scroll/scroll_view.h"
#include "ui/widgets/poster_card.h"
#include "ui/widgets/queued_artwork.h"
#include "ui/widgets/shelf.h"
#include "window_runs.h"

#include <functional>

using namespace tavro;
using tavro::testing::HomeRig;

namespace {

std::string jpeg(int width, int height, QColor from, QColor to) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, width, height);
  gradient.setColorAt(0, from);
  gradient.setColorAt(1, to);
  painter.fillRect(image.rect(), gradient);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 85);
  return bytes.toStdString();
}

struct Artwork {
  QTemporaryDir dir;
  tavro::testing::HttpFixtureServer server;
  Artwork() {
    ui::setArtworkCacheFolder(dir.filePath("artwork"));
    server.route("GET", "/poster.jpg",
                 tavro::testing::HttpReply::of(200, jpeg(300, 450, QColor(200, 80, 40), QColor(20, 40, 120))));
    server.route("GET", "/backdrop.jpg",
                 tavro::testing::HttpReply::of(200, jpeg(1280, 720, QColor(30, 50, 90), QColor(90, 40, 30))));
  }
  QString url(const char *path) const { return QString::fromStdString(server.url(path)); }
};

Artwork &artwork() {
  static auto *a = new Artwork;
  return *a;
}

// 10 rows of 40 titles, each with a poster and a backdrop of its own address.
QList<CatalogRow> board() {
  QList<CatalogRow> rows = tavro::testing::rowsOf(10, 40);
  for (CatalogRow &row : rows) {
    for (MetaPreview &item : row.items) {
      item.poster = artwork().url("/poster.jpg") + "?" + item.id;
      item.background = artwork().url("/backdrop.jpg") + "?" + item.id;
    }
  }
  return rows;
}

void spin(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool spinUntil(const std::function<bool()> &done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

bool onScreenLoaded(const HomeScreen &screen) {
  for (ui::PosterCard *card : screen.findChildren<ui::PosterCard *>()) {
    ui::QueuedArtwork *art = card->artwork();
    if (art != nullptr && art->isOnScreen() && art->phase() == ui::QueuedArtwork::Phase::Placeholder) return false;
  }
  return true;
}

// Brings every shelf and every poster on screen once and waits for them.
bool loadEverything(HomeScreen &screen) {
  ui::ScrollView *page = screen.scrollView();
  bool ok = true;
  for (const QString &key : screen.shelfKeys()) {
    ui::RowShelf *shelf = screen.shelfFor(key);
    for (int i = 0; shelf == nullptr && i < 40; ++i) {
      // Shelves are built as the page comes near them.
      page->jumpTo(page->offset() + 200);
      spin(20);
      shelf = screen.shelfFor(key);
    }
    if (shelf == nullptr) return false;
    page->jumpTo(shelf->mapTo(page->content(), QPoint(0, 0)).y() - 200);
    ui::ScrollView *list = shelf->list();
    for (qreal x = 0;; x += list->viewportExtent() * 0.8) {
      list->jumpTo(x);
      ok = spinUntil([&] { return onScreenLoaded(screen); }, 20000) && ok;
      if (x >= list->maxExtent()) break;
    }
    list->jumpTo(0);
  }
  page->jumpTo(0);
  spin(300);
  return ok;
}

void BM_HomeScreenWheelAndNudges(benchmark::State &state) {
  for (auto _ : state) {
    // The rig's window (with the page's scopes) sits in the measured top-level
    // window; the rig goes first and takes it along.
    tavro::bench::ProbedWindow window;
    window.resize(1500, 920);
    window.move(0, 0);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    HomeRig rig(false);
    rig.cached = board();
    layout->addWidget(rig.window.get());
    window.show();
    HomeScreen *screen = rig.open();
    // The refresh brings the same rows and ends: no loading row below the shelves.
    rig.deliver(rig.cached, 0, true, rig.cached.size());
    if (screen->scrollView() == nullptr || !loadEverything(*screen)) {
      state.SkipWithError("the board or its posters did not load");
      return;
    }
    const QStringList keys = screen->shelfKeys();
    window.recording = true;
    tavro::bench::WheelAndNudgeScript steps(screen->scrollView(), &window, [&] {
      std::vector<ui::RowShelf *> shown;
      for (const QString &key : keys) {
        ui::RowShelf *shelf = screen->shelfFor(key);
        if (shelf != nullptr && shelf->isVisible()) shown.push_back(shelf);
      }
      return shown;
    });
    QTimer script;
    script.setTimerType(Qt::PreciseTimer);
    QObject::connect(&script, &QTimer::timeout, [&] { steps.step(); });
    script.start(16);
    spin(5000);
    script.stop();
    window.recording = false;
    tavro::bench::recordFrameCounters(state, window);
  }
}
BENCHMARK(BM_HomeScreenWheelAndNudges)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return tavro::bench::runOffscreenThenXvfb(argc, argv, "TAVRO_HOME_SCROLL_BENCH_CHILD");
}
