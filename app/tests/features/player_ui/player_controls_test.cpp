/*
 * Drives PlayerControls without an engine: a test sets fields of the host's state, sends keys or
 * calls a control, and compares the host's log with the exact steps in their order. The controls
 * read that state at the moment of the call and write some of it back, such as autoplay, the
 * tuning values and the fit, so later steps of a test build on earlier ones. Panel tests take the
 * rows from the controls and run a row's onTap, as a choice in the panel would. Time for the seek
 * acceleration comes from the fixture's own clock, while the statistics test waits in real time.
 */
#include "features/player_ui/player_controls.h"

#include "l10n/l10n.h"
#include "qt_printers.h"
#include "recording_host.h"
#include "testing/wait.h"

#include <QApplication>
#include <QPushButton>
#include <gtest/gtest.h>

namespace tavro::player {
namespace {

using namespace std::chrono_literals;
using testing::RecordingHost;

class PlayerControlsTest : public ::testing::Test {
 protected:
  PlayerControlsTest() {
    // The language is fixed because the tests compare label and flash texts word for word, such as
    // "Off" and "Frame"-like messages in English.
    new LocalizationScope(&window, AppLocale::parse(u"en"));
    host.state = RecordingHost::controllable();
    // The clock reads now at each call. That member is declared after controls, but it is
    // initialised by the time this body runs.
    controls.setClock([this] { return now; });
  }

  // Presses keys (no modifier) and returns the steps they caused.
  QStringList press(std::initializer_list<int> keys, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Drops earlier steps, including those from the test's own setup, so the result holds just
    // what these keys caused.
    host.clear();
    for (int key : keys) controls.handleKey(key, modifiers);
    return host.log;
  }

  QStringList labels(const QList<PanelRow> &rows) {
    QStringList out;
    // Section headings get a "# " prefix so that a comparison can tell them from rows with the
    // same text.
    for (const PanelRow &row : rows) out << (row.kind == PanelRow::Kind::Section ? "# " : "") + row.label;
    return out;
  }

