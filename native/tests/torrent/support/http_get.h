// A libcurl request for the torrent stream tests.
#pragma once

#include <map>
#include <string>

namespace tavro::testing {

struct HttpGet {
  long status = 0;
  int curlCode = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// `range` and `host` (which replaces the Host header) when not empty.
HttpGet httpGet(const std::string& url, const std::string& range = "", const std::string& method = "GET",
                const std::string& host = "");

}  // namespace tavro::testing
