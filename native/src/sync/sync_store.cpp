/*
 * Change tracking and last-writer-wins merging on SQLite. Triggers on four content tables keep one
 * row per record in sync_records, holding a stamp, a deletion mark and a dirty mark. A push pages
 * through the dirty rows with dirtyAfter, reads their content with recordValue and settles them
 * with markPushed or markParked. A pull goes through applyPulled, which compares stamps, writes
 * the content table and then overwrites the mark its trigger has just left. In the opposite order,
 * pulled records would look like local changes and be pushed back.
 */
#include "sync/sync_store.h"

#include "core/core_error.h"
#include "core/schema.h"

namespace tavro::sync {

using core::Database;

namespace {

// Milliseconds of the wall clock, but never at or below a stamp already seen:
// a device whose clock lags still orders its new change after what it pulled.
constexpr const char* kStamp =
    "max(CAST((julianday('now') - 2440587.5) * 86400000.0 AS INTEGER),"
    " coalesce((SELECT max(updated_at) FROM sync_records), 0) + 1)";

// SQL twin of isSyncedSetting, with %K standing for the key column. Change both together: the
// triggers record what this one accepts, while applyPulled throws on a key the other rejects.
constexpr const char* kSyncedSettingSql =
    "(%K IN ('board.order', 'board.hiddenCatalogs', 'audio.langs', 'sub.langs')"
    " OR (%K GLOB 'player.*' AND NOT %K GLOB 'player.lastSource.*'))";

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, since an empty one matches at each position.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The body of a trigger that records a local change of one record. Two steps
// rather than an upsert: an outer "INSERT OR …" would override the conflict
// handling of a statement inside the trigger.
std::string markChange(const std::string& entity, const std::string& keyExpr, bool deleted) {
  const std::string d = deleted ? "1" : "0";
  const std::string match = "entity = '" + entity + "' AND key = " + keyExpr;
  // The UPDATE handles a known record, the INSERT a new one; once the UPDATE has found its row,
  // NOT EXISTS stops the INSERT. A NULL device_id means this device, and dirty = 1 also revives a
  // parked row. With the clock at 1000 and a highest stamp of 5000, the new stamp is 5001. A
  // removal keeps its row with deleted = 1, so dirtyAfter can still report it.
  return std::string("UPDATE sync_records SET updated_at = ") + kStamp + ", device_id = NULL, deleted = " + d +
         ", dirty = 1 WHERE " + match +
         "; INSERT INTO sync_records(entity, key, updated_at, device_id, deleted, dirty) SELECT '" + entity + "', " +
         keyExpr + ", " + kStamp + ", NULL, " + d + ", 1 WHERE NOT EXISTS (SELECT 1 FROM sync_records WHERE " + match +
         ");";
}

// Builds one AFTER trigger. %R in the key and the condition becomes the row that the event offers:
// OLD for a DELETE, which has no NEW, and NEW otherwise. The arguments are pasted into the SQL as
// they are, so they must be fixed SQL text.
std::string trigger(const std::string& name, const std::string& event, const std::string& table,
                    const std::string& entity, const std::string& keyOf, const std::string& when = {}) {
  const bool deleted = event == "DELETE";
  const std::string row = deleted ? "OLD" : "NEW";
  const std::string key = replaceAll(keyOf, "%R", row);
  std::string sql = "CREATE TRIGGER " + name + " AFTER " + event + " ON " + table;
  const std::string condition = replaceAll(when, "%R", row);
  if (!condition.empty()) sql += " WHEN " + condition;
  return sql + " BEGIN " + markChange(entity, key, deleted) + " END;";
}

std::string schemaV1() {
  // char(31) is the '\x1f' that libraryKey writes and that writeLibrary and recordValue split at;
  // all four must agree.
  const std::string libKey = "%R.media_type || char(31) || %R.meta_id";
  // Expanded in two rounds: %K becomes %R.key here, and trigger later turns %R into OLD or NEW.
  const std::string setting = replaceAll(kSyncedSettingSql, "%K", "%R.key");
  // IS NOT treats NULL as a comparable value, where <> would yield NULL and lose the change.
  // installed_at is left out, so an update of that column alone is not recorded.
  const std::string addonChanged =
      "OLD.manifest_url IS NOT NEW.manifest_url OR OLD.manifest IS NOT NEW.manifest"
      " OR OLD.enabled IS NOT NEW.enabled OR OLD.sort_order IS NOT NEW.sort_order";
  // dirty is 0 for a settled row, 1 for one waiting to be pushed and 2 for a parked one; the
  // partial index covers the waiting rows. The CHECK limits sync_state to a single row, which is
  // inserted here because writeState merely updates it.
  std::string sql =
      "CREATE TABLE sync_records(entity TEXT NOT NULL, key TEXT NOT NULL, updated_at INTEGER NOT NULL,"
      " device_id TEXT, deleted INTEGER NOT NULL DEFAULT 0, dirty INTEGER NOT NULL DEFAULT 1,"
      " PRIMARY KEY(entity, key));"
      "CREATE INDEX sync_records_stamp ON sync_records(updated_at);"
      "CREATE INDEX sync_records_dirty ON sync_records(dirty) WHERE dirty = 1;"
      "CREATE TABLE sync_state(id INTEGER PRIMARY KEY CHECK(id = 1), enabled INTEGER NOT NULL DEFAULT 0,"
      " relay_url TEXT, pair_code TEXT, cursor INTEGER NOT NULL DEFAULT 0, last_sync_at INTEGER, last_error TEXT,"
      " paired_before INTEGER NOT NULL DEFAULT 0);"
      "INSERT INTO sync_state(id) VALUES(1);"
      "CREATE TABLE sync_staging(seq INTEGER PRIMARY KEY, entity TEXT NOT NULL, key TEXT NOT NULL,"
      " updated_at INTEGER NOT NULL, device_id TEXT NOT NULL, deleted INTEGER NOT NULL, value TEXT);";
  for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
    const std::string e = event;
    const std::string suffix = e == "INSERT" ? "_ins" : e == "UPDATE" ? "_upd" : "_del";
    sql += trigger("sync_library" + suffix, e, "library_items", kLibrary, libKey);
    sql += trigger("sync_progress" + suffix, e, "watch_progress", kProgress, "%R.video_id");
    // Inserts and deletes of add-ons are recorded unconditionally, updates when one of the
    // compared columns differs.
    sql += trigger("sync_addon" + suffix, e, "addons", kAddon, "%R.transport_url", e == "UPDATE" ? addonChanged : "");
    // The key filter applies to all three events, so settings that stay local get no record row.
    // An update must also change the value: saving the same text again leaves the stamp alone.
    sql += trigger("sync_setting" + suffix, e, "settings", kSetting, "%R.key",
                   e == "UPDATE" ? "(" + setting + ") AND OLD.value IS NOT NEW.value" : setting);
  }
  return sql;
}

// After "addons", "library" and "settings" (components run in name order), whose tables the triggers watch.
const core::SchemaComponent schema{"sync", {core::SchemaStep(schemaV1().c_str()),
                                           "ALTER TABLE sync_state ADD COLUMN synced_device TEXT"}};

// A missing member and a null one both give none, which the writers bind as NULL. A value of
// another type makes get throw.
std::optional<std::string> optText(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int64_t> optInt(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<int64_t>();
}

// Records the pulled version as settled: the sender's stamp and device replace whatever the
// trigger wrote, and dirty drops to 0.
void writeRecordRow(StatementCache& sql, const PulledRecord& r) {
  Database& db = sql.db();
  auto& up = sql(
      "UPDATE sync_records SET updated_at = ?3, device_id = ?4, deleted = ?5, dirty = 0 WHERE entity = ?1 AND key = ?2");
  up.bind(1, r.entity).bind(2, r.key).bind(3, r.updatedAt).bind(4, r.deviceId).bind(5, r.deleted).run();
  // No row exists yet when the content write fired no trigger, for example a pulled removal of a
  // record this device never had. The row is still needed, so that an older version arriving later
  // loses against the removal.
  if (db.changes() == 0) {
    sql("INSERT INTO sync_records(entity, key, updated_at, device_id, deleted, dirty) VALUES(?1, ?2, ?3, ?4, ?5, 0)")
        .bind(1, r.entity)
        .bind(2, r.key)
        .bind(3, r.updatedAt)
        .bind(4, r.deviceId)
        .bind(5, r.deleted)
        .run();
  }
}

void writeLibrary(StatementCache& sql, const PulledRecord& r) {
  // The first separator ends the media type, so "movie", U+001F, "tt1" gives "movie" and "tt1".
  // Further separators would stay in the meta id.
  const auto split = r.key.find('\x1f');
  if (split == std::string::npos) throw std::invalid_argument("library key without a separator");
  const std::string mediaType = r.key.substr(0, split);
  const std::string metaId = r.key.substr(split + 1);
  if (r.deleted) {
    sql("DELETE FROM library_items WHERE meta_id = ?1 AND media_type = ?2").bind(1, metaId).bind(2, mediaType).run();
    return;
  }
  // at() throws on a missing addedAt while the values are being bound, so an incomplete record
  // fails before the statement runs.
  sql(
        "INSERT INTO library_items(meta_id, media_type, name, poster, added_at) VALUES(?1, ?2, ?3, ?4, ?5)"
        " ON CONFLICT(meta_id, media_type) DO UPDATE SET name = excluded.name, poster = excluded.poster,"
        " added_at = excluded.added_at")
      .bind(1, metaId)
      .bind(2, mediaType)
      .bind(3, optText(r.value, "name"))
      .bind(4, optText(r.value, "poster"))
      .bind(5, r.value.at("addedAt").get<int64_t>())
      .run();
}

// Members read with at() are required and throw when absent; name, poster, season and episode may
// be null. The updated_at column comes from the content and is separate from the record's stamp in
// r.updatedAt, which goes to sync_records.
void writeProgress(StatementCache& sql, const PulledRecord& r) {
  if (r.deleted) {
    sql("DELETE FROM watch_progress WHERE video_id = ?1").bind(1, r.key).run();
    return;
  }
  const Json& v = r.value;
  sql(
        "INSERT INTO watch_progress(video_id, meta_id, media_type, name, poster, season, episode, position_secs,"
        " duration_secs, watched, dismissed, up_next, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11,"
        " ?12, ?13) ON CONFLICT(video_id) DO UPDATE SET meta_id = excluded.meta_id, media_type = excluded.media_type,"
        " name = excluded.name, poster = excluded.poster, season = excluded.season, episode = excluded.episode,"
        " position_secs = excluded.position_secs, duration_secs = excluded.duration_secs, watched = excluded.watched,"
        " dismissed = excluded.dismissed, up_next = excluded.up_next, updated_at = excluded.updated_at")
      .bind(1, r.key)
      .bind(2, v.at("metaId").get<std::string>())
      .bind(3, v.at("mediaType").get<std::string>())
      .bind(4, optText(v, "name"))
      .bind(5, optText(v, "poster"))
      .bind(6, optInt(v, "season"))
      .bind(7, optInt(v, "episode"))
      .bind(8, v.at("positionSecs").get<double>())
      .bind(9, v.at("durationSecs").get<double>())
      .bind(10, v.at("watched").get<bool>())
      .bind(11, v.at("dismissed").get<bool>())
      .bind(12, v.at("upNext").get<bool>())
      .bind(13, v.at("updatedAt").get<int64_t>())
      .run();
}

void writeAddon(StatementCache& sql, const PulledRecord& r) {
  if (r.deleted) {
    sql("DELETE FROM addons WHERE transport_url = ?1").bind(1, r.key).run();
    return;
  }
  const Json& v = r.value;
  // installed_at is set on insert but missing from the conflict branch, so an add-on already
  // present keeps its own installation time.
  sql(
        "INSERT INTO addons(transport_url, manifest_url, manifest, enabled, sort_order, installed_at)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(transport_url) DO UPDATE SET manifest_url = excluded.manifest_url,"
        " manifest = excluded.manifest, enabled = excluded.enabled, sort_order = excluded.sort_order")
      .bind(1, r.key)
      .bind(2, v.at("manifestUrl").get<std::string>())
      .bind(3, v.at("manifest").get<std::string>())
      .bind(4, v.at("enabled").get<bool>())
      .bind(5, v.at("sortOrder").get<int64_t>())
      .bind(6, v.at("installedAt").get<int64_t>())
      .run();
}

// Does not check the key itself: applyPulled must have passed it through isSyncedSetting first,
// for removals as well as for values.
void writeSetting(StatementCache& sql, const PulledRecord& r) {
  if (r.deleted) {
    sql("DELETE FROM settings WHERE key = ?1").bind(1, r.key).run();
    return;
  }
  sql("INSERT INTO settings(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value")
      .bind(1, r.key)
      .bind(2, r.value.at("value").get<std::string>())
      .run();
}

}  // namespace

// The SQL text is the cache key. Map nodes do not move, so a returned reference survives the
// preparation of other statements, but asking for the same text again resets the statement under
// an earlier user, and clear() destroys it.
core::Statement& StatementCache::operator()(const std::string& text) {
  auto it = statements_.find(text);
  if (it == statements_.end()) return statements_.emplace(text, db_.prepare(text)).first->second;
  // A reset statement can be stepped from the start again; callers here bind all their parameters
  // anew.
  it->second.reset();
  return it->second;
}

bool isSyncedSetting(const std::string& key) {
  if (key == "board.order" || key == "board.hiddenCatalogs" || key == "audio.langs" || key == "sub.langs") return true;
  // rfind with position 0 tests for a prefix. "player.x" is synced and "player.lastSource.x" is
  // not, as with the GLOB patterns in kSyncedSettingSql.
  return key.rfind("player.", 0) == 0 && key.rfind("player.lastSource.", 0) != 0;
}

std::string libraryKey(const std::string& mediaType, const std::string& metaId) {
  return mediaType + '\x1f' + metaId;
}

SyncState readState(Database& db) {
  auto st = db.prepare(
      "SELECT enabled, relay_url, pair_code, cursor, last_sync_at, last_error, paired_before, synced_device"
      " FROM sync_state WHERE id = 1");
  SyncState s;
  // Without a state row the defaults apply: sync disabled and cursor 0.
  if (!st.step()) return s;
  s.enabled = st.int64(0) != 0;
  s.relayUrl = st.optText(1);
  s.pairCode = st.optText(2);
  s.cursor = st.int64(3);
  // NULL stays none, so "no sync yet" is distinct from a time of 0.
  if (!st.isNull(4)) s.lastSyncAt = st.int64(4);
  s.lastError = st.optText(5);
  s.pairedBefore = st.int64(6) != 0;
  s.syncedDevice = st.optText(7);
  return s;
}

// Overwrites all columns, so a caller that wants to change one field must start from the result of
// readState.
void writeState(Database& db, const SyncState& s) {
  db.prepare(
        "UPDATE sync_state SET enabled = ?1, relay_url = ?2, pair_code = ?3, cursor = ?4, last_sync_at = ?5,"
        " last_error = ?6, paired_before = ?7, synced_device = ?8 WHERE id = 1")
      .bind(1, s.enabled)
      .bind(2, s.relayUrl)
      .bind(3, s.pairCode)
      .bind(4, s.cursor)
      .bind(5, s.lastSyncAt)
      .bind(6, s.lastError)
      .bind(7, s.pairedBefore)
      .bind(8, s.syncedDevice)
      .run();
}

// Pages by rowid rather than by offset: rows settled between two calls leave the result, and an
// offset would then skip others. Pass the last rowid received to get the next page. The updatedAt
// returned with each record is what markPushed and markParked later compare.
std::vector<DirtyRecord> dirtyAfter(Database& db, int64_t afterRowid, size_t limit) {
  auto st = db.prepare(
      "SELECT rowid, entity, key, updated_at, deleted FROM sync_records WHERE dirty = 1 AND rowid > ?1"
      " ORDER BY rowid LIMIT ?2");
  st.bind(1, afterRowid).bind(2, static_cast<int64_t>(limit));
  std::vector<DirtyRecord> out;
  while (st.step()) out.push_back({st.int64(0), st.text(1), st.text(2), st.int64(3), st.int64(4) != 0});
  return out;
}

int64_t dirtyCount(Database& db) {
  auto st = db.prepare("SELECT count(*) FROM sync_records WHERE dirty = 1");
  // count(*) without grouping yields one row even for an empty table, so the result of step needs
  // no test.
  st.step();
  return st.int64(0);
}

// Mirrors the write functions above: member names and types must match what they read, or applying
// the record throws on the other device. An unknown entity gives none, just like a missing row.
std::optional<Json> recordValue(StatementCache& sql, const std::string& entity, const std::string& key) {
  if (entity == kLibrary) {
    const auto split = key.find('\x1f');
    if (split == std::string::npos) return std::nullopt;
    auto& st = sql("SELECT name, poster, added_at FROM library_items WHERE media_type = ?1 AND meta_id = ?2");
    st.bind(1, key.substr(0, split)).bind(2, key.substr(split + 1));
    if (!st.step()) return std::nullopt;
    Json v = Json::object();
    // NULL is sent as an explicit null, which optText turns back into none.
    v["name"] = st.isNull(0) ? Json(nullptr) : Json(st.text(0));
    v["poster"] = st.isNull(1) ? Json(nullptr) : Json(st.text(1));
    v["addedAt"] = st.int64(2);
    return v;
  }
  if (entity == kProgress) {
    auto& st = sql(
        "SELECT meta_id, media_type, name, poster, season, episode, position_secs, duration_secs, watched,"
        " dismissed, up_next, updated_at FROM watch_progress WHERE video_id = ?1");
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    Json v = Json::object();
    v["metaId"] = st.text(0);
    v["mediaType"] = st.text(1);
    v["name"] = st.isNull(2) ? Json(nullptr) : Json(st.text(2));
    v["poster"] = st.isNull(3) ? Json(nullptr) : Json(st.text(3));
    v["season"] = st.isNull(4) ? Json(nullptr) : Json(st.int64(4));
    v["episode"] = st.isNull(5) ? Json(nullptr) : Json(st.int64(5));
    v["positionSecs"] = st.real(6);
    v["durationSecs"] = st.real(7);
    // SQLite holds these flags as integers; they are converted because writeProgress reads them
    // with get<bool>, which throws on a number.
    v["watched"] = st.int64(8) != 0;
    v["dismissed"] = st.int64(9) != 0;
    v["upNext"] = st.int64(10) != 0;
    v["updatedAt"] = st.int64(11);
    return v;
  }
  if (entity == kAddon) {
    auto& st = sql(
        "SELECT manifest_url, manifest, enabled, sort_order, installed_at FROM addons WHERE transport_url = ?1");
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    Json v = Json::object();
    v["manifestUrl"] = st.text(0);
    v["manifest"] = st.text(1);
    v["enabled"] = st.int64(2) != 0;
    v["sortOrder"] = st.int64(3);
    v["installedAt"] = st.int64(4);
    return v;
  }
  if (entity == kSetting) {
    auto& st = sql("SELECT value FROM settings WHERE key = ?1");
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    // The nested braces build an object with one member, the form writeSetting expects.
    return Json{{"value", st.text(0)}};
  }
  return std::nullopt;
}

// The stamp serves as a version number. If a record sent with stamp 100 is changed during the
// push, its trigger raises the stamp above 100, this UPDATE matches nothing and the row stays
// dirty.
void markPushed(StatementCache& sql, const DirtyRecord& r) {
  sql("UPDATE sync_records SET dirty = 0 WHERE rowid = ?1 AND dirty = 1 AND updated_at = ?2")
      .bind(1, r.rowid)
      .bind(2, r.updatedAt)
      .run();
}

// The value 2 hides the row from dirtyAfter and the counts without calling it pushed. The next
// local change, or stampForMerge, sets it back to 1.
void markParked(Database& db, const DirtyRecord& r) {
  db.prepare("UPDATE sync_records SET dirty = 2 WHERE rowid = ?1 AND dirty = 1 AND updated_at = ?2")
      .bind(1, r.rowid)
      .bind(2, r.updatedAt)
      .run();
}

bool applyPulled(StatementCache& sql, const PulledRecord& r, const std::string& ownDeviceId) {
  {
    auto& st = sql("SELECT updated_at, device_id FROM sync_records WHERE entity = ?1 AND key = ?2");
    st.bind(1, r.entity).bind(2, r.key);
    if (st.step()) {
      const int64_t localStamp = st.int64(0);
      // Local changes are stored without a device, so this device's own id takes part in the
      // comparison.
      const std::string localDevice = st.isNull(1) ? ownDeviceId : st.text(1);
      // Equal stamps are decided by the greater device id, so devices comparing the same two
      // versions choose the same one. At stamp 100, "b" beats "a". An exact repeat of the stored
      // version does not win, so applying a record twice changes nothing.
      const bool wins = r.updatedAt > localStamp || (r.updatedAt == localStamp && r.deviceId > localDevice);
      if (!wins) return false;
    }
  }
  if (r.entity == kLibrary) {
    writeLibrary(sql, r);
  } else if (r.entity == kProgress) {
    writeProgress(sql, r);
  } else if (r.entity == kAddon) {
    writeAddon(sql, r);
  } else if (r.entity == kSetting) {
    // Checked before the write, so another device can neither set nor remove a setting that stays
    // local.
    if (!isSyncedSetting(r.key)) throw std::invalid_argument("setting is not synced");
    writeSetting(sql, r);
  } else {
    throw std::invalid_argument("unknown kind of record");
  }
  // After the table write: its trigger stamped the row as a local change.
  writeRecordRow(sql, r);
  return true;
}

// Writes sync_records directly, so no trigger replaces these stamps with the current time.
// Existing stamps may go down as well as up. Rows of removed records are not selected and keep
// their stamp and mark.
void stampForMerge(Database& db) {
  const std::string upsert =
      " ON CONFLICT(entity, key) DO UPDATE SET updated_at = excluded.updated_at, device_id = NULL, deleted = 0,"
      " dirty = 1";
  // SQLite needs the WHERE true: without it the parser would take the ON of ON CONFLICT for a join
  // condition.
  db.exec("INSERT INTO sync_records(entity, key, updated_at, device_id, deleted, dirty)"
          " SELECT 'lib', media_type || char(31) || meta_id, added_at, NULL, 0, 1 FROM library_items WHERE true" +
          upsert);
  db.exec("INSERT INTO sync_records(entity, key, updated_at, device_id, deleted, dirty)"
          " SELECT 'prog', video_id, updated_at, NULL, 0, 1 FROM watch_progress WHERE true" +
          upsert);
  // installed_at is in seconds and stamps are in milliseconds: 1700 becomes 1700000.
  db.exec("INSERT INTO sync_records(entity, key, updated_at, device_id, deleted, dirty)"
          " SELECT 'addon', transport_url, installed_at * 1000, NULL, 0, 1 FROM addons WHERE true" +
          upsert);
  // With stamp 0, a local setting loses to a pulled one with any positive stamp.
  db.exec("INSERT INTO sync_records(entity, key, updated_at, device_id, deleted, dirty)"
          " SELECT 'set', key, 0, NULL, 0, 1 FROM settings WHERE " +
          replaceAll(kSyncedSettingSql, "%K", "key") + upsert);
}

void clearSyncedData(Database& db) {
  db.exec("DELETE FROM library_items; DELETE FROM watch_progress; DELETE FROM addons;");
  db.exec("DELETE FROM settings WHERE " + replaceAll(kSyncedSettingSql, "%K", "key"));
  // Must come last: the deletes above fire the triggers, which write removal rows with fresh
  // stamps. Left in place, those would beat the household's records and be pushed as removals.
  db.exec("DELETE FROM sync_records");
}

void clearStaging(Database& db) { db.exec("DELETE FROM sync_staging"); }

void stage(Database& db, int64_t seq, const PulledRecord& r) {
  // seq is the primary key, so staging the same seq again replaces the row instead of failing. A
  // removal's null value is stored as the text "null", which stagedAfter can parse.
  db.prepare(
        "INSERT OR REPLACE INTO sync_staging(seq, entity, key, updated_at, device_id, deleted, value)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)")
      .bind(1, seq)
      .bind(2, r.entity)
      .bind(3, r.key)
      .bind(4, r.updatedAt)
      .bind(5, r.deviceId)
      .bind(6, r.deleted)
      .bind(7, r.value.dump())
      .run();
}

// afterSeq is both input and output: it moves to the last row read, ready for the next call. At
// the end the vector is empty and afterSeq stays unchanged.
std::vector<PulledRecord> stagedAfter(Database& db, int64_t& afterSeq, size_t limit) {
  auto st = db.prepare(
      "SELECT seq, entity, key, updated_at, device_id, deleted, value FROM sync_staging WHERE seq > ?1 ORDER BY seq"
      " LIMIT ?2");
  st.bind(1, afterSeq).bind(2, static_cast<int64_t>(limit));
  std::vector<PulledRecord> out;
  while (st.step()) {
    afterSeq = st.int64(0);
    // The columns are device_id, then deleted, but PulledRecord has them the other way round,
    // hence index 5 before 4.
    out.push_back({st.text(1), st.text(2), st.int64(3), st.int64(5) != 0, st.text(4), Json::parse(st.text(6))});
  }
  return out;
}

LocalCounts localCounts(Database& db) {
  auto one = [&db](const char* sql) {
    auto st = db.prepare(sql);
    st.step();
    return st.int64(0);
  };
  LocalCounts c;
  // An add-on counts as custom when neither of its two URLs is among the defaults.
  c.customAddons = one(
      "SELECT count(*) FROM addons WHERE manifest_url NOT IN (SELECT url FROM addon_defaults)"
      " AND transport_url NOT IN (SELECT url FROM addon_defaults)");
  c.library = one("SELECT count(*) FROM library_items");
  c.watch = one("SELECT count(*) FROM watch_progress");
  c.pending = one("SELECT count(*) FROM sync_records WHERE dirty = 1");
  return c;
}

}  // namespace tavro::sync
