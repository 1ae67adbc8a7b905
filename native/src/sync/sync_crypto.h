// The household's secrets and the sealed form of one synced record. Everything
// the relay sees is derived here: the space, the hashed record keys and the
// sealed payloads; the pairing code and the keys never leave the device.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::sync {

// A new pairing code: 20 Crockford base32 symbols (100 random bits), shown as
// four groups of five joined by "-".
std::string generateCode();
// Upper case, "-" and spaces removed, O→0, I/L→1; none when the rest is not
// exactly 20 Crockford symbols.
std::optional<std::string> normaliseCode(std::string_view input);
// "ABCDE-FGHJK-…" of a normalised code.
std::string displayCode(std::string_view normalised);

std::string base64Url(const unsigned char* data, size_t size);
std::optional<std::string> fromBase64Url(std::string_view text);
std::string toHex(const unsigned char* data, size_t size);
// `bytes` random bytes as lower-case hexadecimal.
std::string randomHex(size_t bytes);

// The keys of one household, derived from its normalised pairing code. Wiped
// when the value goes away.
class HouseholdKeys {
 public:
  explicit HouseholdKeys(std::string_view normalisedCode);
  ~HouseholdKeys();
  HouseholdKeys(const HouseholdKeys& other);
  HouseholdKeys& operator=(const HouseholdKeys&) = delete;

  // The relay's household id: 64 lower-case hexadecimal digits.
  const std::string& space() const { return space_; }
  // The relay's key of a record: base64url of a keyed 128-bit hash of entity,
  // a zero byte and the real key.
  std::string relayKey(std::string_view entity, std::string_view key) const;

  struct Header {
    std::string_view entity;
    std::string_view relayKey;
    int64_t updatedAt = 0;
    bool deleted = false;
    std::string_view deviceId;
  };
  // "v1." + base64url(nonce ‖ ciphertext); the header is bound as associated data.
  std::string seal(const Header& header, std::string_view plain) const;
  // The plain text, or none when the payload is malformed or does not open
  // under this header.
  std::optional<std::string> open(const Header& header, std::string_view payload) const;

 private:
  std::string associatedData(const Header& header) const;

  std::string space_;
  std::array<unsigned char, 32> recordKey_{};
  std::array<unsigned char, 32> hashKey_{};
};

// The largest sealed payload the relay takes.
inline constexpr size_t kMaxPayloadBytes = 262144;

}  // namespace tavro::sync
