// How operation groups plug into the core. A group file registers typed
// handlers for rows of the operation table:
//
//   namespace {
//   std::optional<std::string> get(Call& call, std::string key) { … }
//   void registerOps(OpRegistry& r) { r.on<Op::settingsGet>(get); }
//   const OpGroup group{"settings", registerOps};
//   }
//
// The frame decodes the arguments by the table's wire types, runs the handler
// on a worker and posts its result. A handler fails by throwing CoreError
// (an error reply); any other exception becomes a fault reply.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "cancel_token.h"
#include "core_error.h"
#include "database.h"
#include "stream_sink.h"
#include "tavro_operations.h"
#include "wire_codec.h"

namespace tavro::core {

using Json = nlohmann::ordered_json;
using wire::Op;

class CoreInstance;

// A reply a handler leaves for later (rows whose result is nothing): the
// handler returns at once and whoever holds the reply posts it, once, from any
// thread, e.g. when a peer answers. Dropped unposted, it answers "unavailable".
class LaterReply {
 public:
  LaterReply() = default;
  void ok();
  void fail(const CoreError& error);
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class Call;
  struct State;
  std::shared_ptr<State> state_;
};

// What a handler gets besides its arguments.
class Call {
 public:
  Call(CoreInstance& core, int32_t opId, int64_t port) : core_(core), opId_(opId), port_(port) {}
  CoreInstance& core() const { return core_; }
  // The core's database; fails with "db" before initCore.
  DbLock db() const;
  // The token of a reserved operation id.
  CancelToken operation(const std::string& id) const;
  int32_t opId() const { return opId_; }
  int64_t port() const { return port_; }
  // Takes over the reply: the handler's own success is not posted. If the
  // handler still throws, its error is the reply.
  LaterReply replyLater();
  // Posts what the handler produced, unless the reply was taken over.
  void settle(const std::vector<uint8_t>& reply, bool failed);

 private:
  CoreInstance& core_;
  int32_t opId_;
  int64_t port_;
  std::shared_ptr<LaterReply::State> later_;
};

// Where a handler runs. Serial: one thread, in dispatch order (anything whose
// order the client relies on, e.g. settings and trace). SerialRead: a quick
// read in that same order, answered on the caller's thread when nothing is
// queued or running on the serial lane and the database is free (it then skips
// two thread wake-ups); it must not block. Pool: shared threads for slow work
// (network, long streams).
enum class Lane { Serial, SerialRead, Pool };

namespace detail {

template <class W>
struct ArgType;
template <> struct ArgType<wire::Bool> { using type = bool; };
template <> struct ArgType<wire::U16> { using type = uint16_t; };
template <> struct ArgType<wire::U32> { using type = uint32_t; };
template <> struct ArgType<wire::I64> { using type = int64_t; };
template <> struct ArgType<wire::U64> { using type = uint64_t; };
template <> struct ArgType<wire::F64> { using type = double; };
template <> struct ArgType<wire::Str> { using type = std::string; };
template <> struct ArgType<wire::OptStr> { using type = std::optional<std::string>; };
template <> struct ArgType<wire::OptI64> { using type = std::optional<int64_t>; };
template <> struct ArgType<wire::StrList> { using type = std::vector<std::string>; };
template <> struct ArgType<wire::Json> { using type = Json; };
template <> struct ArgType<wire::OptJson> { using type = std::optional<Json>; };
template <> struct ArgType<wire::Sink> { using type = StreamSink; };

template <class W>
struct ResultType;
template <> struct ResultType<wire::Nothing> { using type = void; };
template <> struct ResultType<wire::Stream> { using type = void; };
template <> struct ResultType<wire::Str> { using type = std::string; };
template <> struct ResultType<wire::OptStr> { using type = std::optional<std::string>; };
template <> struct ResultType<wire::Bool> { using type = bool; };
template <> struct ResultType<wire::I64> { using type = int64_t; };
template <> struct ResultType<wire::Json> { using type = Json; };

Json parseJsonArg(const std::string& text);
StreamSink openSink(Call& call, const std::string& portText);

template <class W>
typename ArgType<W>::type decodeArg(WireReader& in, Call& call) {
  if constexpr (std::is_same_v<W, wire::Bool>) return in.boolean();
  else if constexpr (std::is_same_v<W, wire::U16>) return in.scalar<uint16_t>();
  else if constexpr (std::is_same_v<W, wire::U32>) return in.scalar<uint32_t>();
  else if constexpr (std::is_same_v<W, wire::I64>) return in.scalar<int64_t>();
  else if constexpr (std::is_same_v<W, wire::U64>) return in.scalar<uint64_t>();
  else if constexpr (std::is_same_v<W, wire::F64>) return in.scalar<double>();
  else if constexpr (std::is_same_v<W, wire::Str>) return in.string();
  else if constexpr (std::is_same_v<W, wire::OptStr>) {
    if (!in.boolean()) return std::nullopt;
    return in.string();
  } else if constexpr (std::is_same_v<W, wire::OptI64>) {
    if (!in.boolean()) return std::nullopt;
    return in.scalar<int64_t>();
  } else if constexpr (std::is_same_v<W, wire::StrList>) {
    const uint32_t count = in.scalar<uint32_t>();
    // Each element takes at least 4 bytes: refuse counts the input cannot hold.
    if (count > in.remaining() / 4) throw CoreError(errc::invalid, "list longer than its arguments");
    std::vector<std::string> list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) list.push_back(in.string());
    return list;
  } else if constexpr (std::is_same_v<W, wire::Json>) {
    return parseJsonArg(in.string());
  } else if constexpr (std::is_same_v<W, wire::OptJson>) {
    if (!in.boolean()) return std::nullopt;
    return parseJsonArg(in.string());
  } else if constexpr (std::is_same_v<W, wire::Sink>) {
    return openSink(call, in.string());
  }
}

template <class W, class T>
std::vector<uint8_t> encodeResult(T&& value) {
  WireWriter out;
  out.byte(static_cast<uint8_t>(wire::Tag::Success));
  if constexpr (std::is_same_v<W, wire::Str>) out.string(value);
  else if constexpr (std::is_same_v<W, wire::OptStr>) out.optString(value);
  else if constexpr (std::is_same_v<W, wire::Bool>) out.boolean(value);
  else if constexpr (std::is_same_v<W, wire::I64>) out.scalar<int64_t>(value);
  else if constexpr (std::is_same_v<W, wire::Json>) out.string(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  return out.take();
}

template <class Fn, class Tuple>
struct HandlerCheck;
template <class Fn, class... W>
struct HandlerCheck<Fn, std::tuple<W...>> {
  static constexpr bool invocable = std::is_invocable_v<Fn&, Call&, typename ArgType<W>::type...>;
};

}  // namespace detail

// Decodes the argument bytes, runs the handler and returns the success reply.
using Handler = std::function<std::vector<uint8_t>(Call&, WireReader&)>;

struct Registration {
  Handler handler;
  Lane lane = Lane::Serial;
};

class OpRegistry {
 public:
  // Handler: Result fn(Call&, Args…) with the table's types (see detail::ArgType
  // and detail::ResultType), e.g. for settingsSet: void fn(Call&, std::string, std::string).
  template <Op op, class Fn>
  void on(Fn fn, Lane lane = Lane::Serial) {
    using Info = wire::OpInfo<op>;
    using Result = typename detail::ResultType<typename Info::Result>::type;
    static_assert(detail::HandlerCheck<Fn, typename Info::Args>::invocable,
                  "handler arguments do not match the operation table");
    Handler handler = [fn = std::move(fn)](Call& call, WireReader& in) mutable -> std::vector<uint8_t> {
      return invoke<typename Info::Result, Result>(fn, call, in, static_cast<typename Info::Args*>(nullptr));
    };
    add(Info::id, Registration{std::move(handler), lane});
  }

