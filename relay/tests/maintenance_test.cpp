/*
 * Tests the health probe, the watchdog that ends the process on a poisoned lock, and the pruning
 * of empty households. Each test builds a RelayFixture and provokes a state by holding or
 * poisoning a lock, moving the manual clock or changing the database. The coroutine tests turn an
 * io_context by hand for bounded spells, so background work advances only as far as they let it.
 */
#include "maintenance.hpp"
#include "relay_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace tavro::relay {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::RelayFixture;

// The lock is taken inside the try block, so the exception unwinds through it while it is held;
// that is what poisons the mutex.
void poison(PoisonableMutex& mutex)
{
    try {
        auto lock = mutex.lock();
        throw std::runtime_error("fault while holding the lock");
    } catch (const std::runtime_error&) {
    }
}

RelayTiming quick()
{
    RelayTiming t;
    t.probeBusyWait = 60ms;
    t.watchdogPeriod = 5ms;
    t.prunePeriod = 5ms;
    return t;
}

TEST(HealthProbe, Reasons)
{
    RelayFixture fx({}, quick());
    EXPECT_EQ(probeHealth(fx.state), std::nullopt);
    {
        // The probe is joined while the lock is still held, so it must give up by itself after
        // probeBusyWait (60 ms here).
        auto held = fx.state.store->mutex.lock(); // a long transaction elsewhere
        std::optional<std::string> reason;
        std::thread probe([&] { reason = probeHealth(fx.state); });
        probe.join();
        EXPECT_EQ(reason, "database busy");
    }
    EXPECT_EQ(probeHealth(fx.state), std::nullopt);

    fx.exec("PRAGMA query_only = 1"); // still answers SELECT 1
    EXPECT_EQ(probeHealth(fx.state), std::nullopt);

    poison(fx.state.store->mutex);
    EXPECT_EQ(probeHealth(fx.state), "database lock poisoned");
    // The store lock is still poisoned too, so this also checks that the admission message takes
    // precedence.
    poison(fx.state.admission->mutex());
    EXPECT_EQ(probeHealth(fx.state), "admission table poisoned");
}

TEST(Watchdog, PoisonedLockEndsTheProcessWith70)
{
    RelayFixture fx({}, quick());
    asio::io_context io;
    asio::co_spawn(io, runWatchdog(fx.state), asio::detached);
    // Busy is only reported, never fatal.
    {
        auto held = fx.state.store->mutex.lock();
        // 150 ms outlasts the 60 ms busy wait, which leaves time for a probe to find the lock
        // held.
        io.run_for(150ms);
    }
    EXPECT_FALSE(fx.exitStatus);
    poison(fx.state.store->mutex);
    io.run_for(2s); // the watchdog returns after calling exit
    // The fixture's exitProcess only records the status, so the test process survives.
    EXPECT_EQ(fx.exitStatus, 70);
    auto lines = fx.console->errLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "tavro-relay: database lock poisoned; exiting so the container restarts");
}

TEST(Pruning, RemovesOnlyOldEmptyHouseholds)
{
    RelayFixture fx;
    const auto now = fx.clock->unixSeconds();
    // The limit is 86400 seconds: 'old' is one second past it and goes, 'edge' sits exactly on it
    // and stays. The third household is far older but has a change row, so it stays as well.
    fx.exec("INSERT INTO households VALUES ('old', " + std::to_string(now - 86401) + "), ('edge', " +
            std::to_string(now - 86400) + "), ('" + testing::household('e') + "', 0)");
    fx.exec("INSERT INTO changes (space, entity, key, payload, updated_at, deleted, device_id) VALUES ('" +
            testing::household('e') + "', 'e', 'k', NULL, 1, 0, 'd'), ('unregistered', 'e', 'k', NULL, 1, 0, 'd')");
    EXPECT_EQ(pruneEmptyHouseholds(*fx.state.store, *fx.clock), 1);
    EXPECT_EQ(fx.queryInt("SELECT COUNT(*) FROM households WHERE space = 'old'"), 0);
    EXPECT_EQ(fx.queryInt("SELECT COUNT(*) FROM households"), 2);
    EXPECT_EQ(fx.queryInt("SELECT COUNT(*) FROM changes"), 2);

    poison(fx.state.store->mutex);
    // 'edge' is now old enough to go, yet a poisoned lock must give nullopt, not a count.
    fx.clock->advance(1000h);
    EXPECT_EQ(pruneEmptyHouseholds(*fx.state.store, *fx.clock), std::nullopt);
}

TEST(Pruning, TaskRunsAtOnceAndReportsDatabaseErrors)
{
    RelayFixture fx({}, quick());
    fx.exec("INSERT INTO households VALUES ('old', 0)");
    asio::io_context io;
    asio::co_spawn(io, runPruning(fx.state), asio::detached);
    // Up to 200 turns of 25 ms, about 5 seconds, ending as soon as the row is gone.
    for (int i = 0; i < 200 && fx.queryInt("SELECT COUNT(*) FROM households") != 0; ++i) io.run_for(25ms);
    EXPECT_EQ(fx.queryInt("SELECT COUNT(*) FROM households"), 0);
    EXPECT_TRUE(fx.console->errLines().empty());

    fx.exec("DROP TABLE households");
    // The task reports from a blocking worker: give it time under a loaded machine.
    for (int i = 0; i < 200 && fx.console->errLines().empty(); ++i) io.run_for(25ms);
    auto lines = fx.console->errLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("relay: pruning empty households deferred: ", 0), 0u) << lines[0];
    // A failed statement must not poison the lock, since the watchdog treats that as fatal.
    EXPECT_FALSE(fx.state.store->mutex.poisoned());
    // Locals die in reverse order, so io goes before fx, and the join in the fixture's destructor
    // would come too late.
    fx.state.blocking->join(); // nothing may complete into the io_context once it is gone
}

} // namespace
} // namespace tavro::relay
