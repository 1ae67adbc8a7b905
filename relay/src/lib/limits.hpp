#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace tavro::relay {

// The relay's limits; read once at start-up and never changed afterwards.
struct RelayLimits {
    std::uint64_t max_in_flight_per_caller = 3;
    std::uint64_t requests_per_minute_per_caller = 240;
    std::uint64_t admission_table_capacity = 4096;
    std::uint64_t new_households_per_hour = 10;
    std::uint64_t max_body_bytes = 4194304;
    std::uint64_t max_changes_per_request = 2000;
    std::uint64_t max_payload_bytes = 262144;
    std::uint64_t household_max_rows = 50000;
    std::uint64_t max_households = 10000;
    std::uint64_t max_rows = 500000;
    std::uint64_t max_storage_bytes = 536870912;
    std::uint64_t household_max_storage_bytes = 33554432;
    std::uint64_t page_rows = 500;
    std::uint64_t reply_budget_bytes = 2097152;
    std::uint64_t max_concurrent_requests = 8;
    std::chrono::nanoseconds permit_wait = std::chrono::milliseconds(750);
    // Open connections at once, in all and per caller address; the total is lowered to what the descriptor
    // limit allows.
    std::uint64_t max_connections = 4096;
    std::uint64_t max_connections_per_caller = 64;
    // An IPv6 caller is one /64, but a network holds many: a /48 may hold no more than this in all.
    std::uint64_t max_connections_per_network = 256;
    // A request head must be complete this long after the connection opened or its first byte came; a kept-alive
    // connection may stay quiet for the idle timeout.
    std::uint64_t request_head_timeout_ms = 10000;
    std::uint64_t idle_timeout_ms = 30000;
    // A request body must keep coming: under this many bytes per second over one window it is refused (408),
    // before the request takes a permit.
    std::uint64_t body_min_bytes_per_second = 1024;
    std::uint64_t body_rate_window_ms = 5000;
};

// Reads one environment variable; nullopt when unset.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;

EnvReader processEnvironment();

// nullopt: unset or blank; a number; or the error text.
using WholeNumber = std::variant<std::monostate, std::int64_t, std::string>;

WholeNumber readWholeNumber(const EnvReader& env, const char* name);
std::variant<std::int64_t, std::string> checkRange(const char* name, std::int64_t value, std::int64_t max);

// The record, or the error text of the first bad variable.
std::variant<RelayLimits, std::string> loadLimits(const EnvReader& env);

// Length of the well-formed UTF-8 sequence whose non-ASCII lead byte is at p, or 0.
int utf8SequenceLength(const unsigned char* p, const unsigned char* end);
bool isValidUtf8(std::string_view text);

} // namespace tavro::relay
