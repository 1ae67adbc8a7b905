#include "library/backup_service.h"

#include "library/download_manager.h"
#include "library/op_error.h"
#include "library/schema.h"
#include "library/sqlite_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace tavro::library {

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr const char* kBackupPrefix = "tavro-backup-";

std::string localStamp(int64_t ms) {
  time_t secs = static_cast<time_t>(ms / 1000);
  tm local{};
  localtime_r(&secs, &local);
  char buf[32];
  strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

// A free "<prefix><stamp>[-n].db" in the folder.
fs::path freeName(const fs::path& dir, const std::string& prefix, const std::string& stamp) {
  std::error_code ec;
  for (int n = 1;; ++n) {
    fs::path p = dir / (prefix + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".db");
    if (!fs::exists(p, ec) && !fs::exists(p.string() + ".partial", ec)) return p;
  }
}

void syncFile(const fs::path& p) {
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// SQLite URI for a path, so that "?" or "#" in a file name stay part of the name.
std::string fileUri(const fs::path& p) {
  std::string out = "file:";
  for (unsigned char c : fs::absolute(p).string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// A backup leaves the household's pairing code behind: whoever holds the file
// could otherwise join the household and read everything on the relay. The
// restored copy has sync off until the user pairs again.
void dropSecrets(const fs::path& file) {
  SqliteConnection copy(file, SQLITE_OPEN_READWRITE);
  copy.exec("PRAGMA secure_delete = ON");
  auto has = copy.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sync_state'");
  if (has.step()) copy.exec("UPDATE sync_state SET pair_code = NULL, enabled = 0");
}

enum class Secrets { Keep, Drop };

void vacuumInto(SqliteConnection& conn, const fs::path& target, Secrets secrets = Secrets::Keep) {
  fs::path partial = target.string() + ".partial";
  std::error_code ec;
  fs::remove(partial, ec);
  try {
    auto q = conn.prepare("VACUUM INTO ?1");
    q.bind(1, partial.string()).run();
    if (secrets == Secrets::Drop) dropSecrets(partial);
  } catch (...) {
    fs::remove(partial, ec);
    throw;
  }
  syncFile(partial);
  fs::rename(partial, target, ec);
  if (ec) {
    fs::remove(partial, ec);
    throw OpError("disk", "cannot write " + target.filename().string());
  }
}

[[noreturn]] void refuse(const std::string& why) { throw OpError("invalid", "not a usable Tavro backup: " + why); }

// Opens a backup without changing it or creating files beside it.
std::unique_ptr<SqliteConnection> openBackup(const fs::path& file) {
  try {
    return std::make_unique<SqliteConnection>(fileUri(file) + "?mode=ro&immutable=1",
                                              SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  } catch (const OpError& e) {
    refuse(e.what());
  }
}

void checkBackup(SqliteConnection& conn) {
  try {
    auto check = conn.prepare("PRAGMA integrity_check");
    while (check.step()) {
      if (check.text(0) != "ok") refuse("damaged (" + check.text(0) + ")");
    }
    for (const char* table : {"schema_versions", "library_items", "watch_progress"}) {
      auto q = conn.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
      q.bind(1, table);
      if (!q.step()) refuse(std::string("the table ") + table + " is missing");
    }
    for (auto [component, supported] : {std::pair{"library", LibraryStore::schemaSql().size()},
                                        std::pair{"downloads", DownloadManager::schemaSql().size()}}) {
      if (schemaVersion(conn, component) > static_cast<int>(supported)) {
        refuse("it was made by a newer version of Tavro");
      }
    }
  } catch (const OpError& e) {
    if (e.code() == "invalid") throw;
    refuse(e.what());  // "file is not a database" and the like
  }
}

}  // namespace

BackupService::BackupService(fs::path dataDir, Clock clock) : dataDir_(std::move(dataDir)), clock_(std::move(clock)) {}

std::string BackupService::backup(const fs::path& targetDir) {
  std::error_code ec;
  if (!fs::is_directory(targetDir, ec)) throw OpError("notFound", "the backup folder does not exist");
  fs::path target = freeName(targetDir, kBackupPrefix, localStamp(clock_()));
  // VACUUM INTO writes one consistent snapshot, WAL content included, while other
  // connections go on reading and writing.
  SqliteConnection conn(dataDir_ / kDatabaseName, SQLITE_OPEN_READWRITE);
  vacuumInto(conn, target, Secrets::Drop);
  return target.string();
}

json BackupService::list(const fs::path& dir) {
  struct Found {
    std::string path;
    int64_t modified;
    int64_t size;
  };
  std::vector<Found> found;
  std::error_code ec;
  // A missing folder simply holds no backups.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(kBackupPrefix) || !name.ends_with(".db") || !it->is_regular_file(ec)) continue;
    auto size = it->file_size(ec);
    if (ec) continue;
    auto mtime = it->last_write_time(ec);
    if (ec) continue;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                    .count();
    found.push_back({it->path().string(), secs, static_cast<int64_t>(size)});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.modified != b.modified ? a.modified > b.modified : a.path > b.path;
  });
  json out = json::array();
  for (const auto& f : found) out.push_back({{"path", f.path}, {"modifiedUnix", f.modified}, {"sizeBytes", f.size}});
  return out;
}

std::string BackupService::stage(const fs::path& backupFile) {
  std::error_code ec;
  if (!fs::is_regular_file(backupFile, ec)) throw OpError("notFound", "the backup file does not exist");
  auto source = openBackup(backupFile);
  checkBackup(*source);

  // Staged as a copy: the chosen file may be gone by the next start.
  fs::path staged = dataDir_ / kStagedName;
  fs::path partial = staged.string() + ".partial";
  fs::remove(partial, ec);
  {
    SqliteConnection target(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_backup* b = sqlite3_backup_init(target.handle(), "main", source->handle(), "main");
    if (!b) throw OpError("db", sqlite3_errmsg(target.handle()));
    int rc = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
      fs::remove(partial, ec);
      throw OpError(rc == SQLITE_FULL ? "disk" : "db", "cannot copy the backup");
    }
  }
  syncFile(partial);
  fs::rename(partial, staged, ec);
  if (ec) throw OpError("disk", "cannot stage the backup");
  return "staged";
}

fs::path BackupService::applyStaged(const fs::path& dataDir, Clock clock) {
  fs::path staged = dataDir / kStagedName;
  fs::path current = dataDir / kDatabaseName;
  std::error_code ec;
  if (!fs::exists(staged, ec)) return {};
  fs::path preRestore;
  if (fs::exists(current, ec)) {
    preRestore = freeName(dataDir, "tavro-pre-restore-", localStamp(clock()));
    SqliteConnection conn(current, SQLITE_OPEN_READWRITE);
    vacuumInto(conn, preRestore);
    // Everything of the WAL goes into the file, so that no old WAL is left to be
    // replayed onto the restored database.
    conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }  // closed here, before its WAL files go
  fs::remove(dataDir / (std::string(kDatabaseName) + "-wal"), ec);
  fs::remove(dataDir / (std::string(kDatabaseName) + "-shm"), ec);
  fs::rename(staged, current, ec);
  if (ec) throw OpError("disk", "cannot apply the staged restore");
  return preRestore;
}

}  // namespace tavro::library
