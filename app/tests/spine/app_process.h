#pragma once
// Runs the real client as a process (under a private Xvfb when it needs a display)
// and watches its trace lines on standard error.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>

#include "testing/xvfb.h"

namespace tavro::testing {

// One run of the client with a private home, runtime folder and data folders.
class AppProcess {
 public:
  explicit AppProcess(const QString &home, const QString &display = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    QDir().mkpath(home + "/runtime");
    QFile::setPermissions(home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("TAVRO_TRACE_STDERR", "1");
    env.remove("APPDATA");
    if (display.isEmpty()) {
      env.remove("DISPLAY");
      env.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
      env.insert("DISPLAY", display);
      env.insert("QT_QPA_PLATFORM", "xcb");
    }
    process_.setProcessEnvironment(env);
    // The trace comes on standard error: waiting on the default channel (standard
    // output) reads a line but sleeps on to the end of the wait, so a line would be
    // seen up to a whole wait late.
    process_.setReadChannel(QProcess::StandardError);
  }
  ~AppProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
      }
    }
  }
  void setEnv(const QString &name, const QString &value) {
    auto env = process_.processEnvironment();
    env.insert(name, value);
    process_.setProcessEnvironment(env);
  }
  void setWorkingDirectory(const QString &folder) { process_.setWorkingDirectory(folder); }
  void start(const QStringList &arguments, const QString &program = QStringLiteral(TAVRO_APP_PATH),
             const QStringList &prefix = {}) {
    if (prefix.isEmpty()) {
      process_.start(program, arguments);
    } else {
      process_.start(prefix.front(), prefix.mid(1) + QStringList{program} + arguments);
    }
    process_.waitForStarted(5000);
  }
  // Waits until standard error holds `needle`; false on exit or time-out.
  bool waitForLine(const QString &needle, int ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!stderr_.contains(needle)) {
      if (timer.elapsed() > ms) {
        return false;
      }
      if (process_.state() == QProcess::NotRunning) {
        collect();
        return stderr_.contains(needle);
      }
      process_.waitForReadyRead(100);
      collect();
    }
    return true;
  }
  // Waits until `done` holds while the client runs, reading its output; false on
  // exit or time-out (a hang guard).
  template <class F>
  bool waitUntil(F done, int ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > ms || process_.state() == QProcess::NotRunning) {
        collect();
        return done();
      }
      process_.waitForReadyRead(50);
      collect();
    }
    return true;
  }
  // Start-up ends with the playback library loading behind the main page's first
  // frame; keys pressed meanwhile can wait behind the dynamic loader and land
  // out of step with the page's own focus, so a walk begins after it.
  bool waitForStartupEnd(int ms = 60000) {
    return waitUntil(
        [this] {
          return stderr_.contains(QStringLiteral("boot: playback library loaded")) ||
                 stderr_.contains(QStringLiteral("playback library not loaded"));
        },
        ms);
  }
  // Asks the client to end, as the desktop does when the session closes.
  void terminate() { process_.terminate(); }
  int waitForExit(int ms = 15000) {
    process_.waitForFinished(ms);
    collect();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  bool running() const { return process_.state() != QProcess::NotRunning; }
  qint64 pid() const { return process_.processId(); }
  const QString &errText() {
    collect();
    return stderr_;
  }

 private:
  void collect() {
    stderr_ += QString::fromUtf8(process_.readAllStandardError());
    process_.readAllStandardOutput();
  }
  QProcess process_;
  QString stderr_;
};

}  // namespace tavro::testing
