// What this device knows about sync in tavro.db: one row per synced record
// (kept by triggers on the library, progress, add-on and settings tables, so
// every writer of those tables is caught), the sync state, and the staging
// table of a full download. Every function runs on the caller's connection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/database.h"

namespace tavro::sync {

using Json = nlohmann::ordered_json;

inline constexpr const char* kLibrary = "lib";
inline constexpr const char* kProgress = "prog";
inline constexpr const char* kAddon = "addon";
inline constexpr const char* kSetting = "set";

// Settings that travel between devices; everything else stays local.
bool isSyncedSetting(const std::string& key);
// The "lib" key of a title: media type, U+001F, meta id.
std::string libraryKey(const std::string& mediaType, const std::string& metaId);

// Statements prepared once for a batch of records (each reset before reuse):
// a statement that fires the change triggers is costly to compile. Lives
// inside the batch's transaction.
class StatementCache {
 public:
  explicit StatementCache(core::Database& db) : db_(db) {}
  core::Statement& operator()(const std::string& sql);
  core::Database& db() { return db_; }
  void clear() { statements_.clear(); }

 private:
  core::Database& db_;
  std::map<std::string, core::Statement> statements_;
};

struct DirtyRecord {
  int64_t rowid = 0;
  std::string entity;
  std::string key;
  int64_t updatedAt = 0;
  bool deleted = false;
};

// One verified record from another device (or the household's copy of ours).
struct PulledRecord {
  std::string entity;
  std::string key;
  int64_t updatedAt = 0;
  bool deleted = false;
  std::string deviceId;
  Json value;  // null for a removal
};

struct SyncState {
  bool enabled = false;
  std::optional<std::string> relayUrl;
  std::optional<std::string> pairCode;  // normalised
  int64_t cursor = 0;
  std::optional<int64_t> lastSyncAt;  // seconds
  std::optional<std::string> lastError;
  bool pairedBefore = false;
  std::optional<std::string> syncedDevice;  // the device id of the last exchange
};

SyncState readState(core::Database& db);
void writeState(core::Database& db, const SyncState& state);

// Records not yet pushed after `afterRowid`, in row order.
std::vector<DirtyRecord> dirtyAfter(core::Database& db, int64_t afterRowid, size_t limit);
int64_t dirtyCount(core::Database& db);
// The record's content as it is pushed, or none when the row is gone.
std::optional<Json> recordValue(StatementCache& sql, const std::string& entity, const std::string& key);
// A pushed record is clean unless it changed meanwhile.
void markPushed(StatementCache& sql, const DirtyRecord& record);
// A record too large to push waits for its next change.
void markParked(core::Database& db, const DirtyRecord& record);

// Last writer wins against the local version (stamp, then device id as bytes;
// a local row without device is this device's). Writes the winner into its
// table and the record row (not dirty). False when the local version wins.
bool applyPulled(StatementCache& sql, const PulledRecord& record, const std::string& ownDeviceId);

// Joining in "merge" mode: every local record is stamped with its own table
// time (settings 0) and waits to be pushed.
void stampForMerge(core::Database& db);

// Joining in "replace" mode / rebuilding: removes every synced local row and its
// record row, so that the household's state can be written in their place.
void clearSyncedData(core::Database& db);

void clearStaging(core::Database& db);
void stage(core::Database& db, int64_t seq, const PulledRecord& record);
std::vector<PulledRecord> stagedAfter(core::Database& db, int64_t& afterSeq, size_t limit);

struct LocalCounts {
  int64_t customAddons = 0;
  int64_t library = 0;
  int64_t watch = 0;
  int64_t pending = 0;
};
LocalCounts localCounts(core::Database& db);

}  // namespace tavro::sync
