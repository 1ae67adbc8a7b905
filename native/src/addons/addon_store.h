#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavro::addons {

struct InstalledAddon {
  std::string transportUrl;
  std::string manifestUrl;
  std::string manifestJson;
  bool enabled = true;
  std::int64_t sortOrder = 0;
  std::optional<std::int64_t> lastMs;
  std::optional<bool> lastOk;
};

struct CachedRow {
  std::string key;
  std::int64_t position = 0;
  std::string json;
};

// The add-on registry and the add-on caches in the core's database.
// Tables: addons, addon_defaults, meta_cache, board_cache, episode_artwork.
class AddonStore {
 public:
  // Runs fn with exclusive use of the connection (the core's lock on its database).
  using Access = std::function<void(const std::function<void(sqlite3*)>& fn)>;

  explicit AddonStore(Access access);
  // Over a connection of the caller's, guarded by a lock of the store's own.
  explicit AddonStore(sqlite3* db);

  // Runs fn (which uses this store) as one transaction: one commit for many writes.
  void transaction(const std::function<void()>& fn);

  // The tables, as one schema step.
  static const char* schemaSql();
  void migrate();

  std::vector<InstalledAddon> list();
  std::optional<InstalledAddon> find(const std::string& transportUrl);
  // Insert at the end, or refresh the manifest of an installed add-on (order and state kept).
  void upsert(const std::string& transportUrl, const std::string& manifestUrl, const std::string& manifestJson);
  bool remove(const std::string& transportUrl);
  bool setEnabled(const std::string& transportUrl, bool enabled);
  // Listed add-ons take the listed order; the others follow in their old order.
  void reorder(const std::vector<std::string>& transportUrls);
  void recordHealth(const std::string& transportUrl, std::int64_t elapsedMs, bool ok);

  bool defaultSeeded(const std::string& url);
  void markDefaultSeeded(const std::string& url);

  std::optional<std::string> cachedMeta(const std::string& type, const std::string& id);
  void storeMeta(const std::string& type, const std::string& id, const std::string& json);

  std::vector<CachedRow> boardRows();
  void storeBoardRow(const std::string& key, std::int64_t position, const std::string& json);
  // After a finished refresh: only the catalogues of that refresh stay, at their new places.
  void pruneBoard(const std::vector<std::pair<std::string, std::int64_t>>& keep);

  std::optional<std::string> episodeArtwork(const std::string& type, const std::string& metaId,
                                            const std::string& videoId);
  void storeEpisodeArtwork(const std::string& type, const std::string& metaId, const std::string& videoId,
                           const std::string& url);

 private:
  Access access_;
  std::shared_ptr<std::recursive_mutex> ownLock_;
};

}  // namespace tavro::addons
