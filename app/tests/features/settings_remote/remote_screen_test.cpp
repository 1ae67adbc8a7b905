// The remote-control page over stand-in core functions (offscreen): times and
// states read from another device, the exact commands, pairing answers and
// failures, and leaving.
#include "features/settings_remote/remote_screen.h"
#include "l10n/l10n.h"
#include "remote_stand_in.h"
#include "model/errors.h"
#include "services/remote_client.h"
#include "testing/wait.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/messenger.h"
#include "ui/overlay/modal_layer.h"
#include "ui/theme/styled_text.h"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <map>

namespace tavro {
namespace {

using testing::waitFor;
using testing::waitUntil;

using testing::coreError;
using testing::device;
using testing::settle;

// The page also asks for PINs: each question takes the next answer, none when there is none left.
struct StandIn : testing::RemoteStandIn {
  // An entry without a value stands for a cancelled question, the same result as an empty queue.
  std::deque<std::optional<QString>> answers;
  QStringList askedFor;

  // The functions capture this object, so it must live at least as long as the page that uses
  // them.
  RemoteScreenOps ops() {
    RemoteScreenOps ops;
    ops.discover = discover();
    ops.client = client();
    ops.back = [] {};
    ops.askPin = [this](QWidget *, const QString &name) {
      // Noted even when the question ends without an answer, so tests can tell an asked question
      // from a connection attempt.
      askedFor.append(name);
      std::optional<QString> answer;
      if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
      }
      // The answer is ready at once; no dialog opens and the modal layer stays out of these tests.
      return Future<std::optional<QString>>::ready(answer);
    };
    return ops;
  }
};

// Each test starts with the page shown and its first scan still open, so core.answer() has to come
// before any device card can be pressed.
class RemotePage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be in the window before the page is built: the tests compare English texts word for
    // word.
    new LocalizationScope(&window, AppLocale{QStringLiteral("en"), {}, {}});
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    screen = new RemoteScreen(core.ops());
    layout->addWidget(screen);
    messenger = new ui::Messenger(&window);
    window.resize(1200, 800);
    window.show();
    settle();
  }

  // Scans one device, pairs with it and lets the host say "ready".
  void pair() {
    // The order is fixed: the scan's answer creates the card, and the PIN has to be queued before
    // the press because askPin takes it right then. The page counts as connected only after
    // "ready" arrives on the stream.
    core.answer({device("Den", "127.0.0.1", 4000)});
    core.answers.push_back(QStringLiteral("123456"));
    screen->deviceCard(0)->activate();
    ASSERT_TRUE(waitUntil([&] { return core.streams.size() == 1; }));
    core.stream(1).add(R"({"kind":"ready"})");
    ASSERT_TRUE(waitUntil([&] { return screen->connectedDevice().has_value(); }));
  }
  // Puts the text into the event as it is, so stateJson has to be valid JSON, though its fields
  // may have any type. Streams are numbered from 1 in the order they were opened.
  void hostSays(const QString &stateJson, int op = 1) {
    core.stream(op).add(QStringLiteral(R"({"kind":"state","state":%1})").arg(stateJson));
    settle();
  }
  // Measured against the page, so it tells which parts the page itself has hidden.
  bool shows(const QWidget *widget) const { return widget->isVisibleTo(screen); }

  StandIn core;  // outlives the window: the page disconnects through it when it goes
  QWidget window;
  // Both pointers belong to the window through Qt's parent links; a test that deletes the page
  // early takes it out of the window as well.
  ui::Messenger *messenger = nullptr;
  RemoteScreen *screen = nullptr;
};

