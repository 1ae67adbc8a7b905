/*
 * Sends sync requests through the relay against a SQLite database and checks the reply, the stored
 * rows and the usage counters. A request may push changes and also pulls a page from its cursor;
 * the outcome is a page, a relay error or a database failure, and syncOk is for those expected to
 * be a page. Each accepted write takes the next sequence number and the cursor is such a number,
 * so on a fresh fixture the expected cursors can be counted from the writes. exec and queryInt go
 * to the tables directly, to set up states or see what a rollback left. The concurrent test holds
 * a push open with a latch that must be installed first and released at the end.
 */
#include "relay_fixture.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tavro::relay {
namespace {

using testing::change;
using testing::household;
using testing::RelayFixture;

// Without an explicit space the requests share one household, so devices in a test see each
// other's rows.
SyncRequest request(std::string device, std::int64_t since, std::vector<ChangeRow> changes = {}, std::string space = household())
{
    return SyncRequest{std::move(space), std::move(device), since, std::move(changes)};
}

// No status means the request is accepted. A malformed space or a negative cursor gives 400,
// anything too large or an empty entity or key gives 413. The order shows where two faults meet: a
// bad space with 2001 changes is 400, not 413.
TEST(SyncValidation, ChecksInOrder)
{
    RelayLimits limits;
    auto ok = change("e", "k", std::string("p"), 1, "d");
    struct Case {
        const char* name;
        SyncRequest request;
        std::optional<std::uint16_t> status;
    };
    // Builds a request with one change that differs from the valid one only in what mutate sets.
    auto with = [&](auto mutate) {
        auto c = ok;
        mutate(c);
        return request("dev", 0, {c});
    };
    std::string upper(64, 'F');
    std::vector<ChangeRow> many(2000, ok), tooMany(2001, ok);
    // Limits are tried at the last accepted value and one past it. Lengths count bytes, not
    // letters: 17 two-byte letters are 34 bytes and exceed the 32 allowed for an entity.
    const Case cases[] = {
        {"valid", request("dev", 0, {ok}), std::nullopt},
        {"63 hex", request("dev", 0, {}, std::string(63, 'a')), 400},
        {"65 hex", request("dev", 0, {}, std::string(65, 'a')), 400},
        {"letter g", request("dev", 0, {}, std::string(63, 'a') + "g"), 400},
        {"upper case", request("dev", 0, {}, upper), std::nullopt},
        {"negative since", request("dev", -1, {}), 400},
        {"bad space before count", request("dev", 0, tooMany, "zz"), 400},
        {"2000 changes", request("dev", 0, many), std::nullopt},
        {"2001 changes", request("dev", 0, tooMany), 413},
        {"device 64", request(std::string(64, 'd'), 0), std::nullopt},
        {"device 65", request(std::string(65, 'd'), 0), 413},
        {"device empty", request("", 0), std::nullopt},
        {"entity empty", with([](ChangeRow& c) { c.entity = ""; }), 413},
        {"entity 32", with([](ChangeRow& c) { c.entity = std::string(32, 'e'); }), std::nullopt},
        {"entity 33", with([](ChangeRow& c) { c.entity = std::string(33, 'e'); }), 413},
        {"entity 17 two-byte letters", with([](ChangeRow& c) { c.entity = ""; for (int i = 0; i < 17; ++i) c.entity += "\xc3\xa9"; }), 413},
        {"key empty", with([](ChangeRow& c) { c.key = ""; }), 413},
        {"key 256", with([](ChangeRow& c) { c.key = std::string(256, 'k'); }), std::nullopt},
        {"key 257", with([](ChangeRow& c) { c.key = std::string(257, 'k'); }), 413},
        {"change device 65", with([](ChangeRow& c) { c.deviceId = std::string(65, 'd'); }), 413},
        {"payload 262144", with([](ChangeRow& c) { c.payload = std::string(262144, 'p'); }), std::nullopt},
        {"payload 262145", with([](ChangeRow& c) { c.payload = std::string(262145, 'p'); }), 413},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validateSyncRequest(c.request, limits), c.status) << c.name;

    // The encoded size, escapes included, is held against the reply budget.
    RelayLimits tight;
    // Leaves room for exactly this row's encoding on top of the 128 bytes, so one more byte is too
    // much.
    tight.reply_budget_bytes = 128 + encodeChangeRow(ok).size();
    EXPECT_TRUE(validateChange(ok, tight));
    auto escaped = ok;
    // A quote is one byte in memory like the "p" it replaces, but two once escaped, which puts the
    // row one byte over.
    escaped.payload = "\"";
    EXPECT_FALSE(validateChange(escaped, tight));
}

TEST(SyncExchange, PushThenPullAcrossDevices)
{
    RelayFixture fx;
    auto pushed = fx.syncOk(request("A", 0, {change("e", "1", std::string("one"), 10, "A"), change("e", "2", std::nullopt, 11, "A", true)}));
    // The pusher's own rows are skipped, yet move its cursor.
    EXPECT_TRUE(pushed.changes.empty());
    // The two rows took sequence numbers 1 and 2.
    EXPECT_EQ(pushed.cursor, 2);
    EXPECT_FALSE(pushed.hasMore);

    auto pulled = fx.syncOk(request("B", 0));
    ASSERT_EQ(pulled.changes.size(), 2u);
    EXPECT_EQ(pulled.changes[0], change("e", "1", std::string("one"), 10, "A"));
    EXPECT_EQ(pulled.changes[1], change("e", "2", std::nullopt, 11, "A", true));
    EXPECT_EQ(pulled.cursor, 2);

    // A replaced record gets a new seq, so a device past the old version sees the new one.
    fx.syncOk(request("B", 2, {change("e", "1", std::string("uno"), 12, "B")}));
    auto again = fx.syncOk(request("A", 2));
    // The replacement took number 3, past A's cursor of 2, and carries B's device, so it is not
    // skipped as A's own.
    ASSERT_EQ(again.changes.size(), 1u);
    EXPECT_EQ(again.changes[0].payload, std::string("uno"));
    EXPECT_EQ(again.cursor, 3);

    // Other households are not visible.
    EXPECT_TRUE(fx.syncOk(request("A", 0, {}, household('b'))).changes.empty());
    // An upper-case space passes validation, yet finds none of the rows above.
    EXPECT_TRUE(fx.syncOk(request("A", 0, {}, std::string(64, 'A'))).changes.empty());
}

// The stored version is (100, "b"). An incoming change wins only if its time is later, or equal
// with a greater device; a full tie keeps the stored row, so sending the same change again alters
// nothing.
TEST(SyncExchange, LastWriterWins)
{
    struct Case {
        std::int64_t updatedAt;
        std::string device;
        bool wins;
    };
    // With equal times "ba" beats "b", because a longer string is greater than its own prefix.
    const Case cases[] = {
        {99, "z", false}, {100, "a", false}, {100, "b", false}, {100, "ba", true}, {101, "a", true},
        {100, "\xc3\xa9", true}, // bytes compare unsigned: 0xc3 > 'b'
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.updatedAt) + " " + c.device);
        // A fresh relay for each case, so the cursor below counts only these two pushes.
        RelayFixture fx;
        fx.syncOk(request("w", 0, {change("e", "k", std::string("stored"), 100, "b")}));
        fx.syncOk(request("w", 0, {change("e", "k", std::string("incoming"), c.updatedAt, c.device)}));
        auto all = fx.syncOk(request("reader", 0));
        ASSERT_EQ(all.changes.size(), 1u);
        EXPECT_EQ(all.changes[0].payload, std::string(c.wins ? "incoming" : "stored"));
        // A winning change moves the record to number 2; a losing one uses up no number, so the
        // cursor stays at 1.
        EXPECT_EQ(all.cursor, c.wins ? 2 : 1);
    }

    RelayFixture fx;
    fx.syncOk(request("w", 0, {change("e", "neg", std::string("a"), -5, "d")}));
    // Time -10 is earlier than the stored -5 and loses. The three changes to "same" are applied in
    // order within one push: "2" ties with "1" and loses, "3" is later and wins.
    fx.syncOk(request("w", 0, {change("e", "neg", std::string("b"), -10, "d"), change("e", "same", std::string("1"), 7, "d"),
                                change("e", "same", std::string("2"), 7, "d"), change("e", "same", std::string("3"), 8, "d")}));
    auto all = fx.syncOk(request("reader", 0));
    ASSERT_EQ(all.changes.size(), 2u);
    EXPECT_EQ(all.changes[0].payload, std::string("a"));
    EXPECT_EQ(all.changes[1].payload, std::string("3"));
}

