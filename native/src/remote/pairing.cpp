/*
 * Frames, encodes and checks the messages by which two cores pair, derives their keys from a
 * shared PIN and encrypts what follows. The nonces from hello and welcome go into a Pake on each
 * side; finish() turns the peer's share into four keys, and confirmation() with peerConfirmed()
 * proves that both sides used the same PIN. The send and receive keys then start a SecureChannel,
 * whose frames must be opened in the order they were sealed. Decoders answer malformed input with
 * nullopt. sodium_init() must have succeeded before any of this runs.
 */
#include "remote/pairing.h"

#include <cstring>
#include <stdexcept>

namespace tavro::remote {
namespace {

constexpr std::string_view kHelloMagic = "TVRC";
constexpr std::string_view kWelcomeMagic = "TVRH";
constexpr std::string_view kGeneratorTag = "TavroRemote/CPace/ristretto255/generator";
constexpr std::string_view kTranscriptTag = "TavroRemote/CPace/ristretto255/transcript";
constexpr std::string_view kKeyTag = "TavroRemote/CPace/ristretto255/key";
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES] = {'T', 'a', 'v', 'r', 'o', 'R', 'C', '4'};

// Both cores must agree on these numbers. Streams are named by direction, not by role, so one id
// gives the host's send key and the controller's receive key.
enum Subkey : uint64_t { HostConfirmKey = 1, ControllerConfirmKey = 2, HostToController = 3, ControllerToHost = 4 };

// Chains SHA-512 input; the state is wiped because it has absorbed the PIN or the shared point.
class Sha512 {
 public:
  Sha512() { crypto_hash_sha512_init(&state_); }
  ~Sha512() { sodium_memzero(&state_, sizeof state_); }
  Sha512& add(std::string_view text) {
    crypto_hash_sha512_update(&state_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return *this;
  }
  Sha512& add(std::span<const uint8_t> bytes) {
    crypto_hash_sha512_update(&state_, bytes.data(), bytes.size());
    return *this;
  }
  // A length byte first, so that adjacent fields cannot run into each other.
  Sha512& addField(std::string_view text) {
    // The length must fit one byte, so a 300-byte text is hashed as 255 and its first 255 bytes.
    const uint8_t length = static_cast<uint8_t>(std::min<size_t>(text.size(), 255));
    crypto_hash_sha512_update(&state_, &length, 1);
    return add(text.substr(0, length));
  }
  void finish(std::array<uint8_t, crypto_hash_sha512_BYTES>& out) { crypto_hash_sha512_final(&state_, out.data()); }

 private:
  crypto_hash_sha512_state state_{};
};

template <size_t N>
void put(Bytes& out, const std::array<uint8_t, N>& field) {
  out.insert(out.end(), field.begin(), field.end());
}

// Copies without a bounds check: the caller must already have compared the payload's size.
template <size_t N>
void take(std::span<const uint8_t>& in, std::array<uint8_t, N>& field) {
  std::memcpy(field.data(), in.data(), N);
  in = in.subspan(N);
}

bool hasMagic(std::span<const uint8_t> payload, std::string_view magic) {
  return payload.size() >= magic.size() && std::memcmp(payload.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

void appendFrame(std::string& out, std::span<const uint8_t> payload) {
  const auto n = static_cast<uint32_t>(payload.size());
  // Big-endian: a payload of 300 bytes is preceded by 00 00 01 2C.
  const char length[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                          static_cast<char>(n)};
  out.append(length, 4);
  out.append(reinterpret_cast<const char*>(payload.data()), payload.size());
}

// Changes `in` only when a whole frame is taken, so the caller can append more bytes and call
// again.
FrameStatus takeFrame(std::string& in, Bytes& payload) {
  if (in.size() < 4) return FrameStatus::Incomplete;
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  const uint32_t n = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  // Judged from the length alone, before the payload is in, so an oversized claim does not make
  // the caller buffer that much.
  if (n == 0 || n > kMaxFrame) return FrameStatus::Bad;
  if (in.size() < 4 + size_t{n}) return FrameStatus::Incomplete;
  payload.assign(p + 4, p + 4 + n);
  in.erase(0, 4 + size_t{n});
  return FrameStatus::Frame;
}

Nonce randomNonce() {
  Nonce nonce;
  randombytes_buf(nonce.data(), nonce.size());
  return nonce;
}

std::string newPin() {
  // Drawn without modulo bias; the padding keeps leading zeros, so 42 becomes 000042.
  std::string pin = std::to_string(randombytes_uniform(1000000));
  return std::string(6 - pin.size(), '0') + pin;
}

Bytes encodeHello(const Hello& hello) {
  Bytes out(kHelloMagic.begin(), kHelloMagic.end());
  out.push_back(hello.version);
  put(out, hello.nonce);
  return out;
}

std::optional<Hello> decodeHello(std::span<const uint8_t> payload) {
  if (!hasMagic(payload, kHelloMagic) || payload.size() < 5) return std::nullopt;
  Hello hello;
  hello.version = payload[4];
  payload = payload.subspan(5);
  // Any version's hello starts the same way; the nonce is only read for ours.
  if (hello.version == kProtocolVersion) {
    // Exact, so trailing bytes are refused: 4 + 1 + 32 makes a 37-byte hello.
    if (payload.size() != hello.nonce.size()) return std::nullopt;
    take(payload, hello.nonce);
  }
  return hello;
}

Bytes encodeWelcome(const Welcome& welcome) {
  Bytes out(kWelcomeMagic.begin(), kWelcomeMagic.end());
  out.push_back(welcome.version);
  out.push_back(static_cast<uint8_t>(welcome.status));
  // A refusal stops after the status, at 6 bytes; an Ok welcome has 38.
  if (welcome.status == WelcomeStatus::Ok) put(out, welcome.nonce);
  return out;
}

std::optional<Welcome> decodeWelcome(std::span<const uint8_t> payload) {
  if (!hasMagic(payload, kWelcomeMagic) || payload.size() < 6) return std::nullopt;
  Welcome welcome;
  welcome.version = payload[4];
  const uint8_t status = payload[5];
  // Keeps the cast inside the enum; Version has to stay its highest value.
  if (status > static_cast<uint8_t>(WelcomeStatus::Version)) return std::nullopt;
  welcome.status = static_cast<WelcomeStatus>(status);
  payload = payload.subspan(6);
  // Otherwise the nonce stays zero, so callers must check version and status before using it.
  if (welcome.status == WelcomeStatus::Ok && welcome.version == kProtocolVersion) {
    if (payload.size() != welcome.nonce.size()) return std::nullopt;
    take(payload, welcome.nonce);
  }
  return welcome;
}

// No lengths or tags between the fields: the order here has to match decodeHostConfirm().
Bytes encodeHostConfirm(const HostConfirm& m) {
  Bytes out;
  put(out, m.share);
  put(out, m.mac);
  put(out, m.header);
  return out;
}

std::optional<HostConfirm> decodeHostConfirm(std::span<const uint8_t> payload) {
  HostConfirm m;
  // This one check covers the three takes below: 32 + 32 + 24 = 88 bytes.
  if (payload.size() != m.share.size() + m.mac.size() + m.header.size()) return std::nullopt;
  take(payload, m.share);
  take(payload, m.mac);
  take(payload, m.header);
  return m;
}

Bytes encodeControllerConfirm(const ControllerConfirm& m) {
  Bytes out;
  put(out, m.mac);
  put(out, m.header);
  return out;
}

std::optional<ControllerConfirm> decodeControllerConfirm(std::span<const uint8_t> payload) {
  ControllerConfirm m;
  if (payload.size() != m.mac.size() + m.header.size()) return std::nullopt;
  take(payload, m.mac);
  take(payload, m.header);
  return m;
}

// Pake

Pake::Pake(Role role, std::string_view pin, const Nonce& controllerNonce, const Nonce& hostNonce)
    : role_(role), controllerNonce_(controllerNonce), hostNonce_(hostNonce) {
  // The generator hides the PIN: a share reveals nothing about it, and each
  // share commits its sender to one PIN guess.
  std::array<uint8_t, crypto_hash_sha512_BYTES> hash{};
  // Both nonces go in, so the same PIN gives a new generator on each connection.
  Sha512().addField(kGeneratorTag).addField(pin).add(controllerNonce_).add(hostNonce_).finish(hash);
  Point generator{};
  crypto_core_ristretto255_from_hash(generator.data(), hash.data());
  sodium_memzero(hash.data(), hash.size());
  // The multiplication fails if the result is the identity; a new scalar is drawn then.
  do {
    crypto_core_ristretto255_scalar_random(scalar_.data());
  } while (crypto_scalarmult_ristretto255(share_.data(), scalar_.data(), generator.data()) != 0);
  // Made from the PIN and two nonces sent in the clear, it would let guesses be tested offline.
  sodium_memzero(generator.data(), generator.size());
}

Pake::~Pake() {
  sodium_memzero(scalar_.data(), scalar_.size());
  sodium_memzero(hostConfirmKey_.data(), hostConfirmKey_.size());
  sodium_memzero(controllerConfirmKey_.data(), controllerConfirmKey_.size());
  sodium_memzero(sendKey_.data(), sendKey_.size());
  sodium_memzero(receiveKey_.data(), receiveKey_.size());
}

// Works once, as the scalar is wiped at the end. A refused share leaves finished_ false, so
// peerConfirmed() keeps answering false.
bool Pake::finish(const Point& peerShare) {
  if (finished_) return false;
  if (!crypto_core_ristretto255_is_valid_point(peerShare.data())) return false;
  Point shared{};
  // Fails for the identity element, which would make the key guessable.
  if (crypto_scalarmult_ristretto255(shared.data(), scalar_.data(), peerShare.data()) != 0) return false;
  // Sorted by role, not by mine and theirs, so that both sides hash the same transcript.
  const Point& controllerShare = role_ == Role::Controller ? share_ : peerShare;
  const Point& hostShare = role_ == Role::Host ? share_ : peerShare;
  Sha512()
      .addField(kTranscriptTag)
      .add(controllerNonce_)
      .add(hostNonce_)
      .add(controllerShare)
      .add(hostShare)
      .finish(transcript_);
  std::array<uint8_t, crypto_hash_sha512_BYTES> isk{};
  Sha512().addField(kKeyTag).add(shared).add(transcript_).finish(isk);
  sodium_memzero(shared.data(), shared.size());
  static_assert(crypto_kdf_KEYBYTES <= crypto_hash_sha512_BYTES);
  // Only the first crypto_kdf_KEYBYTES (32) of the 64 bytes in isk serve as the master key.
  auto derive = [&](Key& key, Subkey id) {
    crypto_kdf_derive_from_key(key.data(), key.size(), id, kKdfContext, isk.data());
  };
  derive(hostConfirmKey_, HostConfirmKey);
  derive(controllerConfirmKey_, ControllerConfirmKey);
  derive(role_ == Role::Host ? sendKey_ : receiveKey_, HostToController);
  derive(role_ == Role::Host ? receiveKey_ : sendKey_, ControllerToHost);
  sodium_memzero(isk.data(), isk.size());
  sodium_memzero(scalar_.data(), scalar_.size());
  finished_ = true;
  return true;
}

// Call only after finish() returned true; before that the key is still all zeros. Each role has
// its own key, so a side's confirmation sent back to it does not pass.
Mac Pake::confirmation() const {
  Mac mac{};
  const Key& key = role_ == Role::Host ? hostConfirmKey_ : controllerConfirmKey_;
  crypto_auth_hmacsha256(mac.data(), transcript_.data(), transcript_.size(), key.data());
  return mac;
}

bool Pake::peerConfirmed(const Mac& mac) const {
  if (!finished_) return false;
  const Key& key = role_ == Role::Host ? controllerConfirmKey_ : hostConfirmKey_;
  return crypto_auth_hmacsha256_verify(mac.data(), transcript_.data(), transcript_.size(), key.data()) == 0;
}

// SecureChannel

SecureChannel::~SecureChannel() {
  sodium_memzero(&push_, sizeof push_);
  sodium_memzero(&pull_, sizeof pull_);
}

// The header is not secret, but the peer needs it before it can open the first frame.
StreamHeader SecureChannel::startSending(const Key& key) {
  StreamHeader header{};
  crypto_secretstream_xchacha20poly1305_init_push(&push_, header.data(), key.data());
  return header;
}

bool SecureChannel::startReceiving(const Key& key, const StreamHeader& header) {
  return crypto_secretstream_xchacha20poly1305_init_pull(&pull_, header.data(), key.data()) == 0;
}

Bytes SecureChannel::seal(std::string_view message) {
  if (message.size() > kMaxMessage) throw std::length_error("remote message too long");
  // Each message grows by 17 bytes, so 65,519 bytes of text fill a 65,536-byte frame.
  Bytes out(message.size() + crypto_secretstream_xchacha20poly1305_ABYTES);
  crypto_secretstream_xchacha20poly1305_push(&push_, out.data(), nullptr,
                                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                             nullptr, 0, crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
  return out;
}

std::optional<std::string> SecureChannel::open(std::span<const uint8_t> frame) {
  // Without this the subtraction below could wrap around.
  if (frame.size() < crypto_secretstream_xchacha20poly1305_ABYTES) return std::nullopt;
  std::string message(frame.size() - crypto_secretstream_xchacha20poly1305_ABYTES, '\0');
  unsigned char tag = 0;
  // The stream state moves on with each frame, so a changed, repeated, skipped or reordered one
  // fails here.
  if (crypto_secretstream_xchacha20poly1305_pull(&pull_, reinterpret_cast<unsigned char*>(message.data()), nullptr,
                                                 &tag, frame.data(), frame.size(), nullptr, 0) != 0) {
    return std::nullopt;
  }
  if (tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) return std::nullopt;
  return message;
}

}  // namespace tavro::remote
