// The remote-control wire protocol between two cores: length-prefixed frames,
// the PIN handshake (CPace on ristretto255: one PIN guess per connection, nothing
// an eavesdropper can search offline) and the encrypted channel after it.
//
//   controller                               host
//   hello: magic, version, nonceC      ->
//                                      <-    welcome: magic, version, status, nonceH
//   share Yc                           ->
//                                      <-    Yh, host confirmation, stream header
//   controller confirmation, header    ->
//                                      <-    sealed {"kind":"ready"}, then sealed messages
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::remote {

inline constexpr uint8_t kProtocolVersion = 4;
// A frame's payload is 1 byte to 64 KiB.
inline constexpr size_t kMaxFrame = 64 * 1024;
inline constexpr size_t kMaxMessage = kMaxFrame - crypto_secretstream_xchacha20poly1305_ABYTES;

using Bytes = std::vector<uint8_t>;
using Nonce = std::array<uint8_t, 32>;
using Point = std::array<uint8_t, crypto_core_ristretto255_BYTES>;
using Mac = std::array<uint8_t, crypto_auth_hmacsha256_BYTES>;
using Key = std::array<uint8_t, 32>;
using StreamHeader = std::array<uint8_t, crypto_secretstream_xchacha20poly1305_HEADERBYTES>;

// Frames: a 4-byte big-endian length, then the payload.
void appendFrame(std::string& out, std::span<const uint8_t> payload);
enum class FrameStatus { Incomplete, Frame, Bad };
// Takes the first complete frame off the front of `in`.
FrameStatus takeFrame(std::string& in, Bytes& payload);

Nonce randomNonce();
// Six decimal digits, uniformly drawn.
std::string newPin();

struct Hello {
  uint8_t version = 0;
  Nonce nonce{};
};
Bytes encodeHello(const Hello& hello);
std::optional<Hello> decodeHello(std::span<const uint8_t> payload);

enum class WelcomeStatus : uint8_t { Ok = 0, Locked = 1, Busy = 2, Version = 3 };
struct Welcome {
  uint8_t version = 0;
  WelcomeStatus status = WelcomeStatus::Ok;
  Nonce nonce{};  // only with Ok
};
Bytes encodeWelcome(const Welcome& welcome);
std::optional<Welcome> decodeWelcome(std::span<const uint8_t> payload);

// The host's answer to the controller's share.
struct HostConfirm {
  Point share{};
  Mac mac{};
  StreamHeader header{};
};
Bytes encodeHostConfirm(const HostConfirm& m);
std::optional<HostConfirm> decodeHostConfirm(std::span<const uint8_t> payload);

struct ControllerConfirm {
  Mac mac{};
  StreamHeader header{};
};
Bytes encodeControllerConfirm(const ControllerConfirm& m);
std::optional<ControllerConfirm> decodeControllerConfirm(std::span<const uint8_t> payload);

// One side of the PIN handshake. Secrets are wiped on destruction.
class Pake {
 public:
  enum class Role { Host, Controller };
  Pake(Role role, std::string_view pin, const Nonce& controllerNonce, const Nonce& hostNonce);
  ~Pake();
  Pake(const Pake&) = delete;
  Pake& operator=(const Pake&) = delete;

  const Point& share() const { return share_; }
  // Takes the peer's share; false for a malformed or identity point.
  bool finish(const Point& peerShare);
  // After finish(): this side's confirmation, and the check of the peer's (constant time).
  Mac confirmation() const;
  bool peerConfirmed(const Mac& mac) const;
  const Key& sendKey() const { return sendKey_; }
  const Key& receiveKey() const { return receiveKey_; }

 private:
  Role role_;
  Nonce controllerNonce_;
  Nonce hostNonce_;
  std::array<uint8_t, crypto_core_ristretto255_SCALARBYTES> scalar_{};
  Point share_{};
  Key hostConfirmKey_{};
  Key controllerConfirmKey_{};
  Key sendKey_{};
  Key receiveKey_{};
  std::array<uint8_t, crypto_hash_sha512_BYTES> transcript_{};
  bool finished_ = false;
};

// The encrypted channel: one secretstream per direction.
class SecureChannel {
 public:
  SecureChannel() = default;
  ~SecureChannel();
  SecureChannel(const SecureChannel&) = delete;
  SecureChannel& operator=(const SecureChannel&) = delete;

  StreamHeader startSending(const Key& key);
  bool startReceiving(const Key& key, const StreamHeader& header);
  // At most kMaxMessage bytes.
  Bytes seal(std::string_view message);
  // Empty when the frame does not authenticate.
  std::optional<std::string> open(std::span<const uint8_t> frame);

 private:
  crypto_secretstream_xchacha20poly1305_state push_{};
  crypto_secretstream_xchacha20poly1305_state pull_{};
};

}  // namespace tavro::remote
