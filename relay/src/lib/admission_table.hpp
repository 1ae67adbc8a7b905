/*
 * Declares a table of request counts per caller and the move-only guard that stands for one
 * admitted request. The guard shares ownership of the table, so the table outlives its tickets.
 * Because admit() calls shared_from_this(), the table itself must be owned by a std::shared_ptr.
 */
#pragma once

#include "clock.hpp"
#include "limits.hpp"
#include "poisonable_mutex.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tavro::relay {

// Window counts are reset lazily, by the next call that finds the window over, so a copy from
// entry() can show counts of an expired window.
struct AdmissionEntry {
    std::uint64_t in_flight = 0;
    std::uint64_t minute_count = 0;
    std::uint64_t hour_count = 0;
    Instant minute_started;
    Instant last_seen;
    Instant hour_started;
};

class AdmissionTable;

// The ticket of one admitted request; released once, by release() or at destruction.
class InFlightGuard {
public:
    InFlightGuard(std::shared_ptr<AdmissionTable> table, std::string key) : table_(std::move(table)), key_(std::move(key)) {}
    // The move leaves the source's table_ null, so its destructor releases nothing. admit()
    // depends on this when it moves the guard into the optional.
    InFlightGuard(InFlightGuard&&) = default;
    InFlightGuard& operator=(InFlightGuard&&) = delete;
    ~InFlightGuard() { release(); }
    void release();

private:
    std::shared_ptr<AdmissionTable> table_;
    std::string key_;
};

// Per-caller counts: requests in flight, the minute window and the hourly new-household window.
class AdmissionTable : public std::enable_shared_from_this<AdmissionTable> {
public:
    explicit AdmissionTable(const RelayLimits& limits);

    std::optional<InFlightGuard> admit(const std::string& key, Instant now);
    bool allowNewHousehold(const std::string& key, Instant now);

    bool poisoned() const { return mutex_.poisoned(); }
    PoisonableMutex& mutex() { return mutex_; }

    // Read-only views for tests and diagnostics.
    std::size_t size();
    std::optional<AdmissionEntry> entry(const std::string& key);

private:
    friend class InFlightGuard;
    void release(const std::string& key);
    void makeRoom(Instant now);

    PoisonableMutex mutex_;
    std::unordered_map<std::string, AdmissionEntry> entries_;
    const std::uint64_t maxInFlight_;
    const std::uint64_t perMinute_;
    const std::uint64_t capacity_;
    const std::uint64_t newPerHour_;
};

} // namespace tavro::relay
