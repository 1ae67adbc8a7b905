// The whole client under a private X server: the shell starts the player on
// the clip, the display shows over the picture, and the keyboard leaves it.
#include "app_process.h"
#include "engine_test_support.h"

#include <QDir>
#include <QFile>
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
  // The clip loops: on a loaded machine its 10 s may pass before the keys arrive.
  app.setEnv("TAVRO_MPV_OPTIONS", "ao=null;hwdec=no;loop-file=inf");
  app.setEnv("TAVRO_PACING_LAB_CSV", home.path() + "/lab.csv");
  app.start({"--isolated-profile=" + profile});
  ASSERT_TRUE(app.waitForLine("open videoId=lab", 120000)) << app.errText().toStdString();

  // The pointer moving over the window keeps the display up until the picture plays.
  int step = 0;
  ASSERT_TRUE(app.waitUntil([&] {
    xdotool(x, {"mousemove", QString::number(900 + (step % 2) * 20), QString::number(500 + (step % 3) * 10)});
    ++step;
    return app.errText().contains("wakelock held (playing=true)");
  })) << app.errText().toStdString();
  xdotool(x, {"mousemove", "930", "520"});
  QDir().mkpath(TAVRO_SCREENSHOT_DIR);
  EXPECT_TRUE(x.screenshot(QStringLiteral(TAVRO_SCREENSHOT_DIR "/player-process.png")));
  ASSERT_TRUE(app.running()) << app.errText().toStdString();

  // "?" shows the shortcuts; the first Escape only closes them, the second leaves.
  xdotool(x, {"key", "question"});
  ASSERT_TRUE(app.waitForLine("shortcuts: shown", 60000)) << app.errText().toStdString();
  EXPECT_TRUE(x.screenshot(QStringLiteral(TAVRO_SCREENSHOT_DIR "/player-process-shortcuts.png")));
  xdotool(x, {"key", "Escape"});
  ASSERT_TRUE(app.waitForLine("shortcuts: hidden", 60000)) << app.errText().toStdString();
  xdotool(x, {"key", "Escape"});
  EXPECT_TRUE(app.waitForLine("exit: popping route", 60000)) << app.errText().toStdString();
  // One exit, and only after the shortcuts had closed: the first Escape did not leave.
  const QString log = app.errText();
  EXPECT_EQ(log.count("exit: requested"), 1) << log.toStdString();
  EXPECT_GT(log.indexOf("exit: requested"), log.indexOf("shortcuts: hidden")) << "Escape closed the overlay only";
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace tavro
