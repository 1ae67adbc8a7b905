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
#include "qt_printers.h"
#include "reelkit_video/wakelock.h"
#include "features/player_ui/player_widgets.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QKeyEvent>
#include <QPaintEvent>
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

// Reads the whole ten-second clip into memory. If the file can't be opened the result is an empty
// string, so the server would answer with an empty body and the trouble would only show later, as
// a wait for playback that runs out.
std::string clipBytes() {
  QFile file(::tavro::testing::clipPath(::tavro::testing::Clip::Pattern10s));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// Everything costly or process-wide is set up once for the suite: theme, engine, core library,
// data folder and interface factory. The HTTP server is a plain member, so each test gets its own.
// Settings written through the core land in the one shared data folder and outlive the test that
// wrote them, so a test that changes one which matters to others has to put it back.
class PlayerScreenUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::buildTavroTheme();
    ::tavro::testing::prepareEngine();
    // Goes into the environment before the library is initialised on the next line.
    qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
    waitFor(CoreLib::instance().init());
    // Held by pointer because the folder has to outlive the single tests: QTemporaryDir deletes
    // its directory when it is destroyed, and the core keeps its data there until the suite ends.
    dataDir_ = new QTemporaryDir();
    waitFor(bridge::initCore(dataDir_->path()));
    installPlayerInterface();
  }
  static void TearDownTestSuite() {
    // Clears the factory that installPlayerInterface() set up, before the data folder is removed
    // from disk.
    PlayerScreen::setInterfaceFactory(nullptr);
    delete dataDir_;
    dataDir_ = nullptr;
  }
  // The reply supports byte ranges, so the player can ask for parts of the clip instead of reading
  // it from start to end.
  void SetUp() override { server.route("GET", "/clip.mp4", HttpReply::of(200, clipBytes()).withRanges()); }

  // Pushes the clip and waits until it plays past one second.
  PlayerScreen *play(PlayerRig &rig) {
    // Returns null only when the screen could not be pushed. A wait that runs out is not reported
    // here: the screen comes back all the same, and the caller's own checks have to notice it.
    PlayArgs args;
    args.url = QString::fromStdString(server.url("/clip.mp4"));
    args.title = "Clip";
    args.streamName = "320p test pattern";
    args.videoId = args.metaId = "clip";
    args.mediaType = "movie";
    PlayerScreen *screen = rig.push(args);
    if (screen == nullptr) return nullptr;
    // The backend can still be null just after the push, so it is tested before its state is read.
    // The same guard appears wherever a test pushes a screen itself.
    waitUntil([&] { return screen->backend() && screen->backend()->state().position > 1s; }, 20s);
    return screen;
  }

  // Needs a backend, which it does not check for. The result is a reference into the backend, so a
  // value to be compared later must be copied out first.
  static const PlayerState &engine(PlayerScreen *screen) { return screen->backend()->state(); }

  // A key press delivered to the focused widget, as Qt delivers it.
  static void key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget *target = QApplication::focusWidget();
    // A fatal assertion in a helper leaves only the helper. The failure is recorded, but the
    // calling test carries on with its next line.
    ASSERT_NE(target, nullptr);
    QKeyEvent press(QEvent::KeyPress, code, modifiers);
    // sendEvent() runs the handler before it returns and does not take the event over, so an event
    // on the stack is fine and the press is fully handled before the release is built. Both go to
    // the same widget, even if the press moves the focus.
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
  // key() sends to the application's focus widget, and there is none until a window counts as
  // active. The tests that press keys therefore activate the window and wait for the overlay to
  // take the focus.
  QApplication::setActiveWindow(&rig.window);
  waitUntil([&] { return overlay->hasFocus(); });

  // The display over the picture: title, seek bar and clock. The position reaches them with the next frame.
  screen->pokeOsd();
  waitUntil([&] {
    // The clock text ends with the clip's length, ten seconds. The seek bar counts in
    // milliseconds, so 1000 is the one second that play() waited for.
    return overlay->osd()->isVisible() && overlay->osd()->clock()->text().endsWith("00:10") &&
           overlay->osd()->seekBar()->value() >= 1000;
  });
  EXPECT_TRUE(overlay->osd()->seekBar()->isVisible());
  EXPECT_GE(overlay->osd()->seekBar()->value(), 1000);
  // Saving an image does not create missing folders, so the folder is made first. The screenshot
  // is there to be looked at; nothing is compared with it.
  QDir().mkpath(TAVRO_SCREENSHOT_DIR);
  rig.window.grab().save(QStringLiteral(TAVRO_SCREENSHOT_DIR "/player-screen-en.png"));

  // The engine answers later than the key handler returns, so each press is followed by a wait for
  // its effect. That matters for the toggles: K can only be seen to resume once Space has really
  // paused.
  key(Qt::Key_Space);
  EXPECT_TRUE(waitUntil([&] { return !engine(screen).playing; }, 5s)) << "Space pauses";
  key(Qt::Key_K);
  EXPECT_TRUE(waitUntil([&] { return engine(screen).playing; }, 5s)) << "K plays again";
  key(Qt::Key_M);
  EXPECT_TRUE(waitUntil([&] { return engine(screen).volume == 0; }, 5s)) << "M mutes";
  key(Qt::Key_M);
  EXPECT_TRUE(waitUntil([&] { return engine(screen).volume == 100; }, 5s)) << "M again restores full volume";
  key(Qt::Key_Down);
  // One step down is 5, so 100 becomes 95. This relies on the second M having brought the volume
  // back to 100.
  EXPECT_TRUE(waitUntil([&] { return engine(screen).volume == 95; }, 5s));

  // The speed panel: choosing a rate applies it and remembers it.
  overlay->osd()->button("speed")->activate();
  QApplication::processEvents();
  ASSERT_TRUE(overlay->trackPanel()->isVisible());
  // The row is found by its exact label, not by its place in the list, so reordering the rates
  // does not break the test.
  PanelRowWidget *faster = nullptr;
  for (PanelRowWidget *row : overlay->trackPanel()->rowWidgets()) {
    if (row->label() == "1.25x") faster = row;
  }
  ASSERT_NE(faster, nullptr);
  faster->activate();
  // 1.25 has an exact binary form, so comparing with == is sound here. A rate such as 1.1 would
  // need a tolerance if it were converted on the way.
  EXPECT_TRUE(waitUntil([&] { return engine(screen).rate == 1.25; }, 5s));
  EXPECT_FALSE(overlay->trackPanel()->isVisible());
  // The setting is stored separately from the engine's rate, so it is asked for anew on each poll
  // until the text "1.25" comes back.
  EXPECT_TRUE(waitUntil([&] {
    auto stored = TavroCore::settingsGet("player.speed");
    return waitFor(stored) == std::optional<QString>("1.25");
  }, 5s));

  // Escape leaves the player (not full screen, no overlay open).
  overlay->setFocus();
  key(Qt::Key_Escape);
  // Depth 1 means that only the root page is left, so the player has been popped.
  EXPECT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 10s));
}

