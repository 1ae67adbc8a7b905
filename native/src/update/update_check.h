// Whether a newer build of the client is offered: one small JSON feed, read over
// HTTP from TAVRO_UPDATE_URL (else the built-in address).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/core_http.h"

namespace tavro::update {

struct UpdateFeedConfig {
  // None: the check is switched off (the variable is set but empty).
  std::optional<std::string> url;
  std::chrono::milliseconds timeout{15000};
  std::size_t maxBytes = 64u << 10;

  static UpdateFeedConfig fromEnvironment();
};

// The offer (version, build, url, notesUrl, kind) when the feed's build is greater
// than `currentBuild`, else null. A feed that is not one offer with web addresses
// fails with "parse".
nlohmann::ordered_json checkForUpdate(net::CoreHttp& http, const UpdateFeedConfig& config, int64_t currentBuild);

// The feed's text read as an offer; throws CoreError("parse").
nlohmann::ordered_json readFeed(const std::string& body);

}  // namespace tavro::update
