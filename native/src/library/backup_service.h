#pragma once

#include "library/library_store.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace tavro::library {

// Backups of the core's whole database ("tavro-backup-<local time>.db"), their listing,
// and restore: a backup is checked and copied into the data folder ("staged"), and the
// next start swaps it in before the database opens, keeping the current database as
// "tavro-pre-restore-<local time>.db" beside it.
class BackupService {
public:
  static constexpr const char* kDatabaseName = "tavro.db";
  static constexpr const char* kStagedName = "tavro-restore-staged.db";

  explicit BackupService(std::filesystem::path dataDir, Clock clock = systemClock());

  // Writes a consistent snapshot of tavro.db into the folder; returns the backup's path.
  std::string backup(const std::filesystem::path& targetDir);
  // Backups in the folder, newest first: {"path", "modifiedUnix", "sizeBytes"}.
  nlohmann::ordered_json list(const std::filesystem::path& dir);
  // Checks the file (read-only, integrity, expected tables, versions) and stages a copy.
  // A file that is not a usable backup is refused with OpError and nothing changes.
  std::string stage(const std::filesystem::path& backupFile);

  // Swaps a staged restore in; call before anything opens tavro.db. Returns the path of
  // the pre-restore copy, or an empty path when nothing was staged.
  static std::filesystem::path applyStaged(const std::filesystem::path& dataDir, Clock clock = systemClock());

private:
  std::filesystem::path dataDir_;
  Clock clock_;
};

}  // namespace tavro::library
