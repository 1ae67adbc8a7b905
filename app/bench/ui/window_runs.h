#pragma once
// Measured runs of whole windows, shared by the page benchmarks: the wheel
// step they script, the counters of a recorded run, and a main that runs the
// benchmarks once offscreen (a floor: no X11 flush) and once under a private
// Xvfb, both at DPR 1.
#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <benchmark/benchmark.h>

#include "frame_probe.h"
#include "testing/xvfb.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/theme.h"
#include "ui/widgets/shelf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace tavro::bench {

// One spontaneous vertical wheel step of `angle` eighths of a degree at the
// middle of `target`.
inline void wheelStep(QWidget *target, int angle) {
  const QPointF pos(target->width() / 2.0, target->height() / 2.0);
  QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&event);
  qApp->notify(target, &event);
}

// The scroll script of the page benchmarks, a step every 16 ms: a wheel step
// of a fifth of a notch (20 px), turning at either end; every half second a
// chevron press on the shelf nearest the window's middle, turning at either
// end of its row.
class WheelAndNudgeScript {
 public:
  WheelAndNudgeScript(ui::ScrollView *view, QWidget *window, std::function<std::vector<ui::RowShelf *>()> shelves)
      : view_(view), window_(window), shelves_(std::move(shelves)) {}

  void step() {
    if (view_->offset() >= view_->maxExtent() - 1) {
      direction_ = 24;
    } else if (view_->offset() <= 1) {
      direction_ = -24;
    }
    wheelStep(view_->viewport(), direction_);
    if (++ticks_ % 30 != 0) return;
    ui::RowShelf *middle = nullptr;
    int best = 1 << 30;
    for (ui::RowShelf *shelf : shelves_()) {
      const int y = shelf->mapTo(window_, shelf->rect().center()).y();
      if (std::abs(y - 460) < best) {
        best = std::abs(y - 460);
        middle = shelf;
      }
    }
    if (middle == nullptr) return;
    if (middle->list()->offset() >= middle->list()->maxExtent() - 1) nudge_ = -1;
    if (middle->list()->offset() <= 1) nudge_ = 1;
    middle->nudge(nudge_);
  }

 private:
  ui::ScrollView *view_;
  QWidget *window_;
  std::function<std::vector<ui::RowShelf *>()> shelves_;
  int direction_ = -24;
  int ticks_ = 0;
  int nudge_ = 1;
};

// UpdateRequest p50/p99, interval p99, the share of intervals above 25 ms, RSS and load.
inline void recordFrameCounters(benchmark::State &state, const ProbedWindow &window) {
  const auto &paint = window.paintMs;
  const auto &interval = window.intervalMs;
  const double over =
      static_cast<double>(std::count_if(interval.begin(), interval.end(), [](double ms) { return ms > 25; }));
  state.counters["frames"] = static_cast<double>(paint.size());
  state.counters["p50_ms"] = percentile(paint, 0.5);
  state.counters["p99_ms"] = percentile(paint, 0.99);
  state.counters["interval_p99_ms"] = percentile(interval, 0.99);
  state.counters["over25_pct"] = interval.empty() ? 0 : 100.0 * over / static_cast<double>(interval.size());
  state.counters["rss_mb"] = rssMb();
  state.counters["load1"] = loadAverage();
}

// The program's main: as the child (`childVariable` set) it runs the
// benchmarks; as the parent it starts itself offscreen, then under Xvfb.
inline int runOffscreenThenXvfb(int argc, char **argv, const char *childVariable) {
  if (qEnvironmentVariableIsSet(childVariable)) {
    QApplication app(argc, argv);
    ui::buildTavroTheme();
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
  }
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  // Each run writes its own report: "--benchmark_out=x.json" becomes x.offscreen.json and x.xcb.json.
  const auto argsFor = [&](const QString &platform) {
    QStringList out;
    for (const QString &a : args) {
      const QString flag = QStringLiteral("--benchmark_out=");
      if (!a.startsWith(flag)) {
        out.append(a);
        continue;
      }
      QString path = a.mid(flag.size());
      const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
      const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
      path = dot > slash ? path.left(dot) + QLatin1Char('.') + platform + path.mid(dot)
                         : path + QLatin1Char('.') + platform;
      out.append(flag + path);
    }
    return out;
  };
  auto runWith = [&](const QString &platform, const QString &display) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childVariable), "1");
    env.insert("QT_QPA_PLATFORM", platform);
    env.insert("QT_SCALE_FACTOR", "1");
    env.remove("QT_SCREEN_SCALE_FACTORS");
    if (!display.isEmpty()) {
      env.insert("DISPLAY", display);
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), argsFor(platform));
    child.waitForFinished(600000);
    return child.exitCode();
  };
  int status = runWith(QStringLiteral("offscreen"), {});
  testing::Xvfb x;
  if (x.ok()) {
    status |= runWith(QStringLiteral("xcb"), x.display());
  } else {
    std::fprintf(stderr, "no Xvfb: the X11 run was skipped\n");
  }
  return status;
}

}  // namespace tavro::bench
