/*
 * Brings one component's tables up to the version the caller's steps describe. The version check,
 * the pending steps and the new version number share one write transaction, so a throwing step
 * rolls back all of it and the next start tries again.
 */
#include "library/schema.h"

#include "library/op_error.h"

namespace tavro::library {

namespace {
constexpr const char* kCreateVersions =
    "CREATE TABLE IF NOT EXISTS schema_versions ("
    " component TEXT PRIMARY KEY NOT NULL,"
    " version INTEGER NOT NULL)";
}

int schemaVersion(SqliteConnection& conn, const std::string& component) {
  // Looked up first because preparing a query on a missing table fails.
  auto exists = conn.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name='schema_versions'");
  if (!exists.step()) return 0;
  auto q = conn.prepare("SELECT version FROM schema_versions WHERE component=?1");
  q.bind(1, component);
  return q.step() ? static_cast<int>(q.int64(0)) : 0;
}

void upgradeSchema(SqlitePool& db, const std::string& component,
                   const std::vector<std::function<void(SqliteConnection&)>>& steps) {
  db.write([&](SqliteConnection& conn) {
    conn.exec(kCreateVersions);
    int version = schemaVersion(conn, component);
    if (version > static_cast<int>(steps.size())) {
      throw OpError("db", "the " + component + " tables were written by a newer version of Tavro");
    }
    // A stored version of 1 with three steps runs steps[1] and steps[2], then records 3. Existing
    // steps must therefore keep their positions; new ones go at the end.
    for (size_t i = static_cast<size_t>(version); i < steps.size(); ++i) steps[i](conn);
    if (version != static_cast<int>(steps.size())) {
      auto up = conn.prepare(
          "INSERT INTO schema_versions(component, version) VALUES(?1, ?2)"
          " ON CONFLICT(component) DO UPDATE SET version=excluded.version");
      up.bind(1, component).bind(2, static_cast<int64_t>(steps.size())).run();
    }
  });
}

}  // namespace tavro::library
