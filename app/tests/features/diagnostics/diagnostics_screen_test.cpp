// The diagnostics page over the real core in a temporary data folder
// (offscreen): redaction of everything shown, copied and saved; refreshes that
// never pile up and log a failing part once; verbose logs; clearing; the file
// manager asked on a private session bus.
#include "bridge/core_lib.h"
#include "features/diagnostics/diagnostics_screen.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "services/addons_service.h"
#include "services/settings_service.h"
#include "testing/wait.h"
#include "trace/trace.h"
#include "ui/artwork/scheduler.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/messenger.h"
#include "ui/theme/styled_text.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDirIterator>
#include <QListView>
#include <QProcess>
#include <QStandardPaths>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <deque>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;
using testing::waitUntil;

// Several rounds, because handling one event can post another. It does not wait for time to pass,
// so answers from the core need waitUntil or waitFor.
void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The secret parts of the planted log lines; S4key is also in the add-on's name from SetUp. A
// newly planted secret has to be added here, or none of the searches looks for it.
const QStringList kSecrets{"S1", "S2", "S3abcdefgh", "S4key", "S5", "4711"};

// The core is started once and shared by the suite, so its log, settings and verbosity outlive a
// single test. SetUp clears the log and TearDown turns verbose off again; services, window and
// clock are new for each test.
class Diagnostics : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before init() so that the core is loaded with both variables in place.
    qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
    // The torrent engine starts when its figures are asked for: loopback only.
    qputenv("TAVRO_TORRENT_LOOPBACK", "1");
    waitFor(CoreLib::instance().init());
    dataDir_ = new QTemporaryDir();
    waitFor(bridge::initCore(dataDir_->path()));
    // The logger's sinks as the start-up sets them.
    Trace::setCoreSinks(
        [](const QString &level, const QString &target, const QString &message) {
          // Nobody waits for this call and its failure is swallowed, so a traced line can reach
          // the core's log some time after Trace returned. Tests that look for such a line have to
          // poll.
          bridge::traceLog(level, target, message).then([] {}, [](std::exception_ptr) {});
        },
        [](int count) { return TavroCore::traceRecent(quint32(count)); });
    // Comes last: the core runs on its data folder and both sinks are set by now.
    Trace::coreReady();
  }
  static void TearDownTestSuite() {
    // Deleting the object removes the folder from disk, which is why it is held by pointer and not
    // left to static destruction.
    delete dataDir_;
    dataDir_ = nullptr;
  }

  void SetUp() override {
    waitFor(bridge::traceClear());
    SettingsOps settingsOps;
    settingsOps.get = [](const QString &key) { return TavroCore::settingsGet(key); };
    settingsOps.set = [](const QString &key, const QString &value) { return TavroCore::settingsSet(key, value); };
    // Also not waited for: switching verbose returns before the core has changed its level.
    settingsOps.traceSetVerbose = [](bool on) { bridge::traceSetVerbose(on).then([] {}, [](std::exception_ptr) {}); };
    settings = std::make_unique<SettingsService>(settingsOps);
    settings->setDataDir(dataDir_->path());
    AddonsOps addonOps;
    addonOps.addonsList = [] {
      AddonView addon;
      addon.transportUrl = "http://127.0.0.1:9/S4key/manifest.json";
      // The name is itself an address with a key in it, so the add-on card shows a secret unless
      // its label is redacted.
      addon.name = "http://127.0.0.1:9/S4key/manifest.json";
      addon.lastOk = false;
      return Future<QList<AddonView>>::ready({addon});
    };
    addonOps.settingsGet = [](const QString &) { return Future<std::optional<QString>>::ready(std::nullopt); };
    addonOps.refreshBoard = [] {};
    addons = std::make_unique<AddonsService>(addonOps);
    // The list is filled before a screen opens, so the first report already has its add-on.
    waitFor(addons->refresh());
    // Tests compare with English texts such as "Copied", so the locale is fixed before the screen
    // is added.
    new LocalizationScope(&window, AppLocale{QStringLiteral("en"), {}, {}});
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    messenger = new ui::Messenger(&window);
    window.resize(1300, 900);
    window.show();
  }
  void TearDown() override {
    // The screen goes first because it holds plain pointers to the services and the clock of this
    // fixture. Deleting a null pointer is harmless if no screen was opened.
    delete screen;
    waitFor(bridge::traceSetVerbose(false));
    SettingsService::traceNav = false;
  }

  DiagnosticsOps ops() {
    // Starts from the real core calls and replaces what would reach the desktop or real time:
    // clipboard, file manager, timer and navigation. Tests override single calls on the returned
    // copy before open().
    DiagnosticsOps ops = DiagnosticsOps::core();
    ops.settings = settings.get();
    ops.addons = addons.get();
    ops.copyText = [this](const QString &text) {
      clipboard.append(text);
      return true;
    };
    ops.openFolder = [this](const QString &folder) { folders.append(folder); };
    ops.scheduler = &clock;
    ops.back = [] {};
    return ops;
  }
  // Opening starts the first refresh by itself, so operations have to be replaced before this
  // call.
  void open(DiagnosticsOps o) {
    screen = new DiagnosticsScreen(std::move(o));
    window.layout()->addWidget(screen);
    settle();
  }
  void waitLoaded() {
    // Polls in real time, since the core's answers do not follow the manual clock. A failed ASSERT
    // leaves only this helper, not the test.
    ASSERT_TRUE(waitUntil([&] { return !screen->loading(); }, 20s));
    settle();
  }
  // Moves to the next refresh and waits for it.
  void refresh() {
    // One interval brings exactly one refresh, which lets tests count calls.
    clock.advance(std::chrono::milliseconds(DiagnosticsScreen::refreshMs));
    waitLoaded();
  }
  static int countLocal(const QString &needle) {
    int n = 0;
    // A match adds 1, so this counts matching lines, not occurrences.
    for (const QString &line : Trace::local()) n += line.contains(needle);
    return n;
  }

  static QTemporaryDir *dataDir_;
  ui::ManualScheduler clock;
  std::unique_ptr<SettingsService> settings;
  std::unique_ptr<AddonsService> addons;
  QWidget window;
  ui::Messenger *messenger = nullptr;
  // Becomes null by itself if the window deletes the screen first, so TearDown cannot delete it
  // twice.
  QPointer<DiagnosticsScreen> screen;
  QStringList clipboard;
  QStringList folders;
};

