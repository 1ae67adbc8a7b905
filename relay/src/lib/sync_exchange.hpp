#pragma once

#include "caller.hpp"
#include "relay_error.hpp"
#include "relay_state.hpp"
#include "sync_wire.hpp"

#include <optional>
#include <string>
#include <variant>

namespace tavro::relay {

// The status of the first failed check, or nullopt.
std::optional<std::uint16_t> validateSyncRequest(const SyncRequest& request, const RelayLimits& limits);
bool validateChange(const ChangeRow& change, const RelayLimits& limits);

struct DatabaseFailure {
    std::string message;
};

using SyncOutcome = std::variant<EncodedPage, RelayError, DatabaseFailure>;

// Thrown when the store's lock is poisoned: the exchange ends without an outcome.
class StorePoisoned : public std::runtime_error {
public:
    StorePoisoned() : std::runtime_error("relay store lock poisoned") {}
};

// One request's database work, in one transaction; blocking. A request without changes is a pull and reads
// through a reader connection, without the writer's lock.
SyncOutcome syncTransaction(const RelayState& state, const Caller& caller, const SyncRequest& request);
SyncOutcome pullTransaction(const RelayState& state, const SyncRequest& request);

// Opens every reader connection and readies it for pulls (schema read, statements prepared, the file mapped), so
// that the first pulls after start do not pay for it while others wait behind them. A reader that fails here is
// opened again by the pull that needs it.
void warmReaders(RelayStore& store);

struct StorageUsage {
    std::int64_t spaces = 0;
    std::int64_t rows = 0;
    std::int64_t bytes = 0;
    std::int64_t household_rows = 0;
    std::int64_t household_bytes = 0;
};

bool usageExceedsLimits(const StorageUsage& before, const StorageUsage& after, const RelayLimits& limits);
StorageUsage readUsage(RelayStore& store, const std::string& space);

} // namespace tavro::relay
