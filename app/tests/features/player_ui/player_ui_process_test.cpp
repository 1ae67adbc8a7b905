// The whole client under a private X server: the shell starts the player on
// the clip, the display shows over the picture, and the keyboard leaves it.
#include "app_process.h"
#include "engine_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::AppProcess;
using testing::Xvfb;

// xdotool against the private display.
bool xdotool(const Xvfb &x, const QStringList &arguments) {
  QProcess tool;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", x.display());
  tool.setProcessEnvironment(env);
  tool.start("xdotool", arguments);
  return tool.waitForFinished(5000) && tool.exitCode() == 0;
}

TEST(PlayerUiProcess, TheClientPlaysWithTheDisplayShownAndEscapeLeaves) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir home;
  const QString profile = QDir(home.path()).canonicalPath() + "/profile";
  AppProcess app(home.path(), x.display());
  // The pacing lab path opens the player on a file a few seconds after start.
  app.setEnv("TAVRO_PACING_LAB", testing::clipPath(testing::Clip::Pattern10s));
  app.setEnv("TAVRO_MPV_OPTIONS", "ao=null;hwdec=no");
  app.start({"--isolated-profile=" + profile});
  ASSERT_TRUE(app.waitForLine("open videoId=lab", 60000)) << app.errText().toStdString();

  // The pointer moving over the window keeps the display up while playing.
  QElapsedTimer timer;
  timer.start();
  int step = 0;
  while (timer.elapsed() < 4000) {
    xdotool(x, {"mousemove", QString::number(900 + (step % 2) * 20), QString::number(500 + (step % 3) * 10)});
    ++step;
    QThread::msleep(300);
  }
  QDir().mkpath(TAVRO_SCREENSHOT_DIR);
  EXPECT_TRUE(x.screenshot(QStringLiteral(TAVRO_SCREENSHOT_DIR "/player-process.png")));
  ASSERT_TRUE(app.running()) << app.errText().toStdString();

  // "?" shows the shortcuts; the first Escape only closes them, the second leaves.
  xdotool(x, {"key", "question"});
  QThread::msleep(800);
  EXPECT_TRUE(x.screenshot(QStringLiteral(TAVRO_SCREENSHOT_DIR "/player-process-shortcuts.png")));
  xdotool(x, {"key", "Escape"});
  QThread::msleep(500);
  EXPECT_FALSE(app.errText().contains("exit: requested")) << "Escape closed the overlay only";
  xdotool(x, {"key", "Escape"});
  EXPECT_TRUE(app.waitForLine("exit: popping route", 20000)) << app.errText().toStdString();
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace tavro
