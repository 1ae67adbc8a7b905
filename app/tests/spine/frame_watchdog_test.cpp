#include "spine/frame_watchdog.h"
#include "trace/trace.h"

#include <QApplication>
#include <QPaintEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>

namespace tavro {
namespace {

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override { Trace::resetForTesting(); }
  void TearDown() override { Trace::resetForTesting(); }
};

TEST_F(TraceTest, FrameWatchdogReportsAStallOnceThenEveryFifthTickAndTheResume) {
  QWidget window;
  window.resize(200, 100);
  window.show();
  window.activateWindow();
  QApplication::processEvents();
  if (QGuiApplication::applicationState() != Qt::ApplicationActive) {
    GTEST_SKIP() << "the platform reports no active application";
  }
  auto now = std::chrono::steady_clock::now();
  FrameWatchdog watchdog(&window, [&now] { return now; });
  const auto countLines = [](const QString &needle) {
    int n = 0;
    for (const QString &l : Trace::local()) {
      n += l.contains(needle) ? 1 : 0;
    }
    return n;
  };
  now += std::chrono::seconds(4);
  watchdog.tick();
  EXPECT_FALSE(watchdog.stalled());
  now += std::chrono::seconds(1);
  watchdog.tick();
  EXPECT_TRUE(watchdog.stalled());
  EXPECT_EQ(countLines("FRAME STALL: no frame rendered for 5s while resumed"), 1);
  for (int i = 0; i < 10; ++i) {
    now += std::chrono::seconds(2);
    watchdog.tick();
  }
  EXPECT_EQ(countLines("still stalled: "), 2);
  // A painted frame ends the stall.
  watchdog.start();
  QPaintEvent painted(QRect(0, 0, 1, 1));
  QCoreApplication::sendEvent(&window, &painted);
  EXPECT_FALSE(watchdog.stalled());
  watchdog.frameRendered();
  EXPECT_EQ(countLines("frames resumed"), 1);

  // While minimised nothing counts as a stall, however long.
  window.showMinimized();
  QApplication::processEvents();
  now += std::chrono::seconds(60);
  watchdog.tick();
  EXPECT_FALSE(watchdog.stalled());
}

TEST_F(TraceTest, FrameWatchdogCountsPaintsOfChildrenAndReportsABlockedLoop) {
  QWidget window;
  window.resize(200, 100);
  auto *child = new QWidget(&window);
  child->setGeometry(window.rect());
  window.show();
  window.activateWindow();
  QApplication::processEvents();
  if (QGuiApplication::applicationState() != Qt::ApplicationActive) {
    GTEST_SKIP() << "the platform reports no active application";
  }
  auto now = std::chrono::steady_clock::now();
  FrameWatchdog watchdog(&window, [&now] { return now; });
  watchdog.start();
  // An idle interface: each tick's repaint lands on the child that covers the corner.
  for (int i = 0; i < 10; ++i) {
    now += std::chrono::seconds(2);
    watchdog.tick();
    QPaintEvent painted(QRect(0, 0, 1, 1));
    QCoreApplication::sendEvent(child, &painted);
  }
  EXPECT_FALSE(watchdog.stalled());
  EXPECT_TRUE(Trace::local().filter(QStringLiteral("FRAME STALL")).isEmpty());

  // Nothing to repaint: the window's update request is served without a paint.
  for (int i = 0; i < 10; ++i) {
    now += std::chrono::seconds(2);
    watchdog.tick();
    QEvent served(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&window, &served);
  }
  EXPECT_FALSE(watchdog.stalled());

  // The loop was blocked for 7 s: the late tick reports it even though the
  // first paint after the block came before it.
  now += std::chrono::seconds(7);
  QPaintEvent painted(QRect(0, 0, 1, 1));
  QCoreApplication::sendEvent(child, &painted);
  watchdog.tick();
  EXPECT_TRUE(watchdog.stalled());
  EXPECT_EQ(Trace::local().filter(QStringLiteral("FRAME STALL: no frame rendered for 7s")).size(), 1);
  QCoreApplication::sendEvent(child, &painted);
  EXPECT_FALSE(watchdog.stalled());
}

}  // namespace
}  // namespace tavro
