// The core's nesting limit for every JSON text that enters it (add-on answers,
// cached rows, arguments). No real add-on answer comes near it.
#pragma once

#include <cstddef>
#include <string_view>

#include "tavro_json_depth.h"

namespace tavro::core {

inline constexpr std::size_t kMaxJsonDepth = 256;

inline bool jsonNestingWithin(std::string_view text, std::size_t maxDepth = kMaxJsonDepth) noexcept {
  return tavro::jsonNestingWithin(text, maxDepth);
}

// parse(text, nullptr, false) of nlohmann's json types, with text nested too
// deeply counting as invalid: a discarded value either way.
template <class JsonType>
JsonType parseJsonOrDiscard(std::string_view text) {
  if (!jsonNestingWithin(text)) {
    return JsonType(JsonType::value_t::discarded);
  }
  return JsonType::parse(text.begin(), text.end(), nullptr, false);
}

// JsonType::parse(text), with text nested too deeply failing as a parse error
// of the same type, so the caller's handling of bad JSON covers it.
template <class JsonType>
JsonType parseJsonBounded(std::string_view text) {
  if (!jsonNestingWithin(text)) {
    throw typename JsonType::parse_error(JsonType::parse_error::create(101, 0, "JSON nested too deeply", nullptr));
  }
  return JsonType::parse(text.begin(), text.end());
}

}  // namespace tavro::core
