// The remote host panel in the settings page under the router (offscreen), over
// a host service whose core functions the test answers: when it polls and when
// not, one action at a time, what it shows for each host state.
#include "features/settings_remote/remote_host_settings.h"
#include "features/settings_remote/remote_widgets.h"
#include "services/remote_host_service.h"
#include "remote_stand_in.h"
#include "settings_rig.h"
#include "ui/artwork/scheduler.h"
#include "ui/focus/tv_control.h"
#include "ui/theme/styled_text.h"

#include <gtest/gtest.h>

#include <deque>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::SettingsRig;

using testing::coreError;
using testing::settle;

// Drives the host panel with a clock and host functions that belong to the test, so nothing waits
// on real time or a network. HostCore notes when info is asked and answers at once from current,
// or keeps the request open when holdInfo is set. The panel reaches it through RemoteHostService
// and sits in the Remote slot of a settings page built by SettingsRig. By the time a test body
// runs, one poll has already been answered with an empty state. A test therefore changes
// core.current and advances the clock a second before it looks at the widgets.
RemoteInfo hosting(const QString &pin, bool pairing = true) {
  RemoteInfo info;
  info.running = true;
  info.port = 53817;
  info.pin = pin;
  info.clients = 0;
  info.pairingAvailable = pairing;
  return info;
}

// The host's core functions: info answers are held until the test releases them.
struct HostCore {
  // Borrowed from the fixture; while it is null, requests are stamped 0 ms.
  ui::ManualScheduler *clock = nullptr;
  // One clock time per request: the size counts the polls and the differences give the gaps
  // between them.
  std::vector<std::chrono::milliseconds> infoAsked;
  // Open requests, oldest first. A test completes the front one and pops it itself.
  std::deque<Completer<RemoteInfo>> infos;
  std::deque<Completer<RemoteInfo>> starts;
  std::deque<Completer<RemoteInfo>> renewals;
  int stops = 0;
  // Read when a request comes in, so setting it does not hold back a request that was already
  // answered.
  bool holdInfo = false;
  // The default value reads as a host that is not running, which is why tests start with the allow
  // button showing.
  RemoteInfo current;

  // The functions capture this object, so it has to outlive the service that holds them.
  RemoteHostOps ops() {
    RemoteHostOps ops;
    ops.remoteInfo = [this] {
      // Noted before the hold is checked, so held requests count as polls too.
      infoAsked.push_back(clock ? clock->now() : 0ms);
      if (!holdInfo) return Future<RemoteInfo>::ready(current);
      infos.emplace_back();
      return infos.back().future();
    };
    // Starts and renewals stay open whatever holdInfo says, which lets a test look at the panel
    // while the action is still running.
    ops.remoteStart = [this](const QString &) {
      starts.emplace_back();
      return starts.back().future();
    };
    ops.remoteStop = [this] {
      ++stops;
      return Future<void>::ready();
    };
    ops.remoteRenewPairing = [this] {
      renewals.emplace_back();
      return renewals.back().future();
    };
    ops.remoteCommands = [] {
      // The controller is local and adds nothing, so no command comes in through this stream.
      StreamController<QString> none;
      return none.stream();
    };
    ops.remoteBroadcast = [](const json::Json &) { return Future<void>::ready(); };
    ops.settingsSet = [](const QString &, const QString &) { return Future<void>::ready(); };
    return ops;
  }
};

// Settings kept in memory: the page reads nothing and every store succeeds.
SettingsOps memorySettings() {
  SettingsOps ops;
  ops.get = [](const QString &) { return Future<std::optional<QString>>::ready(std::nullopt); };
  ops.set = [](const QString &, const QString &) { return Future<void>::ready(); };
  return ops;
}

// Member order matters: clock and core are declared before service and rig, so they are destroyed
// after the objects that use them.
class RemotePanel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the panel exists, so that its first poll does not depend on the real window
    // state.
    remote::Foreground::instance().setOverride(true);
    core.clock = &clock;
    service = std::make_unique<RemoteHostService>(core.ops());
    rig = std::make_unique<SettingsRig>([this](SettingsScreenOps &ops) {
      // The page calls this when it builds the slot; panel is a plain pointer into that page and
      // is valid only as long as the page is.
      ops.blocks[SettingsSlot::Remote] = [this](SettingsScreen &screen) {
        panel = new RemoteHostSettings(service.get(), screen.remoteDeviceName(), [this] { ++controlAnother; },
                                       &clock);
        return panel;
      };
    }, memorySettings());
    settle();
    ASSERT_NE(panel, nullptr);
  }
  void TearDown() override {
    // The page goes first, while the service, the core and the clock it uses are still there.
    rig.reset();
    remote::Foreground::instance().setOverride(std::nullopt);
  }

  // Settling after the jump lets the answers arrive and the next timer be set before the test
  // looks.
  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    settle();
  }
  // Asks whether the widget would show if the panel did, so the result does not depend on the
  // panel being on screen itself.
  bool shows(const QWidget *widget) const { return widget->isVisibleTo(panel); }

  ui::ManualScheduler clock;
  HostCore core;
  std::unique_ptr<RemoteHostService> service;
  std::unique_ptr<SettingsRig> rig;
  RemoteHostSettings *panel = nullptr;
  int controlAnother = 0;
};

