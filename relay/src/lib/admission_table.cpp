/*
 * Holds each caller to limits on concurrent requests, requests per minute and new households per
 * hour, with all counts in one map under one mutex. admit() finds or creates the caller's entry
 * and returns a guard that gives the slot back. allowNewHousehold() looks up that entry, so
 * admit() has to come first. Once the mutex is poisoned, both refuse.
 */
#include "admission_table.hpp"

namespace tavro::relay {

namespace {

using std::chrono::seconds;

bool passed(Instant since, Instant now, seconds n)
{
    // A gap of exactly n counts: for n = 60, 60 s passes and 59 s doesn't. If now is before since,
    // the window stays open.
    return now >= since && now - since >= n;
}

} // namespace

void InFlightGuard::release()
{
    // Emptying table_ first makes a second call do nothing, so the count drops once per ticket.
    if (auto table = std::move(table_)) {
        table_.reset();
        table->release(key_);
    }
}

AdmissionTable::AdmissionTable(const RelayLimits& limits)
    : maxInFlight_(limits.max_in_flight_per_caller),
      perMinute_(limits.requests_per_minute_per_caller),
      capacity_(limits.admission_table_capacity),
      newPerHour_(limits.new_households_per_hour)
{
}

void AdmissionTable::makeRoom(Instant now)
{
    // Entries in flight must stay, since release() looks them up by key. A nonzero hour_count
    // protects an idle entry from this sweep for its hour.
    std::erase_if(entries_, [&](const auto& item) {
        const auto& e = item.second;
        return e.in_flight == 0 && passed(e.last_seen, now, seconds(60)) &&
               (e.hour_count == 0 || passed(e.hour_started, now, seconds(3600)));
    });
    if (entries_.size() < capacity_)
        return;
    // Still full, so the idle entry seen longest ago goes, even with a window open. If none is
    // idle, the table grows past capacity_.
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.in_flight == 0 && (oldest == entries_.end() || it->second.last_seen < oldest->second.last_seen))
            oldest = it;
    if (oldest != entries_.end())
        entries_.erase(oldest);
}

std::optional<InFlightGuard> AdmissionTable::admit(const std::string& key, Instant now)
{
    auto lock = mutex_.lock();
    if (lock.poisoned())
        return std::nullopt;
    if (entries_.size() >= capacity_)
        makeRoom(now);
    auto [it, created] = entries_.try_emplace(key);
    auto& e = it->second;
    if (created) {
        e.minute_started = now;
        e.hour_started = now;
    }
    e.last_seen = now;
    if (passed(e.minute_started, now, seconds(60))) {
        e.minute_started = now;
        e.minute_count = 0;
    }
    // Refusals raise no count. With perMinute_ = 2 and slots free, calls at 0 s and 10 s pass, 30
    // s is refused, and 60 s starts a new window.
    if (e.in_flight < maxInFlight_ && e.minute_count < perMinute_) {
        ++e.in_flight;
        ++e.minute_count;
        return InFlightGuard(shared_from_this(), key);
    }
    return std::nullopt;
}

void AdmissionTable::release(const std::string& key)
{
    auto lock = mutex_.lock();
    if (lock.poisoned())
        return;
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.in_flight > 0)
        --it->second.in_flight;
}

bool AdmissionTable::allowNewHousehold(const std::string& key, Instant now)
{
    auto lock = mutex_.lock();
    if (lock.poisoned())
        return false;
    // Zero means no hourly limit, and the key then needs no entry.
    if (newPerHour_ == 0)
        return true;
    auto it = entries_.find(key);
    if (it == entries_.end())
        return false;
    auto& e = it->second;
    if (passed(e.hour_started, now, seconds(3600))) {
        e.hour_started = now;
        e.hour_count = 0;
    }
    if (e.hour_count < newPerHour_) {
        ++e.hour_count;
        return true;
    }
    return false;
}

std::size_t AdmissionTable::size()
{
    auto lock = mutex_.lock();
    return entries_.size();
}

std::optional<AdmissionEntry> AdmissionTable::entry(const std::string& key)
{
    auto lock = mutex_.lock();
    auto it = entries_.find(key);
    if (it == entries_.end())
        return std::nullopt;
    return it->second;
}

} // namespace tavro::relay
