/*
 * Finds remote-control hosts on the local IPv4 network by UDP. discoveryTargets decides where to
 * ask, from a configured list or from the broadcast addresses of the interfaces, and discover
 * sends a probe to each target and collects the announcements that come back until its time window
 * ends. Probes and announcements are single datagrams that begin with a fixed text, followed by a
 * version number or a JSON object. The answering side recognises a probe with isProbe and replies
 * with encodeAnnouncement. No state is kept between calls.
 */
#include "remote/discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <stdexcept>
#include <utility>

namespace tavro::remote {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kProbeMagic = "TAVRO-REMOTE-PROBE ";
constexpr std::string_view kAnswerMagic = "TAVRO-REMOTE-HOST ";

// Reads "host:port" with optional spaces around it. The host must be a dotted IPv4 address, as
// inet_pton resolves no names.
std::optional<sockaddr_in> parseTarget(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string host(text.substr(0, colon));
  const auto portText = text.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The digits must reach the end of the text: "80x" stops at the x and is refused, as are an
  // empty port, 0 and 65536.
  if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return std::nullopt;
  return address;
}

// Owns one descriptor and closes it on every way out, exceptions included. Copying is deleted
// because two owners would close the same number twice; a negative descriptor is held but not
// closed.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string addressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

// A configured list replaces broadcasting entirely, even when it is empty or has no valid entry;
// its entries carry their own ports, so the port argument then goes unused.
DiscoveryTargets discoveryTargets(const std::optional<std::string>& configured, uint16_t port) {
  DiscoveryTargets targets;
  if (configured) {
    std::string_view rest = *configured;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      // Without a comma, substr takes the whole rest. Entries that do not parse are skipped:
      // "a,,b" has an empty middle entry and the loop goes on.
      const auto entry = rest.substr(0, comma);
      if (const auto address = parseTarget(entry)) targets.addresses.push_back(*address);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return targets;
  }
  targets.broadcast = true;
  // Adds each address once, so that two interfaces on one subnet do not cause a second probe.
  // Comparing the address is enough because all entries here share the port.
  auto add = [&](in_addr addr) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr = addr;
    for (const auto& known : targets.addresses) {
      if (known.sin_addr.s_addr == addr.s_addr) return;
    }
    targets.addresses.push_back(address);
  };
  // The limited broadcast address goes in first and remains the only target if the interfaces
  // cannot be listed.
  add(in_addr{htonl(INADDR_BROADCAST)});
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
      if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
      // ifa_broadaddr shares its storage with the point-to-point peer address, so it is read only
      // when IFF_BROADCAST is set.
      if (!(ifa->ifa_flags & IFF_BROADCAST) || !(ifa->ifa_flags & IFF_UP) || !ifa->ifa_broadaddr) continue;
      add(reinterpret_cast<const sockaddr_in*>(ifa->ifa_broadaddr)->sin_addr);
    }
    freeifaddrs(list);
  }
  return targets;
}

std::string encodeProbe(uint8_t version) { return std::string(kProbeMagic) + std::to_string(version); }

// Only size and prefix are checked, not the version after it. A datagram shorter than the prefix
// yields a shorter substr and compares unequal.
bool isProbe(std::string_view datagram) {
  return datagram.size() <= kMaxDatagram && datagram.substr(0, kProbeMagic.size()) == kProbeMagic;
}

std::string encodeAnnouncement(const Announcement& a) {
  Json body;
  body["v"] = a.version;
  body["name"] = a.name;
  body["port"] = a.port;
  body["id"] = a.instance;
  return std::string(kAnswerMagic) + body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Announcement> decodeAnnouncement(std::string_view datagram) {
  if (datagram.size() > kMaxDatagram || datagram.substr(0, kAnswerMagic.size()) != kAnswerMagic) return std::nullopt;
  // With exceptions turned off, malformed JSON gives a discarded value, which the is_object test
  // then rejects.
  const Json body = Json::parse(datagram.substr(kAnswerMagic.size()), nullptr, false);
  if (!body.is_object()) return std::nullopt;
  const auto port = body.find("port");
  const auto version = body.find("v");
  // Port and version are required as unsigned integers; a negative number, a fraction or a string
  // drops the whole announcement. Name and id are optional.
  if (port == body.end() || !port->is_number_unsigned() || version == body.end() || !version->is_number_unsigned()) {
    return std::nullopt;
  }
  const auto portValue = port->get<uint64_t>();
  if (portValue == 0 || portValue > 65535) return std::nullopt;
  Announcement a;
  // Clamped before narrowing: version 300 becomes 255, where a bare cast would wrap it to 44.
  a.version = static_cast<uint8_t>(std::min<uint64_t>(version->get<uint64_t>(), 255));
  a.port = static_cast<uint16_t>(portValue);
  const auto name = body.find("name");
  a.name = name != body.end() && name->is_string() ? name->get<std::string>() : "Tavro";
  const auto id = body.find("id");
  if (id != body.end() && id->is_string()) a.instance = id->get<std::string>();
  return a;
}

// Blocks for up to the window and returns name, host and port of each host found, in order of
// arrival. Setting stop ends it early with what was found so far.
Json discover(const DiscoveryTargets& targets, uint8_t version, const std::string& instance,
              std::chrono::milliseconds window, const std::atomic<bool>& stop) {
  Json found = Json::array();
  Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) throw std::runtime_error("cannot open a discovery socket");
  if (targets.broadcast) {
    const int on = 1;
    setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  const std::string probe = encodeProbe(version);
  for (const auto& target : targets.addresses) {
    // A target that cannot be reached (no route, no broadcast) is skipped.
    (void)::sendto(socket.get(), probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                   sizeof target);
  }
  std::set<std::pair<std::string, uint16_t>> seen;
  // The steady clock keeps the window's length unaffected by changes to the system time.
  const auto deadline = Clock::now() + window;
  char buffer[kMaxDatagram + 1];
  while (!stop.load(std::memory_order_acquire)) {
    // The cast truncates, so less than one millisecond left counts as over. With 250 ms left, the
    // polls wait at most 100, 100 and 50 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd pfd{socket.get(), POLLIN, 0};
    // Short slices so that a shutting-down core does not wait for the window.
    if (::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0) continue;
    // Empties the queue after each wake-up; the socket is non-blocking, so recvfrom returns -1
    // once nothing is left.
    for (;;) {
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      const ssize_t n =
          ::recvfrom(socket.get(), buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n < 0) break;
      // MSG_TRUNC makes recvfrom return the datagram's full length even beyond the buffer, so this
      // test must precede the string_view, which would otherwise run past the end.
      if (static_cast<size_t>(n) > kMaxDatagram || from.sin_family != AF_INET) continue;
      const auto a = decodeAnnouncement(std::string_view(buffer, static_cast<size_t>(n)));
      // Broadcasts also reach this device, so an announcement with the caller's own instance id is
      // left out.
      if (!a || a->instance == instance) continue;
      const std::string host = addressText(from);
      // A host may answer several probes, for example limited and subnet broadcast; the same
      // address and port is listed once, under the first name received.
      if (!seen.emplace(host, a->port).second) continue;
      found.push_back(Json{{"name", a->name}, {"host", host}, {"port", a->port}});
    }
  }
  return found;
}

}  // namespace tavro::remote
