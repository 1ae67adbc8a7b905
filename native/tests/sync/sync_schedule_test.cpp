// Sync that runs by itself: the scheduler, the revision events, rebuilding
// from the household and the fresh device id after a restore.
#include <chrono>
#include <thread>

#include "sync_test_support.h"

namespace tavro::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A field missing from the event reads as 0, the same value a new Counters starts with.
struct Counters {
  int64_t revision = 0, library = 0, addon = 0, settings = 0;
  static Counters of(const Json& e) {
    return {e.value("revision", int64_t{0}), e.value("libraryRevision", int64_t{0}),
            e.value("addonRevision", int64_t{0}), e.value("settingsRevision", int64_t{0})};
  }
};

// Follows one device's event stream.
class Events {
 public:
  // The stream is opened on construction, before the test makes the change it wants to observe.
  // The device is held by reference, so it must outlive this object.
  explicit Events(Device& d) : d_(d), stream_(d.h.stream<Op::syncEvents>()) {}
  // Takes every event that arrived so far; the latest counters.
  Counters drain() {
    while (d_.h.hasMessage(stream_.itemPort())) take();
    return last_;
  }
  // Waits for an event that satisfies `until`.
  Counters waitFor(const std::function<bool(const Counters&)>& until, std::chrono::seconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    // The counters already held are tested first, so a condition that is met returns at once
    // without taking an event. Events are then taken one by one, so the result is the first state
    // that satisfied the condition and later events stay queued for the next call.
    while (!until(last_)) {
      if (Clock::now() > deadline) {
        // The failure is recorded without leaving the test, and the caller gets the last counters
        // seen.
        ADD_FAILURE() << "no such event in time";
        break;
      }
      if (d_.h.hasMessage(stream_.itemPort())) {
        take();
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    return last_;
  }

 private:
  void take() {
    const auto item = d_.h.wait(stream_.itemPort());
    // ASSERT returns from this method only: after a failed item the old counters stay and the
    // caller's loop goes on.
    ASSERT_TRUE(item.ok());
    const auto next = Counters::of(item.json());
    // Since the counters start at 0, the first event must already carry a revision of at least 1.
    // The overall revision must grow with each event, while the library counter may stay where it
    // is.
    EXPECT_GT(next.revision, last_.revision) << "revisions only grow";
    EXPECT_GE(next.library, last_.library);
    last_ = next;
  }
  Device& d_;
  CoreHarness::StreamCall stream_;
  Counters last_;
};

class SyncSchedule : public ::testing::Test {
 protected:
  // The variables are process-wide and are set before a test body creates its devices, whose
  // constructor starts the core. Tests that raise the pull interval to 3600 do so in their body,
  // and the next SetUp puts it back to 1.
  void SetUp() override {
    ::setenv("TAVRO_CINEMETA_URL", "", 1);
    ::setenv("TAVRO_OPENSUBTITLES_URL", "", 1);
    ::setenv("TAVRO_SYNC_PULL_SECS", "1", 1);
  }
};

template <class Fn>
bool eventually(Fn fn, std::chrono::seconds limit = 20s) {
  const auto deadline = Clock::now() + limit;
  // The condition is checked before the deadline, so it runs at least once and a success after the
  // last sleep still counts.
  while (!fn()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// With a pull each second, what B changes has to reach A although neither side calls syncNow. The
// counters then tell which kind of data came in from outside.
TEST_F(SyncSchedule, ChangesArriveWithoutSyncNowAndOnlyPulledKindsGrowTheirCounter) {
  Relay relay;
  Device a, b;
  EXPECT_TRUE(a.h.call<Op::syncRequest>().ok()) << "nothing to do while sync is off";
  const std::string code = a.h.call<Op::syncGenerateCode>().expectOk().string();
  a.configure(relay.url(), code);
  b.configure(relay.url(), code);
  Events onA(a), onB(b);
  // The first event gives each device a baseline, so the checks below compare with the state after
  // pairing and not with zeros.
  const auto startA = onA.waitFor([](const Counters& c) { return c.revision > 0; });
  const auto startB = onB.waitFor([](const Counters& c) { return c.revision > 0; });

  // B adds a title and nobody presses "Sync now".
  b.addTitle("tt-auto", "Arrives by itself");
  const auto seen = onA.waitFor([&](const Counters& c) { return c.library > startA.library; });
  // The title is read without polling, so the event must not be sent before the data can be read.
  EXPECT_EQ(a.titles().count("tt-auto"), 1u);
  EXPECT_EQ(seen.addon, startA.addon);
  EXPECT_EQ(seen.settings, startA.settings);
  // B's own change grew only B's overall revision.
  const auto onBNow = onB.drain();
  EXPECT_GT(onBNow.revision, startB.revision);
  EXPECT_EQ(onBNow.library, startB.library);

  // A synced setting changed on B grows only A's settings counter.
  b.set("audio.langs", "fr");
  // The comparison is with `seen`, not `startA`, so that the library growth from the first step
  // does not count here.
  const auto settings = onA.waitFor([&](const Counters& c) { return c.settings > seen.settings; });
  EXPECT_EQ(settings.library, seen.library);
  EXPECT_EQ(settings.addon, seen.addon);
  EXPECT_EQ(a.setting("audio.langs"), "fr");
  // The default of -1 makes a missing field fail the check instead of passing as "nothing
  // pending".
  EXPECT_EQ(b.status().value("dirtyCount", -1), 0);
}

TEST_F(SyncSchedule, ARequestedRunComesWithoutWaitingForThePullInterval) {
  ::setenv("TAVRO_SYNC_PULL_SECS", "3600", 1);
  Relay relay;
  Device a, b;
  const std::string code = a.h.call<Op::syncGenerateCode>().expectOk().string();
  a.configure(relay.url(), code);
  b.configure(relay.url(), code);
  // The title is added after A was paired, so nothing A fetched while pairing can contain it. B
  // then pushes it before A asks. With an hour between pulls, its arrival on A within 10 seconds
  // has to come from the request.
  b.addTitle("tt-asked", "Asked for");
  b.syncNow();
  a.h.call<Op::syncRequest>().expectOk();
  EXPECT_TRUE(eventually([&] { return a.titles().count("tt-asked") == 1; }, 10s));
}

// A title only this device has: not pending, so it never reaches the household.
void addLocalOnly(Device& d, const std::string& id) {
  // The update comes second so that it clears the dirty mark left by the insert. The LIKE pattern
  // matches each record whose key ends with the id, whatever stands before it.
  d.exec("INSERT INTO library_items(meta_id, media_type, name, added_at) VALUES('" + id +
         "', 'movie', 'Local', 1); UPDATE sync_records SET dirty = 0 WHERE key LIKE '%" + id + "'");
}

TEST_F(SyncSchedule, RebuildAndReplaceSwapInTheHouseholdOnlyOnceAllOfItArrived) {
  ::setenv("TAVRO_SYNC_PULL_SECS", "3600", 1);
  Relay relay;
  Proxy proxy(relay);
  Device a, b;
  // A device that was never paired has no household to rebuild from and gets an error.
  EXPECT_EQ(a.h.call<Op::syncFullResync>().errorCode(), "invalid");
  const std::string code = b.h.call<Op::syncGenerateCode>().expectOk().string();
  b.configure(relay.url(), code);
  b.addTitle("tt-house", "Household title");
  std::string insert = "INSERT INTO settings(key, value) VALUES";
  // The 700 settings make the household too large for one page of download, which the dropped
  // second page below depends on. The comma is left out only before the first row.
  for (int i = 0; i < 700; ++i) insert += std::string(i ? "," : "") + "('player.k" + std::to_string(i) + "', 'v')";
  b.exec(insert);
  b.syncNow();

  // The relay goes away after the first page of the download: nothing changes on A.
  a.addTitle("tt-local", "Only here");
  // The household holds "v" for the same key, so this value shows which side won.
  a.set("player.k1", "mine");
  int pages = 0;
  proxy.setEdit([&pages](const Json& request, Json&, int status) -> std::optional<HttpFixtureReply> {
    // The proxy calls this before forwarding, with status 0, and again with the relay's reply, so
    // testing for 0 counts a request once. Empty `changes` marks a request that only downloads;
    // pushes are not counted. The first such request makes `pages` 1 and passes, the second makes
    // it 2 and is dropped, as are those after it.
    if (status == 0 && request["changes"].empty() && ++pages > 1) return HttpFixtureReply::dropped();
    return std::nullopt;
  });
  const auto failed = a.h.call<Op::syncConfigure>(proxy.url(), code, std::string("replace"));
  EXPECT_TRUE(failed.errorCode() == "network" || failed.errorCode() == "offline") << failed.errorText();
  EXPECT_FALSE(a.status().value("enabled", true));
  EXPECT_EQ(a.titles().count("tt-local"), 1u);
  EXPECT_EQ(a.setting("player.k1"), "mine");
  // The page that did arrive must not stay behind in staging either.
  EXPECT_EQ(a.sql("SELECT count(*) FROM sync_staging"), 0);

  proxy.setEdit(nullptr);
  a.configure(proxy.url(), code, "replace");
  EXPECT_EQ(a.titles(), (std::map<std::string, std::string>{{"tt-house", "Household title"}}));
  EXPECT_EQ(a.setting("player.k1"), "v");

  // Rebuild: a local-only title goes, the household's stays; a failed download changes nothing.
  Events onA(a);
  const auto before = onA.waitFor([](const Counters& c) { return c.revision > 0; });
  addLocalOnly(a, "tt-stray");
  // Without the reset the count would still be above 1 and the first page would be dropped too, so
  // a half-finished download would not be tested.
  pages = 0;
  proxy.setEdit([&pages](const Json& request, Json&, int status) -> std::optional<HttpFixtureReply> {
    if (status == 0 && request["changes"].empty() && ++pages > 1) return HttpFixtureReply::dropped();
    return std::nullopt;
  });
  EXPECT_TRUE(a.h.call<Op::syncFullResync>().isError());
  EXPECT_EQ(a.titles().count("tt-stray"), 1u);
  const auto afterFailure = onA.drain();
  // Only the counters per kind have to stand still; the overall revision is not compared.
  EXPECT_EQ(afterFailure.library, before.library);
  EXPECT_EQ(afterFailure.addon, before.addon);
  EXPECT_EQ(afterFailure.settings, before.settings);

  proxy.setEdit(nullptr);
  const auto summary = a.h.call<Op::syncFullResync>().expectOk().json();
  // 700 settings and one title already make 701 applied changes.
  EXPECT_GT(summary.value("applied", 0), 700);
  EXPECT_EQ(a.titles(), (std::map<std::string, std::string>{{"tt-house", "Household title"}}));
  const auto rebuilt = onA.waitFor([&](const Counters& c) { return c.library > before.library; });
  // This test never touches an addon, yet the counter must grow: a rebuild counts as a change of
  // all three kinds, and no later than in the event that shows the library's growth.
  EXPECT_GT(rebuilt.addon, before.addon);
  EXPECT_GT(rebuilt.settings, before.settings);
}

TEST_F(SyncSchedule, ARestoredDatabaseIsUnpairedThenSyncsUnderAFreshIdAndGetsBackLaterChanges) {
  ::setenv("TAVRO_SYNC_PULL_SECS", "3600", 1);
  Relay relay;
  TempDir backups;
  Device a, c;
  const std::string code = a.h.call<Op::syncGenerateCode>().expectOk().string();
  a.configure(relay.url(), code);
  a.addTitle("tt-before", "Before the backup");
  a.syncNow();
  // The backup falls between the two titles: it holds "tt-before", while "tt-after" exists only in
  // A's later state and on the relay.
  const std::string file = a.h.call<Op::backupData>(backups.path().string()).expectOk().string();
  a.addTitle("tt-after", "After the backup");
  a.syncNow();
  const std::string firstId = a.status().value("deviceId", "");

  // Into A's own folder.
  a.h.call<Op::stageRestore>(file).expectOk();
  // The restore is only staged until the core restarts.
  a.h.restart();
  EXPECT_EQ(a.titles().count("tt-after"), 0u) << "the backup's own state";
  // The backup holds no pairing code: sync stays off until the user pairs again.
  EXPECT_FALSE(a.status().value("enabled", true));
  a.configure(relay.url(), code);
  a.syncNow();
  const std::string secondId = a.status().value("deviceId", "");
  EXPECT_EQ(secondId.size(), 32u);
  EXPECT_NE(secondId, firstId);
  // This folder itself pushed the title under its first id. After the restore it has to come back
  // from the relay like a change from another device.
  EXPECT_EQ(a.titles().count("tt-after"), 1u);

  // Into a third folder.
  c.h.call<Op::stageRestore>(file).expectOk();
  c.h.restart();
  EXPECT_FALSE(c.status().value("enabled", true));
  c.configure(relay.url(), code);
  c.syncNow();
  const std::string thirdId = c.status().value("deviceId", "");
  EXPECT_EQ(thirdId.size(), 32u);
  EXPECT_NE(thirdId, firstId);
  // The same backup restored in two places must not give two devices with one id.
  EXPECT_NE(thirdId, secondId);
  EXPECT_EQ(c.titles().count("tt-after"), 1u);
  EXPECT_EQ(c.titles().count("tt-before"), 1u);
}

}  // namespace
}  // namespace tavro::testing
