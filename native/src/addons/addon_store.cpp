/*
 * Keeps the add-on registry and its caches in SQLite: installed add-ons, marks for seeded
 * defaults, metadata, board rows and episode artwork. Methods pass a lambda to access_, which runs
 * it with the database handle, and results come back through locals captured by reference. The
 * handle comes from a caller's access function or from a plain connection guarded by a recursive
 * mutex. The tables in schemaSql() must exist before the other queries run. Cached metadata and
 * board JSON is checked for nesting depth on reading, and rows that fail are deleted instead of
 * returned.
 */
#include "addon_store.h"

#include <chrono>
#include <set>

#include "core/json_depth.h"
#include "sqlite_stmt.h"

namespace tavro::addons {

namespace {

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The supplied function must run its argument before it returns, because the lambdas write to the
// caller's locals. It must also allow nested calls, which transaction() depends on.
AddonStore::AddonStore(Access access) : access_(std::move(access)) {}

// The lambda shares ownership of the mutex, so the lock lives as long as any copy of access_. The
// handle is a raw pointer and must stay open while the store is in use.
AddonStore::AddonStore(sqlite3* db) : ownLock_(std::make_shared<std::recursive_mutex>()) {
  access_ = [db, lock = ownLock_](const std::function<void(sqlite3*)>& fn) {
    std::lock_guard guard(*lock);
    fn(db);
  };
}

void AddonStore::transaction(const std::function<void()>& fn) {
  // The lock is re-entrant: the store's own calls inside fn take it again.
  access_([&](sqlite3* db) {
    // A savepoint, unlike BEGIN, also works when a transaction is already open, so batches can
    // nest and reorder() can open its own savepoint inside one.
    sqliteExec(db, "SAVEPOINT addons_batch");
    try {
      fn();
      sqliteExec(db, "RELEASE addons_batch");
    } catch (...) {
      // ROLLBACK TO undoes the changes but leaves the savepoint on the stack; without the RELEASE
      // the transaction would stay open.
      sqliteExec(db, "ROLLBACK TO addons_batch; RELEASE addons_batch");
      throw;
    }
  });
}

// Can run on every start, since the tables are created only if absent. For the same reason, a
// column added to schemaSql() doesn't reach a table that already exists.
void AddonStore::migrate() {
  access_([](sqlite3* db) { sqliteExec(db, schemaSql()); });
}

const char* AddonStore::schemaSql() {
  return R"sql(
CREATE TABLE IF NOT EXISTS addons(
  transport_url TEXT PRIMARY KEY,
  manifest_url TEXT NOT NULL,
  manifest TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL,
  last_ms INTEGER,
  last_ok INTEGER,
  installed_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS addon_defaults(url TEXT PRIMARY KEY, seeded_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS meta_cache(
  type TEXT NOT NULL, id TEXT NOT NULL, json TEXT NOT NULL, fetched_at INTEGER NOT NULL,
  PRIMARY KEY(type, id));
CREATE TABLE IF NOT EXISTS board_cache(
  key TEXT PRIMARY KEY, position INTEGER NOT NULL, json TEXT NOT NULL, fetched_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS episode_artwork(
  type TEXT NOT NULL, meta_id TEXT NOT NULL, video_id TEXT NOT NULL, url TEXT NOT NULL, fetched_at INTEGER NOT NULL,
  PRIMARY KEY(type, meta_id, video_id));
)sql";
}

std::vector<InstalledAddon> AddonStore::list() {
  std::vector<InstalledAddon> out;
  access_([&](sqlite3* db) {
    SqliteStmt stmt(db,
                    "SELECT transport_url, manifest_url, manifest, enabled, sort_order, last_ms, last_ok FROM addons "
                    "ORDER BY sort_order, installed_at");
    while (stmt.step()) {
      InstalledAddon a;
      a.transportUrl = stmt.text(0);
      a.manifestUrl = stmt.text(1);
      a.manifestJson = stmt.text(2);
      a.enabled = stmt.integer(3) != 0;
      a.sortOrder = stmt.integer(4);
      // Both health columns are NULL until recordHealth() first runs, so an add-on never measured
      // stays distinct from one that took 0 ms or failed.
      if (!stmt.isNull(5)) {
        a.lastMs = stmt.integer(5);
      }
      if (!stmt.isNull(6)) {
        a.lastOk = stmt.integer(6) != 0;
      }
      out.push_back(std::move(a));
    }
  });
  return out;
}

// Scans a snapshot from list() for an exact match, so the lock is no longer held when the result
// is used.
std::optional<InstalledAddon> AddonStore::find(const std::string& transportUrl) {
  for (auto& addon : list()) {
    if (addon.transportUrl == transportUrl) {
      return addon;
    }
  }
  return std::nullopt;
}

// A new add-on goes last: with a highest sort_order of 4 it gets 5, and in an empty table -1 + 1
// gives 0. Installing a known URL again replaces only the manifest and its address, so the enabled
// flag, place, health and install time survive.
void AddonStore::upsert(const std::string& transportUrl, const std::string& manifestUrl,
                        const std::string& manifestJson) {
  access_([&](sqlite3* db) {
    SqliteStmt stmt(db, R"sql(
INSERT INTO addons(transport_url, manifest_url, manifest, enabled, sort_order, installed_at)
VALUES(?1, ?2, ?3, 1, (SELECT COALESCE(MAX(sort_order), -1) + 1 FROM addons), ?4)
ON CONFLICT(transport_url) DO UPDATE SET manifest_url = excluded.manifest_url, manifest = excluded.manifest)sql");
    stmt.bind(1, transportUrl).bind(2, manifestUrl).bind(3, manifestJson).bind(4, nowSeconds()).run();
  });
}

// Leaves the mark in addon_defaults alone, so defaultSeeded() still answers true for a default
// that was removed.
bool AddonStore::remove(const std::string& transportUrl) {
  bool changed = false;
  access_([&](sqlite3* db) {
    SqliteStmt stmt(db, "DELETE FROM addons WHERE transport_url = ?1");
    stmt.bind(1, transportUrl).run();
    // The change count belongs to the connection, so it is read under the same access, before
    // another statement can overwrite it.
    changed = sqlite3_changes(db) > 0;
  });
  return changed;
}

// SQLite counts matched rows even when the value stays the same, so false means the add-on isn't
// installed, not that it already had this state.
bool AddonStore::setEnabled(const std::string& transportUrl, bool enabled) {
  bool changed = false;
  access_([&](sqlite3* db) {
    SqliteStmt stmt(db, "UPDATE addons SET enabled = ?2 WHERE transport_url = ?1");
    stmt.bind(1, transportUrl).bind(2, std::int64_t{enabled ? 1 : 0}).run();
    changed = sqlite3_changes(db) > 0;
  });
  return changed;
}

// Accepts a partial or outdated list: unknown URLs and repeats are skipped, and installed add-ons
// left out follow in their present order. With A, B, C, D installed, a request for C, X, A, C
// gives C, A, B, D.
void AddonStore::reorder(const std::vector<std::string>& transportUrls) {
  access_([&](sqlite3* db) {
    std::vector<std::string> current;
    {
      SqliteStmt stmt(db, "SELECT transport_url FROM addons ORDER BY sort_order, installed_at");
      while (stmt.step()) {
        current.push_back(stmt.text(0));
      }
    }
    const std::set<std::string> installed(current.begin(), current.end());
    std::set<std::string> placed;
    std::vector<std::string> order;
    for (const auto& url : transportUrls) {
      if (installed.count(url) && placed.insert(url).second) {
        order.push_back(url);
      }
    }
    for (const auto& url : current) {
      if (placed.insert(url).second) {
        order.push_back(url);
      }
    }
    // Positions are rewritten one row at a time, so a failure halfway could leave two add-ons
    // sharing a place; the savepoint makes it all or nothing.
    sqliteExec(db, "SAVEPOINT addons_reorder");
    try {
      for (size_t i = 0; i < order.size(); ++i) {
        SqliteStmt update(db, "UPDATE addons SET sort_order = ?2 WHERE transport_url = ?1");
        update.bind(1, order[i]).bind(2, static_cast<std::int64_t>(i)).run();
      }
      sqliteExec(db, "RELEASE addons_reorder");
    } catch (...) {
      sqliteExec(db, "ROLLBACK TO addons_reorder; RELEASE addons_reorder");
      throw;
    }
  });
}

// Keeps only the latest measurement. A URL that isn't installed matches no row and is ignored.
void AddonStore::recordHealth(const std::string& transportUrl, std::int64_t elapsedMs, bool ok) {
  access_([&](sqlite3* db) {
    SqliteStmt stmt(db, "UPDATE addons SET last_ms = ?2, last_ok = ?3 WHERE transport_url = ?1");
    stmt.bind(1, transportUrl).bind(2, elapsedMs).bind(3, std::int64_t{ok ? 1 : 0}).run();
  });
}

bool AddonStore::defaultSeeded(const std::string& url) {
  bool seeded = false;
  access_([&](sqlite3* db) {
    SqliteStmt stmt(db, "SELECT 1 FROM addon_defaults WHERE url = ?1");
    stmt.bind(1, url);
    seeded = stmt.step();
  });
  return seeded;
}

// Repeating the call is harmless: OR IGNORE keeps the first seeded_at.
void AddonStore::markDefaultSeeded(const std::string& url) {
  access_([&](sqlite3* db) {
    SqliteStmt stmt(db, "INSERT OR IGNORE INTO addon_defaults(url, seeded_at) VALUES(?1, ?2)");
    stmt.bind(1, url).bind(2, nowSeconds()).run();
  });
}

// Returns a row whatever its age, as fetched_at isn't consulted. An empty result means either no
// row or one nested too deeply.
std::optional<std::string> AddonStore::cachedMeta(const std::string& type, const std::string& id) {
  std::optional<std::string> out;
  access_([&](sqlite3* db) {
    SqliteStmt stmt(db, "SELECT json FROM meta_cache WHERE type = ?1 AND id = ?2");
    stmt.bind(1, type).bind(2, id);
    if (stmt.step()) {
      out = stmt.text(0);
    }
    if (out && !core::jsonNestingWithin(*out)) {
      // A row no reader may touch (stored before answers were checked): fetched again instead.
      out.reset();
      SqliteStmt drop(db, "DELETE FROM meta_cache WHERE type = ?1 AND id = ?2");
      drop.bind(1, type).bind(2, id).run();
    }
  });
  return out;
}

// Replaces the whole row, which also renews fetched_at. Depth isn't checked here but in
// cachedMeta().
void AddonStore::storeMeta(const std::string& type, const std::string& id, const std::string& json) {
  access_([&](sqlite3* db) {
    SqliteStmt stmt(db, "INSERT OR REPLACE INTO meta_cache(type, id, json, fetched_at) VALUES(?1, ?2, ?3, ?4)");
    stmt.bind(1, type).bind(2, id).bind(3, json).bind(4, nowSeconds()).run();
  });
}

std::vector<CachedRow> AddonStore::boardRows() {
  std::vector<CachedRow> out;
  access_([&](sqlite3* db) {
    // Keys are collected first and deleted after the scan ends, so the table doesn't change under
    // the running SELECT.
    std::vector<std::string> unreadable;
    {
      SqliteStmt stmt(db, "SELECT key, position, json FROM board_cache ORDER BY position");
      while (stmt.step()) {
        CachedRow row{stmt.text(0), stmt.integer(1), stmt.text(2)};
        if (core::jsonNestingWithin(row.json)) {
          out.push_back(std::move(row));
        } else {
          unreadable.push_back(std::move(row.key));
        }
      }
    }
    // The next refresh stores these rows again.
    for (const auto& key : unreadable) {
      SqliteStmt drop(db, "DELETE FROM board_cache WHERE key = ?1");
      drop.bind(1, key).run();
    }
  });
  return out;
}

// Only the key is unique, so two rows may share a position until pruneBoard() assigns the current
// ones.
void AddonStore::storeBoardRow(const std::string& key, std::int64_t position, const std::string& json) {
  access_([&](sqlite3* db) {
    SqliteStmt stmt(db, "INSERT OR REPLACE INTO board_cache(key, position, json, fetched_at) VALUES(?1, ?2, ?3, ?4)");
    stmt.bind(1, key).bind(2, position).bind(3, json).bind(4, nowSeconds()).run();
  });
}

// Makes the cache match the current catalogues. With a, b, c cached and keep holding c at 0 and a
// at 1, b is deleted and c comes before a. An empty keep clears the board.
void AddonStore::pruneBoard(const std::vector<std::pair<std::string, std::int64_t>>& keep) {
  std::set<std::string> keys;
  for (const auto& entry : keep) {
    keys.insert(entry.first);
  }
  access_([&](sqlite3* db) {
    std::vector<std::string> drop;
    {
      SqliteStmt stmt(db, "SELECT key FROM board_cache");
      while (stmt.step()) {
        if (!keys.count(stmt.text(0))) {
          drop.push_back(stmt.text(0));
        }
      }
    }
    for (const auto& key : drop) {
      SqliteStmt stmt(db, "DELETE FROM board_cache WHERE key = ?1");
      stmt.bind(1, key).run();
    }
    // A row that failed this time keeps its older items, at the place its catalogue has now.
    for (const auto& [key, position] : keep) {
      // A key with no cached row matches nothing here, so no empty row is created for it.
      SqliteStmt stmt(db, "UPDATE board_cache SET position = ?2 WHERE key = ?1");
      stmt.bind(1, key).bind(2, position).run();
    }
  });
}

std::optional<std::string> AddonStore::episodeArtwork(const std::string& type, const std::string& metaId,
                                                      const std::string& videoId) {
  std::optional<std::string> out;
  access_([&](sqlite3* db) {
    SqliteStmt stmt(db, "SELECT url FROM episode_artwork WHERE type = ?1 AND meta_id = ?2 AND video_id = ?3");
    stmt.bind(1, type).bind(2, metaId).bind(3, videoId);
    if (stmt.step()) {
      out = stmt.text(0);
    }
  });
  return out;
}

// A later URL for the same type, meta and video replaces the earlier one.
void AddonStore::storeEpisodeArtwork(const std::string& type, const std::string& metaId, const std::string& videoId,
                                     const std::string& url) {
  access_([&](sqlite3* db) {
    SqliteStmt stmt(
        db,
        "INSERT OR REPLACE INTO episode_artwork(type, meta_id, video_id, url, fetched_at) VALUES(?1, ?2, ?3, ?4, ?5)");
    stmt.bind(1, type).bind(2, metaId).bind(3, videoId).bind(4, url).bind(5, nowSeconds()).run();
  });
}

}  // namespace tavro::addons
