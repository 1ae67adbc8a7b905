// The Trakt tile in the settings page under the router (offscreen), with the
// real core talking to the loopback stand-in of Trakt's API: the device login
// one poll at a time, stale answers, refusals, the import, unlinking, the QR
// fallback. Poll timers run on a manual clock; answers come over real HTTP.
#include "bridge/core_lib.h"
#include "features/settings_remote/remote_widgets.h"
#include "features/settings_trakt/trakt_tile.h"
#include "features/settings/settings_blocks.h"
#include "settings_rig.h"
#include "trakt_stand_in.h"
#include "ui/artwork/scheduler.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/external_link.h"
#include "ui/overlay/modal_layer.h"
#include "ui/overlay/qr_link_dialog.h"
#include "ui/theme/styled_text.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::SettingsRig;
using testing::TraktStandIn;
using testing::waitFor;
using testing::waitUntil;

// Several passes, so that work queued by one handler gets its turn in a later pass. It doesn't
// wait for an HTTP answer still under way; the tests use waitUntil for that.
void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The row for 1 is the boundary: it must come back unchanged. The fixture tests script an interval
// of 1 and step the clock by one second, so raising 1 to 5 would leave pollOnce without a poll.
TEST(TraktPolls, IntervalsBelowOneSecondAreFive) {
  for (const auto &[interval, seconds] : {std::pair{0, 5}, {-3, 5}, {1, 1}, {5, 5}, {7, 7}}) {
    TraktDeviceCode code;
    code.interval = interval;
    EXPECT_EQ(traktPollSeconds(code), seconds) << interval;
  }
  EXPECT_EQ(traktApplicationsLine(),
            "trakt.tv/oauth/applications  →  New application  →  redirect URI: urn:ietf:wg:oauth:2.0:oob");
}