TEST(RemoteTimes, ClockAndSecondsFromAnotherDevice) {
  struct Case {
    std::optional<json::Json> value;
    qint64 seconds;
    const char *clock;
  };
  const double huge = 1e300;
  // Fractions are cut, so 59.9 gives 59, and 3725 is 1 h 2 min 5 s. Missing, negative, non-finite
  // and non-number values all give 0. Huge numbers stop at 9007199254740992 (2 to the power 53),
  // which is 2501999792983 hours with 2192 seconds left, shown as 36:32.
  const Case cases[] = {
      {json::Json(59), 59, "00:59"},
      {json::Json(3725), 3725, "1:02:05"},
      {json::Json(3600), 3600, "1:00:00"},
      {json::Json(59.9), 59, "00:59"},
      {std::nullopt, 0, "00:00"},
      {json::Json(nullptr), 0, "00:00"},
      {json::Json("61"), 0, "00:00"},
      {json::Json(true), 0, "00:00"},
      {json::Json(-5), 0, "00:00"},
      {json::Json(-1), 0, "00:00"},
      {json::Json(std::numeric_limits<double>::infinity()), 0, "00:00"},
      {json::Json(std::nan("")), 0, "00:00"},
      {json::Json(huge), 9007199254740992LL, "2501999792983:36:32"},
  };
  for (const Case &c : cases) {
    // A null pointer stands for a key that is not there, as opposed to a key whose value is JSON
    // null; both have to read as 0.
    const json::Json *value = c.value ? &*c.value : nullptr;
    const std::string label = c.value ? c.value->dump() : "none";
    EXPECT_EQ(remoteSeconds(value), c.seconds) << label;
    EXPECT_EQ(remoteClock(remoteSeconds(value)).toStdString(), c.clock) << label;
  }
}

TEST(RemoteTimes, TheBarIsPositionOverDurationClamped) {
  struct Case {
    const char *state;
    qreal fraction;
  };
  // 30 of 120 gives 0.25, while 500 of 100 would be 5 and is held at 1. With a duration of 0 the
  // bar is full as soon as the position is above 0 and empty at 0, so the result is always a
  // usable number. Two values of 1e300 also give 1.
  for (const Case &c : {Case{R"({"position":30,"duration":120})", 0.25}, Case{R"({"position":5,"duration":0})", 1.0},
                        Case{R"({"position":0,"duration":0})", 0.0}, Case{R"({"duration":100})", 0.0},
                        Case{R"({"position":500,"duration":100})", 1.0},
                        Case{R"({"position":-20,"duration":100})", 0.0},
                        Case{R"({"position":1e300,"duration":1e300})", 1.0}}) {
    EXPECT_DOUBLE_EQ(remoteProgress(json::Json::parse(c.state)), c.fraction) << c.state;
  }
}

TEST(RemoteCommands, EachControlSendsItsExactText) {
  // The whole text is compared, so key order and spacing count as much as the values.
  const std::pair<RemoteControl, const char *> table[] = {
      {RemoteControl::Back30, R"({"cmd":"seekBy","value":-30})"},
      {RemoteControl::Back10, R"({"cmd":"seekBy","value":-10})"},
      {RemoteControl::Toggle, R"({"cmd":"toggle"})"},
      {RemoteControl::Forward10, R"({"cmd":"seekBy","value":10})"},
      {RemoteControl::Forward30, R"({"cmd":"seekBy","value":30})"},
      {RemoteControl::VolumeDown, R"({"cmd":"volumeBy","value":-10})"},
      {RemoteControl::VolumeUp, R"({"cmd":"volumeBy","value":10})"},
      {RemoteControl::Stop, R"({"cmd":"stop"})"},
  };
  for (const auto &[control, text] : table) EXPECT_EQ(remoteCommand(control).dump(), text);
}

TEST_F(RemotePage, ScansAndListsTheDevices) {
  // The page scans by itself when it opens, and the button stays off until that scan is answered.
  EXPECT_TRUE(screen->scanning());
  EXPECT_FALSE(screen->scanButton()->isEnabled());
  EXPECT_EQ(screen->listLine()->text(), "Scanning your network…");
  core.answer({});
  EXPECT_EQ(screen->listLine()->text(),
            "No Tavro devices found on this network. Turn on Settings → Remote on the target device.");
  EXPECT_TRUE(screen->scanButton()->isEnabled());
  screen->scanButton()->activate();
  settle();
  // A name holding markup is only text.
  core.answer({device("<img src=\"file:///x.png\">Den", "127.0.0.1", 4000), device("Kitchen", "127.0.0.2", 4001)});
  EXPECT_EQ(screen->listLine()->text(), "Tap a device to pair:");
  ASSERT_NE(screen->deviceCard(1), nullptr);
  EXPECT_EQ(screen->deviceCard(0)->accessibleName(), "<img src=\"file:///x.png\">Den");
  EXPECT_EQ(screen->titleLabel()->text(), "Remote control");

  // A failed scan shows its text and keeps the list.
  screen->scanButton()->activate();
  settle();
  // Completed by hand, because this scan has to end with an error instead of a list.
  core.scans.front().completeError(coreError("network"));
  core.scans.pop_front();
  settle();
  EXPECT_EQ(screen->errorText(), friendlyError(screen, coreError("network")));
  // These are the two devices of the scan before; a failure must not empty the list.
  EXPECT_EQ(screen->devices().size(), 2);
  EXPECT_TRUE(screen->scanButton()->isEnabled());
}

