// The main road under keys, in three languages: the real client under a private
// X server against the SDK add-on peer and a loopback clip, keys through the X
// server, and the focused control read from the client's focus trace at every
// step. Home → the Continue-watching card → the title page → every action and
// source row by arrows → Play → Back (focus on Play) → the play-on dialog from a
// row (its texts the catalogue's) → Escape (focus on that row) → Back (focus on
// the card) → the wheel over a card scrolls the home. Screenshots of each step
// are kept in the build folder.
#include "testing/prerequisite.h"
#include "app_process.h"
#include "process_helpers.h"
#include "engine_test_support.h"
#include "sdk_peer.h"
#include "testing/http_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tavro {
namespace {

using testing::AppProcess;
using testing::Xvfb;
using testing::xdotool;

QString screenshotPath(const QString &name) {
  QDir().mkpath(QStringLiteral(TAVRO_SCREENSHOT_DIR));
  return QStringLiteral(TAVRO_SCREENSHOT_DIR "/") + name + ".png";
}

// The texts a language's catalogue gives the play-on dialog.
QJsonObject catalogue(const QString &language) {
  QFile file(QStringLiteral(TAVRO_L10N_DATA_DIR "/") + language + ".json");
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

using Focus = testing::TracedFocus;

class Road {
 public:
  explicit Road(const QString &language) : language_(language) {
    QFile clip(testing::clipPath(testing::Clip::Pattern10s));
    if (clip.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = clip.readAll();
      // Two addresses: a remembered source must name one row, not both.
      for (const char *path : {"/clip.mp4", "/clip-720.mp4"}) {
        clips_.route("GET", path,
                     tavro::testing::HttpReply::of(200, bytes.toStdString())
                         .withHeader("Content-Type", "video/mp4")
                         .withRanges());
      }
    }
    // Two sources, so that arrows move between rows.
    const std::string streams = R"([{"url":")" + clips_.url("/clip.mp4") +
                                R"(","name":"Local\n1080p","title":"Road.Clip.2021.1080p.WEB.x264"},{"url":")" +
                                clips_.url("/clip-720.mp4") +
                                R"(","name":"Local\n720p","title":"Road.Clip.2021.720p.WEB.x264"}])";
    ::setenv("PEER_STREAMS", streams.c_str(), 1);
    peer_ = std::make_unique<addons::testing::SdkPeer>("main");
    ::unsetenv("PEER_STREAMS");

    profile_ = QDir(home_.path()).canonicalPath() + "/profile";
    app_ = makeApp();
  }
  bool ok() const { return x_.ok(); }
  const Xvfb &x() const { return x_; }
  AppProcess &app() { return *app_; }

  ::testing::AssertionResult start() {
    if (language_ != "en") {
      // The interface language is a setting of the profile: a first start makes
      // the profile, then the setting is written before the walk's start.
      auto first = makeApp();
      first->start({"--isolated-profile=" + profile_});
      if (!first->waitForLine("boot: main page first frame", 60000)) {
        return ::testing::AssertionFailure() << "no first frame\n" << first->errText().toStdString();
      }
      first.reset();
      if (!testing::storeSetting(profile_ + "/data/tavro.db", "ui.locale", language_.toUtf8().constData())) {
        return ::testing::AssertionFailure() << "cannot store the language";
      }
    }
    app_->start({"--isolated-profile=" + profile_});
    if (!app_->waitForLine("boot: main page first frame", 60000)) {
      return ::testing::AssertionFailure() << "no first frame\n" << app_->errText().toStdString();
    }
    if (!app_->waitForStartupEnd()) {
      return ::testing::AssertionFailure() << "start-up did not end\n" << app_->errText().toStdString();
    }
    QString window;
    if (!xdotool(x_, {"search", "--sync", "--onlyvisible", "--name", "Tavro"}, &window)) {
      return ::testing::AssertionFailure() << "no window";
    }
    window_ = window.section('\n', 0, 0);
    if (!xdotool(x_, {"windowfocus", "--sync", window_})) {
      return ::testing::AssertionFailure() << "cannot focus the window";
    }
    return ::testing::AssertionSuccess();
  }

  // The last focus line of the trace.
  Focus focus() { return testing::tracedFocus(*app_); }

  // Presses a key and waits until the focus is where `holds` says (a hang guard,
  // not a timing).
  ::testing::AssertionResult press(const QString &key, const std::function<bool(const Focus &)> &holds,
                                   const char *what, int ms = 15000) {
    if (!xdotool(x_, {"key", key})) return ::testing::AssertionFailure() << "xdotool key " << key.toStdString();
    if (app_->waitUntil([&] { return holds(focus()); }, ms)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << key.toStdString() << ": focus is not on " << what << " but "
                                         << focus().line.toStdString() << "\n" << traceTail();
  }
  ::testing::AssertionResult pressTo(const QString &key, const QString &name, int ms = 15000) {
    return press(key, [&](const Focus &f) { return f.is(name); }, name.toUtf8().constData(), ms);
  }
  // Waits for the focus without a key.
  ::testing::AssertionResult focusOn(const std::function<bool(const Focus &)> &holds, const char *what,
                                     int ms = 30000) {
    if (app_->waitUntil([&] { return holds(focus()); }, ms)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "focus is not on " << what << " but " << focus().line.toStdString()
                                         << "\n" << traceTail();
  }

  std::unique_ptr<AppProcess> makeApp() {
    auto app = std::make_unique<AppProcess>(home_.path(), x_.display());
    app->setEnv("TAVRO_CINEMETA_URL", QString::fromStdString(peer_->manifestUrl()));
    app->setEnv("TAVRO_OPENSUBTITLES_URL", QString());
    app->setEnv("TAVRO_MPV_OPTIONS", "ao=null;hwdec=no");
    app->setEnv("TAVRO_TRACE_FOCUS", "1");
    return app;
  }

  // True once no focus line has come for a second (a hang guard of 20 s).
  bool focusRests() {
    QElapsedTimer guard;
    guard.start();
    int lines = int(app_->errText().count(QStringLiteral("focus: focus ")));
    QElapsedTimer quiet;
    quiet.start();
    while (guard.elapsed() < 20000) {
      app_->waitUntil([] { return false; }, 100);
      const int now = int(app_->errText().count(QStringLiteral("focus: focus ")));
      if (now != lines) {
        lines = now;
        quiet.restart();
      } else if (quiet.elapsed() >= 1000) {
        return true;
      }
    }
    return false;
  }

  // The end of the client's trace, for a failure's message.
  std::string traceTail() const { return app_->errText().right(4000).toStdString(); }

  void shot(const QString &step) {
    QThread::msleep(700);  // the 140 ms focus animations, for the picture only
    EXPECT_TRUE(x_.screenshot(screenshotPath(QStringLiteral("road-%1-%2").arg(language_, step))));
  }

  bool pointerAt(int x, int y) { return xdotool(x_, {"mousemove", "--window", window_, QString::number(x), QString::number(y)}); }
  bool wheelDown(int notches) {
    for (int i = 0; i < notches; ++i) {
      if (!xdotool(x_, {"click", "5"})) return false;
    }
    return true;
  }

 private:
  QString language_;
  Xvfb x_;
  QTemporaryDir home_;
  tavro::testing::HttpFixtureServer clips_;
  std::unique_ptr<addons::testing::SdkPeer> peer_;
  QString profile_;
  QString window_;
  std::unique_ptr<AppProcess> app_;
};

class RoadWalk : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    const std::string why = addons::testing::SdkPeer::prepare();
    TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  }
};

