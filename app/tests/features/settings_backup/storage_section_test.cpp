// The settings page's storage block on the real core, with temporary data and
// Downloads folders: backups written and listed, the restore flow's three
// dialogs in the window's modal layer, what cancelling leaves, the restart seam,
// and "Show in folder" over a private session bus.
#include "bridge/core_lib.h"
#include "features/library/show_in_folder.h"
#include "features/settings_backup/storage_section.h"
#include "model/core_native.h"
#include "settings_rig.h"
#include "spine/launch_profile.h"
#include "testing/prerequisite.h"
#include "ui/overlay/modal_layer.h"
#include "ui/theme/styled_text.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::SettingsRig;
using testing::waitFor;
using testing::waitUntil;
using namespace std::chrono_literals;

// Plays the desktop's file manager on the test's private bus. The class info gives the D-Bus
// interface name under which ExportAllSlots publishes ShowItems, and the slot's types fix the
// message it accepts: an array of strings, then a string. Each call is kept in order so the test
// can read its arguments.
class FileManagerStandIn : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QList<QPair<QStringList, QString>> calls;

 public slots:
  void ShowItems(const QStringList &uris, const QString &startupId) { calls.append({uris, startupId}); }
};

// Runs the storage block against the real core. The core and its data folder are shared by the
// whole suite, while the window, the Downloads folder and the recorded toasts, starts and quits
// are new for each test. A test calls open() before it touches `section`, then starts a flow and
// answers its dialogs by object name.
class StorageOnRealCore : public ::testing::Test {
 protected:
  // The library folder goes into the environment before init() so the load can see it, and the
  // core gets its data folder only after that. Both futures are waited for, so no test starts on a
  // half-ready core.
  static void SetUpTestSuite() {
    qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
    waitFor(CoreLib::instance().init());
    dataDir_ = new QTemporaryDir();
    waitFor(bridge::initCore(dataDir_->path()));
  }
  static void TearDownTestSuite() {
    delete dataDir_;
    dataDir_ = nullptr;
  }
  // Downloads is only named here, not created, and the blank in its name takes part in every path
  // check. The staged file has to go because the data folder outlives each test: one left by a
  // confirmed restore would break the next test's check that nothing was staged.
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    downloads = home.path() + "/Down loads";
    QFile::remove(stagedFile());
  }
  // The window goes first, while the members its callbacks reach through `this` still exist.
  void TearDown() override {
    rig.reset();
    QFile::remove(stagedFile());
  }

  static QString dataPath() { return dataDir_->path(); }
  static QString stagedFile() { return dataPath() + "/tavro-restore-staged.db"; }

  // Starts from the core's own operations and replaces just those that reach outside the test:
  // folders, file manager, process start, quit, program path and toasts. Backing up, listing and
  // staging therefore still run for real. The block has to be built by the time the rig's
  // constructor returns, which the last line checks.
  void open() {
    rig = std::make_unique<SettingsRig>([this](SettingsScreenOps &ops) {
      ops.blocks[SettingsSlot::Storage] = [this](SettingsScreen &) {
        StorageSectionOps sectionOps = StorageSectionOps::core();
        sectionOps.dataDir = [] { return dataPath(); };
        // Reads the member at each call, so a test can point Downloads elsewhere after open().
        sectionOps.downloadsDir = [this] { return downloads; };
        sectionOps.reveal = [this](const QString &file) {
          // Most tests set no handler, and calling an empty std::function would throw.
          if (reveal) reveal(file);
        };
        sectionOps.startDetached = [this](const QString &program, const QStringList &arguments) {
          // Recorded before the result is given, so a start that fails counts too. The program is
          // the first word of the list, its arguments follow.
          started.append(QStringList{program} + arguments);
          return startWorks;
        };
        sectionOps.quit = [this] { ++quits; };
        sectionOps.programPath = [] { return QStringLiteral("/opt/tavro/app"); };
        sectionOps.toast = [this](const QWidget *, const QString &text) { toasts.append(text); };
        section = new StorageSection(sectionOps);
        return section;
      };
    });
    ASSERT_TRUE(section);
  }
  // Several passes, since handling one event may post another. It doesn't wait for time to pass,
  // so a timer not yet due stays pending; use waitUntil for those.
  void settle() {
    for (int i = 0; i < 8; ++i) QApplication::processEvents();
  }
  ui::ModalEntry *topDialog() {
    ui::ModalLayer *layer = ui::ModalLayer::find(&rig->window);
    return layer ? layer->top() : nullptr;
  }
  // Finds a descendant of the top dialog by object name, a TvControl unless another type is given.
  // It answers null without a dialog or a match, and callers use the result directly, so wait for
  // dialogName() first.
  template <class W = ui::TvControl>
  W *inDialog(const char *name) {
    ui::ModalEntry *top = topDialog();
    return top ? top->findChild<W *>(QString::fromLatin1(name)) : nullptr;
  }
  // A dialog that is closing reads as none. Waiting for a name thus can't be met by a dialog on
  // its way out, and an empty name means the closing has begun.
  QString dialogName() {
    ui::ModalEntry *top = topDialog();
    return top && !top->isClosing() && top->content() ? top->content()->objectName() : QString();
  }
  // A click on the barrier beside the dialog.
  void clickBarrier() {
    ui::ModalEntry *entry = topDialog();
    ASSERT_TRUE(entry);
    const QPointF corner(3, 3);
    QMouseEvent press(QEvent::MouseButtonPress, corner, entry->mapToGlobal(corner), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // Sent straight to the modal entry, in its own coordinates, so no window system has to route
    // the click. The release below carries NoButton because Qt reports the buttons still held
    // after the event.
    QApplication::sendEvent(entry, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, corner, entry->mapToGlobal(corner), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(entry, &release);
    settle();
  }
  // Writes one backup into Downloads and answers its path.
  QString backUpOnce() {
    // Cleared so that the one toast counted below belongs to this backup. The path is what follows
    // the English prefix, so this helper needs the English interface. The check is an EXPECT
    // because ASSERT can't be used in a function that returns a value.
    toasts.clear();
    waitFor(section->backUp());
    EXPECT_EQ(toasts.size(), 1);
    return toasts.isEmpty() ? QString() : toasts.front().mid(QStringLiteral("Backup saved: ").size());
  }

  static QTemporaryDir *dataDir_;
  QTemporaryDir home;
  QString downloads;
  std::unique_ptr<SettingsRig> rig;
  StorageSection *section = nullptr;
  QStringList toasts;
  QList<QStringList> started;
  bool startWorks = true;
  int quits = 0;
  std::function<void(const QString &)> reveal;
};
QTemporaryDir *StorageOnRealCore::dataDir_ = nullptr;

TEST(StorageSectionLogic, PickerEntriesTable) {
  // Local noon lies twelve hours from either midnight, which keeps the expected date clear of a
  // day change.
  const qint64 noon = QDateTime(QDate(2026, 12, 17), QTime(12, 0)).toSecsSinceEpoch();
  const QList<json::Json> listed = {
      json::Json::parse(R"({"path":"/home/u/Downloads/tavro-backup-1.db","modifiedUnix":)" +
                        std::to_string(noon) + R"(,"sizeBytes":1572864})"),
      json::Json::parse(R"({"modifiedUnix":1,"sizeBytes":2})"),
      json::Json::parse(R"({"path":"tavro-backup-2.db","modifiedUnix":"soon","sizeBytes":52429})"),
      json::Json::parse(R"({"path":"C:\\Users\\u\\tavro-backup-3.db","modifiedUnix":)" + std::to_string(noon) +
                        R"(,"sizeBytes":"big"})"),
  };
  const QList<BackupEntry> entries = backupEntries(listed);
  // The second object has no path and is dropped, so entries[1] comes from the third object and
  // entries[2] from the fourth.
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0].title, "tavro-backup-1.db");
  EXPECT_EQ(entries[0].path, "/home/u/Downloads/tavro-backup-1.db");
  // 1572864 bytes / 1048576 = 1.5, so a megabyte is counted as 1024 * 1024 bytes. The language
  // changes the date's form.
  EXPECT_EQ(backupSubtitle("en", entries[0]), "12/17/2026 \u00B7 1.5 MB");
  EXPECT_EQ(backupSubtitle("de", entries[0]), "17.12.2026 \u00B7 1.5 MB");
  // A path without "/" is its own title; a value that is no number counts as 0.
  EXPECT_EQ(entries[1].title, "tavro-backup-2.db");
  EXPECT_EQ(entries[1].modifiedUnix, 0);
  // 52429 / 1048576 is just above 0.05 and rounds up to 0.1; one byte less would give 0.0.
  EXPECT_TRUE(backupSubtitle("en", entries[1]).endsWith(" \u00B7 0.1 MB"));
  EXPECT_EQ(entries[2].sizeBytes, 0);
  EXPECT_TRUE(backupSubtitle("en", entries[2]).endsWith(" \u00B7 0.0 MB"));
}

