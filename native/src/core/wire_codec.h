// Byte codec of the bridge: little-endian, packed, strings as a 32-bit length
// and UTF-8. WireReader decodes operation arguments (and, in tests, replies);
// WireWriter encodes replies (and, in tests, arguments).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_error.h"

namespace tavro::core {

bool isValidUtf8(std::string_view text);

class WireReader {
 public:
  // The bytes are borrowed, so they must outlive the reader.
  WireReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  template <class T>
  T scalar() {
    need(sizeof(T));
    T value;
    std::memcpy(&value, data_ + pos_, sizeof(T));  // little-endian hosts only
    pos_ += sizeof(T);
    return value;
  }
  bool boolean() { return scalar<uint8_t>() != 0; }
  std::string string() {
    const auto len = scalar<int32_t>();
    // Checked before the cast: -1 would otherwise turn into a huge size_t.
    if (len < 0) throw CoreError(errc::invalid, "negative text length in arguments");
    need(static_cast<size_t>(len));
    std::string text(reinterpret_cast<const char*>(data_ + pos_), static_cast<size_t>(len));
    pos_ += static_cast<size_t>(len);
    if (!isValidUtf8(text)) throw CoreError(errc::invalid, "invalid UTF-8 in arguments");
    return text;
  }
  size_t remaining() const { return size_ - pos_; }

 private:
  void need(size_t n) const {
    // pos_ never exceeds size_, so the subtraction cannot wrap, whereas pos_ + n could for a large
    // n.
    if (n > size_ - pos_) throw CoreError(errc::invalid, "arguments end too early");
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class WireWriter {
 public:
  template <class T>
  WireWriter& scalar(T value) {
    const auto at = bytes_.size();
    bytes_.resize(at + sizeof(T));
    // Copied bytewise because the offset may be unaligned for T; the host's byte order goes out as
    // is, so it must be little-endian.
    std::memcpy(bytes_.data() + at, &value, sizeof(T));
    return *this;
  }
  WireWriter& byte(uint8_t b) { return scalar(b); }
  WireWriter& boolean(bool b) { return scalar<uint8_t>(b ? 1 : 0); }
  WireWriter& string(std::string_view text) {
    // The prefix counts bytes, not characters: "é" is written as 02 00 00 00 C3 A9.
    scalar(static_cast<int32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  // Absent text is the single byte 00; empty text is 01 00 00 00 00, so the two stay distinct.
  WireWriter& optString(const std::optional<std::string>& text) {
    boolean(text.has_value());
    if (text) string(*text);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Moves the buffer out, so call it last.
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace tavro::core
