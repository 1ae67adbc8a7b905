// The title page as a real window under a private X server, in three languages;
// the screenshots stay in the build folder for people to look at.
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "testing/xvfb.h"

namespace {

// Runs the details preview program on a private X display, waits for its ready line on stderr,
// captures the screen and counts gold pixels on a coarse grid. The series test gets its picture
// from shoot(), while the film test walks the same steps itself because it also needs the stderr
// text. The capture has to come after the ready line and before the preview is terminated. Each
// test runs once per locale in the list at the end, and the locale also goes into the screenshot's
// file name.
class DetailsScreenshot : public ::testing::TestWithParam<const char *> {};

// Runs the preview with `extra` arguments and keeps its screenshot under `name`.
QImage shoot(const QString &locale, const QStringList &extra, const QString &name) {
  // Declared before the process on purpose: locals are destroyed in reverse order, so the display
  // outlives the preview that draws on it.
  tavro::testing::Xvfb x;
  EXPECT_TRUE(x.ok());
  QProcess preview;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", x.display());
  env.insert("QT_QPA_PLATFORM", "xcb");
  preview.setProcessEnvironment(env);
  preview.start(QStringLiteral(TAVRO_DETAILS_PREVIEW_PATH), QStringList{QStringLiteral("--locale=") + locale} + extra);
  EXPECT_TRUE(preview.waitForStarted(5000));
  QString err;
  QElapsedTimer timer;
  timer.start();
  // Ends on the ready line, after 30 seconds, or when the preview exits early. Output is collected
  // in err because the line may arrive in pieces, and the 100 ms wait lets the other two
  // conditions be checked again.
  while (!err.contains("details-preview: ready") && timer.elapsed() < 30000 &&
         preview.state() != QProcess::NotRunning) {
    preview.waitForReadyRead(100);
    err += QString::fromUtf8(preview.readAllStandardError());
  }
  // EXPECT rather than ASSERT, since gtest's fatal assertions can't be used in a function that
  // returns a value. After a failure the code runs on, and the caller's null check stops the test
  // if no image could be read.
  EXPECT_TRUE(err.contains("details-preview: ready")) << err.toStdString();
  const QString path = QStringLiteral(TAVRO_SCREENSHOT_DIR "/") + name + QStringLiteral("-") + locale + QStringLiteral(".png");
  EXPECT_TRUE(x.screenshot(path));
  preview.terminate();
  preview.waitForFinished(3000);
  return QImage(path);
}

TEST_P(DetailsScreenshot, ShowsTheSeriesPage) {
  const QImage shot = shoot(QString::fromLatin1(GetParam()), {QStringLiteral("--series")}, QStringLiteral("details-series"));
  ASSERT_FALSE(shot.isNull());
  // The selected season chip is gold.
  int gold = 0;
  // Every third pixel in both directions is one sample in nine, so the 51 hits needed below stand
  // for roughly 460 gold pixels.
  for (int y = 0; y < shot.height(); y += 3) {
    for (int xx = 0; xx < shot.width(); xx += 3) {
      const QRgb p = shot.pixel(xx, y);
      gold += qRed(p) > 220 && qGreen(p) > 170 && qBlue(p) < 110 ? 1 : 0;
    }
  }
  EXPECT_GT(gold, 50);
}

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
  // Nothing more is read once the ready line is seen, so this line must have reached stderr by
  // then.
  EXPECT_TRUE(err.contains("details-preview: rows fit")) << err.toStdString();
  const QString path = QStringLiteral(TAVRO_SCREENSHOT_DIR "/details-") + locale + QStringLiteral(".png");
  ASSERT_TRUE(x.screenshot(path));
  const QImage shot(path);
  ASSERT_FALSE(shot.isNull());
  // The backdrop's warm top and the gold play button are on screen.
  int gold = 0;
  // Samples the area from (200, 150) up to (1100, 700), one pixel in sixteen, so the screen must
  // be at least that large.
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
