#pragma once

#include "library/meta_source.h"
#include "library/sqlite_pool.h"

namespace tavro::library {

// Reads series metadata from the core's metadata cache, the table "meta_cache"
// (type, id, json) that getMeta fills. Without that table or row: no metadata.
class DbMetaSource : public MetaSource {
public:
  explicit DbMetaSource(SqlitePool& db) : db_(db) {}
  std::optional<std::string> metaJson(const std::string& mediaType, const std::string& metaId) override;

private:
  SqlitePool& db_;
};

}  // namespace tavro::library
