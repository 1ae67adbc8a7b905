// The nesting check both sides run on JSON text before parsing it. Parsing
// keeps its own stack, but copying, comparing and dumping a value (and some
// parsers) recurse once per level: a few hundred kilobytes of brackets would
// overflow a thread's stack. The core refuses its inputs past 256 levels; the
// client allows twice that for what the core wraps around them.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavro {

// True when no array or object in `text` opens deeper than maxDepth levels.
// A linear scan of brackets outside strings: for every prefix a parser accepts
// it counts exactly the parser's depth, so it can run before the parser does.
inline bool jsonNestingWithin(std::string_view text, std::size_t maxDepth) noexcept {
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

}  // namespace tavro
