/*
 * Turns add-on addresses and install links into a transport and a manifest address, and builds
 * resource addresses from the result. parseAddonAddress() checks the raw text first, replaces a
 * link scheme, lets curl's URL parser split the address, and joins the pieces again without the
 * manifest name. Its rejections go through refuse(), which throws with a text that shown() has
 * shortened and stripped of a login.
 */
#include "install_link.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "addon_error.h"

namespace tavro::addons {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// The address as an error text may show it: without a user name or password,
// whether or not the rest parses. A password may hold '/', '?', '#' or '\\', so
// everything from the authority's start to the last '@' goes.
std::string shown(std::string_view text) {
  size_t authority = 0;
  const auto colon = text.find(':');
  const auto schemeChars = [&] {
    if (colon == std::string_view::npos || colon == 0) return false;
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
             c == '.';
    });
  };
  // "scheme:" counts only before a slash; "user:password@host" has none.
  if (schemeChars() && colon + 1 < text.size() && (text[colon + 1] == '/' || text[colon + 1] == '\\')) {
    authority = colon + 1;
  }
  while (authority < text.size() && (text[authority] == '/' || text[authority] == '\\')) ++authority;
  const auto at = text.rfind('@');
  std::string out(text.substr(0, authority));
  out += text.substr(at == std::string_view::npos || at < authority ? authority : at + 1);
  return out.substr(0, 200);
}

[[noreturn]] void refuse(std::string_view text, std::string_view why) {
  throw AddonError("badUrl", "Not an add-on address (" + std::string(why) + "): " + shown(text));
}

// A part that is absent and one curl cannot give both come back empty. The returned string is a
// copy made before holder frees curl's buffer.
std::string part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || !raw) {
    return {};
  }
  std::unique_ptr<char, CurlTextDeleter> holder(raw);
  return raw;
}

}  // namespace

std::string AddonAddress::resourceUrl(std::string_view resource, std::string_view type, std::string_view id,
                                      std::string_view extra) const {
  std::string url = transportUrl;
  url += '/';
  url += resource;
  url += '/';
  url += type;
  url += '/';
  url += id;
  if (!extra.empty()) {
    url += '/';
    url += extra;
  }
  url += ".json";
  url += query;
  return url;
}

AddonAddress parseAddonAddress(std::string_view input) {
  size_t begin = 0;
  size_t end = input.size();
  while (begin < end && isSpace(input[begin])) {
    ++begin;
  }
  while (end > begin && isSpace(input[end - 1])) {
    --end;
  }
  std::string_view text = input.substr(begin, end - begin);
  if (text.empty()) {
    refuse(text, "empty");
  }
  if (text.size() > 2048) {
    refuse(text, "too long");
  }
  for (char c : text) {
    // The cast keeps bytes above 0x7f from counting as negative, and so as control characters,
    // where char is signed.
    if (isSpace(c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      refuse(text, "contains blanks or control characters");
    }
  }
  if (text.find('|') != std::string_view::npos) {
    refuse(text, "contains |");
  }
  const auto schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) {
    refuse(text, "no scheme");
  }
  const std::string scheme = lower(text.substr(0, schemeEnd));
  std::string rest(text.substr(schemeEnd + 3));
  if (rest.empty() || rest[0] == '/') {
    refuse(text, "no host");
  }
  std::string web;
  if (scheme == "stremio" || scheme == "tavro") {
    web = "https://" + rest;
  } else if (scheme == "http" || scheme == "https") {
    web = scheme + "://" + rest;
  } else {
    refuse(text, "unsupported scheme");
  }

  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (curl_url_set(url.get(), CURLUPART_URL, web.c_str(), 0) != CURLUE_OK) {
    refuse(text, "malformed");
  }
  const std::string host = part(url.get(), CURLUPART_HOST);
  if (host.empty()) {
    refuse(text, "no host");
  }
  if (!part(url.get(), CURLUPART_USER).empty() || !part(url.get(), CURLUPART_PASSWORD).empty()) {
    refuse(text, "carries credentials");
  }
  // Filled only when the address names a port, since no default is asked for.
  const std::string port = part(url.get(), CURLUPART_PORT);
  std::string path = part(url.get(), CURLUPART_PATH);
  const std::string query = part(url.get(), CURLUPART_QUERY);

  static constexpr std::string_view manifestName = "/manifest.json";
  if (path.size() >= manifestName.size() &&
      path.compare(path.size() - manifestName.size(), manifestName.size(), manifestName) == 0) {
    path.resize(path.size() - manifestName.size());
  }
  // "/a/manifest.json", "/a//manifest.json" and "/a/" all end up as "/a", so they name the same
  // add-on. A bare host leaves an empty path.
  while (!path.empty() && path.back() == '/') {
    path.pop_back();
  }

  AddonAddress address;
  const std::string outScheme = scheme == "http" ? "http" : "https";
  std::string hostPart = host;
  if (!port.empty()) {
    hostPart += ":" + port;
  }
  // The query stays out of transportUrl, so addresses that differ only in it share one identity. A
  // fragment is not read and is dropped.
  address.transportUrl = outScheme + "://" + hostPart + path;
  address.manifestUrl = address.transportUrl + std::string(manifestName);
  if (!query.empty()) {
    address.query = "?" + query;
    address.manifestUrl += address.query;
  }
  return address;
}

}  // namespace tavro::addons
