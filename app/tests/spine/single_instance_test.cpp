/*
 * Plays two launches of the application inside one process: the first guard becomes primary and
 * listens, the second runs on its own thread and hands over its arguments. The first must acquire
 * its role and listen before the second starts, and its thread must keep processing events until
 * the handover ends.
 */
#include "spine/startup_single_instance.h"

#include <QApplication>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include "qt_printers.h"

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace tavro {
namespace {

TEST(SingleInstance, LaterLaunchHandsItsArgumentsToTheRunningOne) {
  // The process id keeps this test apart from a running client and from parallel test runs.
  SingleInstanceGuard running("tv.tavro.app.test-" + QString::number(QCoreApplication::applicationPid()));
  ASSERT_EQ(running.acquire({}), SingleInstanceGuard::Role::Primary);
  ASSERT_TRUE(running.listen()) << running.lastError().toStdString();
  QStringList received;
  QObject::connect(&running, &SingleInstanceGuard::argumentsReceived,
                   [&received](const QStringList &args) { received = args; });

  struct stat st {};
  // lstat looks at the folder itself and does not follow a symbolic link to another one.
  ASSERT_EQ(::lstat(QFile::encodeName(SingleInstanceGuard::socketFolder()).constData(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must be owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The later launch blocks while it hands over, as a separate process would.
  std::atomic<int> role{-1};
  std::thread later([&role] {
    SingleInstanceGuard second("tv.tavro.app.test-" + QString::number(QCoreApplication::applicationPid()));
    role = static_cast<int>(second.acquire({"tavro://install?x=1", "--flag", "ünïcode"}));
  });
  // Joining straight away could hang: the later launch waits for an answer that this thread gives
  // from its event loop.
  while (role == -1) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  later.join();
  // One more round delivers arguments that are still queued after the other side has finished.
  QApplication::processEvents();
  EXPECT_EQ(role, static_cast<int>(SingleInstanceGuard::Role::HandedOver));
  EXPECT_EQ(received, QStringList({"tavro://install?x=1", "--flag", "ünïcode"}));

  // Another instance id is its own primary.
  SingleInstanceGuard other("tv.tavro.app.other-" + QString::number(QCoreApplication::applicationPid()));
  EXPECT_EQ(other.acquire({}), SingleInstanceGuard::Role::Primary);
}

}  // namespace
}  // namespace tavro
