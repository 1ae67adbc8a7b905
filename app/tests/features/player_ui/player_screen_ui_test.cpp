// The interface on the real player screen: real libmpv, the real core in a
// temporary data folder and the clip served on 127.0.0.1.
#include "bridge/core_lib.h"
#include "engine_test_support.h"
#include "player_screen_support.h"
#include "features/player_ui/player_osd.h"
#include "features/player_ui/player_panels.h"
#include "features/player_ui/player_screen_ui.h"
#include "features/player_ui/seek_bar.h"
#include "model/core_native.h"
#include "testing/http_fixture.h"
#include "ui/theme/theme.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavro::player {
namespace {

using namespace std::chrono_literals;
using ::tavro::testing::HttpFixtureServer;
using ::tavro::testing::HttpReply;
using ::tavro::testing::PlayerRig;
using ::tavro::testing::waitFor;
using ::tavro::testing::waitUntil;

std::string clipBytes() {
  QFile file(::tavro::testing::clipPath(::tavro::testing::Clip::Pattern10s));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

class PlayerScreenUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::buildTavroTheme();
    ::tavro::testing::prepareEngine();
    qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
    waitFor(CoreLib::instance().init());
    dataDir_ = new QTemporaryDir();
    waitFor(bridge::initCore(dataDir_->path()));
    installPlayerInterface();
  }
  static void TearDownTestSuite() {
    PlayerScreen::setInterfaceFactory(nullptr);
    delete dataDir_;
    dataDir_ = nullptr;
  }
  void SetUp() override { server.route("GET", "/clip.mp4", HttpReply::of(200, clipBytes()).withRanges()); }

  // Pushes the clip and waits until it plays past one second.
  PlayerScreen *play(PlayerRig &rig) {
    PlayArgs args;
    args.url = QString::fromStdString(server.url("/clip.mp4"));
    args.title = "Clip";
    args.streamName = "320p test pattern";
    args.videoId = args.metaId = "clip";
    args.mediaType = "movie";
    PlayerScreen *screen = rig.push(args);
    if (screen == nullptr) return nullptr;
    waitUntil([&] { return screen->backend() && screen->backend()->state().position > 1s; }, 20s);
    return screen;
  }

  static const PlayerState &engine(PlayerScreen *screen) { return screen->backend()->state(); }

  // A key press delivered to the focused widget, as Qt delivers it.
  static void key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget *target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QKeyEvent press(QEvent::KeyPress, code, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, code, modifiers);
    QApplication::sendEvent(target, &release);
  }

  static QTemporaryDir *dataDir_;
  HttpFixtureServer server;
};

QTemporaryDir *PlayerScreenUiTest::dataDir_ = nullptr;

TEST_F(PlayerScreenUiTest, TheKeyMapDrivesThePlayingEngine) {
  PlayerRig rig;
  rig.window.resize(1280, 720);
  PlayerScreen *screen = play(rig);
  ASSERT_NE(screen, nullptr);
  ASSERT_GT(engine(screen).position, 1s);
  PlayerScreenUi *ui = PlayerScreenUi::of(screen);
  ASSERT_NE(ui, nullptr);
  PlayerOverlay *overlay = ui->overlay();
  QApplication::setActiveWindow(&rig.window);
  waitUntil([&] { return overlay->hasFocus(); });

  // The display over the picture: title, seek bar and clock.
  screen->pokeOsd();
  waitUntil([&] { return overlay->osd()->isVisible() && overlay->osd()->clock()->text().endsWith("00:10"); });
  EXPECT_TRUE(overlay->osd()->seekBar()->isVisible());
  EXPECT_GE(overlay->osd()->seekBar()->value(), 1000);
  QDir().mkpath(TAVRO_SCREENSHOT_DIR);
  rig.window.grab().save(QStringLiteral(TAVRO_SCREENSHOT_DIR "/player-screen-en.png"));

  key(Qt::Key_Space);
  EXPECT_TRUE(waitUntil([&] { return !engine(screen).playing; }, 5s)) << "Space pauses";
  key(Qt::Key_K);
  EXPECT_TRUE(waitUntil([&] { return engine(screen).playing; }, 5s)) << "K plays again";
  key(Qt::Key_M);
  EXPECT_TRUE(waitUntil([&] { return engine(screen).volume == 0; }, 5s)) << "M mutes";
  key(Qt::Key_M);
  EXPECT_TRUE(waitUntil([&] { return engine(screen).volume == 100; }, 5s)) << "M again restores full volume";
  key(Qt::Key_Down);
  EXPECT_TRUE(waitUntil([&] { return engine(screen).volume == 95; }, 5s));

  // The speed panel: choosing a rate applies it and remembers it.
  overlay->osd()->button("speed")->activate();
  QApplication::processEvents();
  ASSERT_TRUE(overlay->trackPanel()->isVisible());
  PanelRowWidget *faster = nullptr;
  for (PanelRowWidget *row : overlay->trackPanel()->rowWidgets()) {
    if (row->label() == "1.25x") faster = row;
  }
  ASSERT_NE(faster, nullptr);
  faster->activate();
  EXPECT_TRUE(waitUntil([&] { return engine(screen).rate == 1.25; }, 5s));
  EXPECT_FALSE(overlay->trackPanel()->isVisible());
  EXPECT_TRUE(waitUntil([&] {
    auto stored = TavroCore::settingsGet("player.speed");
    return waitFor(stored) == std::optional<QString>("1.25");
  }, 5s));

  // Escape leaves the player (not full screen, no overlay open).
  overlay->setFocus();
  key(Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 10s));
}

}  // namespace
}  // namespace tavro::player