class TraktLink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
    waitFor(CoreLib::instance().init());
    // Held by pointer so that the directory lasts from suite setup to suite teardown. What the
    // core stores there outlives a single test, which is why TearDown has to unlink the account.
    dataDir_ = new QTemporaryDir();
    waitFor(bridge::initCore(dataDir_->path()));
  }
  static void TearDownTestSuite() {
    delete dataDir_;
    dataDir_ = nullptr;
  }

  void SetUp() override {
    ::setenv("TAVRO_TRAKT_URL", trakt.url().c_str(), 1);
    trakt.setIntervalCheck(false);
    // The launcher is global and this one captures the fixture, so TearDown must clear it.
    // Returning true tells the link that the address was opened.
    ui::externalLinkLauncher() = [this](const QUrl &url) {
      opened.append(url.toString());
      return true;
    };
  }
  void TearDown() override {
    // The page goes first: its callbacks capture this fixture, and no tile should be watching
    // while the account is unlinked.
    rig.reset();
    // The next test starts unlinked.
    try {
      // A disconnect that throws, for instance after a test that failed halfway, must not stop the
      // rest of the teardown.
      waitFor(bridge::traktDisconnect());
    } catch (...) {
    }
    ::unsetenv("TAVRO_TRAKT_URL");
    ui::externalLinkLauncher() = nullptr;
  }

  // The settings page with the tile in its slot; sync on or off as the fake sync service says.
  void open(bool syncEnabled = false) {
    // Settings and link status come from the real core. The sync status is made up and sync
    // requests are merely counted, so no sync service is needed.
    SettingsOps settingsOps;
    settingsOps.get = [](const QString &key) { return TavroCore::settingsGet(key); };
    settingsOps.set = [](const QString &key, const QString &value) { return TavroCore::settingsSet(key, value); };
    settingsOps.traktStatus = [] { return TavroCore::traktStatus(); };
    settingsOps.syncStatus = [syncEnabled] {
      SyncStatus status;
      status.enabled = syncEnabled;
      return Future<SyncStatus>::ready(status);
    };
    settingsOps.requestSync = [this] { ++syncRequests; };
    rig = std::make_unique<SettingsRig>(
        [this](SettingsScreenOps &ops) {
          // The settings screen calls this to fill the slot. The tile goes to the screen and the
          // fixture keeps a bare pointer to it.
          ops.blocks[SettingsSlot::Trakt] = [this](SettingsScreen &screen) {
            TraktOps traktOps = TraktOps::core();
            // The tile gets the page's own settings calls, so the faked sync status and the
            // request counter above apply to it too.
            traktOps.settings = screen.ops().settings;
            traktOps.scheduler = &clock;
            traktOps.refreshLibrary = [this] { ++libraryRefreshes; };
            // The real call is copied before the member is replaced; a wrapper that went through
            // the member would call itself. The lambda holds its own copy because this local is
            // gone by the time a poll runs.
            auto poll = traktOps.pollDeviceToken;
            traktOps.pollDeviceToken = [this, poll](const QString &code) {
              ++pollsAsked;
              Future<QString> answer = poll(code);
              // Counts failures as well as successes, since either ends a poll. The counter is
              // attached before the tile receives the future, so it can move before the tile has
              // acted; pollOnce therefore settles after the count changes.
              answer.then([this](const QString &) { ++pollsAnswered; }, [this](std::exception_ptr) { ++pollsAnswered; });
              return answer;
            };
            tile = new TraktTile(std::move(traktOps));
            return tile;
          };
        },
        settingsOps);
    // Proves that the screen really built the block. It works on a second open() only if the
    // caller has set tile back to null. A failed ASSERT here leaves open() but not the test that
    // called it.
    ASSERT_NE(tile, nullptr);
    tile->tile()->setExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return tile->isVisible(); }));
  }

  void typeCredentials(const QString &id = "client-id-1", const QString &secret = "client-secret-1") {
    tile->clientIdField()->setText(id);
    tile->clientSecretField()->setText(secret);
  }
  // Needs a scripted device code and credentials in the fields. It returns once the code is
  // showing; no poll has gone out by then, because the poll timer waits for the manual clock.
  void connectAndWait() {
    tile->connectButton()->activate();
    ASSERT_TRUE(waitUntil([&] { return tile->form() == TraktTile::Form::Pending; }, 20s));
  }
  // Moves the clock to the next poll and waits for its answer.
  void pollOnce() {
    // Compares with the counts at entry, so it serves for any poll: before the third, asked is 2
    // and must become 3. The one-second step matches the interval of 1 that the tests script.
    const int asked = pollsAsked;
    const int answered = pollsAnswered;
    clock.advance(1s);
    settle();
    // Exactly one more: a second timer left running would show up as two.
    ASSERT_EQ(pollsAsked, asked + 1);
    ASSERT_TRUE(waitUntil([&] { return pollsAnswered == answered + 1; }, 20s));
    settle();
  }
  // Empties the message queue, so that the next text read belongs to what the test does
  // afterwards.
  void clearToasts() {
    while (!rig->messenger->currentText().isEmpty()) rig->messenger->next();
  }
  std::size_t tokenPolls() const { return trakt.requestsTo("/oauth/device/token"); }

  static QTemporaryDir *dataDir_;
  TraktStandIn trakt;
  // Declared before rig and so destroyed after it: the tile's scheduler pointer stays valid for as
  // long as the page exists.
  ui::ManualScheduler clock;
  std::unique_ptr<SettingsRig> rig;
  // Not owned. It dangles once the page is gone, so tests that reopen or close the page set it to
  // null.
  TraktTile *tile = nullptr;
  QStringList opened;
  int pollsAsked = 0;
  int pollsAnswered = 0;
  int syncRequests = 0;
  int libraryRefreshes = 0;
};

QTemporaryDir *TraktLink::dataDir_ = nullptr;