// Relies on the default page of 500 rows.
TEST(SyncExchange, PagesByRowsWithTheCursor)
{
    RelayFixture fx;
    std::vector<ChangeRow> rows;
    // Keys 0 to 499 carry the pusher's device and the last one another. Rows are skipped by the
    // device they carry, not by who pushed them.
    for (int i = 0; i < 501; ++i)
        rows.push_back(change("e", std::to_string(i), std::string("p"), 1, i < 500 ? "mine" : "other"));
    fx.syncOk(request("mine", 0, rows));

    // 500 of my own rows and then one more: an empty page, the cursor past my rows, more to come.
    auto own = fx.syncOk(request("mine", 0));
    EXPECT_TRUE(own.changes.empty());
    EXPECT_EQ(own.cursor, 500);
    EXPECT_TRUE(own.hasMore);
    // A client must go on while hasMore is set, even after an empty page: the one foreign row
    // comes only now.
    auto rest = fx.syncOk(request("mine", own.cursor));
    ASSERT_EQ(rest.changes.size(), 1u);
    EXPECT_EQ(rest.cursor, 501);
    EXPECT_FALSE(rest.hasMore);

    auto page = fx.syncOk(request("reader", 0));
    EXPECT_EQ(page.changes.size(), 500u);
    EXPECT_TRUE(page.hasMore);
    EXPECT_EQ(page.cursor, 500);
    // From cursor 1 exactly 500 rows remain, numbers 2 to 501. A full page alone does not mean
    // more; there has to be a row beyond it.
    auto exact = fx.syncOk(request("reader", 1));
    EXPECT_EQ(exact.changes.size(), 500u);
    EXPECT_FALSE(exact.hasMore);
}

