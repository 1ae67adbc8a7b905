#pragma once

#include "library/backup_service.h"
#include "library/db_meta_source.h"
#include "library/download_manager.h"
#include "library/library_store.h"
#include "library/sqlite_pool.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace tavro::core {
class CoreInstance;
}

namespace tavro::library {

// The library, downloads and backups of one core instance, built on first use after
// initCore (CoreInstance::service). Its own connections to tavro.db let reads run
// beside progress writes.
class LibraryServices {
public:
  explicit LibraryServices(core::CoreInstance& core);

  LibraryStore& store() { return store_; }
  BackupService& backups() { return backups_; }
  // Downloads interrupted by the last stop continue once this is built.
  DownloadManager& downloads();

  // Where downloads go: "downloads" beside the data folder of an isolated profile
  // (which keeps data, temp and downloads side by side), else inside the data folder.
  static std::filesystem::path downloadsFolder(const std::filesystem::path& dataDir);

private:
  std::filesystem::path dataDir_;
  SqlitePool pool_;
  DbMetaSource meta_;
  LibraryStore store_;
  BackupService backups_;
  std::mutex downloadsMutex_;
  std::unique_ptr<DownloadManager> downloads_;
};

}  // namespace tavro::library
