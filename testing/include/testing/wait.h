// Test helpers that spin the Qt event loop until something happened.
//
//   int v = tavro::testing::waitFor(service.load());        // value, or rethrows
//   tavro::testing::waitUntil([&] { return seen.size() == 3; });
//
// On timeout the current test fails and waitFor throws WaitTimeout.
#pragma once

#include "async/future.h"

#include <chrono>
#include <functional>
#include <stdexcept>

namespace tavro::testing {

using namespace std::chrono_literals;

// The default hang guard. Instrumented builds run several times slower, so
// theirs is longer.
#ifdef __SANITIZE_ADDRESS__
inline constexpr std::chrono::milliseconds kWaitGuard = 20s;
#else
inline constexpr std::chrono::milliseconds kWaitGuard = 5s;
#endif

class WaitTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {
// Runs the event loop until ready() holds or the timeout passes; true when it held.
bool spinUntil(const std::function<bool()> &ready, std::chrono::milliseconds timeout);
void failTimeout(const char *what, std::chrono::milliseconds timeout);
}  // namespace detail

template <class T>
T waitFor(const Future<T> &future, std::chrono::milliseconds timeout = kWaitGuard) {
  if (!detail::spinUntil([&] { return future.isReady(); }, timeout)) {
    detail::failTimeout("future", timeout);
    throw WaitTimeout("future did not complete in time");
  }
  return future.state()->take();
}

// True when the predicate held in time; otherwise the test fails and it returns false.
bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds timeout = kWaitGuard);

}  // namespace tavro::testing