// Counts the paints of the video under the display: of the whole picture (a
// frame) and of parts of it alone (a layer above repainted between frames).
class VideoPaints : public QObject {
 public:
  // The filter watches the video without owning it. Declare the counter after the rig, so that it
  // is destroyed first.
  explicit VideoPaints(Video *video) : video_(video) { video->installEventFilter(this); }
  int frames = 0;
  int partial = 0;

 protected:
  // Returns false for every event, so the video still paints as usual and the counting changes
  // nothing.
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == video_ && event->type() == QEvent::Paint) {
      const QRegion region = static_cast<QPaintEvent *>(event)->region();
      const QRect picture = video_->textureRect();
      // Subtracting the painted region from the picture leaves nothing exactly when the paint
      // covered all of it. For a picture of 1280x720, a paint of the full area counts as a frame,
      // while a strip of 1280x40 leaves the rest over and counts as partial. An empty picture must
      // be excluded first, since subtracting from it also leaves nothing and would pass for a
      // frame.
      if (!picture.isEmpty() && (QRegion(picture) - region).isEmpty()) {
        ++frames;
      } else {
        ++partial;
      }
    }
    return false;
  }

 private:
  Video *video_;
};

TEST_F(PlayerScreenUiTest, TheDisplayFollowsThePositionInTheFramesOwnRepaint) {
  PlayerRig rig;
  rig.window.resize(1280, 720);
  PlayerScreen *screen = play(rig);
  ASSERT_NE(screen, nullptr);
  PlayerOverlay *overlay = PlayerScreenUi::of(screen)->overlay();
  // The display pinned by the tuning panel, as a user adjusting it sees it.
  overlay->controls().openTuning();
  screen->pokeOsd();
  ASSERT_TRUE(waitUntil([&] { return overlay->osd()->isVisible() && overlay->tuningPanel()->isVisible(); }, 5s));
  // Counting starts once the display and the panel are up, so the wait for them to appear is not
  // part of the figures.
  VideoPaints paints(screen->videoView());
  const qint64 start = overlay->osd()->seekBar()->value();
  // About two seconds of frames; the seek bar and the clock move meanwhile.
  ASSERT_TRUE(waitUntil([&] { return paints.frames >= 60; }, 20s));
  // Sixty frames last about two seconds, so asking for one second of movement leaves room for a
  // late update.
  EXPECT_GT(overlay->osd()->seekBar()->value(), start + 1000);
  EXPECT_TRUE(waitUntil([&] {
    const qint64 shown = overlay->osd()->seekBar()->value();
    // The engine's position is in microseconds and the bar's value in milliseconds: 2400000
    // becomes 2400. Both keep moving while they are compared, hence the margin of half a second
    // and the polling.
    return std::abs(shown - engine(screen).position.count() / 1000) < 500;
  }, 5s)) << "the seek bar shows the engine's position";
  // Repainted alone, the seek bar would take the picture under it, the
  // display's gradient and the panel with it between every two frames.
  EXPECT_LE(paints.partial, paints.frames / 10) << paints.partial << " partial repaints for " << paints.frames
                                                 << " frames";

  // Paused, no frame comes: a seek still moves the display.
  waitFor(screen->pausePlayback(), 10s);
  // Makes sure that the bar is well past the target of the seek. Otherwise the check below could
  // pass without the display having moved at all.
  ASSERT_GT(overlay->osd()->seekBar()->value(), 2500);
  waitFor(screen->seekTo(1s), 10s);
  EXPECT_TRUE(waitUntil([&] { return std::abs(overlay->osd()->seekBar()->value() - 1000) < 300; }, 10s))
      << overlay->osd()->seekBar()->value();
}

