// A nesting limit for every JSON text that enters the core. The parser itself
// keeps its own stack, but copying, comparing and dumping a value recurse once
// per level: a few hundred kilobytes of brackets from an add-on or a caller
// would overflow the thread's stack. No real add-on answer comes near the limit.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavro::core {

inline constexpr std::size_t kMaxJsonDepth = 256;

// True when no array or object in `text` opens deeper than maxDepth levels.
// A linear scan of brackets outside strings: for every prefix a parser accepts
// it counts exactly the parser's depth, so it can run before the parser does.
inline bool jsonNestingWithin(std::string_view text, std::size_t maxDepth = kMaxJsonDepth) noexcept {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) {
        return false;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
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

}  // namespace tavro::core
