#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace tavro::library {

// A failed operation of the library, downloads or backups group. The operation layer
// turns it into the client's error text ("tavro-err:" + JSON with code, msg, status).
class OpError : public std::runtime_error {
public:
  OpError(std::string code, const std::string& msg, std::optional<int> status = std::nullopt)
      : std::runtime_error(msg), code_(std::move(code)), status_(status) {}

  const std::string& code() const { return code_; }
  std::optional<int> status() const { return status_; }

  // The client's error text: marker followed by one JSON object.
  std::string toErrorText() const;

private:
  std::string code_;
  std::optional<int> status_;
};

}  // namespace tavro::library
