#pragma once

#include "relay_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tavro::relay {

// nullopt when healthy, else one of the fixed reason texts.
std::optional<std::string> probeHealth(const RelayState& state);

// Deletes registry rows of households without rows first seen more than a day ago. nullopt when
// the store's lock is poisoned; throws SqliteError on a database error.
std::optional<std::int64_t> pruneEmptyHouseholds(RelayStore& store, const Clock& clock);

// Both run forever on the calling executor.
boost::asio::awaitable<void> runWatchdog(RelayState state);
boost::asio::awaitable<void> runPruning(RelayState state);

} // namespace tavro::relay
