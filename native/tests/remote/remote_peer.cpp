/*
 * Moves raw bytes and frames over blocking TCP sockets on the loopback address. A RawPeer connects
 * by port or adopts a descriptor, such as one from RawListener::accept, and closes it when
 * destroyed. Received bytes gather in in_, from which readFrame cuts frames; closedByPeer throws
 * away what it receives, so frames still wanted must be read before it is called. Waits go through
 * poll first, because recv and accept4 would block without a limit.
 */
#include "remote_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tavro::testing {
namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A hangup or socket error also makes poll return a positive count, so the recv that follows can
// report it. A timeout gives 0 and a failed poll gives -1; both read as false.
bool waitReadable(int fd, std::chrono::milliseconds timeout) {
  pollfd pfd{fd, POLLIN, 0};
  return ::poll(&pfd, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

RawPeer::RawPeer(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const auto address = loopback(port);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to the test peer");
  }
}

RawPeer::~RawPeer() { close(); }

void RawPeer::close() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the descriptor as gone, so the destructor does not close the same number again after an
  // explicit close.
  fd_ = -1;
}

void RawPeer::sendRaw(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default SIGPIPE
    // would end the test process. send may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void RawPeer::sendFrame(const Bytes& payload) {
  std::string out;
  remote::appendFrame(out, payload);
  sendRaw(out);
}

std::optional<Bytes> RawPeer::readFrame(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Bytes payload;
    // Tried before the socket is read, because one recv can bring several frames and the later
    // ones wait in in_ for the next call.
    const auto status = remote::takeFrame(in_, payload);
    if (status == remote::FrameStatus::Frame) return payload;
    if (status == remote::FrameStatus::Bad) return std::nullopt;
    // Worked out anew each round, so bytes that trickle in cannot stretch the wait past the
    // deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !waitReadable(fd_, left)) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    in_.append(buffer, static_cast<size_t>(n));
  }
}

bool RawPeer::closedByPeer(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !waitReadable(fd_, left)) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // Zero is an orderly close; a negative result, such as a reset, counts as closed too.
    if (n <= 0) return true;
  }
}

RawListener::RawListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  auto address = loopback(0);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen for the test peer");
  }
  // Port 0 let the kernel choose, and getsockname wrote its choice into address in network byte
  // order.
  port_ = ntohs(address.sin_port);
}

RawListener::~RawListener() {
  if (fd_ >= 0) ::close(fd_);
}

int RawListener::accept(std::chrono::milliseconds timeout) {
  // A timeout gives -1. Otherwise the caller owns the new descriptor and can hand it to a RawPeer.
  if (!waitReadable(fd_, timeout)) return -1;
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

uint16_t unusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = loopback(0);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace tavro::testing
