#pragma once

#include <optional>
#include <string>

namespace tavro::library {

// Where the library reads series metadata from (the core's metadata cache, filled by
// getMeta). Returns the cached meta JSON of a title, either the meta object itself or an
// object with a "meta" member, or nothing when the title has not been fetched.
class MetaSource {
public:
  virtual ~MetaSource() = default;
  virtual std::optional<std::string> metaJson(const std::string& mediaType, const std::string& metaId) = 0;
};

}  // namespace tavro::library
