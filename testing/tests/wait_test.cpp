/*
 * Checks the waiting helpers on success and on failure, including that a timeout records a
 * GoogleTest failure as well as throwing or returning false.
 */
#include "async/timer.h"
#include "testing/wait.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace tavro {
namespace {

TEST(Wait, WaitForGivesValuesAndRethrowsErrors) {
  auto later = []() -> Future<int> {
    co_await delay(5ms);
    co_return 3;
  };
  EXPECT_EQ(testing::waitFor(later()), 3);
  EXPECT_THROW(testing::waitFor(Future<void>::failed(std::make_exception_ptr(std::runtime_error("x")))),
               std::runtime_error);
}

TEST(Wait, TimeoutsFailTheTest) {
  Completer<int> never;
  // The expected failure is caught here, so the test passes if the timeout is reported with this
  // text and fails if it is silent.
  EXPECT_NONFATAL_FAILURE(
      EXPECT_THROW(testing::waitFor(never.future(), 20ms), testing::WaitTimeout), "timed out after 20 ms");
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(testing::waitUntil([] { return false; }, 20ms)), "timed out");

  int ticks = 0;
  auto t = Timer::periodic(1ms, [&] { ++ticks; });
  EXPECT_TRUE(testing::waitUntil([&] { return ticks >= 3; }));
}

}  // namespace
}  // namespace tavro
