/*
 * Works out which address a request came from and turns addresses into compact keys. The forwarded
 * header counts only when the direct peer is internal or unknown; its entries are then parsed and
 * searched from the right for the first external address. The keys are raw address bytes, not
 * printable text.
 */
#include "caller.hpp"

#include <arpa/inet.h>

#include <vector>

namespace tavro::relay {

namespace {

bool inV4(const boost::asio::ip::address_v4& a, std::uint32_t net, int bits)
{
    // Zero bits needs its own case, as shifting a 32-bit value by 32 is undefined. For 12 bits the
    // mask is 0xFFF00000, so 0xAC140105 matches net 0xAC100000 and 0xAC200001 doesn't.
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (a.to_uint() & mask) == (net & mask);
}

bool trustedV4(const boost::asio::ip::address_v4& a)
{
    return inV4(a, 0x0A000000, 8) || inV4(a, 0x7F000000, 8) || inV4(a, 0xAC100000, 12) || inV4(a, 0xC0A80000, 16) ||
           inV4(a, 0xA9FE0000, 16) || a.to_uint() == 0;
}

std::string_view trimSpace(std::string_view s)
{
    auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::optional<IpAddress> parseIpAddress(std::string_view text)
{
    // 45 characters is the longest textual IPv6 form, one with an embedded IPv4 tail.
    if (text.empty() || text.size() > 45)
        return std::nullopt;
    std::string s(text);
    // glibc's inet_pton refuses leading zeros, zones, brackets and ports.
    unsigned char buf[16];
    if (inet_pton(AF_INET, s.c_str(), buf) == 1) {
        boost::asio::ip::address_v4::bytes_type b;
        std::copy(buf, buf + 4, b.begin());
        return IpAddress(boost::asio::ip::address_v4(b));
    }
    if (inet_pton(AF_INET6, s.c_str(), buf) == 1) {
        boost::asio::ip::address_v6::bytes_type b;
        std::copy(buf, buf + 16, b.begin());
        return IpAddress(boost::asio::ip::address_v6(b));
    }
    return std::nullopt;
}

bool isTrustedPeer(const IpAddress& address)
{
    if (address.is_v4())
        return trustedV4(address.to_v4());
    auto v6 = address.to_v6();
    auto b = v6.to_bytes();
    // An IPv4 address in mapped IPv6 form is judged by the IPv4 ranges, so both forms get the same
    // answer.
    if (v6.is_v4_mapped())
        return trustedV4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
    if (v6.is_unspecified() || v6.is_loopback())
        return true;
    if ((b[0] & 0xFE) == 0xFC)
        return true; // fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)
        return true; // fe80::/10
    return false;
}

std::string callerKey(const IpAddress& address)
{
    if (address.is_v4()) {
        auto b = address.to_v4().to_bytes();
        return std::string(b.begin(), b.end());
    }
    auto v6 = address.to_v6();
    // Mapped and plain forms of one IPv4 address must give the same 4-byte key, or one caller
    // would have two sets of counts.
    if (v6.is_v4_mapped()) {
        auto b = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_bytes();
        return std::string(b.begin(), b.end());
    }
    auto b = v6.to_bytes();
    // The first 8 bytes are the /64 prefix, so hosts that differ only in the lower half share a
    // key. IPv4 keys have 4 bytes and can't collide with these.
    return std::string(b.begin(), b.begin() + 8);
}

std::string networkKey(const IpAddress& address)
{
    // IPv4 has no wider network key and yields an empty string; IPv6 yields its /48 prefix, 6
    // bytes.
    if (address.is_v4() || address.to_v6().is_v4_mapped())
        return {};
    auto b = address.to_v6().to_bytes();
    return std::string(b.begin(), b.begin() + 6);
}

IpAddress identifyCaller(const std::optional<IpAddress>& peer, std::optional<std::string_view> forwardedFor)
{
    // An external peer is the caller itself, and whatever it put in the header is ignored.
    if (peer && !isTrustedPeer(*peer))
        return *peer;
    auto fallback = [&] { return peer ? *peer : IpAddress(boost::asio::ip::address_v4::loopback()); };
    if (!forwardedFor)
        return fallback();
    for (char c : *forwardedFor) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u <= 0x7E)))
            return fallback();
    }
    std::vector<IpAddress> chain;
    std::string_view rest = *forwardedFor;
    for (;;) {
        auto comma = rest.find(',');
        // Entries that don't parse are skipped, and the rest of the chain still counts.
        if (auto a = parseIpAddress(trimSpace(rest.substr(0, comma))))
            chain.push_back(*a);
        // This must come before remove_prefix: npos + 1 wraps to 0, and the loop would never end.
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    if (chain.empty())
        return fallback();
    // Proxies append on the right, while the left part may be the client's own text. For external
    // A, external B, internal C, the result is B.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (!isTrustedPeer(*it))
            return *it;
    // The whole chain is internal: the address the nearest proxy saw.
    return chain.back();
}

} // namespace tavro::relay