TEST_F(RemotePage, PairsAndShowsWhatTheHostPlays) {
  pair();
  EXPECT_EQ(core.pins, QStringList{"123456"});
  EXPECT_EQ(core.hosts, QStringList{"127.0.0.1:4000"});
  EXPECT_EQ(core.askedFor, QStringList{"Den"});
  EXPECT_TRUE(shows(screen->connectedCard()));
  EXPECT_FALSE(shows(screen->listLine()));
  EXPECT_EQ(screen->deviceNameLabel()->text(), "Den");
  // The host has said "ready" but sent no state yet, so the card falls back to this text.
  EXPECT_EQ(screen->playingTitle()->text(), "Nothing playing");

  // The title holds markup that must show as plain characters. 65 s reads 01:05 and 3725 s reads
  // 1:02:05.
  hostSays(R"({"title":"<b>Film</b>","playing":true,"position":65,"duration":3725})");
  EXPECT_EQ(screen->playingTitle()->text(), "<b>Film</b>");
  EXPECT_EQ(screen->controlButton(RemoteControl::Toggle)->icon(), ui::Icon::Pause);
  EXPECT_TRUE(shows(screen->progressBar()));
  EXPECT_EQ(screen->timesLabel()->text(), "01:05  /  1:02:05");
}

TEST_F(RemotePage, StatesOfTheWrongShape) {
  pair();
  struct Case {
    const char *state;
    const char *title;
    ui::Icon toggle;
    bool bar;
    const char *times;
  };
  // A title that is not a string counts as none, and only a real true gives the pause icon: "yes"
  // and 1 do not. The bar shows in the last three rows, even where the duration is 0, negative or
  // a word, and such durations read 00:00.
  const Case cases[] = {
      {R"({"title":42,"playing":"yes","duration":null})", "Nothing playing", ui::Icon::PlayArrow, false, ""},
      {R"({"title":["a"],"playing":1})", "Nothing playing", ui::Icon::PlayArrow, false, ""},
      {R"({"title":"A","playing":false,"position":5,"duration":0})", "A", ui::Icon::PlayArrow, true, "00:05  /  00:00"},
      {R"({"title":"B","playing":true,"position":-1,"duration":-30})", "B", ui::Icon::Pause, true, "00:00  /  00:00"},
      {R"({"title":"C","position":1e300,"duration":"long"})", "C", ui::Icon::PlayArrow, true,
       "2501999792983:36:32  /  00:00"},
  };
  // All states go over one connection, so a row also checks that nothing is left from the row
  // before: C has no "playing" and must drop the pause icon that B set.
  for (const Case &c : cases) {
    hostSays(QString::fromUtf8(c.state));
    EXPECT_EQ(screen->playingTitle()->text().toStdString(), c.title) << c.state;
    EXPECT_EQ(screen->controlButton(RemoteControl::Toggle)->icon(), c.toggle) << c.state;
    EXPECT_EQ(shows(screen->progressBar()), c.bar) << c.state;
    // Without a bar the times are hidden, and the empty text in those rows is not compared.
    if (c.bar) {
      EXPECT_EQ(screen->timesLabel()->text().toStdString(), c.times) << c.state;
    }
  }
}

TEST_F(RemotePage, TheEightControlsSendTheirCommands) {
  pair();
  const RemoteControl order[] = {RemoteControl::Back30,    RemoteControl::Back10,     RemoteControl::Toggle,
                                 RemoteControl::Forward10, RemoteControl::Forward30,  RemoteControl::VolumeDown,
                                 RemoteControl::VolumeUp,  RemoteControl::Stop};
  QStringList expected;
  // All eight are pressed before anything settles, so this also checks that commands sent close
  // together keep their order. The expected texts come from remoteCommand(), whose exact output
  // the table test above fixes.
  for (RemoteControl control : order) {
    screen->controlButton(control)->activate();
    expected.append(QString::fromStdString(remoteCommand(control).dump()));
  }
  settle();
  EXPECT_EQ(core.sent, expected);
  // One literal text, so the comparison does not rest on remoteCommand() alone.
  EXPECT_EQ(core.sent.first(), R"({"cmd":"seekBy","value":-30})");
  EXPECT_FALSE(screen->errorText());
}

