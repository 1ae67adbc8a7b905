#include "fan_out.h"

#include <chrono>

namespace tavro::addons {

FanOut::FanOut(HttpClient& http, CancelTokenPtr token)
    : http_(http), token_(std::move(token)), state_(std::make_shared<State>()) {
  if (token_) {
    std::weak_ptr<State> weak = state_;
    token_->onCancel([weak] {
      if (auto state = weak.lock()) {
        std::lock_guard lock(state->mutex);
        state->cancelled = true;
        state->changed.notify_all();
      }
    });
  }
}

FanOut::~FanOut() {
  cancelAll();
  // Wait for the callbacks of cancelled transfers so none outlives its request.
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->outstanding == 0; });
}

void FanOut::add(std::size_t index, HttpRequest request) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->outstanding;
  }
  auto state = state_;
  ids_.push_back(http_.start(std::move(request), [state, index](HttpResponse response) {
    std::lock_guard lock(state->mutex);
    --state->outstanding;
    state->results.push_back({index, std::move(response)});
    state->changed.notify_all();
  }));
}

std::optional<FanOut::Result> FanOut::next() {
  std::unique_lock lock(state_->mutex);
  const auto ready = [this] { return state_->cancelled || !state_->results.empty() || state_->outstanding == 0; };
  while (!ready()) {
    // A linked cancellation (the core's flag) has no hook: look at it every few milliseconds.
    if (state_->changed.wait_for(lock, std::chrono::milliseconds(20), ready)) {
      break;
    }
    if (token_) {
      lock.unlock();
      token_->cancelled();  // runs our hook when the link says so
      lock.lock();
    }
  }
  if (state_->cancelled) {
    lock.unlock();
    cancelAll();
    return std::nullopt;
  }
  if (state_->results.empty()) {
    return std::nullopt;
  }
  Result result = std::move(state_->results.front());
  state_->results.pop_front();
  return result;
}

bool FanOut::cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

void FanOut::cancelAll() {
  for (auto id : ids_) {
    http_.cancel(id);  // a finished transfer ignores it
  }
}

}  // namespace tavro::addons
