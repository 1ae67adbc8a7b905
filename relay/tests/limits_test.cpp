/*
 * Checks how loadLimits turns named variables into a RelayLimits or an error text. Each test
 * passes a map to load, which wraps it in a lookup function, so no case has to change the process
 * environment. Accepted and refused values are tables walked in a loop, where a new case is one
 * more row.
 */
#include "limits.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tavro::relay {
namespace {

std::variant<RelayLimits, std::string> load(std::map<std::string, std::string> vars)
{
    // The lookup owns a copy of the map. An absent name gives nullopt, which keeps "not set" apart
    // from "set but blank"; AcceptedValues covers the blank case.
    return loadLimits([vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    });
}

TEST(RelayLimits, DefaultsWhenNothingIsSet)
{
    auto limits = std::get<RelayLimits>(load({}));
    EXPECT_EQ(limits.max_households, 10000u);
    EXPECT_EQ(limits.max_rows, 500000u);
    // The default is 512 MB in bytes: 512 * 1048576 = 536870912.
    EXPECT_EQ(limits.max_storage_bytes, 536870912u);
    EXPECT_EQ(limits.household_max_rows, 50000u);
    EXPECT_EQ(limits.household_max_storage_bytes, 33554432u);
    EXPECT_EQ(limits.new_households_per_hour, 10u);
    EXPECT_EQ(limits.permit_wait, std::chrono::milliseconds(750));
    EXPECT_EQ(limits.max_connections, 4096u);
    EXPECT_EQ(limits.max_connections_per_caller, 64u);
    EXPECT_EQ(limits.request_head_timeout_ms, 10000u);
    EXPECT_EQ(limits.idle_timeout_ms, 30000u);
}

struct ValueCase {
    const char* variable;
    std::string value;
    // A pointer to member lets one table check different fields, as long as they are
    // std::uint64_t. The expected number is in the field's unit, not the variable's: 1 in a _MB
    // variable gives 1048576 bytes.
    std::uint64_t RelayLimits::*field;
    std::uint64_t expected;
};

TEST(RelayLimits, AcceptedValues)
{
    // Blank text falls back to the default, but an explicit 0 for new households stays 0. That
    // variable is also capped rather than refused when too large: 5000000 becomes 1000000.
    const ValueCase cases[] = {
        {"TAVRO_RELAY_MAX_ROWS", "  1000  ", &RelayLimits::max_rows, 1000},
        {"TAVRO_RELAY_MAX_ROWS", "+1000", &RelayLimits::max_rows, 1000},
        {"TAVRO_RELAY_MAX_ROWS", "", &RelayLimits::max_rows, 500000},
        {"TAVRO_RELAY_MAX_ROWS", "   ", &RelayLimits::max_rows, 500000},
        {"TAVRO_RELAY_MAX_ROWS", "\xff\xfe", &RelayLimits::max_rows, 500000}, // not Unicode: unset
        {"TAVRO_RELAY_MAX_STORAGE_MB", "1048576", &RelayLimits::max_storage_bytes, 1099511627776ull},
        {"TAVRO_RELAY_HOUSEHOLD_MAX_STORAGE_MB", "1", &RelayLimits::household_max_storage_bytes, 1048576},
        {"TAVRO_RELAY_NEW_HOUSEHOLDS_PER_HOUR", "0", &RelayLimits::new_households_per_hour, 0},
        {"TAVRO_RELAY_NEW_HOUSEHOLDS_PER_HOUR", "5000000", &RelayLimits::new_households_per_hour, 1000000},
        {"TAVRO_RELAY_MAX_HOUSEHOLDS", "100000000", &RelayLimits::max_households, 100000000},
        {"TAVRO_RELAY_MAX_CONNECTIONS", "20", &RelayLimits::max_connections, 20},
        {"TAVRO_RELAY_MAX_CONNECTIONS_PER_CALLER", "1000000", &RelayLimits::max_connections_per_caller, 1000000},
        {"TAVRO_RELAY_REQUEST_HEAD_TIMEOUT_MS", "1500", &RelayLimits::request_head_timeout_ms, 1500},
        {"TAVRO_RELAY_IDLE_TIMEOUT_MS", "3600000", &RelayLimits::idle_timeout_ms, 3600000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        auto result = load({{c.variable, c.value}});
        // The message is only evaluated on failure, when the variant does hold the string.
        ASSERT_TRUE(std::holds_alternative<RelayLimits>(result)) << std::get<std::string>(result);
        EXPECT_EQ(std::get<RelayLimits>(result).*c.field, c.expected);
    }
}

TEST(RelayLimits, RefusedValuesReportTheFirstBadVariable)
{
    // "-5" is no whole number, while "-0" reads as zero and fails the range check instead.
    // 12345678901234567890 would fit an unsigned 64-bit integer but not a signed one, and is
    // refused. In the last row both variables are bad; lookups go by name, so the order reported
    // is that of loadLimits, not of the row.
    const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
        {{{"TAVRO_RELAY_MAX_ROWS", "1e6"}}, "TAVRO_RELAY_MAX_ROWS must be a whole number"},
        {{{"TAVRO_RELAY_MAX_ROWS", "1_000"}}, "TAVRO_RELAY_MAX_ROWS must be a whole number"},
        {{{"TAVRO_RELAY_MAX_ROWS", "10 000"}}, "TAVRO_RELAY_MAX_ROWS must be a whole number"},
        {{{"TAVRO_RELAY_MAX_ROWS", "12345678901234567890"}}, "TAVRO_RELAY_MAX_ROWS must be a whole number"},
        {{{"TAVRO_RELAY_MAX_ROWS", "+"}}, "TAVRO_RELAY_MAX_ROWS must be a whole number"},
        {{{"TAVRO_RELAY_MAX_HOUSEHOLDS", "0"}}, "TAVRO_RELAY_MAX_HOUSEHOLDS must be between 1 and 100000000"},
        {{{"TAVRO_RELAY_MAX_HOUSEHOLDS", "-5"}}, "TAVRO_RELAY_MAX_HOUSEHOLDS must be a whole number"},
        {{{"TAVRO_RELAY_MAX_HOUSEHOLDS", "-0"}}, "TAVRO_RELAY_MAX_HOUSEHOLDS must be between 1 and 100000000"},
        {{{"TAVRO_RELAY_MAX_STORAGE_MB", "1048577"}}, "TAVRO_RELAY_MAX_STORAGE_MB must be between 1 and 1048576"},
        {{{"TAVRO_RELAY_NEW_HOUSEHOLDS_PER_HOUR", "-1"}}, "TAVRO_RELAY_NEW_HOUSEHOLDS_PER_HOUR must be a whole number"},
        {{{"TAVRO_RELAY_MAX_CONNECTIONS_PER_CALLER", "0"}}, "TAVRO_RELAY_MAX_CONNECTIONS_PER_CALLER must be between 1 and 1000000"},
        {{{"TAVRO_RELAY_IDLE_TIMEOUT_MS", "3600001"}}, "TAVRO_RELAY_IDLE_TIMEOUT_MS must be between 1 and 3600000"},
        {{{"TAVRO_RELAY_MAX_ROWS", "x"}, {"TAVRO_RELAY_MAX_HOUSEHOLDS", "0"}},
         "TAVRO_RELAY_MAX_HOUSEHOLDS must be between 1 and 100000000"},
    };
    for (const auto& [vars, expected] : cases) {
        SCOPED_TRACE(expected);
        auto result = load(vars);
        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        EXPECT_EQ(std::get<std::string>(result), expected);
    }
}

} // namespace
} // namespace tavro::relay