// ---------------------------------------------------------------- choices and later controls

// Opens a panel from its display button and picks the row whose label holds `part`.
bool pickRow(PlayerOverlay *overlay, const QString &panel, const QString &part) {
  overlay->osd()->button(panel)->activate();
  // Lets the panel open and fill before its rows are read.
  QApplication::processEvents();
  for (PanelRowWidget *row : overlay->trackPanel()->rowWidgets()) {
    if (row->label().contains(part)) {
      // Returns straight after the choice, because activating a row can close or rebuild the panel
      // whose rows are being walked. The first match wins, so `part` has to be specific enough.
      row->activate();
      return true;
    }
  }
  return false;
}

// Async engine requests run in order: once this answers, every earlier write has landed.
void settle(PlayerScreen *screen) {
  // "ignore" is mpv's command that does nothing; only the arrival of its answer counts.
  waitFor(screen->backend()->command({QStringLiteral("ignore")}), 10s);
}

QString property(PlayerScreen *screen, const char *name) {
  return waitFor(screen->backend()->getProperty(QString::fromLatin1(name)), 10s).value_or("<none>");
}

// Each case makes a track choice, waits until the engine has it, then works a control that sends
// other requests to the engine. The chosen track must still be the same afterwards.
TEST_F(PlayerScreenUiTest, ATrackChoiceOutlivesTheControlsThatFollowIt) {
  using Step = std::function<void(PlayerOverlay *)>;
  // ASSERT needs a function that returns void, and on failure it leaves only the lambda. A row
  // that isn't found is then caught again by the wait for the property.
  const Step off = [](PlayerOverlay *o) { ASSERT_TRUE(pickRow(o, "subtitles", "Off")); };
  const Step english = [](PlayerOverlay *o) { ASSERT_TRUE(pickRow(o, "subtitles", "(eng)")); };
  const Step french = [](PlayerOverlay *o) { ASSERT_TRUE(pickRow(o, "audio", "(fra)")); };
  // "sid" and "aid" are mpv's properties for the selected subtitle and audio track. Ids count from
  // 1 within each kind and "no" means none, so "aid" with "2" is the second audio track. An empty
  // preference skips that check.
  const struct {
    const char *name;
    Step choose;
    Step later;
    const char *property;
    QString expected;
    QString subtitlePreference;  // how the language memory now starts
    QString audioPreference;
    QString storedSubLangs;  // "sub.langs" while the case runs
  } cases[] = {
      {"Off + X", off, [](PlayerOverlay *) { key(Qt::Key_X); }, "sid", "no", {}, {}, {}},
      {"Off + size", off, [](PlayerOverlay *o) { o->controls().setSubScale(1.4); }, "sid", "no", {}, {}, {}},
      // French is preferred, so the engine's own pick is not the user's.
      {"English + fit", english, [](PlayerOverlay *o) { o->controls().cycleFit(); }, "sid", "1", "en,eng", {}, "fr"},
      {"French audio + tuning", french,
       [](PlayerOverlay *o) {
         o->controls().setSubBack(true);
         o->controls().setEqPreset("bass");
         o->controls().setSubScale(0.8);
       },
       "aid", "2", {}, "fr,fra", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Written before the screen is pushed, so it is in place when the engine picks its tracks.
    // Each case overwrites the value of the one before.
    waitFor(TavroCore::settingsSet("sub.langs", c.storedSubLangs));
    PlayerRig rig;
    rig.window.resize(1280, 720);
    PlayArgs args;
    args.url = ::tavro::testing::clipPath(::tavro::testing::Clip::TwoLanguages);
    args.title = "Two languages";
    // The loop variable is a reference into the array, so the pointer difference is the case's
    // index: the third case gets "choice-2". Separate ids keep the cases from sharing anything
    // remembered for a video.
    args.videoId = args.metaId = QStringLiteral("choice-%1").arg(&c - cases);
    args.mediaType = "movie";
    PlayerScreen *screen = rig.push(args);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitUntil([&] { return screen->backend() && engine(screen).position > 1s; }, 20s));
    PlayerOverlay *overlay = PlayerScreenUi::of(screen)->overlay();
    QApplication::setActiveWindow(&rig.window);
    waitUntil([&] { return overlay->hasFocus(); });
    screen->pokeOsd();
    QApplication::processEvents();

    c.choose(overlay);
    ASSERT_TRUE(waitUntil([&] { return property(screen, c.property) == c.expected; }, 10s))
        << property(screen, c.property).toStdString();
    // The panel may have taken the focus during the choice, and the X key has to reach the
    // overlay.
    overlay->setFocus();
    c.later(overlay);
    // A value that should stay the same can't be waited for, as it would match at once. So all
    // requests of the later control are let through first, and then the property is read once.
    settle(screen);
    EXPECT_EQ(property(screen, c.property), c.expected);
    // With subtitles off, the text already on the picture has to go as well, not just the engine's
    // selection.
    if (c.expected == "no") {
      EXPECT_TRUE(waitUntil([&] { return screen->videoView()->subtitleView()->text().isEmpty(); }, 5s));
    }
    // The chosen language must stand at the front. In the English case "fr" was stored beforehand,
    // so a start of "en,eng" shows that the choice took precedence.
    if (!c.subtitlePreference.isEmpty()) {
      EXPECT_TRUE(screen->subtitleLanguagePreference().startsWith(c.subtitlePreference))
          << screen->subtitleLanguagePreference().toStdString();
    }
    if (!c.audioPreference.isEmpty()) {
      EXPECT_TRUE(screen->audioLanguagePreference().startsWith(c.audioPreference))
          << screen->audioLanguagePreference().toStdString();
    }
  }
  // The data folder is shared by the suite, so the preference is cleared for the tests that
  // follow.
  waitFor(TavroCore::settingsSet("sub.langs", ""));
}