TEST_F(RemotePage, BlankPinsAndCancelledQuestionsDoNotConnect) {
  core.answer({device("Den", "127.0.0.1", 4000)});
  // An empty PIN, one of blanks and a tab, and a cancelled question: the user is asked each time,
  // but no attempt reaches the core.
  for (std::optional<QString> answer : {std::optional<QString>(""), std::optional<QString>("   \t"),
                                        std::optional<QString>()}) {
    core.answers.push_back(answer);
    screen->deviceCard(0)->activate();
    settle();
  }
  EXPECT_EQ(core.askedFor.size(), 3);
  EXPECT_EQ(core.reserves, 0);
  EXPECT_FALSE(screen->errorText());
  // A PIN with spaces around it is sent trimmed.
  core.answers.push_back(QStringLiteral(" 4711 "));
  screen->deviceCard(0)->activate();
  ASSERT_TRUE(waitUntil([&] { return !core.pins.isEmpty(); }));
  EXPECT_EQ(core.pins, QStringList{"4711"});
}

TEST_F(RemotePage, AWrongPinKeepsTheList) {
  core.answer({device("Den", "127.0.0.1", 4000)});
  core.answers.push_back(QStringLiteral("111111"));
  screen->deviceCard(0)->activate();
  ASSERT_TRUE(waitUntil([&] { return core.streams.size() == 1; }));
  // Checked while the attempt is still open: the bar shows and the card is off, so a second
  // attempt cannot be started from it.
  EXPECT_TRUE(shows(screen->connectingBar()));
  EXPECT_FALSE(screen->deviceCard(0)->isEnabled());
  // This code has a text of its own; other failures get the "Could not connect" prefix.
  core.stream(1).addError(coreError("remoteAuth"));
  ASSERT_TRUE(waitUntil([&] { return screen->errorText().has_value(); }));
  settle();
  EXPECT_EQ(screen->errorText(), "Wrong PIN");
  EXPECT_EQ(screen->errorLabel()->text(), "Wrong PIN");
  EXPECT_FALSE(screen->connectedDevice());
  EXPECT_TRUE(shows(screen->deviceCard(0)));
  EXPECT_TRUE(screen->deviceCard(0)->isEnabled());
  EXPECT_FALSE(shows(screen->connectingBar()));
}

TEST_F(RemotePage, OtherConnectFailuresSayCouldNotConnect) {
  // 70000 is above the highest port, 65535, so the second device can be listed but not reached.
  core.answer({device("Den", "127.0.0.1", 4000), device("Odd", "127.0.0.1", 70000)});
  core.answers.push_back(QStringLiteral("123456"));
  screen->deviceCard(0)->activate();
  ASSERT_TRUE(waitUntil([&] { return core.streams.size() == 1; }));
  core.stream(1).addError(coreError("timeout"));
  ASSERT_TRUE(waitUntil([&] { return screen->errorText().has_value(); }));
  settle();
  EXPECT_EQ(*screen->errorText(), "Could not connect: " + friendlyError(screen, coreError("timeout")));

  // A port no host can have fails in the client before any core call.
  core.answers.push_back(QStringLiteral("123456"));
  screen->deviceCard(1)->activate();
  settle();
  // The error of the first attempt may still be showing, so waiting for just any error could end
  // too early; the number belongs to the second one.
  ASSERT_TRUE(waitUntil([&] { return screen->errorText() && screen->errorText()->contains("65535"); }));
  EXPECT_TRUE(screen->errorText()->startsWith("Could not connect: "));
  // Still the one stream of the first attempt.
  EXPECT_EQ(core.streams.size(), 1u);
}

TEST_F(RemotePage, ADroppedConnectionReturnsToTheListWithItsError) {
  pair();
  hostSays(R"({"title":"Film","playing":true,"position":1,"duration":2})");
  // The same kind of error after "ready" is a lost connection, so its text appears without the
  // "Could not connect" prefix.
  core.stream(1).addError(coreError("network"));
  ASSERT_TRUE(waitUntil([&] { return !screen->connectedDevice().has_value(); }));
  settle();
  EXPECT_FALSE(shows(screen->connectedCard()));
  EXPECT_TRUE(shows(screen->deviceCard(0)));
  EXPECT_EQ(screen->errorText(), friendlyError(screen, coreError("network")));
}

