#pragma once

#include "relay_process.hpp"
#include "relay_state.hpp"
#include "sync_exchange.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <stdexcept>
#include <thread>

namespace tavro::relay::testing {

inline std::string household(char digit = 'a')
{
    return std::string(64, digit);
}

inline ChangeRow change(std::string entity, std::string key, std::optional<std::string> payload, std::int64_t updatedAt,
                        std::string deviceId, bool deleted = false)
{
    return ChangeRow{std::move(entity), std::move(key), std::move(payload), updatedAt, deleted, std::move(deviceId)};
}

// A reply page as a device reads it: its rows decoded by the relay's own reader of change lists. Throws when
// they do not decode or their number is not the page's count.
inline SyncResponse decodePage(const EncodedPage& page)
{
    auto decoded = decodeSyncRequestJson(R"({"space":"","deviceId":"","since":0,"changes":[)" + page.rows + "]}");
    if (!std::holds_alternative<SyncRequest>(decoded))
        throw std::runtime_error("page rows do not decode: " + std::get<DecodeFailure>(decoded).description);
    auto rows = std::move(std::get<SyncRequest>(decoded).changes);
    if (rows.size() != page.rowCount)
        throw std::runtime_error("page counts " + std::to_string(page.rowCount) + " rows and holds " + std::to_string(rows.size()));
    return SyncResponse{page.cursor, std::move(rows), page.hasMore};
}

// A relay state over a real database file in a temp folder, with a manual clock and a captured console.
class RelayFixture {
public:
    explicit RelayFixture(RelayLimits limits = {}, RelayTiming timing = {}) : limits_(limits)
    {
        clock = std::make_shared<ManualClock>();
        console = std::make_shared<CapturingConsole>();
        RelayServices services;
        services.blocking = std::make_shared<boost::asio::thread_pool>(8);
        services.clock = clock;
        services.console = console;
        services.exitProcess = [this](int status) { exitStatus = status; };
        services.timing = timing;
        state = makeRelayState(openStore(dir.file("relay.db")), limits, services);
    }
    ~RelayFixture() { state.blocking->join(); }

    // One exchange as the admission layer would run it: the caller's entry exists first.
    SyncOutcome sync(const SyncRequest& request, const std::string& callerKey = "caller-1")
    {
        state.admission->admit(callerKey, clock->now()); // the guard is released at once
        return syncTransaction(state, Caller{callerKey}, request);
    }
    SyncResponse syncOk(const SyncRequest& request, const std::string& callerKey = "caller-1")
    {
        auto outcome = sync(request, callerKey);
        if (!std::holds_alternative<EncodedPage>(outcome))
            throw std::runtime_error("exchange did not succeed");
        return decodePage(std::get<EncodedPage>(outcome));
    }
    std::int64_t queryInt(const std::string& sql)
    {
        auto lock = state.store->mutex.lock();
        Statement s(state.store->db(), sql);
        auto use = s.use();
        return use.step() ? use.integer(0) : -1;
    }
    void exec(const std::string& sql)
    {
        auto lock = state.store->mutex.lock();
        execute(state.store->db(), sql.c_str());
    }

    // Runs a coroutine to its end on a private io_context.
    template <typename T>
    T run(boost::asio::awaitable<T> work)
    {
        boost::asio::io_context io;
        auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
        // Work left behind (a handling past its deadline) is dropped with the io_context.
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            io.run_one();
        return future.get();
    }

    TempDir dir;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<CapturingConsole> console;
    std::optional<int> exitStatus;
    RelayState state;

private:
    RelayLimits limits_;
};

} // namespace tavro::relay::testing