TEST(SyncExchange, ByteBudgetEndsThePageOr507)
{
    RelayLimits limits;
    auto row = change("e", "0", std::string(100, 'x'), 1, "w");
    // A row's share of the budget is its encoding plus one byte for the comma.
    const auto n = encodeChangeRow(row).size() + 1;
    limits.reply_budget_bytes = 128 + 2 * n + n / 2; // room for two rows and a half
    RelayFixture fx(limits);
    std::vector<ChangeRow> rows;
    for (int i = 0; i < 4; ++i) {
        // The keys are single digits like the original, so the four rows encode to the same size
        // and the third would need 3n where 2.5n is left.
        rows.push_back(row);
        rows.back().key = std::to_string(i);
    }
    fx.syncOk(request("w", 0, rows));
    auto page = fx.syncOk(request("r", 0));
    EXPECT_EQ(page.changes.size(), 2u);
    EXPECT_EQ(page.cursor, 2);
    EXPECT_TRUE(page.hasMore);

    // A first row that does not fit is 507, and the push that came with it is rolled back.
    RelayLimits one = limits;
    // One byte less than a row with its comma takes.
    one.reply_budget_bytes = 128 + n - 1;
    RelayFixture small(one);
    small.syncOk(request("w", 0, {change("e", "a", std::string(10, 'y'), 1, "w")}));
    // Enlarges the stored payload by SQL to the 100 bytes n was measured with, so the only row no
    // longer fits on a page.
    small.exec("UPDATE changes SET payload = '" + std::string(100, 'x') + "'");
    auto refused = small.sync(request("r", 0, {change("e", "b", std::string("z"), 1, "r")}));
    ASSERT_TRUE(std::holds_alternative<RelayError>(refused));
    EXPECT_EQ(std::get<RelayError>(refused), RelayError::statusOnly(507));
    // The pushed "b" was undone, although the failure came from reading the page and not from
    // writing.
    EXPECT_EQ(small.queryInt("SELECT COUNT(*) FROM changes"), 1);
}

