#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::library {

// One video of a cached meta, reduced to what the library needs. `json` holds only the
// known members, each of the kind the client's decoder expects.
struct MetaVideo {
  std::string id;
  std::optional<int64_t> season;
  std::optional<int64_t> releasedMs;  // none when absent or unreadable
  nlohmann::ordered_json json;
};

struct MetaInfo {
  std::optional<std::string> name;
  std::optional<std::string> poster;
  std::vector<MetaVideo> videos;
};

// Milliseconds since 1970 of an ISO 8601 date or date-time. A value without a zone is
// taken as UTC: the core has no notion of the viewer's zone.
std::optional<int64_t> parseIsoDateMs(std::string_view text);

// Parses cached meta JSON ("meta" wrapper or the bare object). None when unreadable.
std::optional<MetaInfo> parseMeta(std::string_view text);

}  // namespace tavro::library
