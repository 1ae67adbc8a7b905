/*
 * Tests the controller that runs the start-up steps in order, then the real step list and the work
 * put off until start-up ends. Scripted steps count their runs and succeed, fail once or wait, so
 * a test can tell which steps a retry repeats. retry() starts or joins a run and its future ends
 * even when a step failed, whereas done() becomes ready only once all steps have succeeded.
 * Disposing of the controller marks the end of start-up, and the playback library load waits for
 * that.
 */
#include "spine/startup_controller.h"

#include "spine/startup_sequence.h"
#include "trace/trace.h"
#include "testing/wait.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "qt_printers.h"

#include <stdexcept>

namespace tavro {
namespace {

// Steps whose outcome the test decides; a held step waits for its completer.
struct ScriptedSteps {
  // Run count for each step; the tests compare the whole list to see which steps were repeated.
  std::vector<int> runs;
  // Each flag works once: the step clears it as it fails, so the next retry of that step succeeds.
  std::vector<bool> failNext;
  std::vector<Completer<void>> pending;
  // Applies to whichever step runs next, not to a chosen index, and is cleared as soon as it is
  // used.
  bool holdNext = false;

  // Resets the counters and flags, so failNext has to be set after this call. The steps capture
  // this object, which must outlive the controller that runs them.
  std::vector<StartupStep> make(int count) {
    runs.assign(count, 0);
    failNext.assign(count, false);
    std::vector<StartupStep> steps;
    for (int i = 0; i < count; ++i) {
      steps.push_back({QStringLiteral("Step %1").arg(i + 1), [this, i] {
                         ++runs[i];
                         // Holding is checked before failing; a held step ends as the test
                         // completes it and leaves its failNext flag as it was.
                         if (holdNext) {
                           holdNext = false;
                           pending.emplace_back();
                           return pending.back().future();
                         }
                         if (failNext[i]) {
                           failNext[i] = false;
                           return Future<void>::failed(
                               std::make_exception_ptr(std::runtime_error("see https://x.example/a?token=1")));
                         }
                         return Future<void>::ready();
                       }});
    }
    return steps;
  }
};

TEST(StartupController, RetryResumesFromTheFailedStep) {
  Trace::resetForTesting();
  ScriptedSteps script;
  StartupController controller(script.make(7));
  int notifications = 0;
  QObject::connect(&controller, &StartupController::changed, [&] { ++notifications; });
  // Index 4 is "Step 5", so four steps complete before the failure.
  script.failNext[4] = true;
  Future<void> run = controller.retry();
  testing::waitFor(run);
  // The run has ended, but start-up has not: done() stays open for a later retry.
  EXPECT_FALSE(controller.done().isReady());
  EXPECT_EQ(controller.completed(), 4);
  EXPECT_EQ(controller.stage(), "Step 5");
  EXPECT_TRUE(controller.canRetry());
  // The error text keeps the full URL; the diagnostics below shorten it, since that text is meant
  // to be copied and logged.
  EXPECT_EQ(controller.errorText(), "see https://x.example/a?token=1");
  EXPECT_GT(notifications, 0);

  const QString diagnostics = controller.diagnostics();
  EXPECT_EQ(diagnostics,
            "Tavro startup report\nStage: Step 5\nCompleted stages: 4/7\nError: see https://x.example/\u2026\n"
            "\nRecovery does not reset or delete the database.\n");
  EXPECT_TRUE(Trace::local().back().contains("ERROR ui/startup: Tavro startup report"));

  testing::waitFor(controller.retry());
  // Steps 1 to 4 keep their single run, step 5 runs again after its failure, and 6 and 7 run for
  // the first time.
  EXPECT_EQ(script.runs, std::vector<int>({1, 1, 1, 1, 2, 1, 1}));
  testing::waitFor(controller.done());
  EXPECT_EQ(controller.stage(), "Opening Tavro");
  EXPECT_FALSE(controller.canRetry());
  EXPECT_FALSE(controller.hasError());
  controller.retry();  // nothing left to run
  EXPECT_EQ(script.runs, std::vector<int>({1, 1, 1, 1, 2, 1, 1}));
}

TEST(StartupController, RetryWhileRunningJoinsTheRun) {
  ScriptedSteps script;
  StartupController controller(script.make(2));
  script.holdNext = true;
  Future<void> first = controller.retry();
  EXPECT_TRUE(controller.isRunning());
  // Comparing the shared state proves that the second call returned the same run and did not start
  // another.
  EXPECT_EQ(controller.retry().state(), first.state());
  EXPECT_EQ(script.runs, std::vector<int>({1, 0}));
  script.pending.front().complete();
  testing::waitFor(first);
  testing::waitFor(controller.done());
  EXPECT_FALSE(controller.isRunning());
}

TEST(StartupController, AnOverlappingStepRunsBesideTheNextAndItsFailureComesFirst) {
  ScriptedSteps script;
  auto steps = script.make(3);
  // An overlapping step does not hold back the one after it, though the run as a whole still waits
  // for it.
  steps[0].overlap = true;
  StartupController controller(steps);
  // The first step is the first to run, so it takes the hold.
  script.holdNext = true;  // the first step keeps loading
  script.failNext[2] = true;
  Future<void> run = controller.retry();
  EXPECT_EQ(script.runs, std::vector<int>({1, 1, 1}));  // the others did not wait for it
  // Step 3 has already failed at this point, but the run stays open until the held step has ended
  // too.
  EXPECT_TRUE(controller.isRunning());
  // Step 2 has finished, yet the count stays 0 because step 1 before it has not.
  EXPECT_EQ(controller.completed(), 0);
  script.pending.front().completeError(std::make_exception_ptr(std::runtime_error("no playback library")));
  testing::waitFor(run);
  // Two steps failed; the one earlier in the list is reported, although it failed later in time.
  EXPECT_EQ(controller.stage(), "Step 1");
  EXPECT_EQ(controller.errorText(), "no playback library");

  // A retry runs the failed steps only: the second one is done already.
  testing::waitFor(controller.retry());
  // From {1, 1, 1}, the failed steps 1 and 3 go up to 2 and the finished step 2 stays at 1.
  EXPECT_EQ(script.runs, std::vector<int>({2, 1, 2}));
  testing::waitFor(controller.done());
  EXPECT_EQ(controller.completed(), 3);
}

TEST(StartupController, EmptyListIsDoneAtOnce) {
  StartupController controller({});
  // No retry() is needed: with no steps, the controller is done from construction.
  EXPECT_TRUE(controller.done().isReady());
  EXPECT_EQ(controller.stage(), "Opening Tavro");
  EXPECT_FALSE(controller.canRetry());
}

TEST(StartupController, BlockedAndRestartRequiredDisableRetry) {
  for (bool restart : {false, true}) {
    int runs = 0;
    std::vector<StartupStep> steps{StartupStep::sync("One", [] {}), StartupStep::sync("Two", [&runs, restart] {
                                     ++runs;
                                     if (restart) {
                                       throw StartupRestartRequired("bridge broke", "Close and reopen Tavro before trying again.");
                                     }
                                     throw StartupRecoveryBlocked("marker present", "Needs help.");
                                   })};
    StartupController controller(std::move(steps));
    // No wait is needed here, because synchronous steps finish inside the call.
    controller.retry();
    EXPECT_FALSE(controller.canRetry());
    EXPECT_EQ(controller.blockedMessage(),
              restart ? "Close and reopen Tavro before trying again." : "Needs help.");
    // The error text joins the technical reason and the user's message on separate lines, while
    // blockedMessage() holds the message alone.
    EXPECT_TRUE(controller.errorText().endsWith(restart ? "bridge broke\nClose and reopen Tavro before trying again."
                                                        : "marker present\nNeeds help."));
    // A blocked controller ignores retry() as well as reporting that it cannot retry, so the
    // step's count stays at 1.
    controller.retry();
    EXPECT_EQ(runs, 1);
  }
}

TEST(StartupController, DisposeStopsBeforeTheNextStepAndNotifiesNobody) {
  ScriptedSteps script;
  StartupController controller(script.make(3));
  int notifications = 0;
  QObject::connect(&controller, &StartupController::changed, [&] { ++notifications; });
  script.holdNext = true;
  Future<void> run = controller.retry();
  // Taken after the run has started, since starting may itself notify; only signals after
  // dispose() count against the test.
  const int before = notifications;
  controller.dispose();
  // The held step ends after the disposal. The run's future must still finish, or the wait below
  // would hang, but step 2 must not start.
  script.pending.front().complete();
  testing::waitFor(run);
  EXPECT_EQ(script.runs, std::vector<int>({1, 0, 0}));
  EXPECT_EQ(notifications, before);
}

TEST(StartupSequence, ThePlaybackLibraryLoadsOnceAfterStartupEnds) {
  StartupController controller({});
  QElapsedTimer stopwatch;
  stopwatch.start();
  int loads = 0;
  loadWhenStartupEnds(controller, [&loads] {
    ++loads;
    return Future<void>::ready();
  }, stopwatch);
  testing::waitFor(controller.done());
  QCoreApplication::processEvents();
  EXPECT_EQ(loads, 0);  // done is not the end: the main page has not painted yet
  controller.dispose();
  EXPECT_EQ(loads, 0);  // not inside the frame that ended start-up
  testing::waitUntil([&loads] { return loads > 0; }, std::chrono::seconds(5));
  // A second disposal must not start a second load.
  controller.dispose();
  QCoreApplication::processEvents();
  EXPECT_EQ(loads, 1);
}

// Loading it holds every new thread of the process, so it waits for the main
// page's content, or for a time limit when the page never says so.
TEST(StartupSequence, ThePlaybackLibraryWaitsForTheMainPageOrItsTimeLimit) {
  int loads = 0;
  const auto load = [&loads] {
    ++loads;
    return Future<void>::ready();
  };
  QElapsedTimer stopwatch;
  stopwatch.start();
  {
    StartupController controller({});
    // Keeps the callback that the page would call once its content is there, so the test decides
    // when that happens.
    std::function<void()> settle;
    loadWhenStartupEnds(controller, load, stopwatch,
                        [&settle](std::function<void()> settled) { settle = std::move(settled); });
    testing::waitFor(controller.done());
    controller.dispose();
    // The hook is not called until start-up has ended, and possibly only in a later event, so the
    // test waits for the callback to arrive.
    ASSERT_TRUE(testing::waitUntil([&settle] { return bool(settle); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(loads, 0);
    settle();
    ASSERT_TRUE(testing::waitUntil([&loads] { return loads > 0; }));
    // A page may report more than once; the repeated call must not load again.
    settle();
    QCoreApplication::processEvents();
    EXPECT_EQ(loads, 1);
  }
  loads = 0;
  StartupController controller({});
  // This hook drops the callback, so only the time limit can start the load.
  loadWhenStartupEnds(controller, load, stopwatch, [](std::function<void()>) {});
  testing::waitFor(controller.done());
  // Started just before the disposal, so the measured time covers the whole wait for the limit.
  QElapsedTimer waited;
  waited.start();
  controller.dispose();
  ASSERT_TRUE(testing::waitUntil([&loads] { return loads > 0; }, std::chrono::seconds(10)));
  // Qt's coarse timers may fire a twentieth early.
  EXPECT_GE(waited.elapsed(), kSettleLimit * 19 / 20);
  EXPECT_EQ(loads, 1);
}

// Fills in dependencies that note their name in the caller's list, which must outlive them. The
// bridge fails by default, and bridgeBound decides whether that failure can be retried. Operations
// left unset are for the tests that need them.
StartupDeps recordingDeps(QStringList &calls, bool bridgeBound) {
  StartupDeps deps;
  deps.initPlayback = [&calls] {
    calls << "playback";
    return Future<void>::ready();
  };
  deps.initBridge = [&calls] {
    calls << "bridge";
    return Future<void>::failed(std::make_exception_ptr(std::runtime_error("init failed")));
  };
  deps.bridgeBound = [bridgeBound] { return bridgeBound; };
  deps.locateData = [&calls] {
    calls << "locate";
    return QStringLiteral("/data");
  };
  deps.migrate = [&calls](const QString &) { calls << "migrate"; };
  return deps;
}

TEST(StartupSequence, StepListAndTheBridgeFailureForms) {
  QStringList calls;
  StartupContext context;
  const StartupDeps deps = recordingDeps(calls, false);
  const auto labels = [](const std::vector<StartupStep> &steps) {
    QStringList out;
    for (const auto &s : steps) {
      out << s.label;
    }
    return out;
  };
  EXPECT_EQ(labels(buildStartupSteps(context, deps)),
            QStringList({"Initialize playback support", "Initialize native bridge", "Locate application data",
                         "Check legacy data migration", "Open library and database", "Load settings",
                         "Read startup preferences"}));
  StartupContext isolated;
  isolated.profile = LaunchProfile(QStringLiteral("/p"));
  // An isolated profile has one step fewer because legacy data migration is left out; the last
  // test shows that its run never calls migrate.
  EXPECT_EQ(buildStartupSteps(isolated, deps).size(), 6u);
  EXPECT_EQ(startupWindowTitle(isolated.profile), "Tavro \u2014 Isolated profile");
  EXPECT_EQ(startupWindowTitle(context.profile), "Tavro");

  // A bridge that failed before binding can be retried...
  StartupController unbound(buildStartupSteps(context, deps));
  // Playback succeeds first, then the bridge fails, so the steps that depend on later, unset
  // operations are not reached.
  testing::waitFor(unbound.retry());
  EXPECT_EQ(unbound.stage(), "Initialize native bridge");
  EXPECT_TRUE(unbound.canRetry());
  EXPECT_EQ(unbound.errorText(), "init failed");

  // ...one that failed after binding needs a restart.
  StartupController bound(buildStartupSteps(context, recordingDeps(calls, true)));
  // The bridge fails with the same exception as before; the answer of bridgeBound alone turns it
  // into a failure that blocks retry.
  testing::waitFor(bound.retry());
  EXPECT_FALSE(bound.canRetry());
  EXPECT_EQ(bound.blockedMessage(), "Close and reopen Tavro before trying again.");
}

// The main page's first read (the cached board) starts the moment the core is
// open, ahead of the settings: the hook runs once, between those two steps.
TEST(StartupSequence, TheCoreOpenedHookRunsBetweenTheCoreAndTheSettings) {
  QStringList calls;
  StartupContext context;
  context.profile = LaunchProfile(QStringLiteral("/p"));
  StartupDeps deps = recordingDeps(calls, false);
  // Replaces the failing bridge, so the run can get as far as the core and the settings.
  deps.initBridge = [&calls] {
    calls << "bridge";
    return Future<void>::ready();
  };
  deps.initCore = [&calls](const QString &) {
    calls << "core";
    return Future<void>::ready();
  };
  deps.coreOpened = [&calls] { calls << "opened"; };
  deps.loadSettings = [&calls] {
    calls << "settings";
    return Future<void>::ready();
  };
  // Answers that a preference is not set, which must not stop the last step from completing.
  deps.settingsGet = [](const QString &) { return Future<std::optional<QString>>::ready(std::nullopt); };
  StartupController controller(buildStartupSteps(context, deps));
  testing::waitFor(controller.retry());
  testing::waitFor(controller.done());
  // The hook has no step of its own, and "migrate" is absent because the profile is isolated.
  EXPECT_EQ(calls, QStringList({"playback", "bridge", "locate", "core", "opened", "settings"}));
  Trace::resetForTesting();
}

}  // namespace
}  // namespace tavro
