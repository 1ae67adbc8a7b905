#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace tavro::relay {

class PermitSemaphore;

// One request permit; it returns to the semaphore when the last shared holder lets it go.
class Permit {
public:
    explicit Permit(std::shared_ptr<PermitSemaphore> owner) : owner_(std::move(owner)) {}
    ~Permit();
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;

private:
    std::shared_ptr<PermitSemaphore> owner_;
};

using PermitHold = std::shared_ptr<Permit>;

// Counting semaphore whose waiters give up after a bounded wait. Released permits go to the
// oldest waiter first.
class PermitSemaphore : public std::enable_shared_from_this<PermitSemaphore> {
public:
    explicit PermitSemaphore(std::size_t permits) : available_(permits) {}

    PermitHold tryAcquire();
    // Waits on the calling coroutine's executor; null when no permit came within `wait`.
    boost::asio::awaitable<PermitHold> acquire(std::chrono::nanoseconds wait);
    std::size_t available();

private:
    friend class Permit;
    struct Waiter {
        explicit Waiter(boost::asio::any_io_executor ex) : timer(std::move(ex)) {}
        boost::asio::steady_timer timer;
        bool granted = false;
    };
    void release();

    std::mutex mutex_;
    std::size_t available_;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

} // namespace tavro::relay