TEST_F(StorageOnRealCore, BackupCreatesDownloadsAndToastsThePathOfAFileThatExists) {
  open();
  EXPECT_EQ(section->dataDirPath()->text(), dataPath());
  // Makes sure that the backup itself has to create the folder.
  ASSERT_FALSE(QFileInfo::exists(downloads));
  const QString written = backUpOnce();
  EXPECT_TRUE(written.startsWith(downloads + "/tavro-backup-")) << written.toStdString();
  EXPECT_TRUE(QFileInfo(written).isFile()) << written.toStdString();
}

TEST_F(StorageOnRealCore, WithoutADownloadsFolderBackupFailsAndRestoreFindsNothing) {
  // An empty path stands for a system that names no Downloads folder. Backup reports that as an
  // error, while restore treats it like a folder without backups.
  downloads.clear();
  open();
  waitFor(section->backUp());
  waitFor(section->restoreFlow());
  EXPECT_EQ(toasts, QStringList({"Backup failed: no downloads directory", "No backups found in Downloads."}));
  // A named folder with no backups in it.
  downloads = home.path() + "/empty";
  QDir().mkpath(downloads);
  toasts.clear();
  waitFor(section->restoreFlow());
  EXPECT_EQ(toasts, QStringList({"No backups found in Downloads."}));
  EXPECT_EQ(dialogName(), QString());
}

