// The public Stremio account API: POST of JSON, answers {"result":…} or
// {"error":{"message","code"}} (often with status 200).
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "net/core_http.h"

namespace tavro::stremio {

using Json = nlohmann::json;

struct StremioApiConfig {
  std::string baseUrl;  // without a trailing "/"
  std::chrono::milliseconds timeout{30000};
  std::size_t maxBytes = 64u << 20;

  // TAVRO_STREMIO_API_URL, else Stremio's own API.
  static StremioApiConfig fromEnvironment();
};

class StremioApi {
 public:
  StremioApi(net::CoreHttp& http, StremioApiConfig config) : http_(http), config_(std::move(config)) {}

  // The auth key of a new session; an error object fails with "stremio_auth".
  std::string login(const std::string& email, const std::string& password);
  // The "result" of each call; an error object fails with "stremio_session".
  Json addonCollection(const std::string& authKey);
  Json libraryItems(const std::string& authKey);
  // Whether Stremio confirmed the sign-out; never fails.
  bool logout(const std::string& authKey) noexcept;

 private:
  Json call(const std::string& path, const Json& body, const char* refusedCode, const std::string& what);

  net::CoreHttp& http_;
  StremioApiConfig config_;
};

}  // namespace tavro::stremio
