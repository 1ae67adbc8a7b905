#include "cancel_token.h"

namespace tavro::addons {

bool CancelToken::cancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void CancelToken::cancel()
{
    std::vector<std::function<void()>> hooks;
    {
        // Taking the emit lock first waits out an emission in progress.
        std::lock_guard emitLock(emitMutex_);
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            return;
        }
        cancelled_ = true;
        hooks.swap(hooks_);
    }
    for (auto& hook : hooks) {
        hook();
    }
}

void CancelToken::onCancel(std::function<void()> hook)
{
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_) {
            hooks_.push_back(std::move(hook));
            return;
        }
    }
    hook();
}

bool CancelToken::emitIfLive(const std::function<void()>& fn)
{
    std::lock_guard emitLock(emitMutex_);
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            return false;
        }
    }
    fn();
    return true;
}

} // namespace tavro::addons