TEST_F(StorageOnRealCore, CancellingAnyDialogStagesNothingAndConfirmingStages) {
  open();
  const QString written = backUpOnce();
  ASSERT_FALSE(written.isEmpty());
  const QString name = QFileInfo(written).fileName();

  // Dismissed at the picker.
  Future<void> flow = section->restoreFlow();
  ASSERT_TRUE(waitUntil([&] { return dialogName() == "restorePicker"; }));
  EXPECT_EQ(inDialog<ui::StyledLabel>("dialogTitle")->text(), "Choose a backup");
  const QList<ui::TvControl *> rows = topDialog()->findChildren<ui::TvControl *>("backupRow");
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0]->accessibleName(), name);
  clickBarrier();
  waitFor(flow);
  EXPECT_EQ(dialogName(), QString());
  EXPECT_FALSE(QFileInfo::exists(stagedFile()));

  // Cancelled at the confirmation.
  flow = section->restoreFlow();
  ASSERT_TRUE(waitUntil([&] { return dialogName() == "restorePicker"; }));
  topDialog()->findChild<ui::TvControl *>("backupRow")->activate();
  ASSERT_TRUE(waitUntil([&] { return dialogName() == "restoreConfirm"; }));
  EXPECT_EQ(inDialog<ui::StyledLabel>("dialogTitle")->text(), "Replace all data?");
  EXPECT_TRUE(inDialog<ui::StyledLabel>("dialogBody")->text().contains("\"" + name + "\""));
  inDialog("dialogCancel")->activate();
  waitFor(flow);
  EXPECT_FALSE(QFileInfo::exists(stagedFile()));
  // The one toast is still the one from backUpOnce(): neither dismissal adds a message.
  EXPECT_TRUE(toasts.size() == 1) << toasts.join("; ").toStdString();

  // Confirmed: staged, and the dialog that follows stays when clicked beside.
  flow = section->restoreFlow();
  ASSERT_TRUE(waitUntil([&] { return dialogName() == "restorePicker"; }));
  topDialog()->findChild<ui::TvControl *>("backupRow")->activate();
  ASSERT_TRUE(waitUntil([&] { return dialogName() == "restoreConfirm"; }));
  inDialog("dialogConfirm")->activate();
  // Here the flow ends once the file is staged. It doesn't wait for an answer to "Ready to
  // restore", which is still open afterwards.
  waitFor(flow);
  EXPECT_TRUE(QFileInfo(stagedFile()).isFile());
  ASSERT_TRUE(waitUntil([&] { return dialogName() == "restoreStaged"; }));
  EXPECT_EQ(inDialog<ui::StyledLabel>("dialogTitle")->text(), "Ready to restore");
  EXPECT_TRUE(inDialog<ui::StyledLabel>("restoreSyncOff")->text().contains("pairing code"));
  clickBarrier();
  EXPECT_EQ(dialogName(), "restoreStaged");
  // Later keeps the restore staged.
  inDialog("restartLater")->activate();
  ASSERT_TRUE(waitUntil([&] { return dialogName().isEmpty(); }));
  EXPECT_TRUE(QFileInfo(stagedFile()).isFile());
  EXPECT_TRUE(started.isEmpty());
}

