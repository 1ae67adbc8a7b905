// A 10 × 40 poster page with a translucent 40 px bar on top, scrolled by a 60 Hz
// wheel script for 5 s at 1500 × 920. Runs offscreen (no X11 flush: a floor) and
// under a private Xvfb (held to the targets: UpdateRequest p50 ≤ 4 ms, p99 ≤ 10 ms;
// interval p99 ≤ 20 ms; at most 1 % of intervals above 25 ms).
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <benchmark/benchmark.h>

#include "frame_probe.h"
#include "poster_page.h"
#include "shell_scene.h"
#include "testing/xvfb.h"
#include "ui/theme/theme.h"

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

void wheel(QWidget *target, int angle) {
  const QPointF pos(target->width() / 2.0, target->height() / 2.0);
  QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&event);
  qApp->notify(target, &event);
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
      wheel(view->viewport(), direction);
    });
    script.start(16);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    script.stop();
    run.window->recording = false;
    const auto &paint = run.window->paintMs;
    const auto &interval = run.window->intervalMs;
    const double over = static_cast<double>(std::count_if(interval.begin(), interval.end(),
                                                          [](double ms) { return ms > 25; }));
    state.counters["frames"] = static_cast<double>(paint.size());
    state.counters["p50_ms"] = tavro::bench::percentile(paint, 0.5);
    state.counters["p99_ms"] = tavro::bench::percentile(paint, 0.99);
    state.counters["interval_p99_ms"] = tavro::bench::percentile(interval, 0.99);
    state.counters["over25_pct"] = interval.empty() ? 0 : 100.0 * over / static_cast<double>(interval.size());
    state.counters["rss_mb"] = tavro::bench::rssMb();
    state.counters["load1"] = tavro::bench::loadAverage();
    delete run.window;
  }
}
// 0: the page with a bar; 1: the shell.
BENCHMARK(BM_PageWheelScroll)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

int runChild(int argc, char **argv) {
  QApplication app(argc, argv);
  tavro::ui::buildTavroTheme();
  std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsSet("TAVRO_SCROLL_BENCH_CHILD")) {
    return runChild(argc, argv);
  }
  // Parent: one run offscreen, one under a private X server.
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  auto runWith = [&](const QString &platform, const QString &display) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TAVRO_SCROLL_BENCH_CHILD", "1");
    env.insert("QT_QPA_PLATFORM", platform);
    if (!display.isEmpty()) {
      env.insert("DISPLAY", display);
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), args);
    child.waitForFinished(120000);
    return child.exitCode();
  };
  int status = runWith(QStringLiteral("offscreen"), {});
  tavro::testing::Xvfb x;
  if (x.ok()) {
    status |= runWith(QStringLiteral("xcb"), x.display());
  } else {
    std::fprintf(stderr, "no Xvfb: the X11 run was skipped\n");
  }
  return status;
}
