#pragma once
// A test whose prerequisite is missing here (the SDK add-on peer, SDL's
// game-controller support, a descriptor limit) skips on a developer's machine
// and fails under CI, where scripts/setup provides every prerequisite: a
// skipped test there would pass unseen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace tavro::testing {

inline bool underCi() {
  const char *ci = std::getenv("CI");
  return ci && *ci && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

}  // namespace tavro::testing

// TAVRO_REQUIRE(ok, "SDK add-on peer unavailable: " << why);
#define TAVRO_REQUIRE(condition, reason)                                              \
  if (condition) {                                                                    \
  } else if (::tavro::testing::underCi())                                             \
    GTEST_FAIL() << "missing prerequisite (CI=true needs every one): " << reason;     \
  else                                                                                \
    GTEST_SKIP() << reason