// A pull by an unknown household gets an empty page with its own cursor handed back and leaves no
// trace; only a push with changes registers it.
TEST(SyncExchange, NewHouseholdsAreAdmittedOnlyWithChanges)
{
    RelayFixture fx;
    auto empty = fx.syncOk(request("d", 42, {}, household('c')));
    EXPECT_TRUE(empty.changes.empty());
    EXPECT_EQ(empty.cursor, 42);
    EXPECT_FALSE(empty.hasMore);
    EXPECT_EQ(fx.queryInt("SELECT COUNT(*) FROM households"), 0);

    fx.syncOk(request("d", 0, {change("e", "k", std::nullopt, 1, "d")}, household('c')));
    EXPECT_EQ(fx.queryInt("SELECT COUNT(*) FROM households"), 1);
    // The time comes from the fixture's clock, not from the system or the database.
    EXPECT_EQ(fx.queryInt("SELECT first_seen FROM households"), fx.clock->unixSeconds());
}

// Two limits meet here: three households on the relay and two new ones an hour per caller. c1 uses
// up its allowance with households 1 and 2, then c2 fills the relay with household 3.
TEST(SyncExchange, HouseholdCapacityAndHourlyAllowance)
{
    RelayLimits limits;
    limits.max_households = 3;
    limits.new_households_per_hour = 2;
    RelayFixture fx(limits);
    // Pushes the same change each time, so the space alone decides whether the household is new.
    auto push = [](char space) { return request("d", 0, {change("e", "k", std::nullopt, 1, "d")}, household(space)); };
    EXPECT_TRUE(std::holds_alternative<EncodedPage>(fx.sync(push('1'), "c1")));
    EXPECT_TRUE(std::holds_alternative<EncodedPage>(fx.sync(push('2'), "c1")));
    EXPECT_EQ(std::get<RelayError>(fx.sync(push('3'), "c1")), RelayError::coded("too_many_households", 429));
    // Running out of allowance concerns one caller and is not logged; a full relay, below, is.
    EXPECT_TRUE(fx.console->errLines().empty());
    // Its existing households keep syncing.
    EXPECT_TRUE(std::holds_alternative<EncodedPage>(fx.sync(push('1'), "c1")));

    EXPECT_TRUE(std::holds_alternative<EncodedPage>(fx.sync(push('3'), "c2")));
    // c2 still has one of its two new households left, so it is the capacity that refuses.
    EXPECT_EQ(std::get<RelayError>(fx.sync(push('4'), "c2")), RelayError::coded("relay_full", 507));
    ASSERT_EQ(fx.console->errLines().size(), 1u);
    EXPECT_EQ(fx.console->errLines()[0], "relay: household capacity reached (3); new households are refused");
    EXPECT_EQ(fx.state.admission->entry("c2")->hour_count, 1u); // the full relay never charged the window

    // A household with rows but no registry row is known, even with the registry full.
    fx.exec("DELETE FROM households WHERE space = '" + household('1') + "'");
    // Takes the place just freed, so the registry is back at three and household 1 would be
    // refused if it were taken for new.
    fx.exec("INSERT INTO households VALUES ('" + household('9') + "', 0)");
    EXPECT_TRUE(std::holds_alternative<EncodedPage>(fx.sync(push('1'), "c3")));
}

TEST(SyncExchange, StorageLimitsRollBackTheWholePush)
{
    RelayLimits limits;
    limits.household_max_rows = 3;
    limits.new_households_per_hour = 1;
    RelayFixture fx(limits);
    // Keys run from `from` up to but not including `to`, each with a payload of `size` bytes.
    auto rows = [](int from, int to, std::size_t size) {
        std::vector<ChangeRow> out;
        for (int i = from; i < to; ++i)
            out.push_back(change("e", std::to_string(i), std::string(size, 'x'), 1, "d"));
        return out;
    };
    // A new household whose first push is too big: 507, nothing stored, not registered, yet charged.
    auto refused = fx.sync(request("d", 0, rows(0, 4, 1)));
    EXPECT_EQ(std::get<RelayError>(refused), RelayError::statusOnly(507));
    EXPECT_EQ(fx.queryInt("SELECT COUNT(*) FROM changes"), 0);
    EXPECT_EQ(fx.queryInt("SELECT COUNT(*) FROM households"), 0);
    // The charge is kept in the admission table, outside the database transaction, so the rollback
    // does not return it.
    EXPECT_EQ(fx.state.admission->entry("caller-1")->hour_count, 1u);

    // A second caller is needed, as the first has spent its single new household of the hour.
    fx.sync(request("d", 0, rows(0, 3, 10)), "caller-2");
    EXPECT_EQ(fx.queryInt("SELECT rows FROM total_usage"), 3); // exactly at the limit passes
    EXPECT_EQ(std::get<RelayError>(fx.sync(request("d", 0, rows(3, 4, 1)), "caller-2")), RelayError::statusOnly(507));
    // Replacing existing records does not grow the rows.
    auto replaced = rows(0, 3, 20);
    // A later time makes the replacements win; at time 1 they would tie with the stored rows and
    // change nothing.
    for (auto& r : replaced)
        r.updatedAt = 2;
    EXPECT_TRUE(std::holds_alternative<EncodedPage>(fx.sync(request("d", 0, replaced), "caller-2")));
    // Three payloads of 20 bytes: the 30 bytes they replaced were taken off, and keys are not
    // counted.
    EXPECT_EQ(fx.queryInt("SELECT bytes FROM space_usage"), 60);
}

