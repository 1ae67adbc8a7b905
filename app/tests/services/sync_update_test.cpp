/*
 * Runs the sync, settings and update services against lambdas in place of the core, so each test
 * decides when a call answers, fails or hangs. The sync fixture writes reloads, requests and
 * subscriptions to one log, and the tests push revision events and then compare counts or order in
 * that log. The update fixture counts checks and keeps settings in memory, with delays short
 * enough to watch the schedule or long enough to keep it out of the way. Futures and timers need
 * the Qt event loop, so a test has to pump or wait before it asserts on their results.
 */
#include "services/settings_service.h"
#include "services/sync_service.h"
#include "services/update_service.h"
#include "service_fakes.h"
#include "testing/wait.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::FakeSettings;
using testing::waitFor;
using testing::waitUntil;
using namespace std::chrono_literals;

// Arguments follow the field order of SyncEvent: revision, then the library, addon and settings
// counters. event(6, 1, 0, 1) is revision 6 with library at 1 and settings at 1.
SyncEvent event(qint64 rev, qint64 lib, qint64 addon, qint64 set) { return SyncEvent{rev, lib, addon, set}; }

class Sync : public ::testing::Test {
 protected:
  // The lambdas capture this and use the fields below, so sync is declared last: it is destroyed
  // first, while the fields still exist.
  Sync() {
    SyncOps ops;
    ops.syncEvents = [this] {
      ++subscriptions;
      log.append("subscribe");
      // Each subscription gets a fresh controller, which lets a test close one stream and still
      // see a new one opened. It also means start() has to come before events.add(), or the event
      // goes into a controller that is then replaced.
      events = StreamController<SyncEvent>();
      return events.stream();
    };
    ops.syncRequest = [this] {
      log.append("request");
      return Future<void>::ready();
    };
    ops.syncNow = [this] {
      ++syncNowCalls;
      return nowReply.future();
    };
    const auto reload = [this](QString name) {
      return [this, name] {
        // Logged before the outcome is chosen, so failed and held reloads count as attempts too.
        log.append(name);
        if (name == "library" && failLibrary) {
          return Future<void>::failed(std::make_exception_ptr(std::runtime_error("offline")));
        }
        if (holdPass) {
          // A held reload stays pending until the test completes its entry in held, which freezes
          // the pass at that step.
          held.emplace_back();
          return held.back().future();
        }
        return Future<void>::ready();
      };
    };
    ops.reloadSettings = reload("settings");
    ops.reloadLibrary = reload("library");
    ops.reloadAddons = reload("addons");
    ops.reloadBoard = reload("board");
    sync = std::make_unique<SyncService>(ops);
  }
  // The event loop turns first so that queued events can start a pass; otherwise reloading() could
  // read false before the pass has begun.
  void idle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(waitUntil([&] { return !sync->reloading(); }));
  }
  StreamController<SyncEvent> events;
  int subscriptions = 0;
  int syncNowCalls = 0;
  Completer<SyncSummary> nowReply;
  bool failLibrary = false;
  bool holdPass = false;
  std::vector<Completer<void>> held;
  QStringList log;
  std::unique_ptr<SyncService> sync;
};

// Revision 5 is taken once. The second event repeats 5 and the third goes back to 4, so their
// higher library counters are ignored and the library loads once. Revision 6 leaves the library
// counter at 1 and raises settings from 0 to 1, which reloads settings, addons and board but not
// the library.
TEST_F(Sync, OnlyNewerRevisionsCountAndSettingsGrowthSkipsTheLibrary) {
  sync->start();
  events.add(event(5, 1, 0, 0));
  events.add(event(5, 2, 0, 0));
  events.add(event(4, 3, 0, 0));
  idle();
  EXPECT_EQ(sync->lastRevision(), 5);
  EXPECT_EQ(log.count("library"), 1);
  log.clear();
  events.add(event(6, 1, 0, 1));
  idle();
  // Sorted because the order of the reloads is not part of this check.
  log.sort();
  EXPECT_EQ(log, (QStringList{"addons", "board", "settings"}));
}

