/*
 * Converts info hashes between text and their 20 bytes. The length alone selects the notation, and
 * both notations of one hash give equal bytes, for which toHex has a single spelling.
 */
#include "torrent/info_hash.h"

namespace tavro::torrent {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base32Value(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  // The digits 2 to 7 continue after the letters as 26 to 31.
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

}  // namespace

std::optional<InfoHashBytes> parseInfoHash(std::string_view text) {
  InfoHashBytes out{};
  if (text.size() == 40) {
    for (size_t i = 0; i < 20; ++i) {
      const int hi = hexValue(text[2 * i]);
      const int lo = hexValue(text[2 * i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // The shift binds tighter than the or: "a7" gives 10 * 16 + 7 = 167.
      out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return out;
  }
  if (text.size() == 32) {
    // 32 letters of 5 bits are exactly 160 bits.
    uint64_t buffer = 0;
    int bits = 0;
    size_t next = 0;
    for (char c : text) {
      const int v = base32Value(c);
      if (v < 0) return std::nullopt;
      buffer = buffer << 5 | static_cast<uint64_t>(v);
      bits += 5;
      if (bits >= 8) {
        bits -= 8;
        // After two letters 10 bits are held: 8 go out and 2 remain. Bits already used stay above
        // them in the buffer, and the cast drops them.
        out[next++] = static_cast<uint8_t>(buffer >> bits);
      }
    }
    return out;
  }
  return std::nullopt;
}

std::string toHex(const InfoHashBytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(40);
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace tavro::torrent
