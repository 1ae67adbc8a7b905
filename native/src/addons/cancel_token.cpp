/*
 * Turns a cancellation, made here or reported by the linked test, into one run of the registered
 * hooks. mutex_ guards the state, while emitMutex_ keeps cancelling and emitting apart. Hooks run
 * with neither held, so they may use the token.
 */
#include "cancel_token.h"

namespace tavro::addons {

void CancelToken::linkTo(std::function<bool()> cancelledElsewhere) {
  std::lock_guard lock(mutex_);
  link_ = std::move(cancelledElsewhere);
}

bool CancelToken::linkSaysCancelled() {
  std::function<bool()> link;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
      return true;
    }
    // Copied so that the linked test runs without mutex_ held.
    link = link_;
  }
  return link && link();
}

std::vector<std::function<void()>> CancelToken::markCancelled() {
  std::lock_guard lock(mutex_);
  if (cancelled_) {
    return {};
  }
  cancelled_ = true;
  return std::move(hooks_);
}

bool CancelToken::cancelled() {
  if (!linkSaysCancelled()) {
    return false;
  }
  cancel();
  return true;
}

void CancelToken::cancel() {
  std::vector<std::function<void()>> hooks;
  {
    // Taking the emit lock first waits out an emission in progress.
    std::lock_guard emitLock(emitMutex_);
    hooks = markCancelled();
  }
  for (auto& hook : hooks) {
    hook();
  }
}

void CancelToken::onCancel(std::function<void()> hook) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_) {
      hooks_.push_back(std::move(hook));
      return;
    }
  }
  hook();
}

bool CancelToken::emitIfLive(const std::function<void()>& fn) {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard emitLock(emitMutex_);
    // fn runs with emitMutex_ held, so it must not cancel this token or emit again: the mutex is
    // not recursive.
    if (!linkSaysCancelled()) {
      fn();
      return true;
    }
    hooks = markCancelled();
  }
  for (auto& hook : hooks) {
    hook();
  }
  return false;
}

}  // namespace tavro::addons
