#include "spine/distribution.h"
#include "spine/window_bounds.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "qt_printers.h"

namespace tavro {
namespace {

TEST(WindowBounds, ParsesAndFormats) {
  EXPECT_EQ(parseWindowBounds("120.0,80.0,1500.0,920.0"), QRectF(120, 80, 1500, 920));
  EXPECT_EQ(parseWindowBounds("-20.5,0,1100,700"), QRectF(-20.5, 0, 1100, 700));
  for (const char *bad : {"", "1,2,3", "1,2,3,4,5", "a,2,3,4", "1,,3,4", "nan,0,1200,800", "inf,0,1200,800"}) {
    EXPECT_FALSE(parseWindowBounds(bad).has_value()) << bad;
  }
  EXPECT_EQ(formatWindowBounds(QRectF(120, 80, 1500, 920)), "120.0,80.0,1500.0,920.0");
  EXPECT_EQ(formatWindowBounds(QRectF(-20.5, 0.1, 1100, 700)), "-20.5,0.1,1100.0,700.0");
}

TEST(WindowBounds, OverlapRule) {
  const QList<QRectF> display{QRectF(0, 0, 1920, 1080)};
  const struct {
    QRectF bounds;
    bool usable;
  } cases[] = {
      {QRectF(0, 0, 1099, 900), false},        // too narrow
      {QRectF(0, 0, 1100, 699), false},        // too low
      {QRectF(0, 0, 10001, 900), false},       // too wide
      {QRectF(0, 0, 1100, 700), true},         // smallest allowed
      {QRectF(0, 0, 1200, 50000), true},       // no upper limit on the height
      {QRectF(100, -40, 1500, 920), false},    // 20 px of the title strip visible
      {QRectF(100, -20, 1500, 920), true},     // 40 px visible
      {QRectF(1721, 100, 1500, 920), false},   // 199 px across
      {QRectF(1720, 100, 1500, 920), true},    // 200 px across
      {QRectF(3000, 100, 1500, 920), false},   // off every display
  };
  for (const auto &c : cases) {
    EXPECT_EQ(windowBoundsUsable(c.bounds, display), c.usable) << formatWindowBounds(c.bounds).toStdString();
  }
  // A second display to the right makes the far-off window reachable.
  EXPECT_TRUE(windowBoundsUsable(QRectF(3000, 100, 1500, 920), {display[0], QRectF(1920, 0, 2560, 1440)}));
}

// Waits on the real event loop until `done` holds (bounded).
bool waitUntil(const std::function<bool()> &done, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return done();
}

TEST(WindowBounds, SaverStoresOnceAfterTheLastMoveAndNeverWhenMaximised) {
  QWidget window;
  window.setGeometry(100, 100, 1200, 800);
  window.show();
  QApplication::processEvents();
  QStringList saved;
  new WindowBoundsSaver(&window, [&saved](const QString &key, const QString &value) { saved << key + "=" + value; },
                        50);
  window.move(110, 100);
  window.move(120, 100);
  window.resize(1300, 800);
  ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }));
  QApplication::processEvents();
  EXPECT_EQ(saved, QStringList{"window.bounds=" + formatWindowBounds(QRectF(window.frameGeometry()))});

  saved.clear();
  window.showMaximized();
  QApplication::processEvents();
  if (!window.isMaximized()) {
    GTEST_SKIP() << "the platform does not maximise";
  }
  // The maximising itself moved and resized the window: nothing is stored, not
  // even once a timer twice the saver's pause, started after it, has fired.
  bool past = false;
  QTimer::singleShot(100, Qt::PreciseTimer, &window, [&past] { past = true; });
  ASSERT_TRUE(waitUntil([&] { return past; }, 60000));
  EXPECT_TRUE(saved.isEmpty());

  window.showNormal();
  window.move(130, 90);
  ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }));
  EXPECT_TRUE(saved.back().startsWith("window.bounds=130.0,90.0,"));
}

TEST(WindowBounds, RestoreAppliesOnlyUsableBounds) {
  QWidget window;
  window.setGeometry(50, 50, 1200, 800);
  const QRect before = window.geometry();
  restoreWindowBounds(&window, std::nullopt);
  restoreWindowBounds(&window, QStringLiteral("0.0,0.0,1099.0,900.0"));
  restoreWindowBounds(&window, QStringLiteral("garbage"));
  EXPECT_EQ(window.geometry(), before);
  restoreWindowBounds(&window, QStringLiteral("10.0,20.0,1100.0,700.0"));
  EXPECT_EQ(window.geometry(), QRect(10, 20, 1100, 700));
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

TEST(StorePackage, OnlyFlatpakOrSnapCountAsPackaged) {
  const auto envOf = [](std::map<std::string, const char *> vars) {
    return [vars](const char *name) -> const char * {
      const auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second;
    };
  };
  EXPECT_FALSE(detectStorePackage(envOf({}), false));
  EXPECT_FALSE(detectStorePackage(envOf({{"FLATPAK_ID", ""}}), false));
  EXPECT_TRUE(detectStorePackage(envOf({{"FLATPAK_ID", "tv.tavro.App"}}), false));
  EXPECT_TRUE(detectStorePackage(envOf({{"SNAP", "/snap/tavro/1"}}), false));
  EXPECT_TRUE(detectStorePackage(envOf({}), true));
  EXPECT_EQ(isStorePackage(), isStorePackage());  // computed once
}

}  // namespace
}  // namespace tavro
