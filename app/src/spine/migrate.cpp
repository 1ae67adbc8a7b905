/*
 * Copies the old application folder into the current data folder, renaming the database and log
 * files on the way. Checks that change nothing come first and decide between returning, refusing
 * and copying. The copy itself runs between the creation and the removal of a marker file, and an
 * exception in between reaches the caller as StartupRecoveryBlocked with the marker still on disk.
 */
#include "spine/migrate.h"

#include "spine/startup_controller.h"
#include "trace/trace.h"

#include <QFile>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace tavro {
namespace {

namespace fs = std::filesystem;

// QFile::encodeName gives the bytes Qt itself uses for file names, so the same file is reached
// through either library.
fs::path toPath(const QString &s) { return fs::path(QFile::encodeName(s).toStdString()); }
QString fromPath(const fs::path &p) { return QFile::decodeName(QByteArray::fromStdString(p.string())); }

void defaultCopy(const QString &from, const QString &to) {
  fs::copy_file(toPath(from), toPath(to), fs::copy_options::overwrite_existing);
}

// Name in the destination for a file at the top of the source; empty: not copied.
QString destinationName(const QString &name) {
  // mid(10) keeps what follows the ten characters of the old name, so side files move with the
  // database: pavonel.db-wal becomes tavro.db-wal.
  if (name.startsWith(QLatin1String("pavonel.db"))) {
    return QStringLiteral("tavro.db") + name.mid(10);
  }
  if (name.startsWith(QLatin1String("pavonel.log"))) {
    return QStringLiteral("tavro.log") + name.mid(11);
  }
  if (name.startsWith(QLatin1String("pavonel-"))) {
    return {};
  }
  return name;
}

// Links are skipped, not followed: a link loop would otherwise copy without end.
int copyTree(const fs::path &source, const fs::path &destination, const MigrationCopyFile &copyFile) {
  fs::create_directories(destination);
  int count = 0;
  for (const fs::directory_entry &entry : fs::directory_iterator(source)) {
    // symlink_status describes the link itself, so a link is neither a regular file nor a
    // directory below and falls through uncounted.
    const fs::file_status st = entry.symlink_status();
    const fs::path target = destination / entry.path().filename();
    if (fs::is_regular_file(st)) {
      copyFile(fromPath(entry.path()), fromPath(target));
      ++count;
    } else if (fs::is_directory(st)) {
      count += copyTree(entry.path(), target, copyFile);
    }
  }
  return count;
}

StartupRecoveryBlocked blockedMigration(const QString &detail) {
  return StartupRecoveryBlocked(detail, QString::fromUtf8(kLegacyMigrationMessage));
}

}  // namespace

void migrateLegacyData(const QString &dataFolder) {
  const QString appData = qEnvironmentVariable("APPDATA");
  if (appData.isEmpty()) {
    return;
  }
  migrateLegacyDirectory(appData + QStringLiteral("/tv.pavonel/app"), dataFolder);
}

void migrateLegacyDirectory(const QString &source, const QString &destination, const MigrationCopyFile &copyFile) {
  const MigrationCopyFile copy = copyFile ? copyFile : MigrationCopyFile(defaultCopy);
  const fs::path src = toPath(source);
  const fs::path dst = toPath(destination);
  const fs::path marker = dst / kLegacyMigrationMarker;
  std::error_code ec;

  // Must come before the database check: an interrupted copy may already hold tavro.db, and the
  // next test would take that for a finished data folder.
  if (fs::exists(fs::symlink_status(marker, ec))) {
    throw blockedMigration(
        QStringLiteral("Incomplete legacy migration at %1 (source %2).").arg(destination, source));
  }
  if (fs::exists(dst / "tavro.db", ec)) {
    return;
  }
  if (!fs::exists(src / "pavonel.db", ec)) {
    return;
  }
  if (fs::is_directory(dst, ec) && !fs::is_empty(dst, ec)) {
    throw blockedMigration(
        QStringLiteral("Migration destination is not empty: %1. Source: %2.").arg(destination, source));
  }

  // Failures up to here carry the file system's own error: a retry may help.
  fs::create_directories(dst);
  {
    // Mode x fails when the file already exists, so an existing marker is never taken over.
    std::FILE *f = std::fopen(marker.c_str(), "wx");
    if (!f) {
      throw fs::filesystem_error("cannot create migration marker", marker,
                                 std::error_code(errno, std::generic_category()));
    }
    std::fclose(f);
  }

  try {
    int count = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(src)) {
      // Of the folders, only downloads is copied, by the separate walk further down.
      if (!entry.is_regular_file()) {
        continue;
      }
      const QString name = destinationName(fromPath(entry.path().filename()));
      if (name.isEmpty()) {
        continue;
      }
      copy(fromPath(entry.path()), destination + QLatin1Char('/') + name);
      ++count;
    }
    if (fs::exists(src / "downloads")) {
      count += copyTree(src / "downloads", dst / "downloads", copy);
    }
    // Removed only after the last copy has returned; from here on the next start finds tavro.db
    // and returns early.
    fs::remove(marker);
    Trace::log(QStringLiteral("app"), QStringLiteral("migrated %1 files from %2").arg(count).arg(source));
  } catch (const std::exception &e) {
    const QString text = QString::fromUtf8(e.what());
    Trace::warn(QStringLiteral("app"), QStringLiteral("legacy data migration failed: ") + text);
    throw blockedMigration(text);
  }
}

}  // namespace tavro
