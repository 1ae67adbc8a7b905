/*
 * Fetches a small JSON feed and turns it into an update offer, or null when there is nothing
 * newer. The configuration comes from the environment, checkForUpdate sends the request, and
 * readFeed validates the body and copies only known fields. Bad statuses and malformed feeds throw
 * CoreError.
 */
#include "update/update_check.h"

#include <cstdint>
#include <cstdlib>

#include "core/core_error.h"
#include "core/json_depth.h"

namespace tavro::update {

namespace {

using Json = nlohmann::ordered_json;
using core::CoreError;
namespace errc = core::errc;

#ifndef TAVRO_UPDATE_DEFAULT_URL
// A build can define its own address; this one applies otherwise.
#define TAVRO_UPDATE_DEFAULT_URL "https://updates.tavro.app/feed.json"
#endif

[[noreturn]] void bad(const std::string& why) { throw CoreError(errc::parse, "update feed: " + why); }

// The client opens these outside the app: only absolute web addresses pass.
bool isWebAddress(const std::string& url) {
  for (const char* scheme : {"https://", "http://"}) {
    const std::string s(scheme);
    if (url.size() > s.size() && url.compare(0, s.size(), s) == 0) {
      const char first = url[s.size()];
      return first != '/' && first != '?' && first != '#' && url.find_first_of(" \t\r\n") == std::string::npos;
    }
  }
  return false;
}

// A missing key and a null are the same; another type is an error, not an absence.
std::optional<std::string> optText(const Json& feed, const char* key) {
  auto it = feed.find(key);
  if (it == feed.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) bad(std::string("\"") + key + "\" is not text");
  return it->get<std::string>();
}

}  // namespace

// Unset gives the built-in address, set gives that address, and set but empty leaves url without a
// value.
UpdateFeedConfig UpdateFeedConfig::fromEnvironment() {
  UpdateFeedConfig config;
  const char* env = std::getenv("TAVRO_UPDATE_URL");
  if (!env) {
    config.url = TAVRO_UPDATE_DEFAULT_URL;
  } else if (*env) {
    config.url = env;
  }
  return config;
}

Json readFeed(const std::string& body) {
  const Json feed = core::parseJsonOrDiscard<Json>(body);
  if (feed.is_discarded() || !feed.is_object()) bad("not a JSON object");
  auto build = feed.find("build");
  if (build == feed.end() || !(build->is_number_integer() || build->is_number_unsigned())) {
    bad("\"build\" is not a whole number");
  }
  // Compares in the number's own type before the conversion below, since an unsigned value above
  // INT64_MAX would not fit in int64_t.
  if (build->is_number_unsigned() ? build->get<uint64_t>() > uint64_t(INT64_MAX) : build->get<int64_t>() < 0) {
    bad("\"build\" is out of range");
  }
  Json offer = Json::object();
  // Always present, empty if the feed has none, whereas notesUrl and kind are left out.
  offer["version"] = optText(feed, "version").value_or("");
  offer["build"] = build->get<int64_t>();
  auto url = optText(feed, "url");
  if (!url || !isWebAddress(*url)) bad("\"url\" is not a web address");
  offer["url"] = *url;
  if (auto notes = optText(feed, "notesUrl")) {
    if (!isWebAddress(*notes)) bad("\"notesUrl\" is not a web address");
    offer["notesUrl"] = *notes;
  }
  if (auto kind = optText(feed, "kind")) offer["kind"] = *kind;
  return offer;
}

Json checkForUpdate(net::CoreHttp& http, const UpdateFeedConfig& config, int64_t currentBuild) {
  if (!config.url) return nullptr;
  addons::HttpRequest request;
  request.url = *config.url;
  request.timeout = config.timeout;
  request.maxBytes = config.maxBytes;
  const auto response = http.send(std::move(request), "update feed");
  if (response.status < 200 || response.status >= 300) {
    throw CoreError(errc::http, "update feed: HTTP " + std::to_string(response.status),
                    static_cast<int>(response.status));
  }
  Json offer = readFeed(response.body);
  // At build 120, a feed with 120 gives null and one with 121 is offered.
  if (offer["build"].get<int64_t>() <= currentBuild) return nullptr;
  return offer;
}

}  // namespace tavro::update
