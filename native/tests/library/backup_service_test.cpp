/*
 * Takes a library database through backup, listing, checking, staging and restore, using real
 * SQLite files. The live tavro.db sits in a data folder, and backups go to a separate downloads
 * folder. stage() checks a chosen file and sets it aside under kStagedName without touching the
 * live database. The static applyStaged() then plays the part of the next start: it swaps the
 * staged file in and returns the path where the previous data was kept, or an empty path when
 * nothing was staged. The tests close their own pools before that swap.
 */
#include "library/backup_service.h"
#include "library/library_store.h"
#include "library/op_error.h"
#include "library/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tavro::library {
namespace {

using json = nlohmann::ordered_json;
using test::TempDir;
namespace fs = std::filesystem;

class BackupServiceTest : public ::testing::Test {
public:
  BackupServiceTest() {
    fs::create_directories(data);
    fs::create_directories(downloads);
  }

  // Fills the library with enough rows to span several database pages.
  void fill(SqlitePool& pool, const std::string& prefix, int count) {
    LibraryStore store(pool, nullptr);
    for (int i = 0; i < count; ++i) {
      store.add(prefix + std::to_string(i), "movie", std::string(200, 'n'), std::nullopt);
    }
  }

  // Opens a pool of its own and closes it on return, so the result comes from the file and no
  // connection stays behind to disturb a restore. Sorting makes comparisons independent of the
  // order in which the store lists items.
  static std::vector<std::string> ids(const fs::path& db) {
    SqlitePool pool(db);
    LibraryStore store(pool, nullptr);
    std::vector<std::string> out;
    for (const auto& i : store.list()) out.push_back(i["id"]);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declaration order matters: data and downloads are built from dir, and backups from data. The
  // folders themselves are created later, in the constructor body.
  TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path downloads = dir.path() / "Downloads";
  BackupService backups{data};
};

TEST_F(BackupServiceTest, BackupListStageAndRestoreOnNextStart) {
  std::string backupPath;
  {
    SqlitePool pool(data / "tavro.db");
    fill(pool, "before", 3);
    // Written while the pool stays open: still in the WAL, must be in the snapshot.
    backupPath = backups.backup(downloads);
    // These two rows exist only in the live database, so restoring the first backup must bring the
    // count from five back to three.
    fill(pool, "after", 2);
    EXPECT_NE(backups.backup(downloads), backupPath);  // same second: a name of its own
  }
  EXPECT_EQ(fs::path(backupPath).parent_path(), downloads);
  EXPECT_TRUE(fs::path(backupPath).filename().string().starts_with("tavro-backup-"));
  // No file with the .partial suffix may remain once a backup has succeeded.
  EXPECT_FALSE(fs::exists(backupPath + ".partial"));

  std::ofstream(downloads / "notes.txt") << "not a backup";
  json listed = backups.list(downloads);
  // Both backups are listed, while notes.txt in the same folder is skipped.
  ASSERT_EQ(listed.size(), 2u);
  bool found = false;
  for (const auto& b : listed) {
    if (b["path"] != backupPath) continue;
    found = true;
    EXPECT_EQ(b["sizeBytes"], fs::file_size(backupPath));
    EXPECT_NEAR(b["modifiedUnix"].get<double>(), static_cast<double>(time(nullptr)), 120);
  }
  EXPECT_TRUE(found);
  // A folder that doesn't exist gives an empty list, not an error.
  EXPECT_TRUE(backups.list(dir.path() / "nowhere").empty());

  EXPECT_EQ(backups.stage(backupPath), "staged");
  // Nothing changes before the next start.
  EXPECT_EQ(ids(data / "tavro.db").size(), 5u);

  fs::path preRestore = BackupService::applyStaged(data);
  ASSERT_FALSE(preRestore.empty());
  EXPECT_EQ(preRestore.parent_path(), data);
  EXPECT_TRUE(preRestore.filename().string().starts_with("tavro-pre-restore-"));
  EXPECT_EQ(ids(data / "tavro.db"), (std::vector<std::string>{"before0", "before1", "before2"}));
  EXPECT_EQ(ids(preRestore).size(), 5u);  // the data of before the restore, kept
  EXPECT_FALSE(fs::exists(data / BackupService::kStagedName));
  EXPECT_TRUE(BackupService::applyStaged(data).empty());  // applied once only
}

TEST_F(BackupServiceTest, ABackupHoldsNoPairingCodeAndRestoresWithSyncOff) {
  const std::string code = "PAIRCODE-7f3a9c1e55d04b2e";
  {
    SqlitePool pool(data / "tavro.db");
    fill(pool, "m", 3);
    // The sync table is created by hand through a second connection, with sync on and a code
    // stored, so the backup has something to strip.
    SqliteConnection live(data / "tavro.db", SQLITE_OPEN_READWRITE);
    live.exec(
        "CREATE TABLE sync_state(id INTEGER PRIMARY KEY CHECK(id = 1), enabled INTEGER NOT NULL DEFAULT 0,"
        " relay_url TEXT, pair_code TEXT, cursor INTEGER NOT NULL DEFAULT 0, last_sync_at INTEGER, last_error TEXT,"
        " paired_before INTEGER NOT NULL DEFAULT 0)");
    live.exec(("INSERT INTO sync_state(id, enabled, relay_url, pair_code, paired_before)"
               " VALUES(1, 1, 'http://127.0.0.1:9', '" + code + "', 1)").c_str());
  }
  const std::string backupPath = backups.backup(downloads);
  std::ifstream in(backupPath, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The raw bytes are searched, not just the row, because SQLite can leave old values in unused
  // parts of a file after an update.
  EXPECT_EQ(bytes.find(code), std::string::npos);
  {
    SqliteConnection copy(backupPath, SQLITE_OPEN_READONLY);
    auto q = copy.prepare("SELECT enabled, pair_code IS NULL, relay_url FROM sync_state");
    ASSERT_TRUE(q.step());
    // Sync is off and the code is NULL in the copy, but the relay address is kept.
    EXPECT_EQ(q.int64(0), 0);
    EXPECT_EQ(q.int64(1), 1);
    EXPECT_EQ(q.text(2), "http://127.0.0.1:9");
    SqliteConnection live(data / "tavro.db", SQLITE_OPEN_READONLY);
    auto kept = live.prepare("SELECT pair_code FROM sync_state");
    ASSERT_TRUE(kept.step());
    EXPECT_EQ(kept.text(0), code);  // the device itself stays paired
  }
  // Stripping the code must leave the library rows intact.
  EXPECT_EQ(ids(backupPath), (std::vector<std::string>{"m0", "m1", "m2"}));
}

TEST_F(BackupServiceTest, UnusableFilesAreRefusedAndNothingIsStaged) {
  {
    SqlitePool pool(data / "tavro.db");
    // With names of 200 characters, 200 rows hold at least 40,000 bytes, so the file reaches well
    // past the region overwritten below.
    fill(pool, "id", 200);
  }
  std::string good = backups.backup(downloads);

  fs::path corrupt = downloads / "corrupt.db";
  fs::copy_file(good, corrupt);
  {
    // Opening for both reading and writing keeps the existing content; output alone would truncate
    // the file.
    std::fstream f(corrupt, std::ios::in | std::ios::out | std::ios::binary);
    // The junk covers bytes 12288 to 20479. The SQLite header at the start stays intact, so the
    // damage only shows when the content is checked.
    f.seekp(4096 * 3);
    std::string junk(4096 * 2, '\x5A');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  fs::path text = downloads / "text.db";
  std::ofstream(text) << "hello, this is not a database at all, but it is long enough to look like one";
  fs::path foreign = downloads / "foreign.db";
  {
    SqliteConnection c(foreign, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // A sound SQLite database, but without the library's tables.
    c.exec("CREATE TABLE notes(body TEXT)");
  }
  fs::path newer = downloads / "newer.db";
  fs::copy_file(good, newer);
  {
    SqliteConnection c(newer, SQLITE_OPEN_READWRITE);
    // Only the recorded schema version differs from the good backup, so this case is refused for
    // its version alone.
    c.exec("UPDATE schema_versions SET version=7 WHERE component='library'");
  }

  struct Case {
    fs::path file;
    std::string code;
  };
  // A folder counts as "notFound", just like a missing path; files that exist but can't be used
  // are "invalid".
  for (const auto& c : std::vector<Case>{{downloads / "missing.db", "notFound"},
                                         {downloads, "notFound"},
                                         {corrupt, "invalid"},
                                         {text, "invalid"},
                                         {foreign, "invalid"},
                                         {newer, "invalid"}}) {
    SCOPED_TRACE(c.file.filename().string());
    try {
      backups.stage(c.file);
      // Records a failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "staged";
    } catch (const OpError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_NE(std::string(e.toErrorText()).find("tavro-err:{\"code\""), std::string::npos);
    }
  }
  EXPECT_FALSE(fs::exists(data / BackupService::kStagedName));
  EXPECT_TRUE(BackupService::applyStaged(data).empty());
  // The live database keeps its 200 rows after all the refusals.
  EXPECT_EQ(ids(data / "tavro.db").size(), 200u);

  // Checking a backup leaves nothing beside it.
  EXPECT_FALSE(fs::exists(text.string() + "-wal"));
  EXPECT_FALSE(fs::exists(good + "-shm"));

  EXPECT_THROW(backups.backup(dir.path() / "no-such-folder"), OpError);
}

}  // namespace
}  // namespace tavro::library