TEST_F(StorageOnRealCore, AFileNamedLikeABackupThatIsNotOneIsRefused) {
  open();
  QDir().mkpath(downloads);
  QFile fake(downloads + "/tavro-backup-20200101-000000.db");
  ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
  fake.write("this is not a database");
  // Closing writes the buffered text out, so the core reads the full content.
  fake.close();
  Future<void> flow = section->restoreFlow();
  ASSERT_TRUE(waitUntil([&] { return dialogName() == "restorePicker"; }));
  // The picker lists the file by its name alone; its content is refused only after the
  // confirmation, when it is to be staged.
  topDialog()->findChild<ui::TvControl *>("backupRow")->activate();
  ASSERT_TRUE(waitUntil([&] { return dialogName() == "restoreConfirm"; }));
  inDialog("dialogConfirm")->activate();
  waitFor(flow);
  ASSERT_EQ(toasts.size(), 1);
  EXPECT_TRUE(toasts.front().startsWith("Restore failed: ")) << toasts.front().toStdString();
  EXPECT_FALSE(QFileInfo::exists(stagedFile()));
}

TEST_F(StorageOnRealCore, RestartNowStartsAFixedScriptWithSeparateArgumentsThenLeaves) {
  open();
  backUpOnce();
  Future<void> flow = section->restoreFlow();
  ASSERT_TRUE(waitUntil([&] { return dialogName() == "restorePicker"; }));
  topDialog()->findChild<ui::TvControl *>("backupRow")->activate();
  ASSERT_TRUE(waitUntil([&] { return dialogName() == "restoreConfirm"; }));
  inDialog("dialogConfirm")->activate();
  waitFor(flow);
  ASSERT_TRUE(waitUntil([&] { return dialogName() == "restoreStaged"; }));
  // A start that fails leaves the dialog open and the process running.
  startWorks = false;
  inDialog("restartNow")->activate();
  settle();
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(dialogName(), "restoreStaged");
  startWorks = true;
  inDialog("restartNow")->activate();
  // Checked without settle(): quitting follows the successful start within the same activation.
  EXPECT_EQ(quits, 1);
  // The failed attempt is recorded as well, so started[1] is the one that worked.
  ASSERT_EQ(started.size(), 2);
  const RelaunchCommand expected = LaunchProfile::current().relaunchCommand("/opt/tavro/app");
  EXPECT_EQ(started[1], QStringList{expected.program} + expected.arguments);
  EXPECT_EQ(started[1].front(), "/bin/sh");
  EXPECT_TRUE(started[1].contains("/opt/tavro/app"));
}

