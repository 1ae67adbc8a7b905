// toolkit_home_scroll: a home page of the toolkit (rail, chrome, hero, 10 shelves
// × 40 poster cards with loaded artwork) at 1500 × 920, DPR 1. Runs offscreen
// (no X11 flush: a floor) and under a private Xvfb. Targets:
// - 5 s of wheel steps plus chevron nudges: UpdateRequest p50 ≤ 4 ms, p99 ≤ 10 ms;
//   frame interval p99 ≤ 20 ms, at most 1 % of intervals above 25 ms;
// - building and first layout of the page ≤ 60 ms on the UI thread (the window
//   is mapped before);
// - rebuilding one 40-card shelf ≤ 6 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include "home_page.h"
#include "window_runs.h"


namespace {

using tavro::gallery::HomeArtwork;
using tavro::gallery::HomeScene;

HomeArtwork &artwork() {
  static auto *art = new HomeArtwork(QStringLiteral(TAVRO_ARTWORK_FIXTURES));
  return *art;
}

void spin(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

bool spinUntil(const std::function<bool()> &done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return done();
}

bool onScreenLoaded(const HomeScene &scene) {
  for (tavro::ui::PosterCard *card : scene.cards()) {
    tavro::ui::QueuedArtwork *art = card->artwork();
    if (art != nullptr && art->isOnScreen() && art->phase() == tavro::ui::QueuedArtwork::Phase::Placeholder) {
      return false;
    }
  }
  return true;
}

// Brings every poster on screen once and waits for it: all artwork loaded.
bool loadEverything(HomeScene &scene) {
  bool ok = true;
  for (tavro::ui::RowShelf *shelf : scene.shelves) {
    scene.page->jumpTo(shelf->mapTo(scene.page->content(), QPoint(0, 0)).y() - 200);
    tavro::ui::ScrollView *list = shelf->list();
    for (qreal x = 0;; x += list->viewportExtent() * 0.8) {
      list->jumpTo(x);
      ok = spinUntil([&] { return onScreenLoaded(scene); }, 20000) && ok;
      if (x >= list->maxExtent()) break;
    }
    list->jumpTo(0);
  }
  scene.page->jumpTo(0);
  spin(300);
  return ok;
}

struct Page {
  tavro::bench::ProbedWindow *window = nullptr;
  HomeScene *scene = nullptr;
};

Page buildPage() {
  Page page;
  page.window = new tavro::bench::ProbedWindow;
  page.window->resize(1500, 920);
  page.window->move(0, 0);
  auto *layout = new QVBoxLayout(page.window);
  layout->setContentsMargins(0, 0, 0, 0);
  page.scene = new HomeScene(artwork());
  layout->addWidget(page.scene);
  return page;
}

void BM_HomeWheelAndNudges(benchmark::State &state) {
  for (auto _ : state) {
    Page page = buildPage();
    page.window->show();
    if (!loadEverything(*page.scene)) {
      state.SkipWithError("posters did not load");
      delete page.window;
      return;
    }
    page.window->recording = true;
    tavro::bench::WheelAndNudgeScript steps(page.scene->page, page.window, [&] {
      return std::vector<tavro::ui::RowShelf *>(page.scene->shelves.begin(), page.scene->shelves.end());
    });
    QTimer script;
    script.setTimerType(Qt::PreciseTimer);
    QObject::connect(&script, &QTimer::timeout, [&] { steps.step(); });
    script.start(16);
    spin(5000);
    script.stop();
    page.window->recording = false;
    tavro::bench::recordFrameCounters(state, *page.window);
    delete page.window;
  }
}
BENCHMARK(BM_HomeWheelAndNudges)->Iterations(1)->Unit(benchmark::kMillisecond);

// Building the page and its first layout, into a window already on screen.
void BM_HomeBuildAndLayout(benchmark::State &state) {
  QWidget window;
  window.resize(1500, 920);
  auto *layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  window.show();
  spin(200);
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    auto *scene = new HomeScene(artwork());
    layout->addWidget(scene);
    scene->show();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    state.PauseTiming();
    delete scene;
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
  state.counters["rss_mb"] = tavro::bench::rssMb();
  state.counters["load1"] = tavro::bench::loadAverage();
}
BENCHMARK(BM_HomeBuildAndLayout)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Rebuilding one 40-card shelf of a shown page (new builder, same count).
void BM_HomeShelfRebuild(benchmark::State &state) {
  Page page = buildPage();
  page.window->show();
  spin(300);
  tavro::ui::RowShelf *shelf = page.scene->shelves[1];
  const tavro::ui::ShelfItemBuilder builder = shelf->config().itemBuilder;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    shelf->setItemBuilder(builder);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    state.PauseTiming();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
  state.counters["rss_mb"] = tavro::bench::rssMb();
  delete page.window;
}
BENCHMARK(BM_HomeShelfRebuild)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return tavro::bench::runOffscreenThenXvfb(argc, argv, "TAVRO_HOME_BENCH_CHILD");
}
