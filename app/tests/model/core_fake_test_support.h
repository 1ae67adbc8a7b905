#pragma once
// The process's bridge on the scriptable fake core, for facade tests.

#include "bridge/core_lib.h"
#include "fake_core_control.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

namespace tavro::testing {

class OnFakeCore : public ::testing::Test {
protected:
  void SetUp() override {
    static const bool initialised = [] {
      qputenv("TAVRO_CORE_LIB_DIR", QByteArray::fromStdString(FakeCoreControl::defaultDir()));
      waitFor(CoreLib::instance().init());
      return true;
    }();
    ASSERT_TRUE(initialised);
    fake.reset();
  }

  // Scripts one JSON (or text) success reply for the next call of op.
  void replyText(wire::Op op, std::string_view text) { fake.script(op, {FakeCoreControl::reply(okString(text))}); }
  void replyError(wire::Op op, std::string_view text) {
    fake.script(op, {FakeCoreControl::reply(errorString(text))});
  }
  int callsOf(wire::Op op) {
    int n = 0;
    for (int i = 0; i < fake.callCount(); ++i) n += fake.callFunc(i) == int32_t(op) ? 1 : 0;
    return n;
  }
  // The index of the last call of op, or -1.
  int lastCallOf(wire::Op op) {
    for (int i = fake.callCount() - 1; i >= 0; --i) {
      if (fake.callFunc(i) == int32_t(op)) return i;
    }
    return -1;
  }
  // The first string argument of call i (its length prefix skipped).
  std::string firstStringArg(int i) {
    const Bytes args = fake.callArgs(i);
    int32_t len = 0;
    std::memcpy(&len, args.data(), 4);
    return std::string(args.begin() + 4, args.begin() + 4 + len);
  }

  FakeCoreControl fake{FakeCoreControl::defaultDir()};
};

} // namespace tavro::testing