// Ten events, revisions 2 to 11, arrive while pass one is stuck, each with a higher library
// counter. They fold into a single second pass, so settings and library are each logged twice, not
// eleven times.
TEST_F(Sync, EventsDuringAPassCauseExactlyOneMore) {
  sync->start();
  holdPass = true;
  events.add(event(1, 1, 0, 0));
  ASSERT_TRUE(waitUntil([&] { return held.size() == 2; }));  // settings and library of pass one
  for (int r = 2; r <= 11; ++r) events.add(event(r, r, 0, 0));
  QCoreApplication::processEvents();
  // Cleared before the held reloads complete; otherwise the later steps of pass one would be held
  // as well and idle() would time out.
  holdPass = false;
  for (auto &c : held) c.complete();
  idle();
  EXPECT_EQ(log.count("settings"), 2);
  EXPECT_EQ(log.count("library"), 2);
}

// The failed reload is the first library entry. Event 2 keeps the counter at 1, yet the library is
// tried again because the failure is still owed. Once that succeeds, event 3 with the same counter
// adds nothing, so the count stays at 2.
TEST_F(Sync, AFailedLibraryReloadIsRetriedOnTheNextStatusPass) {
  sync->start();
  failLibrary = true;
  events.add(event(1, 1, 0, 0));
  idle();
  failLibrary = false;
  events.add(event(2, 1, 0, 0));  // library counter did not grow
  idle();
  EXPECT_EQ(log.count("library"), 2);
  events.add(event(3, 1, 0, 0));
  idle();
  EXPECT_EQ(log.count("library"), 2);
}

// Both calls are made before nowReply completes, so the second joins the first and one core call
// serves both. After the stream closes, requestSync() has to subscribe again before it sends the
// request, so that events caused by the request find a listener.
TEST_F(Sync, SyncNowIsSingleFlightAndRequestResubscribesAfterTheEnd) {
  auto a = sync->syncNow();
  auto b = sync->syncNow();
  nowReply.complete(SyncSummary{1, 2, 3});
  EXPECT_EQ(waitFor(a).applied, 3);
  EXPECT_EQ(waitFor(b).applied, 3);
  EXPECT_EQ(syncNowCalls, 1);

  sync->start();
  events.close();
  ASSERT_TRUE(waitUntil([&] { return !sync->listening(); }));
  log.clear();
  waitFor(sync->requestSync());
  EXPECT_EQ(log.mid(0, 2), (QStringList{"subscribe", "request"}));
}

// syncSoon() sends nothing until a refresh has brought in a status with sync enabled; after that,
// one call makes one request.
TEST(SyncSoon, OnlyWhileSyncIsOn) {
  int requests = 0;
  SettingsOps ops;
  ops.requestSync = [&] { ++requests; };
  ops.syncStatus = [] {
    SyncStatus s;
    s.enabled = true;
    return Future<SyncStatus>::ready(s);
  };
  ops.traktStatus = [] { return Future<TraktStatus>::ready({}); };
  SettingsService settings(ops);
  settings.syncSoon();
  EXPECT_EQ(requests, 0);
  waitFor(settings.refreshSyncTrakt());
  settings.syncSoon();
  EXPECT_EQ(requests, 1);
}

class Update : public ::testing::Test {
 protected:
  // first is the delay from start() to the first scheduled check, daily the gap between later
  // ones. Tests of manual checks pass 1h so that no scheduled check disturbs the count.
  std::unique_ptr<UpdateService> make(std::chrono::milliseconds first = 20ms, std::chrono::milliseconds daily = 60ms) {
    UpdateOps ops;
    ops.updateCheck = [this](qint64) {
      ++checks;
      // Holding wins over failing, and each held check replaces the completer, so only the latest
      // one can be completed.
      if (holdCheck) {
        held = Completer<std::optional<UpdateInfo>>();
        return held.future();
      }
      if (failCheck) return Future<std::optional<UpdateInfo>>::failed(std::make_exception_ptr(std::runtime_error("x")));
      return Future<std::optional<UpdateInfo>>::ready(offer);
    };
    ops.settingsGet = [this](const QString &k) { return settings.get(k); };
    ops.settingsSet = [this](const QString &k, const QString &v) { return settings.set(k, v); };
    ops.buildNumber = [this] { return build; };
    return std::make_unique<UpdateService>(ops, first, daily);
  }
  static UpdateInfo info(qint64 build) {
    UpdateInfo i;
    i.build = build;
    i.version = "1.0";
    i.url = "https://updates.example/app";
    return i;
  }
  FakeSettings settings;
  qint64 build = 100;
  int checks = 0;
  bool holdCheck = false;
  bool failCheck = false;
  Completer<std::optional<UpdateInfo>> held;
  std::optional<UpdateInfo> offer;
};