bool isCard(const Focus &f) { return f.kind == QLatin1String("tavro::ui::PosterCard"); }
bool isSourceRow(const Focus &f) { return f.kind == QLatin1String("tavro::sources_ui::SourceRow"); }

// The share of pixels that differ between two screenshots.
double difference(const QString &a, const QString &b) {
  const QImage one(a);
  const QImage two(b);
  if (one.isNull() || one.size() != two.size()) return 0;
  qint64 differ = 0;
  for (int y = 0; y < one.height(); y += 2) {
    for (int x = 0; x < one.width(); x += 2) {
      differ += one.pixel(x, y) != two.pixel(x, y) ? 1 : 0;
    }
  }
  return double(differ) / (double(one.width() / 2) * (one.height() / 2));
}

TEST_P(RoadWalk, KeysReachEveryStepAndFocusComesBack) {
  const QString language = QString::fromLatin1(GetParam());
  const QJsonObject t = catalogue(language);
  ASSERT_FALSE(t.isEmpty());
  const QString minLeft = t.value("minLeft").toString().replace("{minutes}", "1");
  Road road(language);
  ASSERT_TRUE(road.ok());
  ASSERT_TRUE(road.start());
  AppProcess &app = road.app();

  // A first title played for a moment puts it in Continue watching. The home
  // takes focus once its content is there; Return opens what it focused.
  ASSERT_TRUE(road.focusOn([](const Focus &f) { return !f.kind.isEmpty(); }, "a control of the home"));
  QElapsedTimer guard;
  guard.start();
  while (!app.errText().contains("@ /details/movie/") && guard.elapsed() < 30000) {
    xdotool(road.x(), {"key", "Return"});
    app.waitForLine("@ /details/movie/", 2000);
  }
  ASSERT_TRUE(app.errText().contains("@ /details/movie/")) << app.errText().toStdString();
  ASSERT_TRUE(road.focusOn([](const Focus &f) { return f.is("play"); }, "Play"));
  guard.restart();
  while (!app.errText().contains("push /player") && guard.elapsed() < 30000) {
    xdotool(road.x(), {"key", "Return"});  // Play waits for the sources
    app.waitForLine("push /player", 2000);
  }
  ASSERT_TRUE(app.waitForLine("wakelock held (playing=true)", 30000)) << app.errText().toStdString();
  QThread::msleep(2500);
  ASSERT_TRUE(xdotool(road.x(), {"key", "XF86Back"}));
  ASSERT_TRUE(road.focusOn([](const Focus &f) { return f.is("play"); }, "Play after the player"));
  ASSERT_TRUE(road.press("XF86Back", [](const Focus &f) { return isCard(f) || f.kind.contains("Hero"); },
                         "the home control that opened the title"));

  // Home → the Continue-watching card.
  const auto cwCard = [&](const Focus &f) { return isCard(f) && f.label.contains(minLeft); };
  // The shelf arrives with the progress, a moment after the return; the home may
  // still be placing its focus then: go on once the focus has rested for a second.
  ASSERT_TRUE(app.waitForLine("home: continue watching shows", 30000)) << road.traceTail();
  ASSERT_TRUE(road.focusRests());
  // From the hero the shelf is below; from a catalogue card it is above.
  bool reached = cwCard(road.focus());
  for (int i = 0; i < 6 && !reached; ++i) {
    const QString towards = road.focus().kind.contains("Hero") ? "Down" : "Up";
    reached = bool(road.press(towards, cwCard, "the Continue-watching card", 1500));
  }
  ASSERT_TRUE(reached) << road.traceTail();
  const Focus card = road.focus();
  road.shot("1-home-cw");

  // The title page takes focus on Play.
  ASSERT_TRUE(road.press("Return", [](const Focus &f) { return f.is("play"); }, "Play"));
  ASSERT_TRUE(app.waitForLine("loaded tt1000", 30000));
  road.shot("2-title");

  // Arrows reach every action and every source row, and come back.
  // Right along the action row to its end: Library is on it; Left comes back to Play.
  QStringList actions{road.focus().name};
  while (actions.size() < 8) {
    const QString was = road.focus().line;
    if (!road.press("Right", [&](const Focus &f) { return f.line != was; }, "the next action", 1500)) break;
    actions << road.focus().name;
  }
  EXPECT_TRUE(actions.contains("library")) << actions.join(' ').toStdString();
  for (qsizetype i = actions.size() - 2; i >= 0; --i) {
    ASSERT_TRUE(road.pressTo("Left", actions[i]));
  }
  ASSERT_TRUE(road.press("Down", isSourceRow, "the first source row"));
  const Focus firstRow = road.focus();
  ASSERT_TRUE(road.press("Down", [&](const Focus &f) { return isSourceRow(f) && f.label != firstRow.label; },
                         "the second source row"));
  ASSERT_TRUE(road.press("Up", [&](const Focus &f) { return isSourceRow(f) && f.label == firstRow.label; },
                         "the first source row again"));
  ASSERT_TRUE(road.press("Up", [](const Focus &f) { return f.kind == "tavro::details::ActionButton"; },
                         "the action row"));
  ASSERT_TRUE(road.pressTo("Up", "back"));
  ASSERT_TRUE(road.press("Down", [](const Focus &f) { return f.kind == "tavro::details::ActionButton"; },
                         "the action row again"));
  for (int i = 0; i < 8 && !road.focus().is("play"); ++i) {
    const QString was = road.focus().line;
    ASSERT_TRUE(road.press("Left", [&](const Focus &f) { return f.line != was; }, "the action on the left"));
  }
  ASSERT_TRUE(road.focus().is("play")) << road.focus().line.toStdString();
  road.shot("3-title-arrows");

  // Play → Back: focus is on Play again.
  ASSERT_TRUE(road.press("Return", [](const Focus &f) { return f.name == "player-root" || f.kind.contains("Player"); },
                         "the player", 30000));
  ASSERT_TRUE(app.waitForLine("wakelock held (playing=true)", 30000));
  road.shot("4-player");
  ASSERT_TRUE(road.pressTo("XF86Back", "play", 30000));
  road.shot("5-title-after-player");

  // The play-on dialog from a row: its texts are the catalogue's.
  const QString playOnTip = t.value("playOnAnother").toString();
  ASSERT_TRUE(road.press("Down", isSourceRow, "a source row"));
  const Focus row = road.focus();
  bool onButton = false;
  for (int i = 0; i < 4 && !onButton; ++i) {
    onButton = bool(road.press("Right", [&](const Focus &f) { return f.tip == playOnTip; }, "play on", 1500));
  }
  ASSERT_TRUE(onButton) << road.focus().line.toStdString();
  const int before = app.errText().count("dialog texts: ");
  ASSERT_TRUE(xdotool(road.x(), {"key", "Return"}));
  ASSERT_TRUE(app.waitUntil([&] { return app.errText().count("dialog texts: ") > before; }, 15000));
  // The empty text shows once the scan has ended; a move inside the dialog
  // reads its texts again.
  const QString noDevices = t.value("noDevicesFound").toString();
  QString texts;
  QElapsedTimer scan;
  scan.start();
  while (scan.elapsed() < 20000) {
    texts = app.errText().section("dialog texts: ", -1).section('\n', 0, 0);
    if (texts.contains(noDevices)) break;
    // Play there waits for a chosen device: Up and Down move between Cancel and Scan again.
    const QString key = road.focus().line.contains(t.value("cancel").toString()) ? "Up" : "Down";
    xdotool(road.x(), {"key", key});
    app.waitUntil([] { return false; }, 500);
  }
  for (const char *key : {"playOnTitle", "noDevicesFound", "scanAgain", "cancel", "playThere"}) {
    const QString text = t.value(key).toString();
    EXPECT_FALSE(text.isEmpty()) << key;
    EXPECT_TRUE(texts.contains(text)) << key << ": " << text.toStdString() << " not in " << texts.toStdString();
  }
  QThread::msleep(1500);  // the scan ends with no device
  road.shot("6-play-on");

  // Escape closes it; focus is back on the button of that row.
  ASSERT_TRUE(road.press("Escape", [&](const Focus &f) { return isSourceRow(f) && f.label == row.label; },
                         "the row the dialog was opened from"));
  road.shot("7-title-after-dialog");

  // Back: focus is back on the card that opened the title page.
  ASSERT_TRUE(road.press("XF86Back", [&](const Focus &f) { return f.kind == card.kind && f.label == card.label; },
                         "the Continue-watching card"));
  road.shot("8-home-again");

  // The wheel over the cards scrolls the home.
  ASSERT_TRUE(road.pointerAt(700, 700));
  QThread::msleep(800);
  const QString still = screenshotPath(QStringLiteral("road-%1-9-wheel-before").arg(language));
  ASSERT_TRUE(road.x().screenshot(still));
  ASSERT_TRUE(road.wheelDown(4));
  QThread::msleep(1200);
  const QString moved = screenshotPath(QStringLiteral("road-%1-9-wheel-after").arg(language));
  ASSERT_TRUE(road.x().screenshot(moved));
  EXPECT_GT(difference(still, moved), 0.2) << "the home did not scroll";
  EXPECT_TRUE(app.running());
}

INSTANTIATE_TEST_SUITE_P(Languages, RoadWalk, ::testing::Values("en", "de", "ja"));

}  // namespace
}  // namespace tavro
