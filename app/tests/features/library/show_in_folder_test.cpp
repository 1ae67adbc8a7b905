// "Show in folder" against a private session bus (dbus-daemon) with a file
// manager stand-in that records ShowItems; without the service, with an error
// reply and without a bus, the URL opener receives the containing folder.
#include "features/library/show_in_folder.h"
#include "qt_printers.h"
#include "testing/prerequisite.h"
#include "testing/wait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::waitUntil;
using namespace std::chrono_literals;

// The file manager's one call, recorded.
class FileManagerStandIn : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  // Each entry pairs the URI list of one call with its startup id, in order of arrival, so a test
  // can check both the number of calls and what they carried.
  QList<QPair<QStringList, QString>> calls;
  // When set, ShowItems still records the call and then replies with an error, which lets a test
  // tell "asked and refused" from "not asked".
  bool fail = false;

 public slots:
  void ShowItems(const QStringList &uris, const QString &startupId) {
    calls.append({uris, startupId});
    // The error reply takes the place of the normal empty one. QDBusContext can send it only while
    // a D-Bus call is being handled, so this must stay inside the slot.
    if (fail) sendErrorReply(QDBusError::Failed, QStringLiteral("no window"));
  }
};

class ShowInFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    TAVRO_REQUIRE(!daemon.isEmpty(), "dbus-daemon is not installed");
    ASSERT_TRUE(dir.isValid());
    bus.setProgram(daemon);
    // With --nofork the daemon stays the direct child of `bus`, so terminate() in TearDown reaches
    // it. The socket gets a generated name inside the temporary folder, which is why the daemon
    // has to print its address to standard output (descriptor 1).
    bus.setArguments({"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + dir.path()});
    bus.start();
    ASSERT_TRUE(bus.waitForStarted(10'000));
    // Waiting for a whole line keeps the next read from returning a partial address.
    ASSERT_TRUE(waitUntil([&] { return bus.canReadLine(); }, 10s));
    address = QString::fromUtf8(bus.readLine()).trimmed();
    client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "library-client"));
    ASSERT_TRUE(client->isConnected()) << client->lastError().message().toStdString();
  }
  void TearDown() override {
    // The handle goes before its named connection is closed, and both connections are closed
    // before the daemon stops.
    client.reset();
    QDBusConnection::disconnectFromBus("library-client");
    QDBusConnection::disconnectFromBus("library-file-manager");
    bus.terminate();
    bus.waitForFinished(5000);
  }

  // Puts the stand-in on the bus under the file manager's name.
  QDBusConnection serve() {
    QDBusConnection service = QDBusConnection::connectToBus(address, "library-file-manager");
    // The object is exported before the name is claimed; the other way round, a caller could find
    // the name owned with nothing at the path.
    EXPECT_TRUE(service.registerObject(library::kFileManagerPath, &fileManager, QDBusConnection::ExportAllSlots));
    EXPECT_TRUE(service.registerService(library::kFileManagerService));
    return service;
  }

  std::function<bool(const QUrl &)> opener() {
    return [this](const QUrl &url) {
      opened.append(url);
      return true;
    };
  }

  QTemporaryDir dir;
  QProcess bus;
  QString address;
  std::unique_ptr<QDBusConnection> client;
  FileManagerStandIn fileManager;
  QList<QUrl> opened;
};

TEST_F(ShowInFolder, TheFileManagerIsAskedWithTheFileUrl) {
  QDBusConnection service = serve();
  // Blanks, non-ASCII and a leading dash travel as one URI, never as words of a command.
  const QStringList paths{"/data/downloads/Film 1.mp4", QString::fromUtf8("/data/downloads/Ünïcode ファイル.mkv"),
                          "/data/downloads/-rf --help.mp4"};
  for (const QString &path : paths) {
    SCOPED_TRACE(path.toStdString());
    fileManager.calls.clear();
    library::showInFolderOn(*client, path, opener());
    ASSERT_TRUE(waitUntil([&] { return !fileManager.calls.isEmpty(); }));
    ASSERT_EQ(fileManager.calls.size(), 1);
    ASSERT_EQ(fileManager.calls[0].first.size(), 1);
    const QUrl uri(fileManager.calls[0].first[0]);
    EXPECT_EQ(uri.scheme(), "file");
    // A blank may travel percent-encoded, as in "Film%201.mp4"; toLocalFile() decodes it, so the
    // comparison is with the original path.
    EXPECT_EQ(uri.toLocalFile(), path);
    EXPECT_EQ(fileManager.calls[0].second, QString());
  }
  // The reply came; nothing fell back to the opener.
  testing::detail::spinUntil([] { return false; }, 100ms);
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(ShowInFolder, WithoutTheServiceOrWithAnErrorTheFolderOpens) {
  const QString path = "/data/downloads/Film 2.mp4";
  library::showInFolderOn(*client, path, opener());
  ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile("/data/downloads")});

  // Without this the next wait would end at once on the URL left from the first half.
  opened.clear();
  fileManager.fail = true;
  QDBusConnection service = serve();
  library::showInFolderOn(*client, path, opener());
  ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
  // One recorded call shows that the folder opened because of the error reply and not because the
  // service was still absent.
  EXPECT_EQ(fileManager.calls.size(), 1);
  EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile("/data/downloads")});
}

TEST(ShowInFolderWithoutBus, TheFolderOpensAtOnce) {
  const QDBusConnection none = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "library-no-bus");
  ASSERT_FALSE(none.isConnected());
  QList<QUrl> opened;
  library::showInFolderOn(none, QString::fromUtf8("/data/dl/Ü film.mp4"), [&](const QUrl &url) {
    opened.append(url);
    return true;
  });
  // There is no wait before this check, so the opener has to run inside showInFolderOn itself when
  // the connection is not up.
  EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile("/data/dl")});
  QDBusConnection::disconnectFromBus("library-no-bus");
}

}  // namespace
}  // namespace tavro

#include "show_in_folder_test.moc"
