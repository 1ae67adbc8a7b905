// Template bodies of CoreLibApiImpl (included by core_lib_api.h).
#pragma once

#include <exception>
#include <string>

#include "bridge_errors.h"
#include "core_lib_api.h"
#include "port_registry.h"
#include "wire_codec.h"

namespace tavro {

namespace bridge_detail {

// W, the table's wire type, selects the format, while T is merely whatever the caller passed. The
// scalar widths are spelled out so that the table decides how many bytes go out: a U16 takes two
// even if value arrives as an int. The last branch fails only when instantiated, because its
// condition depends on W, so a wire type without an encoder stops the build instead of writing
// nothing.
template <class W, class T>
void encode(ArgumentBuffer& out, const T& value) {
  if constexpr (std::is_same_v<W, wire::Bool>) out.appendBool(value);
  else if constexpr (std::is_same_v<W, wire::U16>) out.appendScalar<uint16_t>(value);
  else if constexpr (std::is_same_v<W, wire::U32>) out.appendScalar<uint32_t>(value);
  else if constexpr (std::is_same_v<W, wire::I64>) out.appendScalar<int64_t>(value);
  else if constexpr (std::is_same_v<W, wire::U64>) out.appendScalar<uint64_t>(value);
  else if constexpr (std::is_same_v<W, wire::F64>) out.appendScalar<double>(value);
  else if constexpr (std::is_same_v<W, wire::Str> || std::is_same_v<W, wire::Json>) out.appendString(value);
  else if constexpr (std::is_same_v<W, wire::OptStr> || std::is_same_v<W, wire::OptJson>) out.appendOptString(value);
  else if constexpr (std::is_same_v<W, wire::OptI64>) out.appendOptInt64(value);
  else if constexpr (std::is_same_v<W, wire::StrList>) out.appendStringList(value);
  else static_assert(sizeof(W) == 0, "no encoder for this wire type");
}

// The row's argument types without the trailing sink.
template <class Tuple>
struct WithoutSink;
// The empty list needs its own case: in the general one sizeof...(W) - 1 would wrap around to a
// huge index.
template <>
struct WithoutSink<std::tuple<>> {
  using type = std::tuple<>;
};
// Removes the last type only if it is the sink: <Str, U32, Sink> becomes <Str, U32>, and <Str,
// U32> stays as it is. The lambda exists for its return type alone and never runs.
template <class... W>
struct WithoutSink<std::tuple<W...>> {
  using Last = std::tuple_element_t<sizeof...(W) - 1, std::tuple<W...>>;
  using type = std::conditional_t<std::is_same_v<Last, wire::Sink>,
                                  decltype([]<size_t... I>(std::index_sequence<I...>) {
                                    return std::tuple<std::tuple_element_t<I, std::tuple<W...>>...>{};
                                  }(std::make_index_sequence<sizeof...(W) - 1>{})),
                                  std::tuple<W...>>;
};

// Raised for a reply with a tag this client does not know.
std::exception_ptr unsupportedMessage(int tag);
// Raised for an error reply to a call without an error decoder (the initialiser).
std::exception_ptr untypedErrorReply(const QByteArray& bytes);
std::exception_ptr notAByteArray();

}  // namespace bridge_detail

// Expects the tag byte to have been read already, so the reader stands at the payload. Bytes left
// over after the value are not looked at.
template <class W>
typename bridge_detail::Value<W>::type CoreLibApiImpl::decodeSuccess(ReplyReader& in) {
  if constexpr (std::is_same_v<W, wire::Nothing>) return;
  else if constexpr (std::is_same_v<W, wire::Str> || std::is_same_v<W, wire::Json>) return in.string();
  else if constexpr (std::is_same_v<W, wire::OptStr>) return in.optString();
  else if constexpr (std::is_same_v<W, wire::Bool>) return in.boolean();
  else if constexpr (std::is_same_v<W, wire::I64>) return in.int64();
}

template <wire::Op op, class... A>
void CoreLibApiImpl::encodeAndDispatch(int64_t replyPort, int64_t itemPort, const A&... args) {
  using Types = typename bridge_detail::WithoutSink<typename wire::OpInfo<op>::Args>::type;
  // Passing too many or too few arguments for the row is a build error, not a malformed call.
  static_assert(std::tuple_size_v<Types> == sizeof...(A));
  ArgumentBuffer buffer(binding_);
  // A comma fold runs left to right, which puts the arguments into the buffer in table order.
  [&]<size_t... I>(std::index_sequence<I...>) {
    (bridge_detail::encode<std::tuple_element_t<I, Types>>(buffer, args), ...);
  }(std::index_sequence_for<A...>{});
  // The sink travels last, as the port number in decimal text: port 12 becomes the length 2
  // followed by "12". Ports count up from 1, so -1 can stand for no sink.
  if (itemPort >= 0) buffer.appendString(QString::number(itemPort));
  dispatch(wire::OpInfo<op>::id, replyPort, buffer);
}

// Opens a one-shot port, sends the call with that port's number and returns a future that the
// port's handler settles on the UI thread. The port has to be open before the dispatch, since the
// core posts from its own threads and a post to an unknown port is dropped, which would leave the
// future pending.
template <wire::Op op, class... A>
ResultOf<typename wire::OpInfo<op>::Result> CoreLibApiImpl::call(const A&... args) {
  using W = typename wire::OpInfo<op>::Result;
  using V = typename bridge_detail::Value<W>::type;
  Completer<V> completer;
  auto future = completer.future();
  auto& ports = PortRegistry::instance();
  // The handler keeps its own copy of the completer, because this function has normally returned
  // by the time the reply is drained.
  const int64_t port = ports.open([completer](const std::optional<QByteArray>& message) mutable {
    try {
      if (!message) std::rethrow_exception(bridge_detail::notAByteArray());
      ReplyReader in(*message);
      // The first byte says how to read the rest: 0 is a result, 1 an error with its text, 2 an
      // end of stream, which a single call does not expect, and 3 a fault with its text.
      switch (const uint8_t tag = in.byte()) {
        case 0:
          if constexpr (std::is_void_v<V>) {
            decodeSuccess<W>(in);
            completer.complete();
          } else {
            completer.complete(decodeSuccess<W>(in));
          }
          return;
        case 1:
          if constexpr (op == wire::Op::initApp) {
            std::rethrow_exception(bridge_detail::untypedErrorReply(*message));
          } else {
            throw CoreCallException(in.string());
          }
        case 2:
          throw EndOfStreamMarker();
        case 3:
          throw CoreFaultException(in.string());
        default:
          std::rethrow_exception(bridge_detail::unsupportedMessage(tag));
      }
    } catch (...) {
      // Failures of the reader, such as a reply that is too short or has invalid UTF-8, end up
      // here too, so the future fails instead of waiting forever.
      completer.completeError(std::current_exception());
    }
  }, /*oneShot=*/true);
  try {
    encodeAndDispatch<op>(port, -1, args...);
  } catch (...) {
    // After a failed encoding no reply will come to close the one-shot port. The caller gets this
    // exception from the call itself, not through the future.
    ports.close(port);
    throw;
  }
  return future;
}

// Uses two ports: a lasting one for the items, whose number is sent as the sink, and a one-shot
// one for the reply to the call itself. Either can end the stream, as can the listener's cancel,
// and Sink::ended makes sure that only the first of them takes effect.
template <wire::Op op, class... A>
Stream<QString> CoreLibApiImpl::stream(const A&... args) {
  struct Sink {
    StreamController<QString> controller;
    int64_t itemPort = -1;
    bool ended = false;
    // Sets ended before touching the port or the controller, so a nested call returns at once.
    // Closing the port drops the stored handler and its reference to this sink; callers must
    // therefore hold a reference of their own while this runs. An error is added before the close
    // so that the listener sees it first.
    void finish(std::exception_ptr error) {
      if (ended) return;
      ended = true;
      PortRegistry::instance().close(itemPort);
      if (error) controller.addError(error);
      controller.close();
    }
  };
  auto sink = std::make_shared<Sink>();
  auto& ports = PortRegistry::instance();
  // The controller lives inside the sink, so a strong reference in its cancel callback would be a
  // cycle that keeps the sink alive for good.
  std::weak_ptr<Sink> weak = sink;
  // The item port's handler owns the sink; closing the port releases both.
  sink->itemPort = ports.open([sink](const std::optional<QByteArray>& message) {
    if (sink->ended) return;
    try {
      if (!message) std::rethrow_exception(bridge_detail::notAByteArray());
      ReplyReader in(*message);
      switch (const uint8_t tag = in.byte()) {
        case 0:
          sink->controller.add(in.string());
          return;
        case 1:
          throw CoreCallException(in.string());
        case 2:
          sink->finish(nullptr);
          return;
        case 3:
          throw CoreFaultException(in.string());
        default:
          std::rethrow_exception(bridge_detail::unsupportedMessage(tag));
      }
    } catch (...) {
      // One undecodable item ends the whole stream: the error goes out, then the close, and later
      // items are refused.
      sink->finish(std::current_exception());
    }
  });
  // The listener's cancel closes the item port: later items are refused.
  sink->controller.setOnCancel([weak] {
    // The locked reference keeps the sink alive while close removes the one held by the port. With
    // ended set, a late error from the call's reply is ignored.
    if (auto sink = weak.lock()) {
      sink->ended = true;
      PortRegistry::instance().close(sink->itemPort);
    }
  });
  // The call's own reply: success says nothing; an error or fault reaches the
  // stream and ends it (a listener would otherwise wait forever).
  const int64_t replyPort = ports.open([weak](const std::optional<QByteArray>& message) {
    std::exception_ptr error;
    try {
      if (!message) std::rethrow_exception(bridge_detail::notAByteArray());
      ReplyReader in(*message);
      switch (const uint8_t tag = in.byte()) {
        case 0:
          return;
        case 1:
          throw CoreCallException(in.string());
        case 2:
          throw EndOfStreamMarker();
        case 3:
          throw CoreFaultException(in.string());
        default:
          std::rethrow_exception(bridge_detail::unsupportedMessage(tag));
      }
    } catch (...) {
      error = std::current_exception();
    }
    // If the sink is already gone the stream is over, and the error has nobody left to reach.
    if (auto s = weak.lock()) s->finish(error);
  }, /*oneShot=*/true);
  try {
    encodeAndDispatch<op>(replyPort, sink->itemPort, args...);
  } catch (...) {
    // Neither port would get a message after a failed encoding, so both are closed here; closing
    // the item port also drops its handler's hold on the sink.
    ports.close(replyPort);
    ports.close(sink->itemPort);
    throw;
  }
  return sink->controller.stream();
}

}  // namespace tavro