TEST_F(TraktLink, CredentialsToCodeToApprovalOnTheThirdPoll) {
  open();
  EXPECT_EQ(tile->form(), TraktTile::Form::Credentials);
  EXPECT_EQ(tile->clientSecretField()->echoMode(), QLineEdit::Password);
  tile->applicationsLink()->activate();
  EXPECT_EQ(opened, QStringList{"https://trakt.tv/oauth/applications"});

  trakt.scriptDeviceCode("dev-code-A1", "ABCD1234", 1, 600);
  typeCredentials();
  connectAndWait();
  EXPECT_EQ(tile->userCodeBox()->text(), "ABCD1234");
  EXPECT_TRUE(tile->busy());
  tile->verificationLink()->activate();
  EXPECT_EQ(opened.last(), "https://trakt.example/activate");

  // The first poll comes one interval after the code shows.
  clock.advance(999ms);
  settle();
  EXPECT_EQ(pollsAsked, 0);
  // The clock stands at 999 ms, so this step passes the 1000 ms mark and ends at 1999 ms. The
  // answer arrives there, which puts the second poll at 2999 ms, just where the next step ends.
  pollOnce();
  pollOnce();
  EXPECT_EQ(tile->form(), TraktTile::Form::Pending);
  trakt.approve("dev-code-A1");
  pollOnce();
  // The answered poll is not yet the end of linking, so the form is awaited separately.
  ASSERT_TRUE(waitUntil([&] { return tile->form() == TraktTile::Form::Linked; }, 20s));
  EXPECT_EQ(rig->messenger->currentText(), "Trakt connected");
  EXPECT_EQ(tile->linkedLabel()->text(), "Connected as sam");
  EXPECT_EQ(tile->tile()->header()->subtitle(), "Connected as sam");
  EXPECT_FALSE(tile->busy());
  EXPECT_EQ(tokenPolls(), 3u);
  // No poll after the link.
  clock.advance(10s);
  settle();
  EXPECT_EQ(pollsAsked, 3);
}

TEST_F(TraktLink, OnePollAtATimeAgainstASlowAnswer) {
  open();
  trakt.scriptDeviceCode("dev-code-S", "SLOW0001", 1, 600);
  // Real time, unlike the interval: the answer stays out long enough for the checks below to run
  // before it arrives.
  trakt.setPollDelay(2500ms);
  typeCredentials();
  connectAndWait();
  // Round 1 sends a poll after one second and ends 999 ms into the next interval. The first
  // millisecond of round 2's step therefore fires the second poll, and the remaining 999 ms must
  // not bring a third.
  for (int round = 1; round <= 2; ++round) {
    clock.advance(1s);
    settle();
    ASSERT_EQ(pollsAsked, round);
    // While the answer is out no timer runs: however long it takes, nothing else is asked.
    EXPECT_EQ(clock.pending(), 0u);
    // Thirty intervals pass on the manual clock in almost no real time, so the answer is still
    // out.
    clock.advance(30s);
    settle();
    EXPECT_EQ(pollsAsked, round);
    ASSERT_TRUE(waitUntil([&] { return pollsAnswered == round; }, 20s));
    settle();
    // The next is a whole interval after the answer.
    EXPECT_EQ(clock.pending(), 1u);
    clock.advance(999ms);
    settle();
    EXPECT_EQ(pollsAsked, round);
  }
  EXPECT_EQ(tokenPolls(), 2u);
}

TEST_F(TraktLink, AStaleAnswerChangesNothing) {
  open();
  trakt.scriptDeviceCode("dev-code-OLD", "OLD00001", 1, 600);
  // Leaves real time to cancel and get a new code before the first poll is answered.
  trakt.setPollDelay(1500ms);
  typeCredentials();
  connectAndWait();
  // Forced before the poll goes out, so that the answer in flight is a refusal. A harmless
  // "pending" would not show whether the tile drops it.
  trakt.forcePollStatus("dev-code-OLD", 418);  // denied
  clock.advance(1s);
  settle();
  ASSERT_EQ(pollsAsked, 1);
  tile->cancelButton()->activate();
  EXPECT_EQ(tile->form(), TraktTile::Form::Credentials);
  trakt.scriptDeviceCode("dev-code-NEW", "NEW00001", 1, 600);
  connectAndWait();
  EXPECT_EQ(tile->userCodeBox()->text(), "NEW00001");
  // The old "denied" arrives for a code nobody shows any more.
  ASSERT_TRUE(waitUntil([&] { return pollsAnswered == 1; }, 20s));
  settle();
  EXPECT_EQ(tile->form(), TraktTile::Form::Pending);
  EXPECT_EQ(tile->pendingCode()->deviceCode, "dev-code-NEW");
  EXPECT_FALSE(tile->errorText());
  EXPECT_FALSE(tile->errorLabel()->isVisibleTo(tile));
  EXPECT_EQ(clock.pending(), 1u);  // the new code's own poll only
}

