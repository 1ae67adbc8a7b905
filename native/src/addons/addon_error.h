#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace tavro::addons {

// A failure with one of the client's error codes; errorText() is what the
// operation replies with ("tavro-err:{...}").
class AddonError : public std::runtime_error {
 public:
  AddonError(std::string code, std::string msg, std::optional<long> status = std::nullopt);

  const std::string& code() const { return code_; }
  const std::string& msg() const { return msg_; }
  std::optional<long> status() const { return status_; }
  std::string errorText() const;

 private:
  std::string code_;
  std::string msg_;
  std::optional<long> status_;
};

}  // namespace tavro::addons
