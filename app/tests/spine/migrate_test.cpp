/*
 * Exercises the copy of a legacy data folder into the new one, on real files in a temporary
 * folder. Each test starts from the same source tree, calls the migration and then compares folder
 * listings, trace lines or the error thrown. Three outcomes are kept apart: nothing to do, which
 * is silent; a blocked start, thrown as StartupRecoveryBlocked; and an ordinary exception, after
 * which a later start may try again. A marker file in the destination carries the blocked state
 * from one start to the next.
 */
#include "spine/migrate.h"

#include "spine/startup_controller.h"
#include "trace/trace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "qt_printers.h"

#include <stdexcept>
#include <unistd.h>

namespace tavro {
namespace {

// SetUp builds the source but not dest, so a test that needs an existing destination creates it.
class MigrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Trace::resetForTesting();
    source = tmp.path() + "/legacy/tv.pavonel/app";
    dest = tmp.path() + "/data";
    QDir().mkpath(source + "/cache");
    // Each file contains its own name, so a renamed copy still shows which file it came from.
    for (const char *name : {"pavonel.db", "pavonel.db-wal", "pavonel.log", "pavonel-crash.txt", "notes.txt"}) {
      write(source + "/" + name, name);
    }
    write(source + "/cache/c.bin", "c");
  }
  static void write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
  }
  // Hidden entries are included so that a leftover migration marker would show up in a comparison.
  static QStringList listing(const QString &dir) {
    QStringList out = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    out.sort();
    return out;
  }
  // Returns an empty string when fn does not block. Other exceptions pass through and fail the
  // test.
  static QString blockedDetail(const std::function<void()> &fn) {
    try {
      fn();
    } catch (const StartupRecoveryBlocked &b) {
      // The user message is the same for every block; only the detail tells the causes apart.
      EXPECT_EQ(b.message(), QString::fromUtf8(kLegacyMigrationMessage));
      return b.detail();
    }
    return {};
  }
  QTemporaryDir tmp;
  QString source;
  QString dest;
};

// The pavonel prefix becomes tavro, notes.txt keeps its name, and the crash file and cache folder
// stay behind. The five files are the database, its WAL, the log, the notes and e1.mkv.
TEST_F(MigrateTest, CopiesAndRenamesTheLegacyFiles) {
  QDir().mkpath(source + "/downloads/show/s1");
  write(source + "/downloads/show/s1/e1.mkv", "video");
  migrateLegacyDirectory(source, dest);
  // An exact listing also proves that the marker is gone after a successful run.
  EXPECT_EQ(listing(dest), QStringList({"downloads", "notes.txt", "tavro.db", "tavro.db-wal", "tavro.log"}));
  QFile db(dest + "/tavro.db");
  ASSERT_TRUE(db.open(QIODevice::ReadOnly));
  EXPECT_EQ(db.readAll(), "pavonel.db");
  EXPECT_TRUE(QFile::exists(dest + "/downloads/show/s1/e1.mkv"));
  EXPECT_TRUE(Trace::local().back().endsWith("ui/app: migrated 5 files from " + source));
  // The source is left as it was.
  EXPECT_EQ(listing(source).size(), 7);
}

// The count is again five: four top-level files and file.bin. Following the loop would copy
// downloads into itself over and over.
TEST_F(MigrateTest, LinksInTheDownloadsTreeAreSkipped) {
  QDir().mkpath(source + "/downloads/a");
  write(source + "/downloads/a/file.bin", "x");
  // A loop back to the top and a link to a file: neither is followed.
  ASSERT_EQ(::symlink(QFile::encodeName(source + "/downloads").constData(),
                      QFile::encodeName(source + "/downloads/a/loop").constData()),
            0);
  ASSERT_EQ(::symlink(QFile::encodeName(source + "/notes.txt").constData(),
                      QFile::encodeName(source + "/downloads/notes-link").constData()),
            0);
  migrateLegacyDirectory(source, dest);
  EXPECT_EQ(listing(dest + "/downloads"), QStringList{"a"});
  EXPECT_EQ(listing(dest + "/downloads/a"), QStringList{"file.bin"});
  EXPECT_TRUE(Trace::local().back().endsWith("migrated 5 files from " + source));
}