QTemporaryDir *Diagnostics::dataDir_ = nullptr;

TEST_F(Diagnostics, NothingSecretIsShownCopiedOrSaved) {
  for (const char *line : {"token=S1", R"({"access_token":"S2"})", "Authorization: Bearer S3abcdefgh",
                           "add-on http://127.0.0.1:9/S4key/manifest.json failed: 404", "pairCode=S5", "pin: 4711"}) {
    // Each line is awaited, so all six are in the log before the screen reads it.
    waitFor(bridge::traceLog("error", "planted", line));
  }
  open(ops());
  waitLoaded();
  const QStringList shown = screen->timelineModel()->stringList();
  // At least six: redaction must keep the lines, and the log may hold others. The "planted" check
  // below likewise stops an empty timeline from passing.
  ASSERT_GE(shown.size(), 6);
  EXPECT_TRUE(shown.join('\n').contains("planted"));
  for (const QString &secret : kSecrets) {
    EXPECT_FALSE(shown.join('\n').contains(secret)) << secret.toStdString();
    for (const auto &[label, value] : screen->addonTexts()) EXPECT_FALSE((label + value).contains(secret));
  }

  screen->copyButton()->activate();
  ASSERT_EQ(clipboard.size(), 1);
  EXPECT_EQ(messenger->currentText(), "Copied");
  EXPECT_TRUE(clipboard[0].startsWith("Tavro diagnostics report "));
  EXPECT_TRUE(clipboard[0].contains("\ntrace file: " + dataDir_->path()));
  for (const QString &secret : kSecrets) EXPECT_FALSE(clipboard[0].contains(secret)) << secret.toStdString();

  // Saved: the report and the log copy, searched file by file.
  waitFor(screen->saveReportNow());
  const QString folder = dataDir_->path() + "/diagnostics";
  EXPECT_TRUE(QFile::exists(folder + "/tavro-report.txt"));
  EXPECT_TRUE(QFile::exists(folder + "/tavro.log"));
  int files = 0;
  // Goes through whatever files are there, subfolders included, so a file that saving adds later
  // is searched too.
  for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
    QFile file(it.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ++files;
    // Every file but the report must hold the planted lines; an empty log copy would pass the
    // secret search without proving anything.
    EXPECT_TRUE(bytes.contains("planted") || file.fileName().endsWith("tavro-report.txt"));
    for (const QString &secret : kSecrets) {
      EXPECT_FALSE(bytes.contains(secret.toUtf8())) << secret.toStdString() << " in " << file.fileName().toStdString();
    }
  }
  EXPECT_GE(files, 2);
  // The message about saving may still be queued behind "Copied" or may have replaced it, so both
  // are accepted.
  EXPECT_EQ(messenger->queued() > 0 || messenger->currentText() != "Copied", true);
  EXPECT_EQ(countLocal("report saved to " + folder), 1);
}

