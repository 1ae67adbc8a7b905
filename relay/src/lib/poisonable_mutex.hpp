/*
 * Wraps a mutex so that an exception escaping a guarded section leaves a lasting mark. Locking
 * still succeeds afterwards, so each holder must ask its guard about poison before trusting the
 * protected data. A moved-from or unlocked guard owns nothing and reports no poison.
 */
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace tavro::relay {

// A mutex that is marked poisoned for good when a guarded section unwinds by an exception.
class PoisonableMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : owner_(other.owner_), exceptionsAtEntry_(other.exceptionsAtEntry_)
        {
            other.owner_ = nullptr;
        }
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard() { unlock(); }

        void unlock()
        {
            if (!owner_)
                return;
            // Comparing counts lets a guard created during unwinding work normally: entering at 1
            // and leaving at 1 does not poison, leaving at 2 does. The mark is set before the
            // mutex opens, so the next holder sees it.
            if (std::uncaught_exceptions() > exceptionsAtEntry_)
                owner_->poisoned_.store(true);
            owner_->mutex_.unlock();
            owner_ = nullptr;
        }
        bool poisoned() const { return owner_ && owner_->poisoned(); }

    private:
        friend class PoisonableMutex;
        explicit Guard(PoisonableMutex* owner) : owner_(owner), exceptionsAtEntry_(std::uncaught_exceptions()) {}
        PoisonableMutex* owner_;
        int exceptionsAtEntry_;
    };

    Guard lock()
    {
        mutex_.lock();
        return Guard(this);
    }
    std::optional<Guard> tryLock()
    {
        if (!mutex_.try_lock())
            return std::nullopt;
        return Guard(this);
    }
    bool poisoned() const { return poisoned_.load(); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

} // namespace tavro::relay