// ---------------------------------------------------------------- subtitle style

double meanLightness(const QImage &image, const QRect &area) {
  // Averages the grey values, from 0 for black to 255 for white. QRect's bottom() and right() are
  // the last pixels inside, hence the <= in both loops. The area must lie within the image; an
  // empty one gives 0 instead of a division by zero.
  double sum = 0;
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      sum += qGray(image.pixel(x, y));
      ++count;
    }
  }
  return count == 0 ? 0 : sum / count;
}

TEST_F(PlayerScreenUiTest, TheSubtitleBackgroundSwitchPutsABoxBehindTheText) {
  PlayerRig rig;
  rig.window.resize(1280, 720);
  PlayArgs args;
  args.url = ::tavro::testing::clipPath(::tavro::testing::Clip::WithSubtitles);
  args.title = "Subtitles";
  args.videoId = args.metaId = "subtitle-style";
  args.mediaType = "movie";
  PlayerScreen *screen = rig.push(args);
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(waitUntil([&] { return screen->backend() && engine(screen).position > 1s; }, 20s));
  PlayerOverlay *overlay = PlayerScreenUi::of(screen)->overlay();
  SubtitleView *subtitles = screen->videoView()->subtitleView();
  // The clip's track has no language, so the engine leaves it off until chosen.
  screen->pokeOsd();
  QApplication::processEvents();
  ASSERT_TRUE(pickRow(overlay, "subtitles", "Subtitle 1"));
  ASSERT_TRUE(waitUntil([&] { return subtitles->text() == "Hello subtitles"; }, 20s));
  // Hidden before anything is measured, so that the display's own gradient can't pass for the
  // subtitle box.
  screen->hideOsd();
  QApplication::processEvents();

  // Handles pending events first, so that a change just made is in the grabbed picture. The image
  // is both saved for viewing and returned for measuring.
  const auto shot = [&](const char *name) {
    QApplication::processEvents();
    QImage image = screen->videoView()->grab().toImage();
    QDir().mkpath(TAVRO_SCREENSHOT_DIR);
    image.save(QStringLiteral(TAVRO_SCREENSHOT_DIR "/subtitle-background-%1.png").arg(name));
    return image;
  };
  // The middle of the line: the text rectangle is as wide as the padded view.
  const QRect whole = subtitles->textRect();
  ASSERT_FALSE(whole.isEmpty());
  // A column 100 pixels wide around the centre: with the centre at 640 it runs from 590 to 689.
  // Taking the full width would mix in much picture that has no box behind it and weaken the
  // difference.
  const QRect area(whole.center().x() - 50, whole.top(), 100, whole.height());
  const QImage without = shot("off");

  overlay->controls().setSubBack(true);
  ASSERT_TRUE(waitUntil([&] { return subtitles->configuration().background.alpha() == 0xB0; }, 5s));
  const QImage with = shot("on");
  // The clip is mid grey; the box darkens what is behind the letters.
  EXPECT_EQ(subtitles->textRect(), whole);
  // Black at 0xB0, or 176 of 255, lets about 31 percent through, so a grey of 128 falls to about
  // 40. The letters and uncovered rows dilute that, and a drop of 15 is still well within reach.
  EXPECT_LT(meanLightness(with, area), meanLightness(without, area) - 15);
  EXPECT_EQ(subtitles->configuration().lineHeight, 1.35);
  EXPECT_EQ(subtitles->configuration().font.pixelSize(), 32);
  // The engine gets the same box as the view. mpv writes colours with alpha first, so B0 is the
  // opacity and the zeros are black.
  EXPECT_TRUE(waitUntil([&] { return property(screen, "sub-back-color") == "#B0000000"; }, 5s));

  // Back off: the picture behind the text shows again.
  overlay->controls().setSubBack(false);
  ASSERT_TRUE(waitUntil([&] { return subtitles->configuration().background.alpha() == 0; }, 5s));
  // The clip keeps playing between the two shots, so the averages may differ slightly even with
  // the box gone.
  EXPECT_NEAR(meanLightness(shot("off-again"), area), meanLightness(without, area), 4);
}