TEST_F(Diagnostics, TheEngineCardShowsTheRealEngine) {
  open(ops());
  waitLoaded();
  const auto rows = screen->engineTexts();
  ASSERT_GE(rows.size(), 4);
  EXPECT_EQ(rows[0].first, "session");
  EXPECT_EQ(rows[2].first, "local endpoint");
  // Only the address is fixed; the port is the engine's choice.
  EXPECT_TRUE(rows[2].second.startsWith("127.0.0.1:")) << rows[2].second.toStdString();
  EXPECT_EQ(rows.last(), qMakePair(QString("active torrents"), QString("none")));
}

TEST_F(Diagnostics, WithoutEngineFiguresTheRestShowsAndTheFailureIsLoggedOnce) {
  DiagnosticsOps o = ops();
  int asked = 0;
  // Fails every time, so the single log line checked below comes from the screen holding back
  // repeats, not from the engine recovering.
  o.torrentSessionInfo = [&asked] {
    ++asked;
    return Future<json::Json>::failed(std::make_exception_ptr(std::runtime_error("engine not running")));
  };
  open(o);
  waitLoaded();
  // The timeline and paths still show.
  EXPECT_FALSE(screen->timelineModel()->stringList().isEmpty());
  EXPECT_EQ(screen->traceFileLabel()->text(), dataDir_->path() + "/tavro.log");
  // With no figures at all the card falls back to the same row as an engine without torrents.
  EXPECT_EQ(screen->engineTexts().last(), qMakePair(QString("active torrents"), QString("none")));
  for (int i = 0; i < 10; ++i) refresh();
  // The first load plus ten refreshes: a failure does not stop the asking, only the repeated
  // logging.
  EXPECT_EQ(asked, 11);
  EXPECT_EQ(countLocal("refresh failed: engine not running"), 1);
  int inTimeline = 0;
  for (const QString &line : screen->timelineModel()->stringList()) inTimeline += line.contains("refresh failed: ");
  // The one failure line also has to reach the timeline on the page, again without repeats.
  EXPECT_EQ(inTimeline, 1);
}

TEST_F(Diagnostics, AStuckCoreGetsNoSecondCall) {
  DiagnosticsOps o = ops();
  int asked = 0;
  // Leaves the first request open until the test completes it, as a core that does not answer
  // would.
  Completer<QStringList> held;
  o.recent = [&](int count) {
    EXPECT_EQ(count, 300);
    ++asked;
    return held.future();
  };
  open(o);
  EXPECT_EQ(asked, 1);
  // Twenty seconds pass on the clock with the request still open; each tick has to be skipped.
  for (int i = 0; i < 10; ++i) {
    clock.advance(2s);
    settle();
  }
  EXPECT_EQ(asked, 1);
  held.complete(QStringList{"2026 INFO  ui/x: late"});
  ASSERT_TRUE(waitUntil([&] { return !screen->loading(); }, 20s));
  EXPECT_EQ(screen->lines(), QStringList{"2026 INFO  ui/x: late"});
  clock.advance(2s);
  settle();
  // One more call, not ten: skipped refreshes are not made up for, and the next tick works
  // normally again.
  EXPECT_EQ(asked, 2);
}

TEST_F(Diagnostics, VerboseLogsAndClearing) {
  open(ops());
  waitLoaded();
  EXPECT_FALSE(screen->verbose());
  // Sent while verbose is off, so it must be dropped and not turn up once verbose is on.
  Trace::debug("probe", "quiet debug line");
  screen->verboseChip()->activate();
  EXPECT_TRUE(screen->verbose());
  // The chip does not wait for the core; the same call again does, before the probe.
  waitFor(bridge::traceSetVerbose(true));
  Trace::debug("probe", "loud debug line");
  // The line travels to the core unawaited and can miss a refresh, so every poll triggers a new
  // one instead of waiting on a single result.
  ASSERT_TRUE(waitUntil([&] {
    refresh();
    return screen->lines().join('\n').contains("loud debug line");
  }, 20s));
  EXPECT_FALSE(screen->lines().join('\n').contains("quiet debug line"));
  EXPECT_TRUE(screen->lines().join('\n').contains("verbose engine logs on"));
  // The chip also stores the choice as a setting in the core.
  EXPECT_EQ(waitFor(TavroCore::settingsGet("ui.traceNav")), std::optional<QString>("1"));

  waitFor(screen->clearLog());
  waitLoaded();
  // One line, not zero: clearing writes its own entry after emptying the log.
  ASSERT_EQ(screen->lines().size(), 1) << screen->lines().join('\n').toStdString();
  EXPECT_TRUE(screen->lines()[0].contains("log cleared by user"));
  EXPECT_EQ(screen->timelineModel()->rowCount(), 1);
}

