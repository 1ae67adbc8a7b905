/*
 * Writes call arguments into a vector from the core and reads values back out of replies.
 * ArgumentBuffer appends at position_ and lets the binding enlarge the vector when needed; release
 * ends its use, and nothing may be appended afterwards. ReplyReader moves pos_ forward through the
 * bytes and checks with need before each read. Both directions put a 32-bit byte length before
 * UTF-8 text and a presence byte before an optional value.
 */
#include "wire_codec.h"

#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "bridge_errors.h"
#include "native_binding.h"

namespace tavro {

ArgumentBuffer::ArgumentBuffer(NativeBinding& binding) : binding_(binding) {
  vec_ = binding_.vecNew(capacity_);
  if (!vec_) throw std::bad_alloc();
}

// Takes 64 bits so that doubling cannot overflow: 1073741824 * 2 is 2147483648, one above the
// int32_t maximum, and throws. vec_ and capacity_ change only after the resize succeeded, and the
// old pointer must not be used from then on.
void ArgumentBuffer::grow(int64_t newCapacity) {
  if (newCapacity > std::numeric_limits<int32_t>::max()) {
    throw std::length_error("call arguments exceed 2 GiB");
  }
  auto* grown = binding_.vecResize(vec_, capacity_, static_cast<int32_t>(newCapacity));
  if (!grown) throw std::bad_alloc();
  vec_ = grown;
  capacity_ = static_cast<int32_t>(newCapacity);
}

void ArgumentBuffer::appendByte(uint8_t byte) {
  // A single byte grows the buffer only when it is full.
  if (position_ == capacity_) grow(int64_t(capacity_) * 2);
  vec_[position_++] = byte;
}

void ArgumentBuffer::appendBytes(const void* data, size_t count) {
  const int64_t end = int64_t(position_) + int64_t(count);
  // Several bytes grow it already when they would fill it exactly.
  if (end >= capacity_) grow(std::max(int64_t(capacity_) * 2, end));
  if (count > 0) std::memcpy(vec_ + position_, data, count);
  position_ = static_cast<int32_t>(end);
}

void ArgumentBuffer::appendString(const QString& text) { appendUtf8(text.toUtf8()); }

void ArgumentBuffer::appendUtf8(const QByteArray& utf8) {
  // Checked before the cast, which would cut a larger size short. The length counts UTF-8 bytes,
  // not characters: "é" is written with length 2.
  if (utf8.size() > std::numeric_limits<int32_t>::max()) throw std::length_error("text argument exceeds 2 GiB");
  appendScalar<uint32_t>(static_cast<uint32_t>(utf8.size()));
  appendBytes(utf8.constData(), static_cast<size_t>(utf8.size()));
}

void ArgumentBuffer::appendOptString(const std::optional<QString>& text) {
  // An absent text is the single byte 0; an empty one is 1 followed by a zero length, so the two
  // stay distinct.
  appendBool(text.has_value());
  if (text) appendString(*text);
}

void ArgumentBuffer::appendOptInt64(std::optional<int64_t> value) {
  appendBool(value.has_value());
  if (value) appendScalar<int64_t>(*value);
}

void ArgumentBuffer::appendStringList(const QStringList& list) {
  appendScalar<uint32_t>(static_cast<uint32_t>(list.size()));
  for (const auto& item : list) appendString(item);
}

ArgumentBuffer::Handover ArgumentBuffer::release() {
  Handover handover{vec_, capacity_, position_};
  vec_ = nullptr;
  return handover;
}

void ReplyReader::need(int64_t count) const {
  // Compares with the bytes that remain: at offset 6 of 10, a count of 4 passes and 5 throws.
  if (count < 0 || count > int64_t(bytes_.size()) - pos_) {
    throw std::out_of_range("reply too short: needs " + std::to_string(count) + " bytes at offset " +
                            std::to_string(pos_) + " of " + std::to_string(bytes_.size()));
  }
}

uint8_t ReplyReader::byte() {
  need(1);
  return static_cast<uint8_t>(bytes_[pos_++]);
}

int64_t ReplyReader::int64() {
  need(8);
  int64_t value;
  // Copied rather than read through a cast pointer, because the offset is often unaligned; after
  // the tag byte it is 1.
  std::memcpy(&value, bytes_.constData() + pos_, 8);
  pos_ += 8;
  return value;
}

int32_t ReplyReader::int32() {
  need(4);
  int32_t value;
  std::memcpy(&value, bytes_.constData() + pos_, 4);
  pos_ += 4;
  return value;
}

QString ReplyReader::string() {
  const int32_t len = int32();
  if (len < 0) throw std::out_of_range("negative text length " + std::to_string(len) + " in reply");
  need(len);
  QString text = decodeUtf8Strict(bytes_.constData() + pos_, len);
  pos_ += len;
  return text;
}

std::optional<QString> ReplyReader::optString() {
  if (byte() == 0) return std::nullopt;
  return string();
}

QString decodeUtf8Strict(const char* data, qsizetype size) {
  // Stateless makes a character cut off at the end an error instead of keeping it for a next call.
  QStringDecoder decoder(QStringConverter::Utf8,
                         QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  // The conversion to QString is what runs the decoder, so hasError means something only after
  // this line.
  QString text = decoder.decode(QByteArrayView(data, size));
  if (decoder.hasError()) throw BridgeFormatError("invalid UTF-8 in a reply from the native core");
  return text;
}

}  // namespace tavro