TEST_F(TraktLink, RefusalExpiryCancelAndClosing) {
  open();
  struct Case {
    int status;
    const char *text;
  };
  // 410 and 404 share one text: to the user, a code Trakt no longer knows is the same as an
  // expired one.
  for (const Case &c : {Case{418, "Trakt authorization was denied."}, Case{410, "The code expired — try again."},
                        Case{404, "The code expired — try again."}}) {
    // A device code for each case keeps a forced status from reaching the next round.
    const std::string device = "dev-" + std::to_string(c.status);
    trakt.scriptDeviceCode(device, "CODE" + std::to_string(c.status), 1, 600);
    typeCredentials();
    connectAndWait();
    trakt.forcePollStatus(device, c.status);
    pollOnce();
    EXPECT_EQ(tile->form(), TraktTile::Form::Credentials) << c.status;
    EXPECT_EQ(tile->errorText(), QString::fromUtf8(c.text)) << c.status;
    EXPECT_TRUE(tile->errorLabel()->isVisibleTo(tile));
    EXPECT_TRUE(tile->connectButton()->isEnabled());
  }

  // A pending answer keeps the form; Cancel returns without an error.
  trakt.scriptDeviceCode("dev-pending", "PEND0001", 1, 600);
  connectAndWait();
  EXPECT_FALSE(tile->errorText());  // a new Connect clears the old text
  pollOnce();
  EXPECT_EQ(tile->form(), TraktTile::Form::Pending);
  tile->cancelButton()->activate();
  EXPECT_EQ(tile->form(), TraktTile::Form::Credentials);
  EXPECT_FALSE(tile->errorText());
  EXPECT_FALSE(tile->busy());
  clock.advance(10s);
  settle();
  const int asked = pollsAsked;

  // Closing the page while a code waits: Trakt hears nothing more.
  trakt.scriptDeviceCode("dev-closing", "CLOS0001", 1, 600);
  connectAndWait();
  const std::size_t before = tokenPolls();
  // Turns null when the tile is destroyed, which the raw pointer can't show.
  const QPointer<TraktTile> alive(tile);
  rig->router.go("/");
  settle();
  // processEvents() doesn't deliver deferred deletions posted at this level, so they are sent by
  // hand; otherwise the page could still be alive at the next check.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(alive);
  tile = nullptr;
  clock.advance(30s);
  settle();
  EXPECT_EQ(pollsAsked, asked);
  EXPECT_EQ(tokenPolls(), before);
}

TEST_F(TraktLink, EmptyCredentialsShowTheCoresAnswer) {
  open();
  typeCredentials("", "");
  tile->connectButton()->activate();
  // No device code is scripted, as an error is expected instead of a code. The wording is the
  // core's own, so the test asks only for some text.
  ASSERT_TRUE(waitUntil([&] { return tile->errorText().has_value(); }, 20s));
  settle();
  EXPECT_EQ(tile->form(), TraktTile::Form::Credentials);
  EXPECT_TRUE(tile->errorLabel()->isVisibleTo(tile));
  EXPECT_FALSE(tile->errorText()->isEmpty());
  EXPECT_TRUE(tile->connectButton()->isEnabled());
  EXPECT_FALSE(tile->busy());
}