// Neither stored value is usable: "off" does not switch checks off, and "12x" reads as 0, not 12.
// With build 0 checkNow() never reaches the core, yet it records a check time and no failure.
TEST_F(Update, StoredValuesAndBuildZero) {
  settings.values["update.check"] = "off";
  settings.values["update.dismissedBuild"] = "12x";
  build = 0;
  auto s = make(1h);
  waitFor(s->start());
  EXPECT_TRUE(s->enabled());
  EXPECT_EQ(s->dismissedBuild(), 0);
  waitFor(s->checkNow());
  EXPECT_EQ(checks, 0);
  EXPECT_FALSE(s->available());
  EXPECT_FALSE(s->failed());
  EXPECT_TRUE(s->lastCheckAt());
}

// Two manual checks share one call and get build 120. Dismissing stores "120" and hides that
// offer, while build 121 shows again. A failed check then sets failed() but keeps 121 available
// and leaves the time of the last good check alone.
TEST_F(Update, ManualJoinsRunningDismissHidesOnlyThatBuildAndFailuresKeepTheOffer) {
  auto s = make(1h);
  waitFor(s->start());
  holdCheck = true;
  auto a = s->checkNow();
  auto b = s->checkNow();
  EXPECT_EQ(checks, 1);
  held.complete(info(120));
  waitFor(a);
  waitFor(b);
  ASSERT_TRUE(s->offer());
  waitFor(s->dismiss());
  EXPECT_FALSE(s->offer());
  EXPECT_EQ(settings.values["update.dismissedBuild"], "120");
  holdCheck = false;
  offer = info(121);
  waitFor(s->checkNow());
  EXPECT_EQ(s->offer()->build, 121);
  failCheck = true;
  const auto when = s->lastCheckAt();
  waitFor(s->checkNow());
  EXPECT_TRUE(s->failed());
  EXPECT_EQ(s->available()->build, 121);
  EXPECT_EQ(s->lastCheckAt(), when);
}

// Switching off stores "0". Switching on again checks without waiting for the daily turn, giving
// off + 1, and the schedule then carries on to off + 2.
TEST_F(Update, ScheduleRunsAfterStartThenDailyAndOffOnChecksAtOnce) {
  auto s = make(20ms, 80ms);
  waitFor(s->start());
  ASSERT_TRUE(waitUntil([&] { return checks >= 2; }));
  waitFor(s->setEnabled(false));
  EXPECT_EQ(settings.values["update.check"], "0");
  const int off = checks;

  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(checks, off);
  waitFor(s->setEnabled(true));
  ASSERT_TRUE(waitUntil([&] { return checks == off + 1; }));
  ASSERT_TRUE(waitUntil([&] { return checks >= off + 2; }));
}

// These ops bypass the fixture's settings with a read that fails. The error comes out of start()
// itself, and no check may follow even though both delays are 1 ms.
TEST_F(Update, AFailedStoreFailsStartAndSchedulesNothing) {
  settings.holdGets = false;
  UpdateOps ops;
  ops.settingsGet = [](const QString &) {
    return Future<std::optional<QString>>::failed(std::make_exception_ptr(std::runtime_error("db")));
  };
  ops.updateCheck = [this](qint64) {
    ++checks;
    return Future<std::optional<UpdateInfo>>::ready(std::nullopt);
  };
  ops.buildNumber = [] { return qint64(5); };
  UpdateService s(ops, 1ms, 1ms);
  EXPECT_THROW(waitFor(s.start()), std::runtime_error);
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(checks, 0);
}

}  // namespace
}  // namespace tavro
