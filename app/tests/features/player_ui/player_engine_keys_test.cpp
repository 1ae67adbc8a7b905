// The key map against the real engine: what each key sends to libmpv, read
// back from a recording function table, and the saved frame in Downloads.
#include "engine_test_support.h"
#include "features/player_ui/player_controls.h"
#include "l10n/l10n.h"
#include "player_test_support.h"
#include "qt_printers.h"
#include "recording_host.h"
#include "recording_mpv.h"
#include "reelkit/native_library.h"
#include "testing/wait.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavro::player {
namespace {

using namespace std::chrono_literals;
using ::tavro::testing::waitFor;
using ::tavro::testing::waitUntil;
using testing::RecordingHost;

// Puts a real Player on top of a recording function table, so commands reach the engine and can
// still be read back. The order of the members matters: the player needs the table when it is
// built, and the host and controls that point at the player are destroyed before it.
class PlayerEngineKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::tavro::testing::prepareEngine(); }

  PlayerEngineKeysTest()
      : table(std::make_shared<::tavro::testing::RecordingMpv>(MPV::open(NativeLibrary::path())->library())),
        player(table) {
    new LocalizationScope(&window, AppLocale::parse(u"en"));
    host.state = RecordingHost::controllable();
    host.engine = &player;
  }

  ~PlayerEngineKeysTest() override {
    // The environment is put back first, so that it happens even if the dispose fails or runs out
    // of time. The catch is needed because an exception that leaves a destructor ends the whole
    // test program.
    if (configHome) qputenv("XDG_CONFIG_HOME", *configHome);
    try {
      waitFor(player.dispose(), 15s);
    } catch (...) {
    }
  }

  // Opens the 10 s clip with video decoding on, so frames exist to save.
  void openClip() {
    waitFor(player.platform()->waitForPlayerInitialization(), 10s);
    waitFor(player.platform()->setProperty("vid", "auto"), 5s);
    waitFor(player.open(Media(::tavro::testing::clipPath(::tavro::testing::Clip::Pattern10s))), 15s);
    // A duration above zero shows that the file has been read and not merely requested.
    waitUntil([&] { return player.state().duration > 0s; }, 10s);
    // Removes what opening the clip sent, so a test sees just its own commands.
    table->clear();
  }

  // The engine commands sent since the last clear, without the binding's own.
  QStringList commands() const {
    QStringList out;
    for (const QString &line : table->commands()) {
      if (!line.startsWith("loadfile") && !line.startsWith("stop")) out << line;
    }
    return out;
  }

  // Downloads becomes a fresh folder (XDG user dirs under a temporary config home).
  QString pointDownloadsAtTemp() {
    QFile dirs(config.filePath("user-dirs.dirs"));
    if (!dirs.open(QIODevice::WriteOnly)) return {};
    dirs.write(QByteArray("XDG_DOWNLOAD_DIR=\"") + downloads.path().toUtf8() + "\"\n");
    // Closing writes the text out before Qt reads the file.
    dirs.close();
    // Set only here, so the destructor leaves the variable alone in tests that did not change it.
    configHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  }
  QStringList savedFiles() const { return QDir(downloads.path()).entryList(QDir::Files); }

  QString property(const QString &name) { return waitFor(player.platform()->getProperty(name), 5s); }

  QTemporaryDir config;
  QTemporaryDir downloads;
  std::optional<QByteArray> configHome;
  QWidget window;
  std::shared_ptr<::tavro::testing::RecordingMpv> table;
  Player player;
  RecordingHost host;
  PlayerControls controls{host, &window};
};