TEST_F(RemotePanel, PollsOneAtATimeASecondAfterEachAnswer) {
  EXPECT_TRUE(panel->polling());
  ASSERT_EQ(core.infoAsked.size(), 1u);  // at once when seen
  core.holdInfo = true;
  advance(1000ms);
  ASSERT_EQ(core.infoAsked.size(), 2u);
  // A slow answer: nothing more is asked while it is out, however long it takes.
  advance(5000ms);
  EXPECT_EQ(core.infoAsked.size(), 2u);
  core.infos.front().complete(hosting("123456"));
  core.infos.pop_front();
  settle();
  // 999 ms and then 1 ms pin the edge: the wait is a full second, counted from the answer.
  advance(999ms);
  EXPECT_EQ(core.infoAsked.size(), 2u);
  advance(1ms);
  ASSERT_EQ(core.infoAsked.size(), 3u);
  // Asked at 1000 ms, answered at 6000 ms, asked again at 7000 ms, which makes 6000 ms between the
  // two requests.
  EXPECT_EQ(core.infoAsked[2] - core.infoAsked[1], 6000ms);
  core.infos.front().complete(hosting("123456"));
  core.infos.pop_front();
  settle();
  for (std::size_t i = 1; i < core.infoAsked.size(); ++i) EXPECT_GE(core.infoAsked[i] - core.infoAsked[i - 1], 1000ms);
}

TEST_F(RemotePanel, ACoveringPageStopsPollingAndReturningPollsAtOnce) {
  ASSERT_EQ(core.infoAsked.size(), 1u);
  rig->router.push("/remote");
  settle();
  EXPECT_FALSE(panel->polling());
  advance(10s);
  EXPECT_EQ(core.infoAsked.size(), 1u);
  ASSERT_TRUE(rig->router.pop());
  settle();
  EXPECT_TRUE(panel->polling());
  EXPECT_EQ(core.infoAsked.size(), 2u);
  // Exactly one more poll: returning started a single timer, not a second one beside the old.
  advance(1000ms);
  EXPECT_EQ(core.infoAsked.size(), 3u);
}

TEST_F(RemotePanel, TheBackgroundStopsPollingAndTheForegroundPollsAtOnce) {
  ASSERT_EQ(core.infoAsked.size(), 1u);
  remote::Foreground::instance().setOverride(false);
  settle();
  advance(10s);
  EXPECT_EQ(core.infoAsked.size(), 1u);
  remote::Foreground::instance().setOverride(true);
  settle();
  EXPECT_EQ(core.infoAsked.size(), 2u);
  // The old timer of the first run does not come back: one poll a second.
  advance(1000ms);
  EXPECT_EQ(core.infoAsked.size(), 3u);
}

