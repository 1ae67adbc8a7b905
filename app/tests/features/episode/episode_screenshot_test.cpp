// The episode page as a real window under a private X server, in three
// languages; the screenshots stay in the build folder for people to look at.
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "testing/xvfb.h"

namespace {

class EpisodeScreenshot : public ::testing::TestWithParam<const char *> {};

TEST_P(EpisodeScreenshot, ShowsTheEpisodePage) {
  const QString locale = QString::fromLatin1(GetParam());
  tavro::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  QProcess preview;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", x.display());
  env.insert("QT_QPA_PLATFORM", "xcb");
  preview.setProcessEnvironment(env);
  preview.start(QStringLiteral(TAVRO_EPISODE_PREVIEW_PATH), {QStringLiteral("--locale=") + locale});
  ASSERT_TRUE(preview.waitForStarted(5000));
  QString err;
  QElapsedTimer timer;
  timer.start();
  while (!err.contains("episode-preview: ready") && timer.elapsed() < 30000 &&
         preview.state() != QProcess::NotRunning) {
    preview.waitForReadyRead(100);
    err += QString::fromUtf8(preview.readAllStandardError());
  }
  ASSERT_TRUE(err.contains("episode-preview: ready")) << err.toStdString();
  const QString path = QStringLiteral(TAVRO_SCREENSHOT_DIR "/episode-") + locale + QStringLiteral(".png");
  ASSERT_TRUE(x.screenshot(path));
  const QImage shot(path);
  ASSERT_FALSE(shot.isNull());
  // The gold play button is on screen.
  int gold = 0;
  for (int y = 0; y < shot.height(); y += 3) {
    for (int xx = 0; xx < shot.width(); xx += 3) {
      const QRgb p = shot.pixel(xx, y);
      gold += qRed(p) > 220 && qGreen(p) > 170 && qBlue(p) < 110 ? 1 : 0;
    }
  }
  EXPECT_GT(gold, 50);
  preview.terminate();
  preview.waitForFinished(3000);
}

INSTANTIATE_TEST_SUITE_P(Languages, EpisodeScreenshot, ::testing::Values("en", "de", "ja"));

}  // namespace
