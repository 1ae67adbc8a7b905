/*
 * Derives a household's keys from its pairing code and seals records with them, on top of
 * libsodium. A typed code has to pass through normaliseCode before HouseholdKeys sees it, since
 * the keys come from its exact characters. From one master key follow the space id, the record key
 * for seal and open, and the hash key for relayKey. seal and open build the same associated data
 * from the header, so a payload opens only under the header it was sealed with.
 */
#include "sync/sync_crypto.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace tavro::sync {

namespace {

// A symbol's index is its 5-bit value; I, L, O and U are missing from the set.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr size_t kCodeSymbols = 20;
// Public labels that keep each derived value apart from every other use of
// the same code; not secrets.
constexpr std::string_view kMasterLabel = "tavro sync pairing code, master v1";
// Spelled out as characters because the array has exactly eight places, none for a terminating
// zero.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES] = {'t', 'a', 'v', 'r', 'o', 's', 'y', 'n'};
constexpr std::string_view kRecordDomain = "tavro.sync.record.v1";
constexpr std::string_view kPayloadPrefix = "v1.";

// These numbers go into the derivation: changing one gives other keys, and devices with the old
// number no longer share records.
enum SubKey : uint64_t { kSpaceKey = 1, kRecordKey = 2, kHashKey = 3 };

void ensureSodium() {
  // sodium_init runs once, on first use, even with several threads; it returns 1 when the library
  // was already set up, so only a negative value is a failure.
  static const int ready = sodium_init();
  if (ready < 0) throw std::runtime_error("libsodium failed to initialise");
}

// The four-byte big-endian length keeps neighbouring fields apart: without it "ab" then "c" would
// give the same bytes as "a" then "bc".
void appendLengthPrefixed(std::string& out, std::string_view part) {
  const auto n = static_cast<uint32_t>(part.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  out.append(part);
}

}  // namespace

std::string generateCode() {
  ensureSodium();
  std::array<unsigned char, 13> random{};  // 104 bits, of which 100 are used
  randombytes_buf(random.data(), random.size());
  std::string code;
  for (size_t i = 0; i < kCodeSymbols; ++i) {
    const size_t bit = i * 5;
    // Takes five bits out of a 16-bit window of two neighbouring bytes. Symbol 1 starts at bit 5:
    // bytes 0 and 1, shifted right by 6. Symbol 19 starts at bit 95: bytes 11 and 12, shifted by
    // 4, which is why 13 bytes are drawn.
    const unsigned value = ((random[bit / 8] << 8 | random[bit / 8 + 1]) >> (11 - bit % 8)) & 0x1F;
    if (i > 0 && i % 5 == 0) code.push_back('-');
    code.push_back(kAlphabet[value]);
  }
  sodium_memzero(random.data(), random.size());
  return code;
}

std::optional<std::string> normaliseCode(std::string_view input) {
  std::string out;
  for (char raw : input) {
    if (raw == '-' || raw == ' ') continue;
    char c = (raw >= 'a' && raw <= 'z') ? static_cast<char>(raw - 'a' + 'A') : raw;
    if (c == 'O') c = '0';
    if (c == 'I' || c == 'L') c = '1';
    // Checked after the look-alikes are mapped, so U is refused while o, i and l pass.
    if (kAlphabet.find(c) == std::string_view::npos) return std::nullopt;
    out.push_back(c);
    if (out.size() > kCodeSymbols) return std::nullopt;
  }
  if (out.size() != kCodeSymbols) return std::nullopt;
  return out;
}

std::string displayCode(std::string_view normalised) {
  std::string out;
  for (size_t i = 0; i < normalised.size(); ++i) {
    if (i > 0 && i % 5 == 0) out.push_back('-');
    out.push_back(normalised[i]);
  }
  return out;
}

std::string base64Url(const unsigned char* data, size_t size) {
  ensureSodium();
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, variant);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::optional<std::string> fromBase64Url(std::string_view text) {
  ensureSodium();
  std::string out(text.size() * 3 / 4 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success; the comparison with the end of the text refuses such input.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string toHex(const unsigned char* data, size_t size) {
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, size);
  out.resize(size * 2);
  return out;
}

std::string randomHex(size_t bytes) {
  ensureSodium();
  std::vector<unsigned char> random(bytes);
  randombytes_buf(random.data(), random.size());
  return toHex(random.data(), random.size());
}

HouseholdKeys::HouseholdKeys(std::string_view normalisedCode) {
  ensureSodium();
  // The label is the hash's key and the code its message.
  std::array<unsigned char, crypto_kdf_KEYBYTES> master{};
  crypto_generichash(master.data(), master.size(), reinterpret_cast<const unsigned char*>(normalisedCode.data()),
                     normalisedCode.size(), reinterpret_cast<const unsigned char*>(kMasterLabel.data()),
                     kMasterLabel.size());
  std::array<unsigned char, 32> space{};
  crypto_kdf_derive_from_key(space.data(), space.size(), kSpaceKey, kKdfContext, master.data());
  crypto_kdf_derive_from_key(recordKey_.data(), recordKey_.size(), kRecordKey, kKdfContext, master.data());
  crypto_kdf_derive_from_key(hashKey_.data(), hashKey_.size(), kHashKey, kKdfContext, master.data());
  space_ = toHex(space.data(), space.size());
  sodium_memzero(master.data(), master.size());
  sodium_memzero(space.data(), space.size());
}

// Declaring this leaves the class without a move, so a moved value is copied and each copy wipes
// its own secrets.
HouseholdKeys::HouseholdKeys(const HouseholdKeys& other)
    : space_(other.space_), recordKey_(other.recordKey_), hashKey_(other.hashKey_) {}

HouseholdKeys::~HouseholdKeys() {
  sodium_memzero(recordKey_.data(), recordKey_.size());
  sodium_memzero(hashKey_.data(), hashKey_.size());
  if (!space_.empty()) sodium_memzero(space_.data(), space_.size());
}

std::string HouseholdKeys::relayKey(std::string_view entity, std::string_view key) const {
  crypto_generichash_state state;
  crypto_generichash_init(&state, hashKey_.data(), hashKey_.size(), 16);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(entity.data()), entity.size());
  // The zero byte marks where the entity ends, so two different pairs cannot run together into one
  // input as long as an entity holds no zero byte.
  const unsigned char zero = 0;
  crypto_generichash_update(&state, &zero, 1);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  std::array<unsigned char, 16> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return base64Url(digest.data(), digest.size());
}

std::string HouseholdKeys::associatedData(const Header& header) const {
  std::string ad;
  ad.reserve(160);
  appendLengthPrefixed(ad, kRecordDomain);
  appendLengthPrefixed(ad, space_);
  appendLengthPrefixed(ad, header.entity);
  appendLengthPrefixed(ad, header.relayKey);
  // The time goes in as eight bytes, highest first, whatever the machine's byte order; sealing and
  // opening devices have to build these bytes identically.
  const auto stamp = static_cast<uint64_t>(header.updatedAt);
  for (int shift = 56; shift >= 0; shift -= 8) ad.push_back(static_cast<char>((stamp >> shift) & 0xFF));
  ad.push_back(header.deleted ? 1 : 0);
  appendLengthPrefixed(ad, header.deviceId);
  return ad;
}

std::string HouseholdKeys::seal(const Header& header, std::string_view plain) const {
  const std::string ad = associatedData(header);
  std::vector<unsigned char> box(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plain.size() +
                                 crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned char* nonce = box.data();
  // A fresh random nonce for each record travels in front of the ciphertext. At 24 bytes it is
  // long enough that random picks do not realistically repeat under one key.
  randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  unsigned long long cipherLength = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &cipherLength,
      reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, nonce, recordKey_.data());
  return std::string(kPayloadPrefix) + base64Url(box.data(), box.size());
}

std::optional<std::string> HouseholdKeys::open(const Header& header, std::string_view payload) const {
  if (payload.substr(0, kPayloadPrefix.size()) != kPayloadPrefix) return std::nullopt;
  auto box = fromBase64Url(payload.substr(kPayloadPrefix.size()));
  constexpr size_t overhead = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;
  // 24 bytes of nonce and 16 of tag are the least; a box of exactly 40 opens to an empty text.
  if (!box || box->size() < overhead) return std::nullopt;
  const std::string ad = associatedData(header);
  const auto* bytes = reinterpret_cast<const unsigned char*>(box->data());
  std::string plain(box->size() - overhead, '\0');
  unsigned long long plainLength = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &plainLength, nullptr,
          bytes + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, box->size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
          reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), bytes, recordKey_.data()) != 0) {
    return std::nullopt;
  }
  plain.resize(plainLength);
  return plain;
}

}  // namespace tavro::sync
