/*
 * Supplies time through one interface, so that code holding a Clock can run on the system's clocks
 * or on one moved by hand. Monotonic instants and Unix seconds are separate readings, and the
 * manual clock changes them only when told to.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tavro::relay {

using Instant = std::chrono::steady_clock::time_point;

// Monotonic and wall time, replaceable in tests.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    // Whole seconds since the Unix epoch; 0 before it.
    virtual std::int64_t unixSeconds() const = 0;
};

class SystemClock : public Clock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    std::int64_t unixSeconds() const override
    {
        auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        return s < 0 ? 0 : s;
    }
};

class ManualClock : public Clock {
public:
    explicit ManualClock(std::int64_t unixStart = 1'700'000'000) : unix_(unixStart) {}
    Instant now() const override { return Instant(std::chrono::nanoseconds(mono_.load())); }
    std::int64_t unixSeconds() const override { return unix_.load(); }
    void advance(std::chrono::nanoseconds d)
    {
        // An advance of 2500 ms moves monotonic time by 2.5 s and wall time by 2, since the cast
        // drops the fraction.
        mono_ += d.count();
        unix_ += std::chrono::duration_cast<std::chrono::seconds>(d).count();
    }
    // Leaves monotonic time alone, which imitates a wall clock being reset.
    void setUnix(std::int64_t s) { unix_ = s; }

private:
    std::atomic<std::int64_t> mono_{1'000'000'000'000};
    std::atomic<std::int64_t> unix_;
};

} // namespace tavro::relay
