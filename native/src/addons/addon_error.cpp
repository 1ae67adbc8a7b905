#include "addon_error.h"

#include <nlohmann/json.hpp>

namespace tavro::addons {

AddonError::AddonError(std::string code, std::string msg, std::optional<long> status)
    : std::runtime_error(msg), code_(std::move(code)), msg_(std::move(msg)), status_(status) {}

std::string AddonError::errorText() const {
  nlohmann::ordered_json j;
  j["code"] = code_;
  j["msg"] = msg_;
  if (status_) {
    j["status"] = *status_;
  }
  // Add-on texts may carry broken UTF-8; replace rather than throw while reporting.
  return "tavro-err:" + j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavro::addons
