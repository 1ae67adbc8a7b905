/*
 * Looks up a cached metadata JSON text by type and id within one pooled read. A missing cache
 * table, a missing row and a query that fails on the cache table all come back as nullopt.
 */
#include "library/db_meta_source.h"

#include "library/op_error.h"

namespace tavro::library {

std::optional<std::string> DbMetaSource::metaJson(const std::string& mediaType, const std::string& metaId) {
  return db_.read([&](SqliteConnection& c) -> std::optional<std::string> {
    auto table = c.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name='meta_cache'");
    if (!table.step()) return std::nullopt;
    try {
      auto q = c.prepare("SELECT json FROM meta_cache WHERE type=?1 AND id=?2");
      q.bind(1, mediaType).bind(2, metaId);
      if (q.step()) return q.text(0);
    } catch (const OpError&) {
      // A cache of another shape holds nothing we can read.
    }
    return std::nullopt;
  });
}

}  // namespace tavro::library