TEST_F(RemotePage, DisconnectGoesBackToTheListWithoutAnError) {
  pair();
  screen->disconnectButton()->activate();
  ASSERT_TRUE(waitUntil([&] { return !screen->connectedDevice().has_value(); }));
  settle();
  // Disconnecting cancels the running core operation, and the end of the stream that follows must
  // not be shown as a failure.
  EXPECT_EQ(core.cancelled, QStringList{"op1"});
  EXPECT_FALSE(screen->errorText());
  EXPECT_TRUE(shows(screen->deviceCard(0)));
}

TEST_F(RemotePage, ACancelledAttemptShowsNothing) {
  core.answer({device("Den", "127.0.0.1", 4000)});
  core.answers.push_back(QStringLiteral("123456"));
  screen->deviceCard(0)->activate();
  ASSERT_TRUE(waitUntil([&] { return core.streams.size() == 1; }));
  // Disconnecting while the attempt runs cancels it.
  (void)screen->client()->disconnect();
  // A cancelled attempt leaves nothing on the page to wait for, so the client's own state is
  // watched instead.
  ASSERT_TRUE(waitUntil([&] { return !screen->client()->connecting(); }));
  settle();
  EXPECT_FALSE(screen->errorText());
  EXPECT_FALSE(screen->connectedDevice());
}

TEST_F(RemotePage, LeavingWhileConnectedDisconnectsOnce) {
  pair();
  delete screen;
  // The window no longer holds the page; clearing the pointer keeps later code from using it.
  screen = nullptr;
  ASSERT_TRUE(waitUntil([&] { return !core.cancelled.isEmpty(); }));
  // Gives a second cancel time to show up before the list is compared with exactly one entry.
  settle();
  EXPECT_EQ(core.cancelled, QStringList{"op1"});
}

// The real PIN question in the window's modal layer.
TEST_F(RemotePage, ThePinDialogAsksInItsLanguageAndAnswers) {
  RemoteScreenOps ops = core.ops();
  // The page takes its functions when it is built, so the one from SetUp is replaced by a new page
  // with the real question.
  ops.askPin = askRemotePin;
  delete screen;
  screen = new RemoteScreen(ops);
  window.layout()->addWidget(screen);
  settle();
  // Two scans are open now. The first belongs to the deleted page and gets an empty answer; the
  // second is the new page's and brings the device.
  core.answer({});
  core.answer({device("Den", "127.0.0.1", 4000)});
  screen->deviceCard(0)->activate();
  settle();
  ui::ModalLayer *layer = ui::ModalLayer::find(&window);
  ASSERT_TRUE(layer && layer->top());
  auto *field = layer->top()->findChild<QLineEdit *>("remotePin");
  ASSERT_NE(field, nullptr);
  bool titled = false;
  // Looks through all labels for the title, which must carry the name of the chosen device.
  for (auto *label : layer->top()->findChildren<ui::StyledLabel *>()) titled |= label->text() == "Pair with Den";
  EXPECT_TRUE(titled);
  EXPECT_EQ(field->placeholderText(), "PIN (in the device's Settings → Remote)");
  // Only a hint for on-screen keyboards; it does not stop other characters from being entered.
  EXPECT_TRUE(field->inputMethodHints() & Qt::ImhDigitsOnly);
  // Cancel answers nothing.
  layer->top()->findChild<ui::TvControl *>("remotePinCancel")->activate();
  settle();
  EXPECT_FALSE(layer->top());
  EXPECT_EQ(core.reserves, 0);

  screen->deviceCard(0)->activate();
  settle();
  ASSERT_TRUE(layer->top());
  // The second question is a new dialog, so the field is looked up again and the earlier pointer
  // is not reused.
  field = layer->top()->findChild<QLineEdit *>("remotePin");
  field->setText("246810");
  layer->top()->findChild<ui::TvControl *>("remotePinPair")->activate();
  // The PIN reaches the core some steps after the press, so the test waits for it before
  // comparing.
  ASSERT_TRUE(waitUntil([&] { return !core.pins.isEmpty(); }));
  EXPECT_EQ(core.pins, QStringList{"246810"});
  EXPECT_FALSE(layer->top());
}

}  // namespace
}  // namespace tavro