  QWidget window;
  RecordingHost host;
  // Takes a reference to host, which therefore has to be declared before it and is destroyed after
  // it.
  PlayerControls controls{host, &window};
  // Moves only when a test adds to it, which makes the gaps between key presses exact.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 100s;
};

TEST_F(PlayerControlsTest, ArrowSeeksAccelerateWhilePressedInQuickSuccession) {
  // The first five presses are 600 ms apart and climb through 10, 30, 60 and 120, where the step
  // stays. The sixth comes 600 + 100 = 700 ms after the fifth and starts again at 10. The last one
  // follows after 649 ms and gives -30: a change of direction does not restart the series.
  QStringList seeks;
  for (int i = 0; i < 5; ++i) {
    seeks << press({Qt::Key_Right});
    now += 600ms;
  }
  now += 100ms;  // 700 ms since the last press
  seeks << press({Qt::Key_Right});
  now += 649ms;
  seeks << press({Qt::Key_Left});
  EXPECT_EQ(seeks, (QStringList{"seekBy 10", "seekBy 30", "seekBy 60", "seekBy 120", "seekBy 120", "seekBy 10",
                                "seekBy -30"}));
}

TEST_F(PlayerControlsTest, KeyTable) {
  // The rows run in order on one host, and state carries over. Z leaves the subtitle delay at
  // -0.10, so the first X of the next row gives 0.00. The second M sets the volume to 100 and not
  // back to the 35 set here.
  host.state.volume = 35;
  host.state.hasNextEpisode = false;
  const struct {
    std::initializer_list<int> keys;
    QStringList steps;
  } cases[] = {
      {{Qt::Key_J, Qt::Key_L, Qt::Key_AudioRewind, Qt::Key_AudioForward},
       {"seekBy -30", "seekBy 30", "seekBy -30", "seekBy 30"}},
      {{Qt::Key_Up, Qt::Key_Down}, {"volumeBy 5", "volumeBy -5"}},
      {{Qt::Key_M, Qt::Key_M}, {"setControlVolume 0", "setControlVolume 100"}},
      {{Qt::Key_N, Qt::Key_MediaNext}, {}},
      {{Qt::Key_Z}, {"setMpv sub-delay -0.10", "flash Subs -0.1 s 900"}},
      {{Qt::Key_X, Qt::Key_X, Qt::Key_X, Qt::Key_X},
       {"setMpv sub-delay 0.00", "flash Subs 0.0 s 900", "setMpv sub-delay 0.10", "flash Subs +0.1 s 900",
        "setMpv sub-delay 0.20", "flash Subs +0.2 s 900", "setMpv sub-delay 0.30", "flash Subs +0.3 s 900"}},
      {{Qt::Key_Comma, Qt::Key_Period}, {"command frame-back-step", "command frame-step"}},
      {{Qt::Key_F}, {"toggleFullscreen"}},
      {{Qt::Key_MediaStop}, {"exit"}},
      // Keys with a modifier are not the player's.
      {{Qt::Key_S, Qt::Key_Right}, {}},
  };
  for (const auto &c : cases) {
    // Picks out the last row, the one pair that begins with S. It is sent with Control held, the
    // others without a modifier.
    const bool control = c.keys.size() == 2 && *c.keys.begin() == Qt::Key_S;
    EXPECT_EQ(press(c.keys, control ? Qt::ControlModifier : Qt::NoModifier), c.steps) << c.steps.join(", ").toStdString();
  }
  // With a next episode both keys advance, so the empty row in the table came from the missing
  // episode.
  host.state.hasNextEpisode = true;
  EXPECT_EQ(press({Qt::Key_N, Qt::Key_MediaNext}), (QStringList{"advance", "advance"}));
}

// X11 keyboards send "play" for their play/pause key and "pause" (with Shift)
// for its shifted form: each of them toggles, whatever the engine is doing.
TEST_F(PlayerControlsTest, MediaKeysToggleOnThisSystem) {
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
  } keys[] = {
      {Qt::Key_MediaPlay, Qt::NoModifier},
      {Qt::Key_MediaPause, Qt::NoModifier},
      {Qt::Key_MediaPause, Qt::ShiftModifier},
      {Qt::Key_MediaPlay, Qt::ShiftModifier},
      {Qt::Key_MediaTogglePlayPause, Qt::NoModifier},
  };
  for (const auto &k : keys) {
    // Both states are tried because a key that only paused, or only played, would pass in one of
    // them.
    for (const bool playing : {true, false}) {
      host.state.playing = playing;
      const QStringList expected{playing ? "pausePlayback" : "playWithFocus"};
      EXPECT_EQ(press({k.key}, k.modifiers), expected)
          << std::hex << k.key << " shift " << (k.modifiers == Qt::ShiftModifier) << " playing " << playing;
    }
  }
  // Other modifiers keep them out of the player's map.
  EXPECT_EQ(press({Qt::Key_MediaPlay}, Qt::ControlModifier), QStringList{});
}

TEST_F(PlayerControlsTest, SpaceDuringALoadCancelsItsAutomaticStart) {
  host.state.inTransition = true;
  // During the load the first Space asks for a pause and clears autoplay. The second finds
  // autoplay already off and has nothing left to do.
  EXPECT_EQ(press({Qt::Key_Space}), QStringList{"pausePlayback"});
  EXPECT_FALSE(host.state.autoplay);
  EXPECT_EQ(press({Qt::Key_Space}), QStringList{}) << "the load already ends paused";
  host.state.inTransition = false;
  EXPECT_EQ(press({Qt::Key_Space}), QStringList{"playWithFocus"});
  // The host records the pause without changing playing, so the second key pauses once more
  // instead of starting playback.
  host.state.playing = true;
  EXPECT_EQ(press({Qt::Key_K, Qt::Key_MediaTogglePlayPause}), (QStringList{"pausePlayback", "pausePlayback"}));
  // While exiting nothing reaches the engine.
  host.state.exiting = true;
  // X sends no flash either, so the check covers messages as well as engine calls.
  EXPECT_EQ(press({Qt::Key_Space, Qt::Key_M, Qt::Key_X, Qt::Key_Period}), QStringList{});
}

// Each Escape undoes one layer only. The overlay goes first even though the window is fullscreen,
// and the exit comes last.
TEST_F(PlayerControlsTest, EscapeClosesTheOverlayThenLeavesFullscreenThenExits) {
  host.state.fullscreen = true;
  EXPECT_EQ(press({Qt::Key_Question}, Qt::ShiftModifier), QStringList{});
  EXPECT_TRUE(controls.shortcutsVisible());
  EXPECT_EQ(press({Qt::Key_Escape}), QStringList{});
  EXPECT_FALSE(controls.shortcutsVisible());
  EXPECT_EQ(press({Qt::Key_Escape}), QStringList{"leaveFullscreen"});
  EXPECT_EQ(press({Qt::Key_Escape}), QStringList{"exit"});
  EXPECT_EQ(host.pokes, 0) << "Escape does not show the display";
  press({Qt::Key_F1});
  EXPECT_TRUE(controls.shortcutsVisible());
}

TEST_F(PlayerControlsTest, AbLoopCyclesThroughBothPointsAndOff) {
  QStringList steps;
  // Points are sent in whole seconds: 10'400 ms becomes 10. The third press clears both points, so
  // its position of 30'900 ms appears in no command.
  for (qint64 position : {10'400, 20'000, 30'900}) {
    host.state.positionMs = position;
    steps << press({Qt::Key_B});
  }
  EXPECT_EQ(steps, (QStringList{"command set ab-loop-a 10", "flash A → 900", "command set ab-loop-b 20",
                                "flash A ↔ B 900", "command set ab-loop-a no", "command set ab-loop-b no",
                                "flash — 900"}));
  // Back at the start of the cycle, so a further press would set point A again.
  EXPECT_EQ(controls.abLoopStep(), 0);
}

TEST_F(PlayerControlsTest, StatisticsBoxReadsOnceASecondWhileShown) {
  // Only these three values are known, and the box has no rows for the others. Width and height
  // are joined into one "Size" row.
  host.engineValues = {{"video-codec", "h264"}, {"video-params/w", "1920"}, {"video-params/h", "1080"}};
  host.state.swarmStatus = json::Json::parse(R"({"starvationCount":1})");
  press({Qt::Key_D});
  ::tavro::testing::waitUntil([&] { return !controls.stats().isEmpty(); });
  EXPECT_EQ(controls.stats(),
            (StatsRows{{"Video", "h264"}, {"Size", "1920×1080"}, {"Starvations", "1"}}));
  // Changing the value while the box is open shows that it is read again and not just once on
  // opening.
  host.engineValues["video-codec"] = "hevc";
  ::tavro::testing::waitUntil([&] { return controls.stats().first().second == "hevc"; }, 5s);
  press({Qt::Key_D});
  EXPECT_FALSE(controls.statsVisible());
}

TEST_F(PlayerControlsTest, PanelsOpenOneAtATimeAndTheirButtonClosesThem) {
  QPushButton opener("speed", &window);
  opener.setFocusPolicy(Qt::StrongFocus);
  window.show();
  QApplication::setActiveWindow(&window);
  opener.setFocus();
  // Stops here if the window did not get the focus, since the last check would then say nothing
  // about the opener.
  ASSERT_EQ(QApplication::focusWidget(), &opener);
  QWidget *focusTarget = nullptr;
  // The controls ask for the focus through this signal. The test keeps the widget asked for last
  // and leaves the real focus alone.
  QObject::connect(&controls, &PlayerControls::focusOsdRequested, [&](QWidget *node) { focusTarget = node; });

  host.clear();
  controls.openPanel("speed");
  EXPECT_EQ(controls.panel(), "speed");
  EXPECT_EQ(host.log, QStringList{"stopOsdHideTimer"});
  EXPECT_TRUE(controls.holdsOsd());
  // Opening one kind of panel closes the other, in both directions.
  controls.openTuning();
  EXPECT_FALSE(controls.panel());
  EXPECT_TRUE(controls.tuningOpen());
  controls.openPanel("audio");
  EXPECT_FALSE(controls.tuningOpen());
  // The same name again means close. The call is the same for opening and closing, so callers need
  // not know which state the panel is in.
  controls.openPanel("audio");
  EXPECT_FALSE(controls.panel());
  EXPECT_FALSE(controls.holdsOsd());
  EXPECT_EQ(focusTarget, &opener) << "focus returns to the control that opened the panel";
}

TEST_F(PlayerControlsTest, SpeedRows) {
  // No row is marked for 1.1, not even the nearest one, 1.0x.
  host.state.rate = 1.1;  // a stored rate between the steps
  QList<PanelRow> rows = controls.rows("speed");
  EXPECT_EQ(labels(rows), (QStringList{"0.5x", "0.75x", "1.0x", "1.25x", "1.5x", "1.75x", "2.0x", "2.5x", "3.0x"}));
  EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const PanelRow &r) { return r.selected; }));

  host.state.rate = 1.25;
  rows = controls.rows("speed");
  EXPECT_TRUE(rows[3].selected);

  // While a load runs the choice is ignored and the panel stays open.
  controls.openPanel("speed");
  host.state.inTransition = true;
  host.clear();
  // These rows were built before the load began, so the tap itself has to look at the state. The
  // same list works again once the load is over.
  rows[1].onTap();
  EXPECT_EQ(host.log, QStringList{});
  EXPECT_EQ(controls.panel(), "speed");

  host.state.inTransition = false;
  rows[3].onTap();
  EXPECT_FALSE(controls.panel());
  EXPECT_EQ(host.settings["player.speed"], "1.25");

  // A failed rate change closes the panel and stores nothing.
  host.settings.clear();
  // Makes the rate change fail. The speed may be stored only after the change succeeded, or the
  // next start would use a rate that was refused.
  host.controlCallsSucceed = false;
  controls.openPanel("speed");
  rows[0].onTap();
  EXPECT_FALSE(controls.panel());
  EXPECT_TRUE(host.settings.empty());
}