TEST_F(TraktLink, ImportThenDisconnect) {
  // Each round links, imports and unlinks on a page of its own, first with sync off and then with
  // it on.
  for (bool syncOn : {false, true}) {
    open(syncOn);
    trakt.setHistory({TraktStandIn::movie("tt0000001"), TraktStandIn::movie("tt0000002")},
                     {TraktStandIn::episode("tt0000010", 1, 1), TraktStandIn::episode("tt0000010", 1, 2),
                      TraktStandIn::episode("tt0000010", 1, 3)});
    trakt.scriptDeviceCode("dev-import", "IMPO0001", 1, 600);
    typeCredentials();
    connectAndWait();
    trakt.approve("dev-import");
    pollOnce();
    ASSERT_TRUE(waitUntil([&] { return tile->form() == TraktTile::Form::Linked; }, 20s));
    // Linking may have moved these counters and has left its own toast, so all are cleared to
    // measure the import alone.
    syncRequests = 0;
    libraryRefreshes = 0;
    clearToasts();

    tile->importButton()->activate();
    // Checked without running events: the tile must be busy as soon as the button is pressed, or a
    // second press could start another import.
    EXPECT_TRUE(tile->busy());
    EXPECT_FALSE(tile->importButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !tile->busy(); }, 30s));
    EXPECT_EQ(rig->messenger->currentText(), "Imported 2 movies and 3 episodes as watched");
    EXPECT_EQ(libraryRefreshes, 1);
    EXPECT_EQ(syncRequests, syncOn ? 1 : 0);

    if (syncOn) {
      // A failing import toasts, leaves the library alone and clears busy.
      trakt.failHistoryPage("movies", 1, 500);
      clearToasts();
      tile->importButton()->activate();
      ASSERT_TRUE(waitUntil([&] { return !tile->busy(); }, 30s));
      EXPECT_TRUE(rig->messenger->currentText().startsWith("Import failed: "));
      // Still the 1 from the import that succeeded; the failed one added nothing.
      EXPECT_EQ(libraryRefreshes, 1);
    }

    tile->disconnectButton()->activate();
    ASSERT_TRUE(waitUntil([&] { return tile->form() == TraktTile::Form::Credentials; }, 20s));
    EXPECT_EQ(tile->tile()->header()->subtitle(), "");
    rig.reset();
    // Lets open() notice if the next round's page fails to build the tile.
    tile = nullptr;
  }
}

TEST_F(TraktLink, ALinkedAccountWithoutANameOrWithMarkup) {
  // Without a name the label falls back to "trakt"; a name with tags must appear letter for
  // letter, not as bold text. The first pair spells out its type because the list's element type
  // is deduced from it.
  for (const auto &[name, shown] : {std::pair<std::optional<std::string>, QString>{std::nullopt, "Connected as trakt"},
                                    {std::string("<b>sam</b>"), "Connected as <b>sam</b>"}}) {
    trakt.setUsername(name);
    trakt.scriptDeviceCode("dev-name", "NAME0001", 1, 600);
    open();
    typeCredentials();
    connectAndWait();
    trakt.approve("dev-name");
    pollOnce();
    ASSERT_TRUE(waitUntil([&] { return tile->form() == TraktTile::Form::Linked; }, 20s));
    EXPECT_EQ(tile->linkedLabel()->text(), shown);
    tile->disconnectButton()->activate();
    ASSERT_TRUE(waitUntil([&] { return tile->form() == TraktTile::Form::Credentials; }, 20s));
    rig.reset();
    tile = nullptr;
  }
}

TEST_F(TraktLink, WithoutABrowserTheAddressShowsAsAQrCode) {
  // Replaces the launcher from SetUp. False means that no browser took the address, which sends
  // the link to its fallback.
  ui::externalLinkLauncher() = [](const QUrl &) { return false; };
  open();
  trakt.scriptDeviceCode("dev-qr", "QRQR0001", 1, 600);
  typeCredentials();
  connectAndWait();
  tile->verificationLink()->activate();
  settle();
  ui::ModalLayer *layer = ui::ModalLayer::find(&rig->window);
  ASSERT_TRUE(layer && layer->top());
  EXPECT_NE(layer->top()->findChild<ui::QrCodeView *>(), nullptr);
  bool addressShown = false;
  // The address must also be readable as text beside the QR code; one label containing it is
  // enough.
  for (auto *label : layer->top()->findChildren<ui::StyledLabel *>()) {
    addressShown |= label->text().contains("trakt.example/activate");
  }
  EXPECT_TRUE(addressShown);
  layer->top()->close();
  settle();
}

}  // namespace
}  // namespace tavro
