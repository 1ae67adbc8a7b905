#include "library/library_services.h"

#include "core/core_error.h"
#include "core/core_instance.h"

namespace tavro::library {

namespace {

std::filesystem::path openDataDir(core::CoreInstance& core) {
  if (!core.isOpen()) throw core::CoreError(core::errc::db, "the database is not open yet (initCore first)");
  return core.dataDir();
}

}  // namespace

LibraryServices::LibraryServices(core::CoreInstance& core)
    : dataDir_(openDataDir(core)),
      pool_(dataDir_ / BackupService::kDatabaseName),
      meta_(pool_),
      store_(pool_, &meta_),
      backups_(dataDir_) {
  // Built by the first library call after start (the home page asks for continue
  // watching at once), so downloads cut off by the last stop continue without waiting
  // for the downloads page.
  downloads();
}

DownloadManager& LibraryServices::downloads() {
  std::lock_guard lock(downloadsMutex_);
  if (!downloads_) downloads_ = std::make_unique<DownloadManager>(pool_, downloadsFolder(dataDir_));
  return *downloads_;
}

std::filesystem::path LibraryServices::downloadsFolder(const std::filesystem::path& dataDir) {
  std::error_code ec;
  auto parent = dataDir.parent_path();
  if (dataDir.filename() == "data" && std::filesystem::exists(parent / ".tavro-isolated-profile", ec)) {
    return parent / "downloads";
  }
  return dataDir / "downloads";
}

}  // namespace tavro::library
