/*
 * Probes whether the relay can still work and clears registry rows of households that hold no
 * data. The watchdog waits one period, probes, and ends the process once a lock is poisoned,
 * because poison never clears; pruning runs first and waits afterwards. Both loops send their
 * database work to the blocking pool, since it may sleep or wait for a lock, and both jobs take
 * the same store mutex.
 */
#include "maintenance.hpp"

#include "run_blocking.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>

namespace tavro::relay {

namespace asio = boost::asio;

std::optional<std::string> probeHealth(const RelayState& state)
{
    if (state.admission->poisoned())
        return "admission table poisoned";
    // The lock is tried at least once, even with a zero wait, and then about every 20 ms. With the
    // default 2 s that is roughly 100 tries before a long write is reported as busy.
    auto deadline = std::chrono::steady_clock::now() + state.timing.probeBusyWait;
    std::optional<PoisonableMutex::Guard> lock;
    for (;;) {
        if (auto taken = state.store->mutex.tryLock()) {
            lock.emplace(std::move(*taken));
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return "database busy";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (lock->poisoned())
        return "database lock poisoned";
    // The guard is declared outside this try block, so a SqliteError is caught before it can
    // unwind through the guard and the failed query leaves the lock unpoisoned.
    try {
        auto use = state.store->statement("SELECT 1").use();
        if (!use.step())
            return "database query failed";
        (void)use.integer(0);
    } catch (const SqliteError&) {
        return "database query failed";
    }
    return std::nullopt;
}

std::optional<std::int64_t> pruneEmptyHouseholds(RelayStore& store, const Clock& clock)
{
    auto lock = store.mutex.lock();
    if (lock.poisoned())
        return std::nullopt;
    // A day of grace lets a new household store its first row. At time 1000000 the cutoff is
    // 913600: a row first seen at 913599 goes, one at 913600 stays.
    std::int64_t cutoff = clock.unixSeconds() - 86400;
    try {
        auto use = store
                       .statement("DELETE FROM households WHERE first_seen < ?1 "
                                  "AND NOT EXISTS (SELECT 1 FROM space_usage WHERE space_usage.space = households.space)")
                       .use();
        use.bind(1, cutoff).run();
        return sqlite3_changes64(store.db());
    } catch (const SqliteError&) {
        lock.unlock(); // a database error is expected here and must not poison the lock
        throw;
    }
}

asio::awaitable<void> runWatchdog(RelayState state)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(state.timing.watchdogPeriod);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        std::optional<std::string> reason;
        try {
            auto probe = [state] { return probeHealth(state); };
            reason = co_await runBlocking(*state.blocking, std::move(probe), asio::use_awaitable);
        } catch (...) {
            continue; // a probe that failed unexpectedly proves nothing; probe again next period
        }
        // Busy and failed-query results may pass, so they are ignored here. The two texts must
        // match those of probeHealth exactly, or a poisoned relay would keep running.
        if (reason && (*reason == "database lock poisoned" || *reason == "admission table poisoned")) {
            state.console->err("tavro-relay: " + *reason + "; exiting so the container restarts");
            state.exitProcess(70);
            // Reached only when a replaced exitProcess returns.
            co_return;
        }
    }
}

asio::awaitable<void> runPruning(RelayState state)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        try {
            auto prune = [state] { return pruneEmptyHouseholds(*state.store, *state.clock); };
            co_await runBlocking(*state.blocking, std::move(prune), asio::use_awaitable);
        } catch (const SqliteError& e) {
            state.console->err(std::string("relay: pruning empty households deferred: ") + e.what());
        } catch (...) {
            // A run that failed some other way changes nothing; the next run tries again.
        }
        timer.expires_after(state.timing.prunePeriod);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
    }
}

} // namespace tavro::relay