// An existing tavro.db means the destination is already in use, so it is left alone. A source with
// no files does not even create the destination. None of these cases writes a trace line.
TEST_F(MigrateTest, NothingToDo) {
  write(tmp.path() + "/existing-tavro.db", "");
  QDir().mkpath(dest);
  write(dest + "/tavro.db", "present");
  migrateLegacyDirectory(source, dest);
  EXPECT_EQ(listing(dest), QStringList{"tavro.db"});

  const QString emptySource = tmp.path() + "/nothing";
  QDir().mkpath(emptySource);
  migrateLegacyDirectory(emptySource, tmp.path() + "/fresh");
  EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/fresh"));

  qunsetenv("APPDATA");
  migrateLegacyData(tmp.path() + "/fresh");
  qputenv("APPDATA", "");
  migrateLegacyData(tmp.path() + "/fresh");
  EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/fresh"));
  EXPECT_TRUE(Trace::local().isEmpty());
}

// A destination with files but no database is not touched, because its contents cannot be told
// from user data. The detail names both folders.
TEST_F(MigrateTest, BlockedStarts) {
  QDir().mkpath(dest);
  write(dest + "/stray.txt", "x");
  EXPECT_EQ(blockedDetail([&] { migrateLegacyDirectory(source, dest); }),
            "Migration destination is not empty: " + dest + ". Source: " + source + ".");
  EXPECT_EQ(listing(dest), QStringList{"stray.txt"});

  const QString other = tmp.path() + "/other";
  QDir().mkpath(other);
  write(other + "/.tavro-legacy-migration-incomplete", "");
  write(other + "/tavro.db", "");  // the marker blocks even beside a database
  EXPECT_EQ(blockedDetail([&] { migrateLegacyDirectory(source, other); }),
            "Incomplete legacy migration at " + other + " (source " + source + ").");
}

// The first copy succeeds and the second throws, leaving a half-filled destination. The
// exception's text becomes the detail, and the marker stays. The second call uses the normal copy
// and is still blocked, so a partial copy is never taken for a finished one.
TEST_F(MigrateTest, AFailedCopyLeavesTheMarkerAndBlocksEveryLaterStart) {
  int copies = 0;
  const auto failingCopy = [&copies](const QString &from, const QString &to) {
    if (++copies == 2) {
      throw std::runtime_error("disk full");
    }
    QFile::copy(from, to);
  };
  EXPECT_EQ(blockedDetail([&] { migrateLegacyDirectory(source, dest, failingCopy); }), "disk full");
  EXPECT_TRUE(QFile::exists(dest + "/.tavro-legacy-migration-incomplete"));
  EXPECT_TRUE(Trace::local().back().contains("WARN  ui/app: legacy data migration failed: disk full"));
  EXPECT_TRUE(blockedDetail([&] { migrateLegacyDirectory(source, dest); }).startsWith("Incomplete legacy migration"));
}

// A plain file stands where the parent folder should be, so creation fails before anything is
// copied and no later start needs to be blocked.
TEST_F(MigrateTest, FailingToCreateTheDestinationIsRetryable) {
  write(tmp.path() + "/blocker", "a file where a folder should go");
  EXPECT_THROW(
      {
        try {
          // The inner catch is needed because the outer check accepts any std::exception and might
          // let a blocked start pass as one.
          migrateLegacyDirectory(source, tmp.path() + "/blocker/data");
        } catch (const StartupRecoveryBlocked &) {
          FAIL() << "must not be blocked";
        }
      },
      std::exception);
}

}  // namespace
}  // namespace tavro
