/*
 * Reads the relay's limits from environment variables, looked up through a replaceable reader.
 * Each value is trimmed, parsed as a whole number, checked or capped, and stored in its field; the
 * first bad value ends loading with an error text. A variable that is unset, blank or not valid
 * UTF-8 leaves the default in place. The UTF-8 checks used on the way stand alone and keep no
 * state.
 */
#include "limits.hpp"

#include <charconv>
#include <cstdlib>

namespace tavro::relay {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

// Returns the length of the sequence starting at p, or 0 if it is malformed or cut short. It reads
// *p at once, so p must be before end. A single ASCII byte also gives 0; isValidUtf8 steps over
// those itself.
int utf8SequenceLength(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = *p;
    int extra;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A lead byte needs `extra` more bytes after it: with extra at 2, at least 3 must remain.
    if (end - p <= extra)
        return 0;
    for (int i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, and the
        // result is 3.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return extra + 1;
}

bool isValidUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const int length = utf8SequenceLength(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

EnvReader processEnvironment()
{
    return [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v)
            return std::nullopt;
        return std::string(v);
    };
}

// Gives one of three outcomes: nothing when there is no usable text, the number, or an error
// message for the caller to pass on.
WholeNumber readWholeNumber(const EnvReader& env, const char* name)
{
    auto raw = env(name);
    if (!raw || !isValidUtf8(*raw))
        return std::monostate{};
    std::string_view v = trim(*raw);
    if (v.empty())
        return std::monostate{};
    std::string error = std::string(name) + " must be a whole number";
    bool negative = false;
    if (v.front() == '+' || v.front() == '-') {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    // A sign with no digits after it is an error, unlike a blank value, which counts as unset.
    if (v.empty())
        return error;
    // Only digits may remain, so a second sign, a decimal point or an inner space is refused.
    for (char c : v)
        if (c < '0' || c > '9')
            return error;
    // Parse the magnitude as unsigned so that -9223372036854775808 stays representable.
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), magnitude);
    // Fails here when the digits exceed 64 unsigned bits.
    if (ec != std::errc{} || ptr != v.data() + v.size())
        return error;
    if (negative) {
        // "-0" is accepted as plain zero.
        if (magnitude == 0)
            return std::int64_t{0};
        return error; // negative, or below the signed range: both are the same text
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX))
        return error;
    return static_cast<std::int64_t>(magnitude);
}

// The lower bound is always 1, so zero is refused for every limit checked here.
std::variant<std::int64_t, std::string> checkRange(const char* name, std::int64_t value, std::int64_t max)
{
    if (value >= 1 && value <= max)
        return value;
    return std::string(name) + " must be between 1 and " + std::to_string(max);
}

std::variant<RelayLimits, std::string> loadLimits(const EnvReader& env)
{
    RelayLimits limits;
    struct Ranged {
        const char* name;
        std::int64_t max;
        std::uint64_t multiplier;
        std::uint64_t RelayLimits::*field;
    };
    constexpr std::uint64_t mib = 1048576;
    // Each maximum applies to the number as written, before the multiplier turns mebibytes into
    // bytes.
    const Ranged ranged[] = {
        {"TAVRO_RELAY_MAX_HOUSEHOLDS", 100000000, 1, &RelayLimits::max_households},
        {"TAVRO_RELAY_MAX_ROWS", 1000000000, 1, &RelayLimits::max_rows},
        {"TAVRO_RELAY_MAX_STORAGE_MB", 1048576, mib, &RelayLimits::max_storage_bytes},
        {"TAVRO_RELAY_HOUSEHOLD_MAX_ROWS", 1000000000, 1, &RelayLimits::household_max_rows},
        {"TAVRO_RELAY_HOUSEHOLD_MAX_STORAGE_MB", 1048576, mib, &RelayLimits::household_max_storage_bytes},
        {"TAVRO_RELAY_MAX_CONNECTIONS", 1000000, 1, &RelayLimits::max_connections},
        {"TAVRO_RELAY_MAX_CONNECTIONS_PER_CALLER", 1000000, 1, &RelayLimits::max_connections_per_caller},
        {"TAVRO_RELAY_MAX_CONNECTIONS_PER_NETWORK", 1000000, 1, &RelayLimits::max_connections_per_network},
        {"TAVRO_RELAY_BODY_MIN_BYTES_PER_SECOND", 1000000000, 1, &RelayLimits::body_min_bytes_per_second},
        {"TAVRO_RELAY_BODY_RATE_WINDOW_MS", 3600000, 1, &RelayLimits::body_rate_window_ms},
        {"TAVRO_RELAY_REQUEST_HEAD_TIMEOUT_MS", 3600000, 1, &RelayLimits::request_head_timeout_ms},
        {"TAVRO_RELAY_IDLE_TIMEOUT_MS", 3600000, 1, &RelayLimits::idle_timeout_ms},
    };
    for (const auto& r : ranged) {
        auto read = readWholeNumber(env, r.name);
        if (auto* e = std::get_if<std::string>(&read))
            return *e;
        if (auto* n = std::get_if<std::int64_t>(&read)) {
            auto checked = checkRange(r.name, *n, r.max);
            if (auto* e = std::get_if<std::string>(&checked))
                return *e;
            // A storage setting of 512 is stored as 536870912 bytes. The largest, 1048576, gives
            // 2^40, so the product cannot overflow.
            limits.*r.field = static_cast<std::uint64_t>(std::get<std::int64_t>(checked)) * r.multiplier;
        }
    }
    auto perHour = readWholeNumber(env, "TAVRO_RELAY_NEW_HOUSEHOLDS_PER_HOUR");
    if (auto* e = std::get_if<std::string>(&perHour))
        return *e;
    // Unlike the limits in the table, this one may be 0, and a value that is too high is lowered
    // instead of refused: 2500000 becomes 1000000. Negative numbers were already rejected by the
    // parser, so the cast cannot wrap.
    if (auto* n = std::get_if<std::int64_t>(&perHour))
        limits.new_households_per_hour = std::min<std::uint64_t>(static_cast<std::uint64_t>(*n), 1000000);
    return limits;
}

} // namespace tavro::relay