// A household already past its limit must still be able to get smaller, or it could never come
// back under it.
TEST(SyncExchange, OverLimitHouseholdMayShrink)
{
    RelayLimits limits;
    limits.household_max_storage_bytes = 1048576;
    RelayFixture fx(limits);
    fx.syncOk(request("d", 0, {change("e", "big", std::string(200000, 'x'), 1, "d"), change("e", "keep", std::nullopt, 1, "d")}));
    // Sets both counters to 2,000,000 while the real rows stay small. Replacing the 200,000-byte
    // payload with 10 bytes brings them down to 1,800,010, still over the limit of 1,048,576 but
    // lower than before, so it passes.
    fx.exec("UPDATE space_usage SET bytes = 2000000; UPDATE total_usage SET bytes = 2000000"); // over the limit
    EXPECT_TRUE(std::holds_alternative<EncodedPage>(fx.sync(request("d", 0, {change("e", "big", std::string(10, 'x'), 2, "d")}))));
    // A single added byte is growth while over the limit, and is refused.
    auto grown = fx.sync(request("d", 0, {change("e", "new", std::string(1, 'x'), 2, "d")}));
    ASSERT_TRUE(std::holds_alternative<RelayError>(grown)) << fx.queryInt("SELECT bytes FROM space_usage");
    EXPECT_EQ(std::get<RelayError>(grown), RelayError::statusOnly(507));
}

// Compares usage before and after a push rather than the result alone: staying at 10 passes, 10 to
// 11 fails, and 20 to 15 passes although 15 is above the limit of 10.
TEST(SyncExchange, UsageExceedsLimitsOnlyWhenAMeasureGrowsPastIt)
{
    RelayLimits limits;
    limits.max_rows = 10;
    StorageUsage before{1, 10, 0, 0, 0};
    StorageUsage same = before;
    StorageUsage grown = before;
    grown.rows = 11;
    EXPECT_FALSE(usageExceedsLimits(before, same, limits));
    EXPECT_TRUE(usageExceedsLimits(before, grown, limits));
    StorageUsage over{1, 20, 0, 0, 0};
    StorageUsage less{1, 15, 0, 0, 0};
    EXPECT_FALSE(usageExceedsLimits(over, less, limits));
}

