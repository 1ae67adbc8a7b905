// The client as a process: the pacing measurement plays its clip, writes its
// CSV and ends the client with exit code 0.
#include "app_process.h"
#include "engine_test_support.h"
#include "testing/xvfb.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::AppProcess;
using testing::Xvfb;

// A file that cannot be opened gives an empty list, so callers check the size before they index.
// Empty parts are dropped, which keeps the newline after the last row from counting as a line.
QStringList csvLines(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

TEST(PacingLab, MeasuresIntoTheCsvAndEndsTheClient) {
  const QString clip = testing::clipPath(testing::Clip::Bench1080p30);
  ASSERT_FALSE(clip.isEmpty());
  QTemporaryDir home;
  // canonicalPath() gives an empty string for a path that does not exist, so it is asked of the
  // created folder and the profile name is appended afterwards.
  const QString profile = QDir(home.path()).canonicalPath() + "/profile";
  const QString csv = home.path() + "/lab.csv";
  AppProcess app(home.path());
  app.setEnv("TAVRO_PACING_LAB", clip);
  app.setEnv("TAVRO_PACING_LAB_SECS", "4");
  app.setEnv("TAVRO_PACING_LAB_CSV", csv);
  app.setEnv("TAVRO_MPV_OPTIONS", "ao=null;hwdec=no");
  app.start({"--isolated-profile=" + profile});
  // The exit comes before the read, so the CSV is final by then.
  EXPECT_EQ(app.waitForExit(60000), 0) << app.errText().toStdString();
  const QStringList lines = csvLines(csv);
  // An assertion, because the next check indexes lines[0].
  ASSERT_GE(lines.size(), 2) << app.errText().toStdString();
  EXPECT_EQ(lines[0], "t,time_pos,drops,dec_drops,mistimed,delayed,vsync_ratio,display_fps,vf_fps,hwdec,sync,"
                      "sync_active,vo,cache_s,cache_paused");
  // The header names 15 columns. split() keeps empty fields, so a row with an unknown value still
  // has to carry its comma.
  for (const QString &line : lines.mid(1)) EXPECT_EQ(line.split(',').size(), 15) << line.toStdString();
  // The header and at most four rows for the 4 seconds asked for.
  EXPECT_LE(lines.size(), 5);
  // The measurement reads no stored tuning.
  EXPECT_FALSE(app.errText().contains("player.subScale"));
}

TEST(PacingLab, AnUnwritableCsvNeverStartsTheMeasurement) {
  const QString clip = testing::clipPath(testing::Clip::Pattern10s);
  QTemporaryDir home;
  const QString profile = QDir(home.path()).canonicalPath() + "/profile";
  AppProcess app(home.path());
  app.setEnv("TAVRO_PACING_LAB", clip);
  // Not a number on purpose: the unwritable path must still be reported and the client must keep
  // running.
  app.setEnv("TAVRO_PACING_LAB_SECS", "soon");
  app.setEnv("TAVRO_PACING_LAB_CSV", home.path() + "/missing/folder/lab.csv");
  app.setEnv("TAVRO_MPV_OPTIONS", "ao=null;hwdec=no");
  app.start({"--isolated-profile=" + profile});
  // Waiting for the message first means running() is asked after the failure, not before the lab
  // got that far.
  ASSERT_TRUE(app.waitForLine("pacing lab: cannot write")) << app.errText().toStdString();
  EXPECT_TRUE(app.running());
}

// The playback position of the pacing lab's last CSV row, or -1 before one.
double labPosition(const QString &csv) {
  QFile file(csv);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  // Without trimmed() the final newline would leave an empty last element, and back() would return
  // that instead of a row.
  const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
  if (lines.size() < 2) return -1;
  bool ok = false;
  // Column 1 is time_pos. value(1) is empty for a row cut short, which fails the conversion and
  // gives -1.
  const double position = lines.back().split(',').value(1).toDouble(&ok);
  return ok ? position : -1;
}

TEST(PacingLab, UnderXvfbThePictureShows) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir home;
  const QString profile = QDir(home.path()).canonicalPath() + "/profile";
  AppProcess app(home.path(), x.display());
  app.setEnv("TAVRO_PACING_LAB", testing::clipPath(testing::Clip::Bench1080p30));
  app.setEnv("TAVRO_PACING_LAB_SECS", "10");
  app.setEnv("TAVRO_PACING_LAB_CSV", home.path() + "/lab.csv");
  app.setEnv("TAVRO_MPV_OPTIONS", "ao=null;hwdec=no");
  app.start({"--isolated-profile=" + profile});
  ASSERT_TRUE(app.waitForLine("boot: main page first frame", 120000)) << app.errText().toStdString();
  ASSERT_TRUE(app.waitForStartupEnd()) << app.errText().toStdString();
  // The picture is on once the lab reports playback past its first seconds.
  ASSERT_TRUE(app.waitUntil([&] { return labPosition(home.path() + "/lab.csv") > 2; }))
      << app.errText().toStdString();
  // Taken before the wait for the exit, while the 10 second measurement still has the window up.
  EXPECT_TRUE(x.screenshot(QStringLiteral(TAVRO_SCREENSHOT_DIR "/pacing-lab.png")));
  EXPECT_EQ(app.waitForExit(60000), 0) << app.errText().toStdString();
}

}  // namespace
}  // namespace tavro
