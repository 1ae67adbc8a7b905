// CoreLibApi: one method per operation of the table (coreApi + the operation's
// name), generated from tavro_operations.def. CoreLibApiImpl encodes the
// arguments by the table's wire types, dispatches synchronously inside the
// call, and decodes the reply on the UI thread.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

#include "async/future.h"
#include "async/stream.h"
#include "tavro_operations.h"

namespace tavro {

class NativeBinding;
class ArgumentBuffer;
class ReplyReader;

namespace bridge_detail {

template <class W>
struct Param;
template <> struct Param<wire::Bool> { using type = bool; };
template <> struct Param<wire::U16> { using type = uint16_t; };
template <> struct Param<wire::U32> { using type = uint32_t; };
template <> struct Param<wire::I64> { using type = int64_t; };
template <> struct Param<wire::U64> { using type = uint64_t; };  // wraps like two's complement
template <> struct Param<wire::F64> { using type = double; };
template <> struct Param<wire::Str> { using type = const QString&; };
template <> struct Param<wire::OptStr> { using type = const std::optional<QString>&; };
template <> struct Param<wire::OptI64> { using type = std::optional<int64_t>; };
template <> struct Param<wire::StrList> { using type = const QStringList&; };
template <> struct Param<wire::Json> { using type = const QString&; };  // JSON text
template <> struct Param<wire::OptJson> { using type = const std::optional<QString>&; };

template <class W>
struct Value;
template <> struct Value<wire::Nothing> { using type = void; };
template <> struct Value<wire::Str> { using type = QString; };
template <> struct Value<wire::Json> { using type = QString; };
template <> struct Value<wire::OptStr> { using type = std::optional<QString>; };
template <> struct Value<wire::Bool> { using type = bool; };
template <> struct Value<wire::I64> { using type = int64_t; };

template <class W>
struct Result {
  using type = Future<typename Value<W>::type>;
};
template <>
struct Result<wire::Stream> {
  using type = Stream<QString>;
};

}  // namespace bridge_detail

template <class W>
using ArgOf = typename bridge_detail::Param<W>::type;
template <class W>
using ResultOf = typename bridge_detail::Result<W>::type;

class CoreLibApi {
 public:
  virtual ~CoreLibApi() = default;
#include "core_api.inc"
};

class CoreLibApiImpl : public CoreLibApi {
 public:
  explicit CoreLibApiImpl(NativeBinding& binding) : binding_(binding) {}

#include "core_impl.inc"

 private:
  // The decoding of one reply; type-erased so the templates stay small.
  template <class W>
  static typename bridge_detail::Value<W>::type decodeSuccess(ReplyReader& in);

  template <wire::Op op, class... A>
  ResultOf<typename wire::OpInfo<op>::Result> call(const A&... args);
  template <wire::Op op, class... A>
  Stream<QString> stream(const A&... args);

  // Encodes args (by the row's wire types) and the sink (when itemPort >= 0),
  // then dispatches. Throws when encoding fails; nothing is dispatched then.
  template <wire::Op op, class... A>
  void encodeAndDispatch(int64_t replyPort, int64_t itemPort, const A&... args);
  void dispatch(int32_t funcId, int64_t replyPort, ArgumentBuffer& buffer);

  NativeBinding& binding_;
};

}  // namespace tavro

#include "core_lib_api_impl.h"