TEST_F(Diagnostics, SavingWithoutADataFolderOnlyLogs) {
  QTemporaryDir other;
  // A plain file under the name of the report folder makes saving throw. Only the settings service
  // is pointed here; the core keeps logging to the shared folder.
  QFile blocker(other.filePath("diagnostics"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  settings->setDataDir(other.path());
  open(ops());
  waitLoaded();
  waitFor(screen->saveReportNow());
  EXPECT_EQ(countLocal("save report failed: "), 1);
  // The failure goes to the log alone, with no message on the page.
  EXPECT_TRUE(messenger->currentText().isEmpty());
}

// The file manager's ShowFolders, recorded.
class FileManagerStandIn : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QList<QStringList> calls;

 public slots:
  // D-Bus finds the slot by its name and argument types, so both must stay as the interface
  // defines them. The second argument is not needed here.
  void ShowFolders(const QStringList &uris, const QString &) { calls.append(uris); }
};

TEST_F(Diagnostics, TheLogFolderOpensThroughTheFileManager) {
  const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  ASSERT_FALSE(daemon.isEmpty()) << "dbus-daemon is not installed";
  QTemporaryDir busDir;
  QProcess bus;
  bus.setProgram(daemon);
  // The address is printed to standard output, where the test reads it. Without forking the daemon
  // stays a child of this process, so terminate() reaches it. The socket lies in the temporary
  // folder, apart from the desktop's own bus.
  bus.setArguments({"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + busDir.path()});
  bus.start();
  ASSERT_TRUE(bus.waitForStarted(10'000));
  // A printed line means the address is known; connecting earlier would have nothing to connect
  // to.
  ASSERT_TRUE(waitUntil([&] { return bus.canReadLine(); }, 10s));
  const QString address = QString::fromUtf8(bus.readLine()).trimmed();
  {
    // Two connections, so the call really crosses the bus. The inner block ends before they are
    // disconnected by name, because the objects using them must be gone by then.
    QDBusConnection client = QDBusConnection::connectToBus(address, "diagnostics-client");
    QDBusConnection service = QDBusConnection::connectToBus(address, "diagnostics-file-manager");
    FileManagerStandIn fileManager;
    // The object is registered before the name, so whoever finds the name also finds the object.
    ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &fileManager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    DiagnosticsOps o = ops();
    QList<QUrl> opened;
    o.openFolder = [&](const QString &folder) {
      showFolderOn(client, folder, [&](const QUrl &url) {
        opened.append(url);
        return true;
      });
    };
    open(o);
    waitLoaded();
    screen->openFolderButton()->activate();
    // The slot runs on this same thread, so it is reached only while waitUntil handles events.
    ASSERT_TRUE(waitUntil([&] { return !fileManager.calls.isEmpty(); }, 10s));
    // The file manager gets a file URL, not a plain path.
    EXPECT_EQ(fileManager.calls[0], QStringList{QUrl::fromLocalFile(dataDir_->path()).toString()});
    // The fallback must not run as well, or the folder would open twice.
    EXPECT_TRUE(opened.isEmpty());
    // Without the service the folder opens the plain way.
    service.unregisterService("org.freedesktop.FileManager1");
    screen->openFolderButton()->activate();
    // The failed call is noticed only when its reply arrives, so the fallback has to be waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }, 10s));
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(dataDir_->path()));
  }
  QDBusConnection::disconnectFromBus("diagnostics-client");
  QDBusConnection::disconnectFromBus("diagnostics-file-manager");
  bus.terminate();
  // The daemon gets time to exit before its QProcess and its socket folder are destroyed.
  bus.waitForFinished(5000);
}

}  // namespace
}  // namespace tavro

#include "diagnostics_screen_test.moc"