TEST_F(PlayerControlsTest, AudioRows) {
  // One audio track: the control bar hides its button, the panel still lists it.
  host.state.tracks.audio.push_back({"2", std::nullopt, std::nullopt});
  host.state.track.audio = {"2", std::nullopt, std::nullopt};
  QList<PanelRow> rows = controls.rows("audio");
  ASSERT_EQ(labels(rows), QStringList{"Track 2"});
  EXPECT_TRUE(rows[0].selected);
  host.clear();
  rows[0].onTap();
  EXPECT_EQ(host.log, QStringList{"setAudioTrack 2"}) << "a track without language stores nothing";

  // The label shows the language in upper case, while the stored choice is in lower case: "ENG" is
  // saved as "eng". It is saved twice, once for the title and once as the last language used.
  host.state.tracks.audio.push_back({"3", QString("Commentary"), QString("ENG")});
  rows = controls.rows("audio");
  EXPECT_EQ(labels(rows), (QStringList{"Track 2", "Commentary (ENG)"}));
  host.clear();
  rows[1].onTap();
  EXPECT_EQ(host.log, (QStringList{"setAudioTrack 3", "noteAudioChoice eng", "store player.audioLang.tt0001=eng",
                                   "store player.lastAudioLang=eng"}));

  // With no tracks there is still one row, muted, so the panel does not come up empty.
  host.state.tracks = Tracks{};
  rows = controls.rows("audio");
  ASSERT_EQ(labels(rows), QStringList{"Off"});
  EXPECT_TRUE(rows[0].muted);
}

