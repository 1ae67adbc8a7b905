// Finding remote-control hosts: a probe datagram to each target, hosts answer
// with their name, protocol version and TCP port. The targets come from
// TAVRO_REMOTE_DISCOVERY_TARGETS (a comma list of IPv4 host:port, e.g. loopback
// ports in tests); without it, the limited broadcast and each interface's
// directed broadcast on the discovery port.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::remote {

inline constexpr uint16_t kDefaultDiscoveryPort = 7346;
// Datagrams past this size are ignored.
inline constexpr size_t kMaxDatagram = 512;

struct DiscoveryTargets {
  std::vector<sockaddr_in> addresses;
  bool broadcast = false;  // the defaults: the socket needs SO_BROADCAST
};
// `configured` is the value of TAVRO_REMOTE_DISCOVERY_TARGETS (nullopt: unset).
DiscoveryTargets discoveryTargets(const std::optional<std::string>& configured, uint16_t port);

std::string encodeProbe(uint8_t version);
bool isProbe(std::string_view datagram);

struct Announcement {
  uint8_t version = 0;
  std::string name;
  uint16_t port = 0;
  std::string instance;  // a random id per core, to skip our own answer
};
std::string encodeAnnouncement(const Announcement& a);
std::optional<Announcement> decodeAnnouncement(std::string_view datagram);

// Probes the targets and collects answers for `window`: [{name, host, port}],
// one per host:port, without this core's own (`instance`). Stops early once
// `stop` is set.
nlohmann::ordered_json discover(const DiscoveryTargets& targets, uint8_t version, const std::string& instance,
                                std::chrono::milliseconds window, const std::atomic<bool>& stop);

std::string addressText(const sockaddr_in& address);

}  // namespace tavro::remote
