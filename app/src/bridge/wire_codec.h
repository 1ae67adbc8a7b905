// The byte encoding of calls and replies: arguments are written straight into
// a vector the core allocated (it owns it after the dispatch); replies are
// read from a copy of the posted bytes. Little-endian, packed.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstring>
#include <optional>

namespace tavro {

class NativeBinding;

// A buffer whose encoding fails (arguments over 2 GiB) is never handed over;
// its vector stays in the core's heap, as the interface has no call to free it.
class ArgumentBuffer {
 public:
  // core_vec_new(8).
  explicit ArgumentBuffer(NativeBinding& binding);
  ArgumentBuffer(const ArgumentBuffer&) = delete;
  ArgumentBuffer& operator=(const ArgumentBuffer&) = delete;

  void appendByte(uint8_t byte);
  void appendBool(bool value) { appendByte(value ? 1 : 0); }
  template <class T>
  void appendScalar(T value) {
    static_assert(sizeof(T) <= sizeof(scratch_));
    std::memcpy(scratch_, &value, sizeof(T));  // little-endian hosts only
    appendBytes(scratch_, sizeof(T));
  }
  void appendString(const QString& text);
  void appendUtf8(const QByteArray& utf8);
  void appendOptString(const std::optional<QString>& text);
  void appendOptInt64(std::optional<int64_t> value);
  void appendStringList(const QStringList& list);

  struct Handover {
    uint8_t* vec;
    int32_t capacity;
    int32_t length;
  };
  // Gives the vector up (the core owns it from the dispatch on).
  Handover release();

  int32_t capacity() const { return capacity_; }
  int32_t position() const { return position_; }

 private:
  void appendBytes(const void* data, size_t count);
  void grow(int64_t newCapacity);

  NativeBinding& binding_;
  uint8_t* vec_ = nullptr;
  int32_t capacity_ = 8;
  int32_t position_ = 0;
  uint8_t scratch_[8] = {};
};

class ReplyReader {
 public:
  explicit ReplyReader(const QByteArray& bytes, int offset = 0) : bytes_(bytes), pos_(offset) {}

  uint8_t byte();
  bool boolean() { return byte() != 0; }
  int64_t int64();
  int32_t int32();
  // Signed 32-bit length, then strict UTF-8.
  QString string();
  std::optional<QString> optString();

 private:
  void need(int64_t count) const;
  const QByteArray& bytes_;
  int pos_;
};

// Strict UTF-8 decoding: invalid input throws BridgeFormatError; a leading
// byte-order mark is kept as a character.
QString decodeUtf8Strict(const char* data, qsizetype size);

}  // namespace tavro