TEST_F(PlayerControlsTest, SubtitleRowsPutPreferredAddonLanguagesFirst) {
  host.state.tracks.subtitle.push_back({"1", QString("Forced"), QString("en")});
  host.state.tracks.subtitle.push_back({"2", std::nullopt, std::nullopt});
  host.state.track.subtitle = {"2", std::nullopt, std::nullopt};
  // "en" has to match the add-on's "eng" below, although the two codes differ in length.
  host.state.subLangKeys = {"en", "fr"};
  SubtitleGroup group{"OpenSubtitles", {}};
  // The German entries come first in the group, so English can lead the list only through the
  // preference.
  for (int i = 0; i < 20; ++i) group.subtitles.append({QString("https://s/de%1").arg(i), QString("ger")});
  for (int i = 0; i < 20; ++i) group.subtitles.append({QString("https://s/en%1").arg(i), QString("eng")});
  group.subtitles.append({"https://s/x", std::nullopt});
  host.state.addonSubtitles = {group};

  const QList<PanelRow> rows = controls.rows("subtitles");
  // The 41 add-on entries shrink to 28 rows: all 20 English ones, then 8 German ones. The rest,
  // with the entry that has no language, does not appear.
  QStringList expected{"Off", "# In this file", "Forced (en)", "Subtitle 2", "# From add-ons"};
  for (int i = 0; i < 20; ++i) expected << "ENG  ·  OpenSubtitles";
  for (int i = 0; i < 8; ++i) expected << "GER  ·  OpenSubtitles";
  EXPECT_EQ(labels(rows), expected);
  EXPECT_TRUE(rows[3].selected);
  EXPECT_FALSE(rows[0].selected);
  EXPECT_TRUE(rows[5].muted);

  host.clear();
  // Row 5 is the first after the second heading. It opens en0, so entries of one language keep the
  // add-on's order.
  rows[5].onTap();
  EXPECT_EQ(host.log, (QStringList{"setSubtitleTrack https://s/en0", "noteSubtitleChoice eng",
                                   "store player.subLang.tt0001=eng", "store player.lastSubLang=eng"}));

  // Off stores "off" for the title and keeps the last language.
  host.clear();
  rows[0].onTap();
  EXPECT_EQ(host.log, (QStringList{"setSubtitleTrack no", "noteSubtitleChoice off", "store player.subLang.tt0001=off"}));

  // A file track without a language stores the empty text.
  host.clear();
  rows[3].onTap();
  EXPECT_EQ(host.log,
            (QStringList{"setSubtitleTrack 2", "noteSubtitleChoice <none>", "store player.subLang.tt0001="}));
}