// ---------------------------------------------------------------- failed loads and frame steps

TEST_F(PlayerScreenUiTest, AFailedLoadEndsPlayingReleasesTheWakeLockAndStopsTheRing) {
  QTemporaryDir folder;
  const QString broken = folder.filePath("broken.mp4");
  {
    // The inner block closes the file, which flushes it to disk before the player opens it.
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file exists and can be read but holds no media, so the load fails on its content and not
    // on a missing path.
    file.write(QByteArray(64 * 1024, '\x5a'));
  }
  PlayerRig rig;
  PlayArgs args;
  args.url = broken;
  args.title = "Broken";
  args.videoId = args.metaId = "broken";
  args.mediaType = "movie";
  PlayerScreen *screen = rig.push(args);
  ASSERT_NE(screen, nullptr);
  PlayerOverlay *overlay = PlayerScreenUi::of(screen)->overlay();
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt == 0 ? "first load" : "retry");
    // The error text alone is not enough: the screen must also have finished its transition before
    // its final state is checked.
    ASSERT_TRUE(waitUntil([&] { return !screen->errorText().isEmpty() && !screen->inTransition(); }, 20s));
    EXPECT_TRUE(waitUntil([&] {
      // The four conditions may come true in any order, so they are polled together. The wake lock
      // count is not tied to this screen, so a lock held by any other player would fail this too.
      return screen->backend() && !engine(screen).playing && !screen->buffering() && Wakelock::count() == 0;
    }, 10s)) << "playing " << engine(screen).playing << " buffering " << screen->buffering() << " locks "
             << Wakelock::count();
    QApplication::processEvents();
    EXPECT_FALSE(overlay->buffering()->isVisible());
    EXPECT_TRUE(overlay->errorBanner()->isVisible());
    if (attempt == 0) {
      screen->retryPlayback();
      // Waits until the retry has visibly begun. Without it, the second pass could find the error
      // of the first load still standing and check that one again.
      ASSERT_TRUE(waitUntil([&] { return screen->errorText().isEmpty() || screen->inTransition(); }, 10s));
    }
  }
}

