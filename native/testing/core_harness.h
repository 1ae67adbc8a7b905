// Runs a CoreInstance in a temporary data folder for operation tests: call an
// operation with typed arguments and wait for its reply or its stream items.
//
//   tavro::testing::CoreHarness core;          // a fresh instance and folder
//   core.initCore();                           // opens tavro.db and tavro.log
//   core.call<Op::settingsSet>("k", "v").expectOk();
//   EXPECT_EQ(core.call<Op::settingsGet>("k").optString(), "v");
//   auto s = core.stream<Op::search>("matrix", opId);   // the sink is added here
//   auto items = s.items(3);                   // or s.all() up to the end
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/core_instance.h"
#include "core/wire_codec.h"

namespace tavro::testing {

using core::Json;
using core::Op;
using namespace std::chrono_literals;

// How long a test waits for a reply before it calls the core hung. Instrumented
// builds run several times slower, so their guard is longer.
#ifdef __SANITIZE_ADDRESS__
inline constexpr std::chrono::milliseconds kCoreReplyWait = 40s;
#else
inline constexpr std::chrono::milliseconds kCoreReplyWait = 10s;
#endif

// A decoded reply or stream item.
struct CoreReply {
  uint8_t tag = 0xFF;
  std::vector<uint8_t> body;  // the bytes after the tag

  bool ok() const { return tag == 0; }
  bool isError() const { return tag == 1; }
  bool isEnd() const { return tag == 2; }
  bool isFault() const { return tag == 3; }
  // Fails the test (and throws) unless this is a success.
  const CoreReply& expectOk() const;

  std::string string() const;                   // Str / Json result, or an item
  std::optional<std::string> optString() const;  // OptStr result
  bool boolean() const;
  int64_t int64() const;
  Json json() const;  // Json result or item, parsed
  // For error replies: the text, and the object behind "tavro-err:".
  std::string errorText() const;
  Json error() const;
  std::string errorCode() const { return error().value("code", ""); }
};

// Encodes arguments by the wire types of an operation.
template <class W, class T>
void encodeArg(core::WireWriter& out, const T& value) {
  namespace w = wire;
  if constexpr (std::is_same_v<W, w::Bool>) out.boolean(value);
  else if constexpr (std::is_same_v<W, w::U16>) out.scalar<uint16_t>(static_cast<uint16_t>(value));
  else if constexpr (std::is_same_v<W, w::U32>) out.scalar<uint32_t>(static_cast<uint32_t>(value));
  else if constexpr (std::is_same_v<W, w::I64>) out.scalar<int64_t>(static_cast<int64_t>(value));
  else if constexpr (std::is_same_v<W, w::U64>) out.scalar<uint64_t>(static_cast<uint64_t>(value));
  else if constexpr (std::is_same_v<W, w::F64>) out.scalar<double>(static_cast<double>(value));
  else if constexpr (std::is_same_v<W, w::Str> || std::is_same_v<W, w::Sink>) out.string(std::string_view(value));
  else if constexpr (std::is_same_v<W, w::Json>) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) out.string(std::string_view(value));
    else out.string(Json(value).dump());
  } else if constexpr (std::is_same_v<W, w::OptStr> || std::is_same_v<W, w::OptI64> || std::is_same_v<W, w::OptJson>) {
    using Inner = std::conditional_t<std::is_same_v<W, w::OptStr>, w::Str,
                                     std::conditional_t<std::is_same_v<W, w::OptI64>, w::I64, w::Json>>;
    if constexpr (std::is_same_v<T, std::nullopt_t>) {
      out.boolean(false);
    } else if constexpr (requires { value.has_value(); }) {
      out.boolean(value.has_value());
      if (value) encodeArg<Inner>(out, *value);
    } else {
      out.boolean(true);
      encodeArg<Inner>(out, value);
    }
  } else if constexpr (std::is_same_v<W, w::StrList>) {
    out.scalar<uint32_t>(static_cast<uint32_t>(value.size()));
    for (const auto& item : value) out.string(std::string_view(item));
  }
}

template <Op op, class... A>
std::vector<uint8_t> encodeArgs(const A&... args) {
  using Args = typename wire::OpInfo<op>::Args;
  static_assert(sizeof...(A) == std::tuple_size_v<Args>, "wrong number of arguments for this operation");
  core::WireWriter out;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (encodeArg<std::tuple_element_t<I, Args>>(out, args), ...);
  }(std::index_sequence_for<A...>{});
  return out.take();
}

class CoreHarness {
 public:
  // A temporary data folder (removed at the end) and a fresh instance.
  explicit CoreHarness(core::CoreInstance::Options options = {});
  ~CoreHarness();

  core::CoreInstance& core() { return *core_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }
  // Runs initCore on the data folder and expects success.
  void initCore();
  // Shuts the instance down (joins its workers) before the harness ends.
  void shutdown() { core_->shutdown(); }
  // A new start on the same folder: shuts the instance down, then a fresh one runs initCore.
  void restart();

  // Calls a non-streaming operation and waits for its reply.
  template <Op op, class... A>
  CoreReply call(const A&... args) {
    static_assert(!wire::OpInfo<op>::streaming, "use stream() for streaming operations");
    const int64_t port = newPort();
    core_->dispatch(wire::OpInfo<op>::id, port, encodeArgs<op>(args...));
    return wait(port);
  }

  class StreamCall {
   public:
    // The next n items (fails the test on a timeout or an early end).
    std::vector<CoreReply> items(size_t n, std::chrono::milliseconds timeout = kCoreReplyWait);
    // Every message up to and including the end, error or fault.
    std::vector<CoreReply> all(std::chrono::milliseconds timeout = kCoreReplyWait);
    // The operation's own reply.
    CoreReply reply(std::chrono::milliseconds timeout = kCoreReplyWait);
    int64_t itemPort() const { return itemPort_; }

   private:
    friend class CoreHarness;
    StreamCall(CoreHarness& h, int64_t replyPort, int64_t itemPort) : h_(&h), replyPort_(replyPort), itemPort_(itemPort) {}
    CoreHarness* h_;
    int64_t replyPort_;
    int64_t itemPort_;
  };

  // Calls a streaming operation; pass every argument but the sink.
  template <Op op, class... A>
  StreamCall stream(const A&... args) {
    static_assert(wire::OpInfo<op>::streaming, "use call() for non-streaming operations");
    const int64_t replyPort = newPort();
    const int64_t itemPort = newPort();
    core_->dispatch(wire::OpInfo<op>::id, replyPort, encodeArgs<op>(args..., std::to_string(itemPort)));
    return StreamCall(*this, replyPort, itemPort);
  }

  // Raw access: dispatch bytes under any id and wait on a port.
  int64_t dispatchRaw(int32_t opId, const std::vector<uint8_t>& args);
  CoreReply wait(int64_t port, std::chrono::milliseconds timeout = kCoreReplyWait);
  // Whether a message is waiting on a port (without taking it).
  bool hasMessage(int64_t port);
  // Posts to this port are refused from now on (the client closed it).
  void closePort(int64_t port);
  int64_t newPort();

 private:
  bool post(int64_t port, const uint8_t* data, uint32_t len);

  core::CoreInstance::Options options_;
  std::filesystem::path root_;
  std::filesystem::path dataDir_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<int64_t, std::deque<std::vector<uint8_t>>> inbox_;
  std::map<int64_t, bool> closed_;
  int64_t nextPort_ = 1000;
  std::unique_ptr<core::CoreInstance> core_;
};

}  // namespace tavro::testing
