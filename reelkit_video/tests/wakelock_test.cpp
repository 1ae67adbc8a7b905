// A private session bus with a recording screen saver: the wake lock is taken
// once and given back once, however many views hold it.
#include "engine_test_support.h"
#include "reelkit_video/video_controller.h"
#include "reelkit_video/video_view.h"
#include "reelkit_video/wakelock.h"
#include "testing/wait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;
using testing::waitUntil;

// Records the calls that reach a stand-alone screen saver service, so that the test can compare
// them as a list of strings. The test starts its own bus daemon, registers this object there and
// only then creates players and views. Playing views raise a shared count: the first hold leads to
// Inhibit, the end of the last one to UnInhibit.
class RecordingScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 public:
  QStringList calls;
 public slots:
  // The fixed cookie has to come back in the release, where the test expects "UnInhibit 42".
  uint Inhibit(const QString &application, const QString &reason) {
    calls << QStringLiteral("Inhibit %1: %2").arg(application, reason);
    return 42;
  }
  void UnInhibit(uint cookie) { calls << QStringLiteral("UnInhibit %1").arg(cookie); }
};

TEST(ScreenWakeLock, TwoPlayingViewsHoldOneInhibition) {
  QProcess daemon;
  // The address goes to descriptor 1, the output read below; without a fork the daemon stays the
  // child that terminate() ends.
  daemon.start(QStringLiteral(TAVRO_DBUS_DAEMON),
               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
  ASSERT_TRUE(daemon.waitForStarted(5000));
  ASSERT_TRUE(waitUntil([&] { return daemon.canReadLine(); }, 10s));
  const QByteArray address = daemon.readLine().trimmed();
  // Must be set before the wake lock connects to the session bus, or its calls would miss the
  // recorder.
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);

  RecordingScreenSaver saver;
  QDBusConnection recorder = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("recorder"));
  ASSERT_TRUE(recorder.isConnected());
  ASSERT_TRUE(recorder.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
  ASSERT_TRUE(recorder.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver,
                                      QDBusConnection::ExportAllSlots));

  testing::prepareEngine();
  {
    Player first;
    Player second;
    VideoController firstController(first);
    VideoController secondController(second);
    {
      Video firstView(&firstController);
      Video secondView(&secondController);
      waitFor(first.play(), 10s);
      waitFor(second.play(), 10s);
      ASSERT_TRUE(waitUntil([] { return Wakelock::count() == 2; }));
      ASSERT_TRUE(waitUntil([&] { return saver.calls.size() == 1; }));
      waitFor(first.pause(), 10s);
      waitUntil([] { return Wakelock::count() == 1; });
      // The condition is never true, so this waits the full 200 ms, in which a second Inhibit or
      // an early UnInhibit could still arrive.
      testing::detail::spinUntil([] { return false; }, 200ms);
      EXPECT_EQ(saver.calls, QStringList{"Inhibit Tavro: Playing video"});
      // Removing the last playing view gives the lock back.
    }
    // Checked without a wait: the views' destructors must have dropped the remaining hold when
    // they return.
    EXPECT_EQ(Wakelock::count(), 0);
    ASSERT_TRUE(waitUntil([&] { return saver.calls.size() == 2; }));
    EXPECT_EQ(saver.calls, (QStringList{"Inhibit Tavro: Playing video", "UnInhibit 42"}));
    // A player refuses disposal while its output is attached, so the controllers detach first.
    waitFor(firstController.disposeAndDetach(), 15s);
    waitFor(secondController.disposeAndDetach(), 15s);
    waitFor(first.dispose(), 15s);
    waitFor(second.dispose(), 15s);
  }
  daemon.terminate();
  daemon.waitForFinished(5000);
}

}  // namespace
}  // namespace tavro

#include "wakelock_test.moc"
