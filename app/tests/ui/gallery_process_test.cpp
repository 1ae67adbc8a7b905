// Each gallery scene as a real window under a private X server; the screenshots
// stay in the build folder for people to look at.
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "testing/xvfb.h"

using tavro::testing::Xvfb;

namespace {

class GalleryScene : public ::testing::TestWithParam<const char *> {};

bool waitForLine(QProcess &process, QString &err, const QString &needle, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!err.contains(needle) && timer.elapsed() < ms && process.state() != QProcess::NotRunning) {
    process.waitForReadyRead(100);
    err += QString::fromUtf8(process.readAllStandardError());
  }
  err += QString::fromUtf8(process.readAllStandardError());
  return err.contains(needle);
}

TEST_P(GalleryScene, ShowsAndIsCaptured) {
  const QString scene = QString::fromLatin1(GetParam());
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QProcess gallery;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", x.display());
  env.insert("QT_QPA_PLATFORM", "xcb");
  gallery.setProcessEnvironment(env);
  gallery.start(QStringLiteral(TAVRO_GALLERY_PATH), {QStringLiteral("--scene=") + scene});
  ASSERT_TRUE(gallery.waitForStarted(5000));
  QString err;
  ASSERT_TRUE(waitForLine(gallery, err, QStringLiteral("gallery: ready ") + scene, 30000)) << err.toStdString();
  const QString path = QStringLiteral(TAVRO_SCREENSHOT_DIR "/toolkit-") + scene + QStringLiteral(".png");
  ASSERT_TRUE(x.screenshot(path));
  const QImage shot(path);
  ASSERT_FALSE(shot.isNull());
  // The window sits at the origin on the (maybe dimmed) page background and has
  // drawn something.
  EXPECT_LE(qRed(shot.pixel(2, 600)), 0x06);
  EXPECT_LE(qBlue(shot.pixel(2, 600)), 0x0B);
  int lit = 0;
  for (int y = 0; y < 920; y += 8) {
    for (int xx = 0; xx < 1500; xx += 8) {
      lit += qGray(shot.pixel(xx, y)) > 100 ? 1 : 0;
    }
  }
  EXPECT_GT(lit, 20);
  EXPECT_FALSE(err.contains(QStringLiteral("font failed"))) << err.toStdString();
  if (scene == QStringLiteral("home")) {
    // The key script's walk: five cards right, then down through three shelves.
    EXPECT_TRUE(err.contains(QStringLiteral("gallery: home focus shelf=4 "))) << err.toStdString();
  }
  gallery.terminate();
  gallery.waitForFinished(3000);
}

INSTANTIATE_TEST_SUITE_P(Toolkit, GalleryScene, ::testing::Values("type", "scroll", "focus", "options", "qr", "shell",
                                                                  "posters", "hero", "skeletons", "glass",
                                                                  "home", "shelves"));

}  // namespace