  const Registration* find(int32_t id) const;
  void allowReplace(bool allow) { allowReplace_ = allow; }
  // Tests: drops a handler, so the operation answers "unavailable".
  template <Op op>
  void off() {
    table_[static_cast<size_t>(wire::OpInfo<op>::id)] = Registration{};
  }

 private:
  template <class W, class Result, class Fn, class... A>
  static std::vector<uint8_t> invoke(Fn& fn, Call& call, WireReader& in, std::tuple<A...>*) {
    // Braced initialisation decodes the arguments left to right.
    std::tuple<typename detail::ArgType<A>::type...> args{detail::decodeArg<A>(in, call)...};
    if constexpr (std::is_same_v<W, wire::Stream>) {
      // A failing streaming handler fails its stream first, so the client's
      // stream sees the error before its item port could see an end.
      StreamSink sink = std::get<sizeof...(A) - 1>(args);
      try {
        std::apply([&](auto&&... a) { fn(call, std::move(a)...); }, std::move(args));
      } catch (const CoreError& e) {
        sink.fail(e);
        throw;
      } catch (const std::exception& e) {
        sink.fault(e.what());
        throw;
      }
      return {static_cast<uint8_t>(wire::Tag::Success)};
    } else if constexpr (std::is_void_v<Result>) {
      std::apply([&](auto&&... a) { fn(call, std::move(a)...); }, std::move(args));
      return {static_cast<uint8_t>(wire::Tag::Success)};
    } else {
      Result value = std::apply([&](auto&&... a) -> Result { return fn(call, std::move(a)...); }, std::move(args));
      return detail::encodeResult<W>(value);
    }
  }

  void add(int32_t id, Registration registration);

  std::array<Registration, wire::kMaxOperationId + 1> table_{};
  bool allowReplace_ = false;
};

// A group of operations, registered at load time (a file-level constant).
// An overriding group (benchmarks, tools linking the core) is applied after
// the others and may replace their handlers.
class OpGroup {
 public:
  using RegisterFn = void (*)(OpRegistry&);
  enum class Kind { Normal, Override };
  OpGroup(const char* name, RegisterFn fn, Kind kind = Kind::Normal);
  static const std::vector<const OpGroup*>& all();
  const char* name() const { return name_; }
  Kind kind() const { return kind_; }
  void registerInto(OpRegistry& registry) const { fn_(registry); }

 private:
  const char* name_;
  RegisterFn fn_;
  Kind kind_;
};

}  // namespace tavro::core