TEST(StorageRelaunch, AnUnusualProfileFolderTravelsAsOneArgumentAndRunsNothing) {
  QTemporaryDir home;
  const QString profile = home.path() + "/a b'c\"$(touch x)";
  // With echo as the program, the relaunch prints the argument it would hand to the client. The
  // output matches only if the quotes and the "$(" arrive as plain text; had a shell expanded
  // them, "x" would appear in the working folder.
  const RelaunchCommand command = LaunchProfile(profile).relaunchCommand("/bin/echo");
  QProcess run;
  run.setWorkingDirectory(home.path());
  run.start(command.program, command.arguments);
  ASSERT_TRUE(run.waitForFinished(10'000));
  EXPECT_EQ(QString::fromUtf8(run.readAllStandardOutput()).trimmed(), "--isolated-profile=" + profile);
  EXPECT_FALSE(QFileInfo::exists(home.path() + "/x"));
}

TEST_F(StorageOnRealCore, ShowInFolderAsksTheFileManagerOrOpensTheFolder) {
  const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  TAVRO_REQUIRE(!daemon.isEmpty(), "dbus-daemon is not installed");
  QTemporaryDir busDir;
  QProcess bus;
  // Without forking, the daemon stays this QProcess's child and terminate() reaches it. It prints
  // its address as one line on standard output, which is why a whole line is awaited before
  // reading.
  bus.start(daemon, {"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + busDir.path()});
  ASSERT_TRUE(bus.waitForStarted(10'000));
  ASSERT_TRUE(waitUntil([&] { return bus.canReadLine(); }, 10s));
  const QString address = QString::fromUtf8(bus.readLine()).trimmed();
  QDBusConnection client = QDBusConnection::connectToBus(address, "storage-client");
  ASSERT_TRUE(client.isConnected());
  QList<QUrl> opened;
  // Captures locals of this test by reference, so the window must be gone before they are; see the
  // reset at the end.
  reveal = [&](const QString &file) {
    library::showInFolderOn(client, file, [&](const QUrl &url) {
      opened.append(url);
      return true;
    });
  };
  open();
  // No file manager on the bus: the folder opens.
  testing::click(section->showInFolderButton());
  ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(dataPath())});
  // With one: it is asked for the database file, with an empty start-up id.
  FileManagerStandIn fileManager;
  {
    QDBusConnection service = QDBusConnection::connectToBus(address, "storage-file-manager");
    // The object is registered before the service name, so whoever sees the name can already call
    // it. The second connection makes the file manager a separate peer of the client on the bus.
    ASSERT_TRUE(service.registerObject(library::kFileManagerPath, &fileManager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(library::kFileManagerService));
    // Forgets the folder opened in the first half, so that an entry found later can only come from
    // this press.
    opened.clear();
    section->showInFolderButton()->activate();
    ASSERT_TRUE(waitUntil([&] { return !fileManager.calls.isEmpty(); }));
    EXPECT_EQ(fileManager.calls[0].first, QStringList{QUrl::fromLocalFile(dataPath() + "/tavro.db").toString()});
    EXPECT_EQ(fileManager.calls[0].second, QString());
    // The condition is never true, so this runs the event loop for the full 100 ms and gives a
    // late fallback the chance to show itself.
    testing::detail::spinUntil([] { return false; }, 100ms);
    EXPECT_TRUE(opened.isEmpty());
  }
  // TearDown would drop the window only after this test's locals are gone, so it's done here, then
  // the connections are closed, and the daemon ends last.
  rig.reset();
  QDBusConnection::disconnectFromBus("storage-client");
  QDBusConnection::disconnectFromBus("storage-file-manager");
  bus.terminate();
  bus.waitForFinished(5000);
}

TEST_F(StorageOnRealCore, TextsFollowTheLanguage) {
  open();
  EXPECT_EQ(section->backupButton()->text(), "Back up data");
  waitFor(rig->settings->setLocale("de"));
  settle();
  // Compares with the English text instead of a German one, so rewording the translation doesn't
  // break the test.
  EXPECT_NE(section->backupButton()->text(), "Back up data");
  EXPECT_NE(section->dataDirTitle()->text(), "Data directory");
}

}  // namespace
}  // namespace tavro

#include "storage_section_test.moc"
