/*
 * Checks how launch links, remote commands and back presses move a real router between routes, and
 * in what order the start-up steps run. AppRig builds a window around that router with bare pages
 * for the player and library, while RecordingSteps writes down each step and holds the first-frame
 * callbacks until the test releases them. The fullscreen tests put a real queued controller on
 * FakeBridge, whose answers can be immediate, held back or failing. State is local to each test
 * except for the back-key closers and licence notices, which are reached through static calls.
 */
#include "app/hand_over.h"
#include "app/licence_notices.h"
#include "app/route_table.h"
#include "playback/play_args.h"
#include "features/shell/shell_screen.h"
#include "l10n/l10n.h"
#include "services/remote_messages.h"
#include "spine/fullscreen_controller.h"
#include "testing/wait.h"
#include "ui/focus/tv_back_modes.h"

#include <QApplication>
#include <QLineEdit>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <deque>

namespace tavro {
namespace {

using testing::waitFor;

// The factories capture `this`, so a rig must never change address. Its QWidget member already
// rules out copying and moving.
struct AppRig {
  QWidget window;
  ui::Router router;
  std::vector<ui::RouteArgs> players;
  AppRig() {
    // Placed before router.go() builds the first page, so a screen that looks up its texts while
    // being built finds English.
    new LocalizationScope(&window, AppLocale::parse(u"en"));
    RouteScreens screens;
    screens.factories["/player"] = [this](const ui::RouteArgs &args) {
      // Grows with each player built and never shrinks, so its size counts openings, not the
      // players still on screen.
      players.push_back(args);
      return new QWidget;
    };
    screens.factories["/library"] = [](const ui::RouteArgs &) {
      auto *page = new QWidget;
      auto *field = new QLineEdit(page);
      // BackLadder finds the text field by this name.
      field->setObjectName("field");
      return page;
    };
    screens.shell = [this](QStackedWidget *area) {
      return new ShellScreen(area, [this](const QString &path) { router.go(path); });
    };
    configureRouter(router, screens);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(router.view());
    window.resize(1300, 800);
    router.go("/");
    window.show();
    // Delivers the pending show and layout events, so a test starts with the window already laid
    // out.
    QApplication::processEvents();
  }
};

TEST(HandOver, LinkArguments) {
  AppRig rig;
  EXPECT_FALSE(handleLinkArgs(rig.router, {"--isolated-profile=/tmp/x"}));
  EXPECT_EQ(rig.router.shellPath(), "/");
  EXPECT_TRUE(handleLinkArgs(rig.router, {"plain", "stremio://a.example/manifest.json", "tavro://second"}));
  EXPECT_EQ(rig.router.shellPath(), "/addons");
  EXPECT_EQ(ui::installValue(ui::Location::parse(rig.router.currentLocation())),
            QString("stremio://a.example/manifest.json"));
}

// The payload is sparse and loosely typed on purpose: season 2.7 is cut to 2, the header number 5
// becomes the text "5", and the absent title and type fall back to "Remote playback" and "movie".
TEST(HandOver, RemoteOpenPlaysAndReplacesAnOpenPlayer) {
  AppRig rig;
  json::Json open = json::Json::object();
  open["cmd"] = "open";
  open["payload"] = {{"url", "https://cdn.example/v.mkv"}, {"season", 2.7}, {"httpHeaders", {{"X-A", 5}}}};
  handleRemoteCommand(rig.router, open);
  ASSERT_EQ(rig.players.size(), 1u);
  // Throws, and so fails the test, if the route argument holds any type other than PlayArgs.
  const auto args = std::any_cast<PlayArgs>(rig.players.back().argument);
  EXPECT_EQ(args.url, "https://cdn.example/v.mkv");
  EXPECT_EQ(args.title, "Remote playback");
  EXPECT_EQ(args.mediaType, "movie");
  EXPECT_EQ(args.videoId, "");
  EXPECT_EQ(args.season, 2);
  EXPECT_EQ(args.httpHeaders, (HeaderList{{"X-A", "5"}}));
  EXPECT_EQ(args.resumeAt, std::nullopt);
  EXPECT_FALSE(args.isTrailer);
  EXPECT_TRUE(args.files.isEmpty());
  EXPECT_EQ(rig.router.rootDepth(), 2);
  // A second open builds a second player, yet the depth stays at 2: the new player takes the old
  // one's place instead of stacking on it.
  handleRemoteCommand(rig.router, open);
  EXPECT_EQ(rig.router.rootDepth(), 2);
  EXPECT_EQ(rig.players.size(), 2u);
  // An open without a url and a command other than open are both ignored. A url of the wrong type
  // is different: it throws, so callers must be ready for that.
  handleRemoteCommand(rig.router, {{"cmd", "open"}, {"payload", {{"title", "no url"}}}});
  handleRemoteCommand(rig.router, {{"cmd", "toggle"}});
  EXPECT_EQ(rig.players.size(), 2u);
  EXPECT_THROW(handleRemoteCommand(rig.router, {{"cmd", "open"}, {"payload", {{"url", 7}}}}), std::exception);
}

// Walks the back key through its rungs. Each press is handled by one rung only, and false means
// that nothing was left to go back from.
TEST(HandOver, BackLadder) {
  AppRig rig;
  EXPECT_FALSE(dispatchBack(rig.router, &rig.window));  // "/" idle
  rig.router.go("/search");
  EXPECT_TRUE(dispatchBack(rig.router, &rig.window));
  EXPECT_EQ(rig.router.shellPath(), "/");

  // The pushed details page is popped first, so back lands on /library and not on "/".
  rig.router.go("/library");
  rig.router.push("/details/movie/tt1");
  EXPECT_TRUE(dispatchBack(rig.router, &rig.window));
  EXPECT_EQ(rig.router.shellPath(), "/library");

  int closed = 0;
  QObject owner;
  // A closer that returns true uses up the press, which is why the route below stays at /library.
  ui::TvBackModes::registerCloser(&owner, [&] { ++closed; return true; });
  EXPECT_TRUE(dispatchBack(rig.router, &rig.window));
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(rig.router.shellPath(), "/library");
  // The registry outlives this test and the closer refers to the local `closed`, so it has to be
  // removed before the next press and before the scope ends.
  ui::TvBackModes::unregisterCloser(&owner);

  auto *field = rig.window.findChild<QLineEdit *>("field");
  ASSERT_TRUE(field);
  rig.window.activateWindow();
  field->setFocus();
  QApplication::processEvents();
  // Focus needs an active window, which some platforms do not grant. Then this rung is skipped,
  // and the last press still has /library to leave.
  if (field->hasFocus()) {
    EXPECT_TRUE(dispatchBack(rig.router, &rig.window));
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(rig.router.shellPath(), "/library");
  }
  EXPECT_TRUE(dispatchBack(rig.router, &rig.window));
  EXPECT_EQ(rig.router.shellPath(), "/");
}

// Records each step of the hand-over by name.
struct RecordingSteps : HandOverSteps {
  QStringList done;
  // Held here and not run at once, so that whatever the callbacks do is recorded after the "---
  // frame" mark.
  std::vector<std::function<void()>> frame;
  void registerLinks() override { done << "links"; }
  void startRemoteHost() override { done << "remote host"; }
  void listenRemoteCommands() override { done << "open handler"; }
  void registerLicences() override { done << "licences"; }
  void showApp() override { done << "app"; }
  void afterFirstFrame(std::function<void()> callback) override { frame.push_back(std::move(callback)); }
  void disposeStartup() override { done << "dispose startup"; }
  void startWatchdog() override { done << "watchdog"; }
  // A fixed time makes the log line exact: "boot: runApp after 42 ms".
  qint64 elapsedMs() override { return 42; }
  void log(const QString &line) override { done << line; }
  void startSync() override { done << "sync"; }
  void startUpdates() override { done << "updates"; }
  void watchResume() override { done << "resume"; }
  void handleBack() override { done << "back"; }
  void handleOwnLinks() override { done << "own links"; }
  void startPacingLab(const QString &address) override { done << "lab " + address; }
  void recordColdStart() override { done << "cold start"; }
  // Runs the callbacks in the order they were registered. They must not register another one,
  // since growing the vector would invalidate the loop. They are not cleared either, so a second
  // call would run them again.
  void firstFrame() {
    done << "--- frame";
    for (auto &callback : frame) callback();
  }
};

TEST(HandOver, StepsRunInOrderAndAfterTheFirstFrame) {
  struct Case {
    HandOverFacts facts;
    QStringList expected;
  };
  // Stops before "cold start" because the lab step, when there is one, comes between "own links"
  // and it.
  const QStringList tail{"--- frame", "dispose startup", "back", "own links"};
  HandOverFacts plain;
  HandOverFacts remoteLab;
  remoteLab.remoteEnabled = true;
  remoteLab.pacingLab = "http://127.0.0.1:9/clip.mkv";
  // A store package registers no links and logs a line where the updates would start. An isolated
  // profile skips the links too but keeps the updates.
  HandOverFacts store;
  store.storePackage = true;
  store.pacingLab = "";  // set but empty: no lab
  HandOverFacts isolated;
  isolated.isolatedProfile = true;
  const std::vector<Case> cases{
      {plain,
       QStringList{"links", "open handler", "licences", "app", "watchdog", "boot: runApp after 42 ms", "sync",
                   "updates", "resume"} + tail + QStringList{"cold start"}},
      {remoteLab,
       QStringList{"links", "remote host", "open handler", "licences", "app", "watchdog",
                   "boot: runApp after 42 ms", "sync", "updates", "resume"} +
           tail + QStringList{"lab http://127.0.0.1:9/clip.mkv", "cold start"}},
      {store,
       QStringList{"open handler", "licences", "app", "watchdog", "boot: runApp after 42 ms", "sync",
                   "boot: Microsoft Store package", "resume"} +
           tail + QStringList{"cold start"}},
      {isolated,
       QStringList{"open handler", "licences", "app", "watchdog", "boot: runApp after 42 ms", "sync", "updates",
                   "resume"} +
           tail + QStringList{"cold start"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // A fresh recorder for each case. It is shared so that the first-frame callbacks can keep it
    // alive after runHandOver returns.
    auto steps = std::make_shared<RecordingSteps>();
    runHandOver(steps, cases[i].facts);
    steps->firstFrame();
    EXPECT_EQ(steps->done, cases[i].expected) << "case " << i;
  }
}

// The states are fed in by hand. Only a change into Active counts: Inactive to Active gives 1,
// Active to Active adds nothing, and Hidden to Active gives 2.
TEST(HandOver, ComingBackToTheForegroundRefreshesOnce) {
  int refreshes = 0;
  QObject owner;
  auto *refresher = new ResumeRefresher(&owner, [&] { ++refreshes; });
  refresher->applicationStateChanged(Qt::ApplicationInactive);
  refresher->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(refreshes, 1);
  refresher->applicationStateChanged(Qt::ApplicationActive);  // Active to Active
  refresher->applicationStateChanged(Qt::ApplicationHidden);
  refresher->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(refreshes, 2);
}

// A bridge whose answers the test releases one by one.
class FakeBridge : public NativeFullscreenBridge {
 public:
  bool window = false;
  int sets = 0;
  bool failQuery = false;
  // A deque keeps earlier completers in place when another query is added.
  std::deque<Completer<bool>> heldQueries;
  bool holdQueries = false;
  Future<bool> isFullscreen() override {
    // Checked before holdQueries, so a failing query is never held.
    if (failQuery) return Future<bool>::failed(std::make_exception_ptr(std::runtime_error("no window")));
    if (holdQueries) {
      heldQueries.emplace_back();
      return heldQueries.back().future();
    }
    return Future<bool>::ready(window);
  }
  Future<void> setFullscreen(bool value) override {
    ++sets;
    window = value;
    return Future<void>::ready();
  }
  // The controller is not told of window events from here; a test calls its event methods itself.
  void addListener(DesktopFullscreenController *) override {}
  void removeListener(DesktopFullscreenController *) override {}
};

TEST(FullscreenController, TogglesInOrderAndKnownStatesChangeNothing) {
  auto bridge = std::make_unique<FakeBridge>();
  // Taken before the move hands the bridge over, and used only while the controller is alive.
  FakeBridge *fake = bridge.get();
  QueuedFullscreenController controller(std::move(bridge));
  int notes = 0;
  controller.addListener([&] { ++notes; });
  auto a = controller.toggle();
  auto b = controller.toggle();
  auto c = controller.toggle();
  // Waiting for the last toggle is enough, as operations finish in order. Starting windowed, three
  // toggles give on, off, on, with one bridge call each.
  waitFor(c);
  EXPECT_TRUE(a.isReady() && b.isReady());
  EXPECT_TRUE(controller.isFullscreen());
  EXPECT_EQ(fake->sets, 3);
  const int setsBefore = fake->sets;
  const int notesBefore = notes;
  waitFor(controller.setFullscreen(true));
  EXPECT_EQ(fake->sets, setsBefore);
  EXPECT_EQ(notes, notesBefore);
  // The session remembers fullscreen as on, so restore() brings it back after the switch to off.
  auto session = controller.captureSession();
  waitFor(controller.setFullscreen(false));
  waitFor(session->restore());
  EXPECT_TRUE(controller.isFullscreen());
}

TEST(FullscreenController, AFailedInitialQueryLetsTheNextOperationInitialise) {
  auto bridge = std::make_unique<FakeBridge>();
  FakeBridge *fake = bridge.get();
  QueuedFullscreenController controller(std::move(bridge));
  fake->failQuery = true;
  // The failure reaches the caller but is not remembered: the next toggle asks the bridge again,
  // reads false and switches to true.
  EXPECT_THROW(waitFor(controller.toggle()), std::runtime_error);
  fake->failQuery = false;
  waitFor(controller.toggle());
  EXPECT_TRUE(controller.isFullscreen());
}

TEST(FullscreenController, ALateInitialAnswerIsDiscarded) {
  auto bridge = std::make_unique<FakeBridge>();
  FakeBridge *fake = bridge.get();
  QueuedFullscreenController controller(std::move(bridge));
  fake->holdQueries = true;
  auto init = controller.initialize();
  controller.onWindowEnterFullScreen();  // a window event arrives first
  // front() relies on initialize() having queried the bridge before it returned. The answer false
  // is older than the window event, so it must not overwrite true.
  fake->heldQueries.front().complete(false);
  waitFor(init);
  EXPECT_TRUE(controller.isFullscreen());
}

TEST(HandOver, LicenceNoticesNameTheLibraryAndTheFonts) {
  registerTavroLicenceNotices();
  // An assertion that stops the test, because the lines below index entries 0 and 1.
  ASSERT_GE(licenceNotices().size(), 2u);
  EXPECT_EQ(licenceNotices()[0].packages, QStringList{"libmpv (mpv + FFmpeg)"});
  EXPECT_TRUE(licenceNotices()[0].text().contains("LGPL"));
  EXPECT_TRUE(licenceNotices()[1].text().contains("Open Font License") || licenceNotices()[1].text().contains("OFL"));
}

}  // namespace
}  // namespace tavro
