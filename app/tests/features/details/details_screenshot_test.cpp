// The title page as a real window under a private X server, in three languages;
// the screenshots stay in the build folder for people to look at.
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "testing/xvfb.h"

namespace {

class DetailsScreenshot : public ::testing::TestWithParam<const char *> {};

TEST_P(DetailsScreenshot, ShowsTheFilmPage) {
  const QString locale = QString::fromLatin1(GetParam());
  tavro::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  QProcess preview;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", x.display());
  env.insert("QT_QPA_PLATFORM", "xcb");
  preview.setProcessEnvironment(env);
  preview.start(QStringLiteral(TAVRO_DETAILS_PREVIEW_PATH), {QStringLiteral("--locale=") + locale});
  ASSERT_TRUE(preview.waitForStarted(5000));
  QString err;
  QElapsedTimer timer;
  timer.start();
  while (!err.contains("details-preview: ready") && timer.elapsed() < 30000 &&
         preview.state() != QProcess::NotRunning) {
    preview.waitForReadyRead(100);
    err += QString::fromUtf8(preview.readAllStandardError());
  }
  ASSERT_TRUE(err.contains("details-preview: ready")) << err.toStdString();
  EXPECT_TRUE(err.contains("details-preview: rows fit")) << err.toStdString();
  const QString path = QStringLiteral(TAVRO_SCREENSHOT_DIR "/details-") + locale + QStringLiteral(".png");
  ASSERT_TRUE(x.screenshot(path));
  const QImage shot(path);
  ASSERT_FALSE(shot.isNull());
  // The backdrop's warm top and the gold play button are on screen.
  int gold = 0;
  for (int y = 150; y < 700; y += 4) {
    for (int xx = 200; xx < 1100; xx += 4) {
      const QRgb p = shot.pixel(xx, y);
      gold += qRed(p) > 200 && qGreen(p) > 150 && qBlue(p) < 120 ? 1 : 0;
    }
  }
  EXPECT_GT(gold, 50);
  preview.terminate();
  preview.waitForFinished(3000);
}

INSTANTIATE_TEST_SUITE_P(Languages, DetailsScreenshot, ::testing::Values("en", "de", "ja"));

}  // namespace
