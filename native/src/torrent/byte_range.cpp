/*
 * Turns an HTTP Range header into inclusive byte positions inside a body of known size. parseRange
 * handles a single range; answerRange walks a comma-separated list, checks the syntax of its
 * entries and passes them to parseRange until one fits the body.
 */
#include "torrent/byte_range.h"

#include <charconv>
#include <string>

namespace tavro::torrent {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Accepts digits alone: from_chars takes no sign or space for an unsigned type, the end test
// refuses "12a", and a value beyond 64 bits gives none.
std::optional<uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ByteRange> parseRange(std::string_view header, uint64_t size) {
  header = trim(header);
  constexpr std::string_view unit = "bytes=";
  if (header.size() < unit.size()) return std::nullopt;
  for (size_t i = 0; i < unit.size(); ++i) {
    const char c = header[i];
    // Folds ASCII capitals, so "Bytes=" is accepted too.
    if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != unit[i]) return std::nullopt;
  }
  const auto spec = trim(header.substr(unit.size()));
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto from = trim(spec.substr(0, dash));
  const auto to = trim(spec.substr(dash + 1));
  if (from.empty()) {
    // The last n bytes.
    const auto n = number(to);
    // An empty body must be refused here, as size - 1 would wrap around.
    if (!n || *n == 0 || size == 0) return std::nullopt;
    // With size 1000, "-300" gives 700-999 and "-5000" gives the whole 0-999.
    const uint64_t count = *n < size ? *n : size;
    return ByteRange{size - count, size - 1};
  }
  const auto first = number(from);
  // Also refuses any start in an empty body, which keeps size - 1 below from wrapping.
  if (!first || *first >= size) return std::nullopt;
  if (to.empty()) return ByteRange{*first, size - 1};
  const auto last = number(to);
  if (!last || *last < *first) return std::nullopt;
  // An end past the body is cut: "990-2000" of 1000 bytes gives 990-999.
  return ByteRange{*first, *last < size ? *last : size - 1};
}

RangeAnswer answerRange(std::string_view header, uint64_t size) {
  using Kind = RangeAnswer::Kind;
  const auto trimmed = trim(header);
  constexpr std::string_view unit = "bytes=";
  if (trimmed.size() < unit.size()) return {};
  for (size_t i = 0; i < unit.size(); ++i) {
    const char c = trimmed[i];
    if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != unit[i]) return {};
  }
  std::optional<ByteRange> first;
  auto rest = trimmed.substr(unit.size());
  for (;;) {
    const auto comma = rest.find(',');
    const auto spec = trim(rest.substr(0, comma));
    // Empty list entries, as in "0-9,,20-29", are skipped.
    if (!spec.empty()) {
      const auto dash = spec.find('-');
      if (dash == std::string_view::npos) return {Kind::Unsatisfiable, {}};
      const auto from = trim(spec.substr(0, dash));
      const auto to = trim(spec.substr(dash + 1));
      const auto low = number(from);
      const auto high = number(to);
      if ((!from.empty() && !low) || (!to.empty() && !high) || (!low && !high) || (low && high && *high < *low)) {
        return {Kind::Unsatisfiable, {}};
      }
      // Keeps the first range that fits: "900-,0-9" of 500 bytes gives 0-9. The unit is put back
      // because parseRange expects a full header.
      if (!first) first = parseRange(std::string(unit) + std::string(spec), size);
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (first) return {Kind::Part, *first};
  return {Kind::Unsatisfiable, {}};
}

}  // namespace tavro::torrent