TEST_F(PlayerScreenUiTest, AFrameStepWhilePausedEndsBuffering) {
  PlayerRig rig;
  PlayerScreen *screen = play(rig);
  ASSERT_NE(screen, nullptr);
  waitFor(screen->pausePlayback(), 10s);
  // Starts from a paused player that is not buffering, so any buffering seen below comes from a
  // step.
  ASSERT_TRUE(waitUntil([&] { return !engine(screen).playing && !screen->buffering(); }, 10s));
  PlayerOverlay *overlay = PlayerScreenUi::of(screen)->overlay();
  for (int step = 0; step < 3; ++step) {
    // Copied by value, since engine() refers to state that moves on with the step.
    const auto before = engine(screen).position;
    overlay->controls().frameStep(true);
    ASSERT_TRUE(waitUntil([&] { return engine(screen).position > before; }, 10s)) << "step " << step;
    // Lets the requests sent by the step be answered first, so the checks below see its outcome
    // and not a point midway.
    settle(screen);
    EXPECT_TRUE(waitUntil([&] { return !screen->buffering(); }, 5s)) << "step " << step;
    QApplication::processEvents();
    EXPECT_FALSE(overlay->buffering()->isVisible()) << "step " << step;
    EXPECT_FALSE(engine(screen).playing);
  }
}

// ---------------------------------------------------------------- local paths

TEST_F(PlayerScreenUiTest, ARelativePathPlaysFromTheWorkingDirectoryAndAMissingOneShowsAnError) {
  const QString clip = ::tavro::testing::clipPath(::tavro::testing::Clip::Pattern10s);
  const QString previous = QDir::currentPath();
  // The working directory counts for the whole process. It is changed only while the arguments are
  // built and put back before anything plays, so the path must be made absolute inside
  // forPacingLab().
  QDir::setCurrent(QFileInfo(clip).absolutePath());
  const PlayArgs found = PlayArgs::forPacingLab(QFileInfo(clip).fileName());
  const PlayArgs missing = PlayArgs::forPacingLab(QStringLiteral("no/such/clip.mp4"));
  QDir::setCurrent(previous);
  EXPECT_EQ(found.url, QFileInfo(clip).absoluteFilePath());
  // An address with a scheme must pass through unchanged and not be taken for a relative path. It
  // is only compared, never opened.
  EXPECT_EQ(PlayArgs::forPacingLab("http://127.0.0.1:1/a.mp4").url, "http://127.0.0.1:1/a.mp4");

  {
    // Each rig lives in its own block, so the first player is gone before the second is pushed.
    PlayerRig rig;
    PlayArgs args = found;
    args.metaId = args.videoId = "relative";  // not the measurement itself
    PlayerScreen *screen = rig.push(args);
    EXPECT_TRUE(waitUntil([&] { return screen->backend() && engine(screen).position > 1s; }, 20s));
  }
  {
    PlayerRig rig;
    PlayArgs args = missing;
    args.metaId = args.videoId = "missing";
    PlayerScreen *screen = rig.push(args);
    EXPECT_TRUE(waitUntil([&] { return !screen->errorText().isEmpty(); }, 20s));
    EXPECT_TRUE(PlayerScreenUi::of(screen)->overlay()->errorBanner()->isVisible());
  }
}

}  // namespace
}  // namespace tavro::player
