#pragma once

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tavro::relay {

using IpAddress = boost::asio::ip::address;

// Standard text form only: dotted IPv4 without leading zeros, or colon IPv6 without brackets, zone or port.
std::optional<IpAddress> parseIpAddress(std::string_view text);

bool isTrustedPeer(const IpAddress& address);

// The admission key: 4 bytes for IPv4 (and IPv4-mapped IPv6), the /64 prefix for other IPv6.
std::string callerKey(const IpAddress& address);

// The network a caller belongs to, for the cap on connections a network may hold: the /48 prefix of an IPv6
// address; empty for IPv4 (one address, one caller).
std::string networkKey(const IpAddress& address);

// The caller's admission key, attached to every admitted request.
struct Caller {
    std::string key;
};

// The caller's address. With a trusted peer the forwarded-for chain is read from the right: the
// first address that is not a trusted peer wins, so a client cannot pick its own key by prepending
// to a header that the proxy appends to.
IpAddress identifyCaller(const std::optional<IpAddress>& peer, std::optional<std::string_view> forwardedFor);

} // namespace tavro::relay
