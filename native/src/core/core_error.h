// The error an operation fails with. It reaches the client as the text
// tavro-err:{"code":…,"msg":…,"status":…} in an error reply.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace tavro::core {

// The codes the client interprets; any other code is legal and shown by its message.
namespace errc {
inline constexpr const char* offline = "offline";
inline constexpr const char* timeout = "timeout";
inline constexpr const char* network = "network";
inline constexpr const char* http = "http";
inline constexpr const char* parse = "parse";
inline constexpr const char* db = "db";
inline constexpr const char* disk = "disk";
inline constexpr const char* notFound = "notFound";
inline constexpr const char* remoteAuth = "remoteAuth";
inline constexpr const char* remoteProtocol = "remoteProtocol";
inline constexpr const char* stremioAuth = "stremio_auth";
inline constexpr const char* stremioSession = "stremio_session";
// Ours: an operation this build does not carry out, or bad input from the caller.
inline constexpr const char* unavailable = "unavailable";
inline constexpr const char* invalid = "invalid";
}  // namespace errc

class CoreError : public std::runtime_error {
 public:
  CoreError(std::string code, const std::string& msg, std::optional<int> status = std::nullopt)
      : std::runtime_error(msg), code_(std::move(code)), status_(status) {}

  const std::string& code() const { return code_; }
  std::optional<int> status() const { return status_; }

  // "tavro-err:" followed by the JSON object.
  std::string wireText() const;

 private:
  std::string code_;
  std::optional<int> status_;
};

}  // namespace tavro::core
