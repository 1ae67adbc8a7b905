// A 10 × 40 poster page with a translucent 40 px bar on top, scrolled by a 60 Hz
// wheel script for 5 s at 1500 × 920. Runs offscreen (no X11 flush: a floor) and
// under a private Xvfb (held to the targets: UpdateRequest p50 ≤ 4 ms, p99 ≤ 10 ms;
// interval p99 ≤ 20 ms; at most 1 % of intervals above 25 ms).
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include "poster_page.h"
#include "window_runs.h"
#include "shell_scene.h"

#include <cstdio>

namespace {

struct Run {
  tavro::bench::ProbedWindow *window;
  tavro::gallery::PosterPage page;
};

// The bare page with a translucent bar, or the whole shell (rail, chrome, page
// scroll bar, back button).
Run buildPage(bool shell) {
  Run run;
  run.window = new tavro::bench::ProbedWindow;
  run.window->resize(1500, 920);
  run.window->move(0, 0);
  auto *layout = new QVBoxLayout(run.window);
  layout->setContentsMargins(0, 0, 0, 0);
  if (shell) {
    auto *scene = new tavro::gallery::ShellScene;
    run.page = scene->page;
    layout->addWidget(scene);
  } else {
    run.page = tavro::gallery::makePosterPage(10, 40);
    layout->addWidget(run.page.root);
  }
  return run;
}

void BM_PageWheelScroll(benchmark::State &state) {
  for (auto _ : state) {
    Run run = buildPage(state.range(0) != 0);
    run.window->show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    run.window->recording = true;
    int direction = -24;  // a fifth of a notch: 20 px a step
    QTimer script;
    script.setTimerType(Qt::PreciseTimer);
    QObject::connect(&script, &QTimer::timeout, [&] {
      auto *view = run.page.page;
      if (view->offset() >= view->maxExtent() - 1) {
        direction = 24;
      } else if (view->offset() <= 1) {
        direction = -24;
      }
      tavro::bench::wheelStep(view->viewport(), direction);
    });
    script.start(16);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    script.stop();
    run.window->recording = false;
    tavro::bench::recordFrameCounters(state, *run.window);
    delete run.window;
  }
}
// 0: the page with a bar; 1: the shell.
BENCHMARK(BM_PageWheelScroll)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return tavro::bench::runOffscreenThenXvfb(argc, argv, "TAVRO_SCROLL_BENCH_CHILD");
}
