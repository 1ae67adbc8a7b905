#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavro::relay {

// A refusal: a status alone, or a status with a constant snake_case code.
struct RelayError {
    std::uint16_t status;
    std::optional<std::string_view> code;

    static RelayError statusOnly(std::uint16_t s) { return {s, std::nullopt}; }
    static RelayError coded(std::string_view c, std::uint16_t s) { return {s, c}; }
    bool operator==(const RelayError&) const = default;
};

} // namespace tavro::relay
