// The one byte range of an HTTP Range header ("bytes=a-b", "bytes=a-", "bytes=-n").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavro::torrent {

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  uint64_t length() const { return last - first + 1; }
  bool operator==(const ByteRange&) const = default;
};

// The range within a body of `size` bytes, or none when the header is
// malformed, holds several ranges or cannot be satisfied.
std::optional<ByteRange> parseRange(std::string_view header, uint64_t size);

// What to answer a Range header with, as HTTP has it: a header of another unit
// or one that does not parse is ignored (the whole body); of several ranges the
// first is sent; a range that starts past the end cannot be satisfied.
struct RangeAnswer {
  enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
  ByteRange range;
  bool operator==(const RangeAnswer&) const = default;
};
RangeAnswer answerRange(std::string_view header, uint64_t size);

}  // namespace tavro::torrent
