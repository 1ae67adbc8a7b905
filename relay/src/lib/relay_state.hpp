#pragma once

#include "admission_table.hpp"
#include "clock.hpp"
#include "console.hpp"
#include "limits.hpp"
#include "permit_semaphore.hpp"
#include "relay_store.hpp"

#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace tavro::relay {

// Periods of the relay; tests shorten them so nothing waits for real windows.
struct RelayTiming {
    std::chrono::nanoseconds requestDeadline = std::chrono::seconds(15);
    std::chrono::nanoseconds watchdogPeriod = std::chrono::seconds(30);
    std::chrono::nanoseconds prunePeriod = std::chrono::seconds(300);
    std::chrono::nanoseconds probeBusyWait = std::chrono::seconds(2);
};

// Shared state handed by value to the router, every request and the background tasks.
struct RelayState {
    std::shared_ptr<RelayStore> store;
    std::shared_ptr<PermitSemaphore> permits;
    std::shared_ptr<AdmissionTable> admission;
    RelayLimits limits;

    std::shared_ptr<boost::asio::thread_pool> blocking;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Console> console;
    // Ends the process at once (the watchdog's exit); replaceable in tests.
    std::function<void(int)> exitProcess;
    RelayTiming timing;
};

struct RelayServices {
    std::shared_ptr<boost::asio::thread_pool> blocking;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Console> console;
    std::function<void(int)> exitProcess;
    RelayTiming timing;
};

RelayState makeRelayState(std::shared_ptr<RelayStore> store, const RelayLimits& limits, RelayServices services);

// Flushes both streams and ends the process without unwinding.
[[noreturn]] void exitNow(int status);

} // namespace tavro::relay