TEST(SyncExchange, DatabaseFailureRollsBackAndPoisonedStoreFails)
{
    RelayFixture fx;
    fx.syncOk(request("d", 0, {change("e", "k", std::string("v"), 1, "d")}));
    // Makes the second change of the next push fail inside SQLite, after the first has been
    // applied.
    fx.exec("CREATE TRIGGER fail_second BEFORE INSERT ON changes WHEN NEW.key = 'boom' "
            "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    auto failed = fx.sync(request("d", 0, {change("e", "k", std::string("w"), 2, "d"), change("e", "boom", std::nullopt, 1, "d")}));
    ASSERT_TRUE(std::holds_alternative<DatabaseFailure>(failed));
    EXPECT_NE(std::get<DatabaseFailure>(failed).message.find("injected failure"), std::string::npos);
    // The first change had replaced "v" with "w"; finding "v" again shows that the whole push was
    // rolled back.
    EXPECT_EQ(fx.queryInt("SELECT COUNT(*) FROM changes WHERE payload = 'v'"), 1);
    EXPECT_EQ(fx.queryInt("SELECT rows FROM total_usage"), 1);
    // An SQL failure is returned as a value and does not leave the lock by an exception, so the
    // store stays usable.
    EXPECT_FALSE(fx.state.store->mutex.poisoned());

    try {
        auto lock = fx.state.store->mutex.lock();
        throw std::runtime_error("fault");
    } catch (const std::runtime_error&) {
    }
    // Even a pull without changes is refused once the store is poisoned.
    EXPECT_THROW(fx.sync(request("d", 0)), StorePoisoned);
}

// Keeps a push inside its transaction: a trigger on the writer calls hold(), which waits for release().
class PushLatch {
public:
    // The function has to be on the writer's connection before the trigger can call it, and the
    // store's lock is held while that connection is touched. SQLite keeps the `this` pointer, so
    // the latch must outlive every push that may fire the trigger.
    void install(RelayFixture& fx)
    {
        {
            auto lock = fx.state.store->mutex.lock();
            sqlite3_create_function(fx.state.store->db(), "hold", 0, SQLITE_UTF8, this, &PushLatch::hold, nullptr, nullptr);
        }
        fx.exec("CREATE TRIGGER hold_push AFTER INSERT ON changes WHEN NEW.key = 'hold' BEGIN SELECT hold(); END");
    }
    // Returns false if no push arrived within 30 s. The predicate also covers a push that arrived
    // before this call, whose notification would otherwise be missed.
    bool waitEntered()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return entered_; });
    }
    // Opens the latch for good: released_ is never reset, so later pushes with the key "hold" pass
    // straight through.
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // Runs on the pushing thread in the middle of the insert, with the transaction open. The wait
    // has no time limit, so a push that got here ends only after release().
    static void hold(sqlite3_context* context, int, sqlite3_value**)
    {
        auto* self = static_cast<PushLatch*>(sqlite3_user_data(context));
        std::unique_lock lock(self->mutex_);
        self->entered_ = true;
        self->changed_.notify_all();
        // Waiting gives up mutex_, which lets waitEntered() and release() take it meanwhile.
        self->changed_.wait(lock, [self] { return self->released_; });
        sqlite3_result_null(context);
    }
    // Guards both flags, which the pushing thread and the test thread share.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// The parts of a pulled row that tell an old version from a rewritten one.
struct PulledRow {
    std::int64_t updatedAt;
    std::optional<std::string> payload;
};

// Every page from `since` on; fails the test on a key seen twice or a cursor that does not move forward.
std::map<std::string, PulledRow> pullAll(RelayFixture& fx, const std::string& device, std::int64_t& since)
{
    std::map<std::string, PulledRow> rows;
    // The bound turns a cursor that never reaches the end into a failure instead of an endless
    // loop.
    for (int pages = 0; pages < 1000; ++pages) {
        auto outcome = syncTransaction(fx.state, Caller{"caller-1"}, request(device, since));
        if (!std::holds_alternative<EncodedPage>(outcome)) {
            ADD_FAILURE() << "pull failed";
            return rows;
        }
        auto page = testing::decodePage(std::get<EncodedPage>(outcome));
        // An empty page may leave the cursor where it was, but one with rows has to move it, or
        // the same rows would come again.
        if (page.changes.empty() ? page.cursor < since : page.cursor <= since)
            ADD_FAILURE() << "cursor went from " << since << " to " << page.cursor;
        for (auto& row : page.changes)
            if (!rows.emplace(row.key, PulledRow{row.updatedAt, row.payload}).second)
                ADD_FAILURE() << "row " << row.key << " came twice";
        // Written to the caller's variable, so a later pull can go on from where this one ended.
        since = page.cursor;
        if (!page.hasMore)
            return rows;
    }
    ADD_FAILURE() << "pages never ended";
    return rows;
}

