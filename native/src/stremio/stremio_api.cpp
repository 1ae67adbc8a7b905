/*
 * Signs in to a Stremio account, reads its add-on collection and library, and signs out, all as
 * JSON POSTs. Each account method builds a body and hands it to call(), which sends it, sorts
 * failures into error codes and returns the answer's "result" member; the method then checks the
 * shape of that result. The key returned by login() is what the other three requests carry.
 */
#include "stremio/stremio_api.h"

#include <cstdlib>

#include "core/core_error.h"
#include "core/json_depth.h"

namespace tavro::stremio {

namespace {

using core::CoreError;
namespace errc = core::errc;

constexpr const char* kDefaultUrl = "https://api.strem.io";

}  // namespace

StremioApiConfig StremioApiConfig::fromEnvironment() {
  StremioApiConfig config;
  const char* env = std::getenv("TAVRO_STREMIO_API_URL");
  config.baseUrl = env && *env ? env : kDefaultUrl;
  while (!config.baseUrl.empty() && config.baseUrl.back() == '/') config.baseUrl.pop_back();
  return config;
}

Json StremioApi::call(const std::string& path, const Json& body, const char* refusedCode, const std::string& what) {
  addons::HttpRequest request;
  request.url = config_.baseUrl + path;
  request.method = "POST";
  request.body = body.dump();
  request.headers = {{"Content-Type", "application/json"}};
  request.timeout = config_.timeout;
  request.maxBytes = config_.maxBytes;
  // The body can hold a password or session key, so it is not re-sent to a redirect target; a
  // plain 3xx ends as an HTTP error below.
  request.followRedirects = false;
  const auto response = http_.send(std::move(request), what);
  const Json answer = core::parseJsonOrDiscard<Json>(response.body);
  // Stremio's own message is not passed on: it may repeat what was sent.
  if (answer.is_object() && answer.contains("error") && !answer["error"].is_null()) {
    std::string code;
    if (answer["error"].is_object()) {
      const auto& c = answer["error"]["code"];
      if (c.is_number_integer()) code = " (code " + std::to_string(c.get<long long>()) + ")";
    }
    throw CoreError(refusedCode, what + ": Stremio refused the request" + code);
  }
  // Tested after the error member, so a refusal sent with a failing status still gets refusedCode,
  // while a 502 with an HTML page is reported as HTTP 502.
  if (response.status < 200 || response.status >= 300) {
    throw CoreError(errc::http, what + ": HTTP " + std::to_string(response.status), static_cast<int>(response.status));
  }
  if (!answer.is_object() || !answer.contains("result")) {
    throw CoreError(errc::parse, what + ": not a Stremio answer");
  }
  return answer["result"];
}

std::string StremioApi::login(const std::string& email, const std::string& password) {
  const Json body = {{"type", "Login"}, {"email", email}, {"password", password}, {"facebook", false}};
  const Json result = call("/api/login", body, errc::stremioAuth, "Stremio sign-in");
  // The order matters: get_ref throws its own JSON exception on a non-string, so the type is
  // tested first.
  if (!result.is_object() || !result.contains("authKey") || !result["authKey"].is_string() ||
      result["authKey"].get_ref<const std::string&>().empty()) {
    throw CoreError(errc::parse, "Stremio sign-in: no session in the answer");
  }
  return result["authKey"].get<std::string>();
}

Json StremioApi::addonCollection(const std::string& authKey) {
  const Json body = {{"type", "AddonCollectionGet"}, {"authKey", authKey}, {"update", true}};
  Json result = call("/api/addonCollectionGet", body, errc::stremioSession, "Stremio add-ons");
  if (!result.is_object() || !result.contains("addons") || !result["addons"].is_array()) {
    throw CoreError(errc::parse, "Stremio add-ons: no add-on list in the answer");
  }
  // Moves the array out of the local result, which avoids copying the whole list.
  return std::move(result["addons"]);
}

Json StremioApi::libraryItems(const std::string& authKey) {
  const Json body = {{"authKey", authKey}, {"collection", "libraryItem"}, {"ids", Json::array()}, {"all", true}};
  Json result = call("/api/datastoreGet", body, errc::stremioSession, "Stremio library");
  // Here the result is itself the array, with no wrapping object; an empty library passes.
  if (!result.is_array()) throw CoreError(errc::parse, "Stremio library: no item list in the answer");
  return result;
}

// Building the body can throw too, so it sits inside the try: an exception leaving a noexcept
// function would terminate the process. False covers refusal and network failure alike.
bool StremioApi::logout(const std::string& authKey) noexcept {
  try {
    const Json body = {{"type", "Logout"}, {"authKey", authKey}};
    const Json result = call("/api/logout", body, errc::stremioSession, "Stremio sign-out");
    return result.is_object() && result.value("success", false) == true;
  } catch (...) {
    return false;  // reported as "signedOut": false
  }
}

}  // namespace tavro::stremio
