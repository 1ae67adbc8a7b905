#pragma once
// A private X server for tests that need real windows.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>

namespace tavro::testing {

// A private X server on a free display number; stopped with the object.
class Xvfb {
 public:
  Xvfb() {
    process_.setProgram(QStringLiteral("Xvfb"));
    process_.setArguments({"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
    process_.start();
    if (process_.waitForStarted(5000) && process_.waitForReadyRead(10000)) {
      display_ = QStringLiteral(":") + QString::fromLatin1(process_.readLine().trimmed());
    }
  }
  ~Xvfb() {
    process_.terminate();
    process_.waitForFinished(3000);
  }
  bool ok() const { return display_.size() > 1; }
  QString display() const { return display_; }

  // Saves the screen as PNG (for a person to look at; kept in the build folder).
  bool screenshot(const QString &path) const {
    QDir().mkpath(QFileInfo(path).path());
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-y", "-loglevel", "error", "-f", "x11grab", "-video_size", "1920x1080",
                                            "-i", display_, "-frames:v", "1", path});
    return ffmpeg.waitForFinished(15000) && ffmpeg.exitCode() == 0;
  }

 private:
  QProcess process_;
  QString display_;
};

}  // namespace tavro::testing
