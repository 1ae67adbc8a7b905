/*
 * Hands out a fixed number of permits and queues coroutines that find none free, each sleeping on
 * its own timer until it is granted a permit or times out. The mutex guards the count and the
 * queue, and a free permit and a queued waiter never exist together, so a newcomer cannot overtake
 * the queue.
 */
#include "permit_semaphore.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace tavro::relay {

namespace asio = boost::asio;

Permit::~Permit()
{
    owner_->release();
}

PermitHold PermitSemaphore::tryAcquire()
{
    std::lock_guard lock(mutex_);
    if (available_ == 0)
        return nullptr;
    --available_;
    return std::make_shared<Permit>(shared_from_this());
}

std::size_t PermitSemaphore::available()
{
    std::lock_guard lock(mutex_);
    return available_;
}

asio::awaitable<PermitHold> PermitSemaphore::acquire(std::chrono::nanoseconds wait)
{
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    waiter->timer.expires_after(wait);
    {
        std::lock_guard lock(mutex_);
        if (available_ > 0) {
            --available_;
            co_return std::make_shared<Permit>(shared_from_this());
        }
        waiters_.push_back(waiter);
    }
    boost::system::error_code ec;
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::lock_guard lock(mutex_);
    // The flag decides, not the timer's result, because a grant can arrive just as the timer
    // expires. The count stays untouched: release() passed this permit on without adding it back.
    if (waiter->granted)
        co_return std::make_shared<Permit>(shared_from_this());
    std::erase(waiters_, waiter);
    co_return nullptr;
}

void PermitSemaphore::release()
{
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
        ++available_;
        return;
    }
    // Hand the permit straight to the oldest waiter and wake it on its own executor.
    auto waiter = std::move(waiters_.front());
    waiters_.pop_front();
    waiter->granted = true;
    asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
}

} // namespace tavro::relay
