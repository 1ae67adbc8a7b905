// Backups of the whole database and restore at the next start.
#include "ops/library_op_support.h"
#include "sync/sync_engine.h"

namespace tavro::library {
namespace {

using core::Call;
using core::Json;
using core::Lane;
using core::Op;
using core::OpRegistry;

std::string backupData(Call& call, std::string targetDir) {
  // The result is the written file's path, which the client shows as saved.
  return guarded([&] { return services(call).backups().backup(std::filesystem::u8path(targetDir)); });
}

Json listBackups(Call& call, std::string dir) {
  return guarded([&] { return services(call).backups().list(std::filesystem::u8path(dir)); });
}

std::string stageRestore(Call& call, std::string path) {
  return guarded([&] { return services(call).backups().stage(std::filesystem::u8path(path)); });
}

// A restore staged by stageRestore is swapped in at the next initCore, before the
// database opens; the current database stays beside it as the pre-restore copy.
// The sync device id goes with it: the restored data syncs under a fresh one.
const core::BeforeOpenStep restoreStep{"backup", [](const std::filesystem::path& dataDir) {
  guarded([&] {
    if (!BackupService::applyStaged(dataDir).empty()) {
      std::error_code ec;
      std::filesystem::remove(dataDir / sync::SyncEngine::kDeviceFile, ec);
    }
  });
}};

void registerBackupOps(OpRegistry& r) {
  r.on<Op::backupData>(backupData, Lane::Pool);
  r.on<Op::listBackups>(listBackups, Lane::Pool);
  r.on<Op::stageRestore>(stageRestore, Lane::Pool);
}

const core::OpGroup kBackupGroup{"backup", registerBackupOps};

}  // namespace
}  // namespace tavro::library
