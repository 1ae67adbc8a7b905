#pragma once

#include "console.hpp"
#include "limits.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tavro::relay {

inline constexpr const char* kUsage =
    "usage: tavro-relay [--host 0.0.0.0] [--port 7345] [--db tavro-relay.db]\n"
    "       tavro-relay --health-check [--port 7345]\n";

struct RelayOptions {
    std::string host = "0.0.0.0";
    std::uint16_t port = 7345;
    std::string databasePath = "tavro-relay.db";
    bool healthCheck = false;
};

// Why the command line ends the process: the status and the text for standard error.
struct CommandLineExit {
    int status;
    std::string message;
};

std::variant<RelayOptions, CommandLineExit> parseCommandLine(const std::vector<std::string>& args);

// True when the relay on 127.0.0.1:port answers its health route as healthy.
bool healthCheck(std::uint16_t port);
// The verdict on one raw reply of the health route.
bool healthyReply(std::string_view reply);

struct RunEnvironment {
    EnvReader env;
    Console* console;
};

// The whole process after `main`: parsing, health check or serving until SIGINT. Returns the exit status.
int runRelay(const std::vector<std::string>& args, const RunEnvironment& environment);

} // namespace tavro::relay
