// The Stremio import of one core instance: signs in when asked to, imports, signs
// out of a session it opened itself. One import at a time: a second call waits.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/core_http.h"

namespace tavro::core {
class CoreInstance;
}

namespace tavro::stremio {

class StremioApi;
struct ImportOptions;

class StremioImporter {
 public:
  explicit StremioImporter(core::CoreInstance& core, std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Key mode with an auth key (the session is left alone), else sign-in mode.
  nlohmann::ordered_json run(const std::optional<std::string>& authKey, const std::string& email,
                             const std::string& password, const nlohmann::ordered_json& options);

 private:
  nlohmann::ordered_json importAll(StremioApi& api, const std::string& authKey, const ImportOptions& options);

  core::CoreInstance& core_;
  std::chrono::milliseconds timeout_;
  net::CoreHttp http_;
  std::mutex mutex_;
};

}  // namespace tavro::stremio
