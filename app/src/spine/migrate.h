#pragma once
// One-time copy of an earlier release's data folder into the present data folder.
// The source is never changed; a marker in the destination makes an interrupted
// copy stop the next start-up instead of opening half-copied data.
#include <QString>

#include <functional>

namespace tavro {

using MigrationCopyFile = std::function<void(const QString &from, const QString &to)>;

inline constexpr char kLegacyMigrationMarker[] = ".tavro-legacy-migration-incomplete";
inline constexpr char kLegacyMigrationMessage[] =
    "Legacy migration needs recovery assistance. Both data locations have been preserved. Do not remove or "
    "replace database files. Copy diagnostics and contact support before retrying.";

// Runs the migration from $APPDATA/tv.pavonel/app when APPDATA is set and not empty.
void migrateLegacyData(const QString &dataFolder);
// Throws StartupRecoveryBlocked, or the file system's error before the copy starts.
void migrateLegacyDirectory(const QString &source, const QString &destination,
                            const MigrationCopyFile &copyFile = {});

}  // namespace tavro
