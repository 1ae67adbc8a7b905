/*
 * Assembles the state that requests and background tasks share, filling in real services where the
 * caller gave none. Copies of the result share the store, permits, admission table and services
 * through pointers, while limits and timing are copied by value.
 */
#include "relay_state.hpp"

#include <cstdio>
#include <cstdlib>

namespace tavro::relay {

RelayState makeRelayState(std::shared_ptr<RelayStore> store, const RelayLimits& limits, RelayServices services)
{
    RelayState state;
    state.store = std::move(store);
    state.permits = std::make_shared<PermitSemaphore>(limits.max_concurrent_requests);
    state.admission = std::make_shared<AdmissionTable>(limits);
    state.limits = limits;
    state.blocking = services.blocking ? std::move(services.blocking) : std::make_shared<boost::asio::thread_pool>(32);
    state.clock = services.clock ? std::move(services.clock) : std::make_shared<SystemClock>();
    state.console = services.console ? std::move(services.console) : std::make_shared<StdConsole>();
    state.exitProcess = services.exitProcess ? std::move(services.exitProcess) : [](int status) { exitNow(status); };
    state.timing = services.timing;
    return state;
}

// _Exit runs no destructors or exit handlers and need not flush buffered output, hence the
// explicit flushes.
void exitNow(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace tavro::relay