TEST_F(RemotePanel, ClosingThePageStopsPolling) {
  core.holdInfo = true;
  advance(1000ms);
  ASSERT_EQ(core.infoAsked.size(), 2u);
  rig->router.go("/");
  settle();
  // The answer comes after the page is gone. It must not set a new timer, which the empty clock at
  // the end confirms.
  core.infos.front().complete(hosting("1"));
  core.infos.pop_front();
  settle();
  advance(10s);
  EXPECT_EQ(core.infoAsked.size(), 2u);
  EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(RemotePanel, ShowsThePinThePortAndTheCount) {
  core.current = hosting("123456");
  core.current.clients = 2;
  advance(1000ms);
  EXPECT_TRUE(shows(panel->pinBox()));
  EXPECT_EQ(panel->pinLabel()->text(), "PIN  123456");
  EXPECT_EQ(panel->portLabel()->text(), "port 53817 · 2 paired");
  EXPECT_FALSE(shows(panel->unavailableLabel()));
  EXPECT_EQ(panel->introLabel()->text(), AppLocalizations::of(panel).remoteIntroOn());
  EXPECT_TRUE(shows(panel->refreshButton()));
  EXPECT_TRUE(shows(panel->turnOffButton()));
  EXPECT_FALSE(shows(panel->allowButton()));
  EXPECT_TRUE(shows(panel->controlAnotherButton()));
}

TEST_F(RemotePanel, WithoutAUsablePinItSaysPairingIsUnavailable) {
  struct Case {
    QString pin;
    bool pairing;
  };
  // Either a missing PIN or a host that refuses pairing is enough; the middle case has a PIN and
  // still must not show it.
  for (const Case &c : {Case{"", true}, Case{"123456", false}, Case{"", false}}) {
    core.current = hosting(c.pin, c.pairing);
    advance(1000ms);
    EXPECT_FALSE(shows(panel->pinBox())) << c.pin.toStdString() << c.pairing;
    EXPECT_TRUE(shows(panel->unavailableLabel()));
    EXPECT_EQ(panel->unavailableLabel()->text(), AppLocalizations::of(panel).remotePairingUnavailable());
  }
}

TEST_F(RemotePanel, TwoQuickAllowPressesStartOnce) {
  EXPECT_TRUE(shows(panel->allowButton()));
  panel->allowButton()->activate();
  // Pressed before anything settles, so the first start is still open and the second press has to
  // be dropped.
  panel->allowButton()->activate();
  settle();
  ASSERT_EQ(core.starts.size(), 1u);
  EXPECT_TRUE(panel->busy());
  EXPECT_FALSE(panel->allowButton()->isEnabled());
  core.starts.front().complete(hosting("654321"));
  core.starts.pop_front();
  settle();
  EXPECT_FALSE(panel->busy());
  // The clock has not moved and core.current is still empty, so this PIN comes from the start's
  // own answer and not from a poll.
  EXPECT_EQ(panel->pinLabel()->text(), "PIN  654321");
  EXPECT_TRUE(panel->refreshButton()->isEnabled());
}

TEST_F(RemotePanel, AFailedStartShowsTheFriendlyTextAndEnablesTheButtons) {
  panel->allowButton()->activate();
  settle();
  ASSERT_EQ(core.starts.size(), 1u);
  core.starts.front().completeError(coreError("network"));
  core.starts.pop_front();
  settle();
  ASSERT_TRUE(panel->errorText());
  EXPECT_EQ(*panel->errorText(), friendlyError(panel, coreError("network")));
  EXPECT_TRUE(shows(panel->errorLabel()));
  EXPECT_TRUE(panel->allowButton()->isEnabled());
  // The next press clears it.
  panel->allowButton()->activate();
  settle();
  // The second start is still open here: the press clears the error, not a later success.
  EXPECT_FALSE(panel->errorText());
  EXPECT_FALSE(shows(panel->errorLabel()));
}

TEST_F(RemotePanel, RefreshingThePairingCodeHidesThePinAtOnce) {
  core.current = hosting("123456");
  advance(1000ms);
  ASSERT_TRUE(shows(panel->pinBox()));
  panel->refreshButton()->activate();
  settle();
  EXPECT_FALSE(shows(panel->pinBox()));
  EXPECT_TRUE(shows(panel->unavailableLabel()));
  ASSERT_EQ(core.renewals.size(), 1u);
  // A failed renewal keeps it hidden until a refresh brings the host's state.
  core.renewals.front().completeError(coreError("network"));
  core.renewals.pop_front();
  settle();
  EXPECT_FALSE(shows(panel->pinBox()));
  EXPECT_TRUE(panel->errorText());
  // core.current still holds the PIN, so the next poll brings the box back.
  advance(1000ms);
  EXPECT_TRUE(shows(panel->pinBox()));
}

TEST_F(RemotePanel, TurnOffAndControlAnother) {
  core.current = hosting("123456");
  advance(1000ms);
  // Stopping returns no state, so the host's next info has to say it is off already before the
  // button is pressed.
  core.current = RemoteInfo();
  panel->turnOffButton()->setFocus();
  panel->turnOffButton()->activate();
  settle();
  EXPECT_EQ(core.stops, 1);
  EXPECT_TRUE(shows(panel->allowButton()));
  EXPECT_FALSE(shows(panel->turnOffButton()));
  EXPECT_EQ(panel->introLabel()->text(), AppLocalizations::of(panel).remoteIntroOff());
  // Focus moved off the button that went away.
  EXPECT_EQ(QApplication::focusWidget(), panel->allowButton())
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
  panel->controlAnotherButton()->activate();
  EXPECT_EQ(controlAnother, 1);
}

TEST_F(RemotePanel, ADeviceNameForTheHostAndTextsInEveryLanguage) {
  EXPECT_TRUE(panel->deviceName().startsWith("Tavro - "));
  rig->settings->setLocale("de");
  settle();
  EXPECT_EQ(panel->allowButton()->text(), AppLocalizations::of(panel).allowRemote());
  // Compared with the English text as well, since a fallback to English would pass the check
  // above.
  EXPECT_NE(panel->allowButton()->text(), "Allow remote control");
  EXPECT_NE(panel->controlAnotherButton()->text(), "Control another device");
}

}  // namespace
}  // namespace tavro