TEST_F(PlayerEngineKeysTest, FrameStepsAbLoopAndSubtitleNudgesReachTheEngine) {
  openClip();
  controls.handleKey(Qt::Key_Period, Qt::NoModifier);
  controls.handleKey(Qt::Key_Comma, Qt::NoModifier);
  for (qint64 position : {10'000, 20'000, 30'000}) {
    host.state.positionMs = position;
    controls.handleKey(Qt::Key_B, Qt::NoModifier);
    if (position == 20'000) {
      // Point A was sent before point B, so once B has arrived A can be checked without a wait of
      // its own.
      waitUntil([&] { return property("ab-loop-b").toDouble() == 20.0; });
      EXPECT_EQ(property("ab-loop-a").toDouble(), 10.0);
    }
  }
  // Six commands: two frame steps, one set for each point, and two that clear the points on the
  // third press.
  waitUntil([&] { return commands().size() == 6; });
  EXPECT_EQ(commands(), (QStringList{"frame-step", "frame-back-step", "set ab-loop-a 10", "set ab-loop-b 20",
                                     "set ab-loop-a no", "set ab-loop-b no"}));
  waitUntil([&] { return property("ab-loop-a") == "no"; });

  controls.handleKey(Qt::Key_X, Qt::NoModifier);
  controls.handleKey(Qt::Key_X, Qt::NoModifier);
  controls.handleKey(Qt::Key_Z, Qt::NoModifier);
  // Two steps up and one down: 0.1 + 0.1 - 0.1 = 0.1.
  waitUntil([&] { return property("sub-delay").toDouble() == 0.1; });
  EXPECT_EQ(host.state.flashText, "Subs +0.1 s");

  // While a load runs the keys send nothing.
  host.state.inTransition = true;
  table->clear();
  controls.handleKey(Qt::Key_Period, Qt::NoModifier);
  controls.handleKey(Qt::Key_B, Qt::NoModifier);
  // Gives a command that was queued by mistake the chance to show up before the check.
  QCoreApplication::processEvents();
  EXPECT_EQ(commands(), QStringList{});
}

TEST_F(PlayerEngineKeysTest, SSavesTheFrameToDownloads) {
  // Asserted before anything is saved, so that no frame lands in the user's own Downloads folder.
  ASSERT_EQ(pointDownloadsAtTemp(), downloads.path());

  openClip();
  waitFor(player.play(), 5s);
  // Playback has moved on by then, so there is a picture to save.
  waitUntil([&] { return player.state().position > 500ms; }, 10s);
  controls.handleKey(Qt::Key_S, Qt::NoModifier);
  waitUntil([&] { return !savedFiles().isEmpty(); }, 10s);
  // A wait of its own, because the file can appear before the message does.
  waitUntil([&] { return !host.state.flashText.isEmpty(); });

  const QStringList files = savedFiles();
  ASSERT_EQ(files.size(), 1);
  // The ending is asked from the engine and not fixed in the test, since it depends on the
  // configured format.
  const QString extension = property("screenshot-format");
  EXPECT_TRUE(QRegularExpression("^tavro-\\d{8}-\\d{6}\\." + QRegularExpression::escape(extension) + "$")
                  .match(files[0])
                  .hasMatch())
      << files[0].toStdString();
  EXPECT_GT(QFileInfo(downloads.filePath(files[0])).size(), 0);
  EXPECT_EQ(host.state.flashText, "Frame saved to Downloads");
  EXPECT_TRUE(commands().contains("screenshot video"));
}

TEST_F(PlayerEngineKeysTest, AFailedSaveShowsNoSavedMessage) {
  // No video: the engine has no frame to save.
  ASSERT_EQ(pointDownloadsAtTemp(), downloads.path());
  // With the player ready, the command does reach the engine, and the failure comes from the
  // missing frame and not from an early call.
  waitFor(player.platform()->waitForPlayerInitialization(), 10s);
  host.state.flashText.clear();
  // The future completes without an error even though nothing was saved. The empty message and the
  // empty folder are what show the failure.
  waitFor(controls.screenshot(), 10s);
  EXPECT_TRUE(commands().contains("screenshot video"));
  EXPECT_EQ(host.state.flashText, "");
  EXPECT_TRUE(savedFiles().isEmpty());
}

}  // namespace
}  // namespace tavro::player