TEST_F(PlayerControlsTest, ChapterRowsSeekAndClose) {
  // The label drops the fraction of 65.4 s and shows 01:05, but the seek keeps it and goes to
  // 65400 ms. Hours appear only when needed: 3725 s is 1:02:05.
  host.state.chapters = {{0, "Cold open"}, {65.4, "Titles"}, {3725, "Credits"}};
  controls.openPanel("chapters");
  const QList<PanelRow> rows = controls.rows("chapters");
  EXPECT_EQ(labels(rows), (QStringList{"00:00   Cold open", "01:05   Titles", "1:02:05   Credits"}));
  host.clear();
  rows[1].onTap();
  EXPECT_EQ(host.log, QStringList{"seekTo 65400"});
  EXPECT_FALSE(controls.panel());
}

TEST_F(PlayerControlsTest, TuningControlsApplyLiveAndStoreWhatLasts) {
  controls.setSubScale(1.25);
  controls.setSubDelay(-2.5);
  // The engine gets two decimals, 0.13, while the state keeps the exact 0.125. Neither delay is
  // stored; scale, background and equalizer are.
  controls.setAudioDelay(0.125);
  controls.setSubBack(true);
  controls.setEqPreset("bass");
  EXPECT_EQ(host.log,
            (QStringList{"setMpv sub-scale 1.25", "setUiSubtitleStyle off 1.25", "store player.subScale=1.25",
                         "setMpv sub-delay -2.50", "setMpv audio-delay 0.13", "setMpv sub-back-color #B0000000",
                         "setUiSubtitleStyle on 1.25", "store player.subBack=1",
                         "setMpv af lavfi=[equalizer=f=80:t=q:w=1.2:g=5]", "store player.eq=bass"}));
  EXPECT_EQ(host.state.tuning, (PlayerTuning{1.25, -2.5, 0.125, true, "bass"}));

  host.clear();
  // During a load the setters must neither reach the engine nor store a value.
  host.state.inTransition = true;
  controls.setSubScale(0.8);
  controls.setSubBack(false);
  EXPECT_EQ(host.log, QStringList{});
}

TEST_F(PlayerControlsTest, FitCyclesAndIsStored) {
  // The third step lands on Contain, and the setting holds that last fit.
  for (int i = 0; i < 3; ++i) controls.cycleFit();
  EXPECT_EQ(host.state.fit, VideoFit::Contain);
  EXPECT_EQ(host.settings["player.fit"], "contain");
}

TEST_F(PlayerControlsTest, DisplayHolds) {
  // Going by the checks below, the order is pointer over the back button, scrub, track panel,
  // tuning panel.
  const auto held = [&] {
    QList<bool> out;
    for (bool h : host.holds) out << h;
    return out;
  };
  EXPECT_FALSE(controls.holdsOsd());
  controls.setPointerOverBack(true);
  EXPECT_TRUE(controls.holdsOsd());
  EXPECT_EQ(held(), (QList<bool>{true, false, false, false})) << "the screen hears of every hold";
  controls.setPointerOverBack(false);
  controls.beginScrub(5000);
  EXPECT_TRUE(controls.holdsOsd());
  EXPECT_EQ(held(), (QList<bool>{false, true, false, false}));
  host.clear();
  // Seeks to the value at release, not to the 5000 where the scrub began, and lets go of the
  // display.
  controls.endScrub(7000);
  EXPECT_EQ(host.log, QStringList{"seekTo 7000"});
  EXPECT_FALSE(controls.holdsOsd());
  controls.openPanel("audio");
  EXPECT_EQ(held(), (QList<bool>{false, false, true, false}));
  controls.openTuning();
  EXPECT_EQ(held(), (QList<bool>{false, false, false, true}));
  controls.openTuning();
  EXPECT_EQ(held(), (QList<bool>{false, false, false, false}));
  // This reason is read from the host's state and does not pass through the list of holds.
  host.state.upNextVisible = true;
  EXPECT_TRUE(controls.holdsOsd());
}

}  // namespace
}  // namespace tavro::player
