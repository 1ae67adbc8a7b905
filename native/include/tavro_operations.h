// Compile-time view of the operation table (tavro_operations.def), shared by
// the client's bridge and the core. Pure C++20, no Qt and no core internals.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace tavro::wire {

// Argument wire types.
struct Bool {};
struct U16 {};
struct U32 {};
struct I64 {};
struct U64 {};
struct F64 {};
struct Str {};
struct OptStr {};
struct OptI64 {};
struct StrList {};
struct Json {};     // a Str holding JSON text
struct OptJson {};  // an OptStr holding JSON text
struct Sink {};     // a Str holding the item port's number; always last
// Result types (Str, OptStr, Bool, I64 and Json double as results).
struct Nothing {};
struct Stream {};  // a streaming operation: its reply is Nothing, its items Json texts

// Reply tags, byte 0 of every reply and stream item.
enum class Tag : uint8_t { Success = 0, Error = 1, End = 2, Fault = 3 };

enum class Op : int32_t {
#define TAVRO_OP(id, name, result, ...) name = id,
#include "tavro_operations.def"
#undef TAVRO_OP
};

template <Op op>
struct OpInfo;

#define TAVRO_OP(opId, opName, result, ...)                               \
  template <>                                                             \
  struct OpInfo<Op::opName> {                                             \
    static constexpr int32_t id = opId;                                   \
    static constexpr std::string_view name = #opName;                     \
    using Result = result;                                               \
    using Args = std::tuple<__VA_ARGS__>;                                 \
    static constexpr bool streaming = std::is_same_v<Result, ::tavro::wire::Stream>; \
  };
#include "tavro_operations.def"
#undef TAVRO_OP

// Every id of the table, in table order.
inline constexpr int32_t kOperationIds[] = {
#define TAVRO_OP(id, name, result, ...) id,
#include "tavro_operations.def"
#undef TAVRO_OP
};

inline constexpr int32_t kMaxOperationId = [] {
  int32_t max = 0;
  for (int32_t id : kOperationIds) max = id > max ? id : max;
  return max;
}();

constexpr std::string_view operationName(int32_t id) {
  switch (id) {
#define TAVRO_OP(opId, name, result, ...) \
  case opId:                              \
    return #name;
#include "tavro_operations.def"
#undef TAVRO_OP
    default:
      return {};
  }
}

// The table as text: one normalised line per row, as the preprocessor
// spells it. Both sides hash this same text.
inline constexpr std::string_view kOperationTableText =
#define TAVRO_OP(id, name, result, ...) #id " " #name " " #result " (" #__VA_ARGS__ ")\n"
#include "tavro_operations.def"
#undef TAVRO_OP
    ;

// 32-bit FNV-1a, compared as a signed integer.
constexpr int32_t contentHashOf(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (char c : text) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  return static_cast<int32_t>(hash);
}

inline constexpr int32_t kContentHash = contentHashOf(kOperationTableText);

}  // namespace tavro::wire
