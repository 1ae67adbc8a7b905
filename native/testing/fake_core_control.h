// Test-side handle on the scriptable fake core: finds the library the bridge
// loaded (same file, same handle) and binds its control functions.
//
//   FakeCoreControl fake(FakeCoreControl::defaultDir());
//   fake.reset();
//   fake.script(Op::settingsGet, {FakeCoreControl::reply(okOptString("v"))});
//   fake.script(Op::search, {item(okString("{}")), item({2})});   // items, then the end
//   fake.hold(Op::syncNow);       // no reply: post one later with fake.post(port, bytes)
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fake_core.h"
#include "tavro_operations.h"

namespace tavro::testing {

using Bytes = std::vector<uint8_t>;

// Message builders: tag byte, then body.
inline Bytes withString(uint8_t tag, std::string_view text) {
  const auto len = static_cast<uint32_t>(text.size());
  Bytes out;
  out.reserve(5 + text.size());
  out.push_back(tag);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(len >> shift));
  for (char c : text) out.push_back(static_cast<uint8_t>(c));
  return out;
}
inline Bytes okString(std::string_view text) { return withString(0, text); }
inline Bytes errorString(std::string_view text) { return withString(1, text); }
inline Bytes faultString(std::string_view text) { return withString(3, text); }
inline Bytes endOfStream() { return {2}; }

class FakeCoreControl {
 public:
  struct Message {
    int32_t target;
    Bytes bytes;
  };
  static Message reply(Bytes bytes) { return {FAKE_TO_REPLY, std::move(bytes)}; }
  static Message item(Bytes bytes) { return {FAKE_TO_ITEMS, std::move(bytes)}; }

  // The folder holding the fake as libtavro_native.so (set by the build).
  static std::string defaultDir() { return TAVRO_FAKE_CORE_DIR; }
  static std::string skewedDir() { return TAVRO_FAKE_CORE_SKEWED_DIR; }

  explicit FakeCoreControl(const std::string& dir) {
    const auto path = dir + "/libtavro_native.so";
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(std::string("cannot load the fake core: ") + dlerror());
  }
  // The library stays loaded: the bridge keeps using it for the whole process.

  void reset() { fn<decltype(&fake_core_reset)>("fake_core_reset")(); }
  void script(wire::Op op, std::initializer_list<Message> messages) {
    const auto id = static_cast<int32_t>(op);
    fn<decltype(&fake_core_script)>("fake_core_script")(id);
    for (const auto& m : messages) {
      fn<decltype(&fake_core_script_message)>("fake_core_script_message")(
          id, m.target, m.bytes.data(), static_cast<uint32_t>(m.bytes.size()));
    }
  }
  void hold(wire::Op op) { script(op, {}); }
  bool post(int64_t port, const Bytes& bytes) {
    return fn<decltype(&fake_core_post)>("fake_core_post")(port, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }

  int callCount() { return fn<decltype(&fake_core_call_count)>("fake_core_call_count")(); }
  int32_t callFunc(int i) { return fn<decltype(&fake_core_call_func)>("fake_core_call_func")(i); }
  int64_t callPort(int i) { return fn<decltype(&fake_core_call_port)>("fake_core_call_port")(i); }
  int64_t callItemPort(int i) { return fn<decltype(&fake_core_call_item_port)>("fake_core_call_item_port")(i); }
  int32_t callVecLen(int i) { return fn<decltype(&fake_core_call_vec_len)>("fake_core_call_vec_len")(i); }
  Bytes callArgs(int i) {
    auto get = fn<decltype(&fake_core_call_args)>("fake_core_call_args");
    Bytes out(static_cast<size_t>(std::max(get(i, nullptr, 0), 0)));
    get(i, out.data(), static_cast<int32_t>(out.size()));
    return out;
  }
  int entryCount(const char* entry) { return fn<decltype(&fake_core_entry_count)>("fake_core_entry_count")(entry); }
  int32_t reportedHash() { return fn<decltype(&fake_core_reported_hash)>("fake_core_reported_hash")(); }

 private:
  template <class F>
  F fn(const char* name) {
    void* sym = dlsym(handle_, name);
    if (!sym) throw std::runtime_error(std::string("fake core lacks ") + name);
    return reinterpret_cast<F>(sym);
  }
  void* handle_ = nullptr;
};

}  // namespace tavro::testing