// Sixteen devices page through the household while a push sits half done in its transaction. They
// must neither wait for it nor see any of it, and the cursor they end with must not skip what it
// commits later.
TEST(SyncExchange, PullsReadCommittedSnapshotsWhileAPushIsOpen)
{
    RelayLimits limits;
    // 400 rows at 25 a page make each pull take many separate requests, all while the push is
    // open.
    limits.page_rows = 25;
    RelayFixture fx(limits);
    // What the pulls must find: the first versions, which took the numbers 1 to 400.
    std::map<std::string, PulledRow> committed;
    for (int batch = 0; batch < 4; ++batch) {
        std::vector<ChangeRow> rows;
        for (int i = 0; i < 100; ++i) {
            std::string key = std::to_string(batch * 100 + i);
            rows.push_back(change("e", key, "v1-" + key, 1, "w"));
            committed[key] = {1, "v1-" + key};
        }
        fx.syncOk(request("w", 0, rows));
    }

    // An open push that rewrites every other stored row, adds new ones and stops half-way until released.
    PushLatch latch;
    latch.install(fx);
    std::vector<ChangeRow> push;
    // The push writes the 200 even keys, then "hold", where it stops, and after the release the
    // 100 new keys: 301 rows in all.
    for (int i = 0; i < 400; i += 2)
        push.push_back(change("e", std::to_string(i), "v2-" + std::to_string(i), 2, "w"));
    push.push_back(change("e", "hold", std::nullopt, 2, "w"));
    for (int i = 400; i < 500; ++i)
        push.push_back(change("e", std::to_string(i), "v2-" + std::to_string(i), 2, "w"));
    // Needs a thread of its own, since the call does not return until the latch is released.
    auto pushed = std::async(std::launch::async, [&] { return fx.sync(request("w", 0, push)); });
    ASSERT_TRUE(latch.waitEntered());

    std::vector<std::future<std::pair<std::map<std::string, PulledRow>, std::int64_t>>> pullers;
    for (int p = 0; p < 16; ++p)
        pullers.push_back(std::async(std::launch::async, [&fx, p] {
            std::int64_t since = 0;
            auto rows = pullAll(fx, "r" + std::to_string(p), since);
            return std::make_pair(std::move(rows), since);
        }));
    // One deadline shared by all the pulls, so the test waits 30 s in total and not for each.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool finished = true;
    for (auto& puller : pullers)
        finished = finished && puller.wait_until(deadline) == std::future_status::ready;
    if (!finished)
        latch.release(); // let the pulls end before the test fails
    ASSERT_TRUE(finished) << "pulls waited for the open push";
    std::int64_t cursor = -1;
    for (auto& puller : pullers) {
        auto [rows, since] = puller.get();
        ASSERT_EQ(rows.size(), committed.size());
        for (auto& [key, row] : committed) {
            ASSERT_TRUE(rows.count(key)) << key;
            EXPECT_EQ(rows[key].updatedAt, row.updatedAt) << key;
            EXPECT_EQ(rows[key].payload, row.payload) << key;
        }
        // Had the cursor already counted the open push's numbers, its rows would be passed over
        // after the commit.
        EXPECT_EQ(since, 400);
        cursor = since;
    }

    latch.release();
    ASSERT_TRUE(std::holds_alternative<EncodedPage>(pushed.get()));
    // After the commit, the same cursor brings exactly the rows the push wrote.
    auto after = pullAll(fx, "r0", cursor);
    EXPECT_EQ(after.size(), 301u);
    for (int i = 0; i < 500; ++i) {
        std::string key = std::to_string(i);
        // The even keys below 400 and the new ones from 400 on; odd keys kept their old numbers
        // and must not come again.
        bool rewritten = i >= 400 || i % 2 == 0;
        EXPECT_EQ(after.count(key), rewritten ? 1u : 0u) << key;
        if (rewritten) {
            EXPECT_EQ(after[key].payload, "v2-" + key);
        }
    }
    EXPECT_TRUE(after.count("hold"));
}

// A reader's own cache size: a test marks one connection with it.
std::int64_t readerCacheSize(ReaderPool::Lease& lease)
{
    // The setting belongs to one open connection and is lost when that is closed, so the value
    // tells whether the same connection came back.
    Statement s(lease.connection().db(), "PRAGMA cache_size");
    auto use = s.use();
    return use.step() ? use.integer(0) : 0;
}

