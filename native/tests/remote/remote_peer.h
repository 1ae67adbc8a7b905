// Hand-driven peers for remote-control tests, on 127.0.0.1 only: a controller
// that stops the handshake wherever a test wants, and a host that answers
// with whatever a test wants.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "remote/pairing.h"

namespace tavro::testing {

using remote::Bytes;

class RawPeer {
 public:
  // Connects to 127.0.0.1:port (blocking).
  explicit RawPeer(uint16_t port);
  explicit RawPeer(int fd) : fd_(fd) {}
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  void sendFrame(const Bytes& payload);
  void sendRaw(const std::string& bytes);
  // The next frame, or nothing on a timeout, a close or a bad frame.
  std::optional<Bytes> readFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True once the other side closed (waits up to `timeout`).
  bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void close();

 private:
  int fd_ = -1;
  std::string in_;
};

// A TCP listener on 127.0.0.1 with an ephemeral port.
class RawListener {
 public:
  RawListener();
  ~RawListener();
  uint16_t port() const { return port_; }
  // Waits for one connection.
  int accept(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound, then released).
uint16_t unusedPort();

}  // namespace tavro::testing