// Marks a reader, makes a pull fail on it and checks that the mark is gone. This works because the
// pool hands the connection just returned to the next taker.
TEST(SyncExchange, FailedReaderIsClosedAndReplaced)
{
    RelayFixture fx;
    fx.syncOk(request("w", 0, {change("e", "k", std::string("v"), 1, "w")}));
    {
        // Marks the connection the next pull gets.
        auto lease = fx.state.store->readers().acquire();
        execute(lease.connection().db(), "PRAGMA cache_size = -1234");
    }
    EXPECT_EQ(fx.syncOk(request("r", 0)).changes.size(), 1u);
    {
        // This lease must end before the failing pull below, so that the pull gets the marked
        // connection.
        auto lease = fx.state.store->readers().acquire();
        EXPECT_EQ(readerCacheSize(lease), -1234) << "a healthy reader goes back to the pool";
    }

    // With the table away, the reader's query fails inside SQLite while the connection itself is
    // intact.
    fx.exec("ALTER TABLE changes RENAME TO changes_away");
    auto failed = fx.sync(request("r", 0));
    ASSERT_TRUE(std::holds_alternative<DatabaseFailure>(failed));
    EXPECT_NE(std::get<DatabaseFailure>(failed).message.find("no such table"), std::string::npos);
    // A failure on a reader leaves the writer's lock unharmed.
    EXPECT_FALSE(fx.state.store->mutex.poisoned());
    fx.exec("ALTER TABLE changes_away RENAME TO changes");

    EXPECT_EQ(fx.syncOk(request("r", 0)).changes.size(), 1u);
    auto lease = fx.state.store->readers().acquire();
    EXPECT_NE(readerCacheSize(lease), -1234) << "the failed reader came back";
    // Readers never write, whatever they are asked.
    EXPECT_THROW(execute(lease.connection().db(), "DELETE FROM changes"), SqliteError);
}

// The discard has to travel with the lease. At the end of the block both the moved lease and the
// emptied one are destroyed, and neither may put the connection back.
TEST(SyncExchange, DiscardedReaderStaysDiscardedWhenItsLeaseMoves)
{
    RelayFixture fx;
    {
        auto lease = fx.state.store->readers().acquire();
        execute(lease.connection().db(), "PRAGMA cache_size = -1234");
        lease.discard();
        std::vector<ReaderPool::Lease> moved;
        moved.push_back(std::move(lease));
    }
    auto lease = fx.state.store->readers().acquire();
    EXPECT_NE(readerCacheSize(lease), -1234) << "the discarded reader came back";
}

// Readers warmed at start are all open, each with its statements prepared, and serve pulls as any other; a reader
// that cannot be readied is left for a pull to open again.
TEST(SyncExchange, WarmedReadersAreReadyForPulls)
{
    RelayFixture fx;
    fx.syncOk(request("w", 0, {change("e", "k", std::string("v"), 1, "w")}));
    // Asks SQLite for the first prepared statement on the connection; null means it has none.
    auto prepared = [](ReaderPool::Lease& lease) { return sqlite3_next_stmt(lease.connection().db(), nullptr) != nullptr; };

    // Without the table the statements cannot be prepared. Warming must take that without throwing
    // and must not keep the half-ready connections.
    fx.exec("ALTER TABLE changes RENAME TO changes_away");
    EXPECT_NO_THROW(warmReaders(*fx.state.store));
    fx.exec("ALTER TABLE changes_away RENAME TO changes");
    {
        auto lease = fx.state.store->readers().acquire();
        EXPECT_FALSE(prepared(lease)) << "a reader that failed to warm was kept";
    }

    warmReaders(*fx.state.store);
    std::vector<ReaderPool::Lease> all;
    // The leases are kept while the next is taken; otherwise the pool could hand out the same
    // reader again and again, and the others would go unchecked.
    while (all.size() < fx.state.store->readers().capacity()) {
        all.push_back(fx.state.store->readers().acquire());
        EXPECT_TRUE(prepared(all.back())) << "reader " << all.size() << " was not warmed";
    }
    // Gives the readers back, since the pull below needs one.
    all.clear();
    EXPECT_EQ(fx.syncOk(request("r", 0)).changes.size(), 1u);
}

} // namespace
} // namespace tavro::relay
