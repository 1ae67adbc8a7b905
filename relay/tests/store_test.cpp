/*
 * Checks the relay's SQLite store against real database files, each in its own temporary folder.
 * The helpers write and read rows through plain SQL, so the usage tables change only through the
 * store's own triggers and are then compared with totals worked out by hand. The helpers lock the
 * store's mutex themselves, so a test that holds the lock releases it before calling one. Other
 * tests reopen a file after changing it, or make the opening fail and look at how the error text
 * begins.
 */
#include "relay_fixture.hpp"

#include <gtest/gtest.h>

namespace tavro::relay {
namespace {

using testing::TempDir;

// Filled by position, in the column order that total() selects: Usage{2, 3, 12} is 2 spaces, 3
// rows and 12 bytes.
struct Usage {
    std::int64_t spaces, rows, bytes;
    bool operator==(const Usage&) const = default;
};

Usage total(RelayStore& store)
{
    auto lock = store.mutex.lock();
    Statement s(store.db(), "SELECT spaces, rows, bytes FROM total_usage WHERE id = 1");
    auto use = s.use();
    // ASSERT_TRUE cannot be used here, because it returns without a value and this function
    // returns one.
    EXPECT_TRUE(use.step());
    return {use.integer(0), use.integer(1), use.integer(2)};
}

// An empty result means that the space has no usage row at all, which differs from a row holding
// zeros.
std::optional<std::pair<std::int64_t, std::int64_t>> spaceUsage(RelayStore& store, const std::string& space)
{
    auto lock = store.mutex.lock();
    Statement s(store.db(), "SELECT rows, bytes FROM space_usage WHERE space = ?1");
    auto use = s.use();
    use.bind(1, space);
    if (!use.step())
        return std::nullopt;
    return std::make_pair(use.integer(0), use.integer(1));
}

// Entity, timestamp and device are fixed, so a row is told apart by space and key alone, and only
// the payload's length varies.
void insert(RelayStore& store, const std::string& space, const std::string& key, const std::optional<std::string>& payload)
{
    auto lock = store.mutex.lock();
    Statement s(store.db(), "INSERT INTO changes (space, entity, key, payload, updated_at, deleted, device_id) "
                            "VALUES (?1, 'e', ?2, ?3, 1, 0, 'd')");
    s.use().bind(1, space).bind(2, key).bind(3, payload).run();
}

void remove(RelayStore& store, const std::string& space, const std::string& key)
{
    auto lock = store.mutex.lock();
    Statement s(store.db(), "DELETE FROM changes WHERE space = ?1 AND key = ?2");
    s.use().bind(1, space).bind(2, key).run();
}

TEST(RelayStore, NewFileHasTheSchemaAndAZeroTotal)
{
    TempDir dir;
    auto store = openStore(dir.file("new.db"));
    EXPECT_EQ(total(*store), (Usage{0, 0, 0}));
    auto lock = store->mutex.lock();
    // Tables, indexes and triggers have one row each in sqlite_master, so a count below 7 means
    // that one of these names is missing.
    Statement s(store->db(), "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                             "('changes', 'space_usage', 'total_usage', 'households', 'idx_changes_space_seq', "
                             "'usage_insert', 'usage_delete')");
    auto use = s.use();
    ASSERT_TRUE(use.step());
    EXPECT_EQ(use.integer(0), 7);
}

TEST(RelayStore, WriterIsDurableAndUndoesAFailedStatementAlone)
{
    TempDir dir;
    auto store = openStore(dir.file("journal.db"));
    auto lock = store->mutex.lock();
    auto pragma = [&](const char* sql) {
        Statement s(store->db(), sql);
        auto use = s.use();
        EXPECT_TRUE(use.step());
        // The text is copied before the statement that produced it is destroyed on return.
        return std::string(use.text(0));
    };
    // Every commit reaches the disk through the write-ahead log; only the statement journal is held in memory.
    EXPECT_EQ(pragma("PRAGMA journal_mode"), "wal");
    // SQLite reports these settings as numbers: 2 is FULL for synchronous and MEMORY for
    // temp_store.
    EXPECT_EQ(pragma("PRAGMA synchronous"), "2");
    EXPECT_EQ(pragma("PRAGMA temp_store"), "2");

    // A statement that fails after writing pages enough to outgrow a small journal is undone, its usage counts
    // with it, while the transaction's earlier statement stays.
    execute(store->db(), "BEGIN");
    execute(store->db(), "INSERT INTO changes (space, entity, key, payload, updated_at, deleted, device_id) "
                         "VALUES ('h', 'e', 'kept', 'x', 1, 0, 'd')");
    // The query yields 399 new rows of 2000 bytes each, about 800 KB, before row 400 repeats the
    // key 'kept' and fails the whole statement.
    EXPECT_THROW(execute(store->db(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                                      "INSERT INTO changes (space, entity, key, payload, updated_at, deleted, device_id) "
                                      "SELECT 'h', 'e', CASE WHEN i = 400 THEN 'kept' ELSE 'k' || i END, "
                                      "printf('%.2000c', 'p'), 1, 0, 'd' FROM n"),
                 SqliteError);
    execute(store->db(), "COMMIT");
    // total() and spaceUsage() take this mutex themselves.
    lock.unlock();
    // Only 'kept' is left, with its one-byte payload 'x'.
    EXPECT_EQ(total(*store), (Usage{1, 1, 1}));
    EXPECT_EQ(spaceUsage(*store, "h"), std::make_pair(std::int64_t{1}, std::int64_t{1}));
}

TEST(RelayStore, TriggersAccountPayloadBytes)
{
    TempDir dir;
    auto store = openStore(dir.file("t.db"));
    insert(*store, "h1", "k1", std::string(10, 'x'));
    EXPECT_EQ(spaceUsage(*store, "h1"), std::make_pair(std::int64_t{1}, std::int64_t{10}));
    EXPECT_EQ(total(*store), (Usage{1, 1, 10}));

    insert(*store, "h1", "null", std::nullopt); // a NULL payload: one row, no bytes
    EXPECT_EQ(total(*store), (Usage{1, 2, 10}));

    insert(*store, "h2", "accent", std::string("\xc3\xa9")); // "é" is two bytes
    EXPECT_EQ(spaceUsage(*store, "h2"), std::make_pair(std::int64_t{1}, std::int64_t{2}));
    EXPECT_EQ(total(*store), (Usage{2, 3, 12}));

    // Replace: delete then insert keeps the rows and moves the bytes by the difference.
    remove(*store, "h1", "k1");
    insert(*store, "h1", "k1", std::string(4, 'y'));
    // Removing k1 leaves one row and 0 bytes, and the new payload brings that to 2 rows and 4
    // bytes.
    EXPECT_EQ(spaceUsage(*store, "h1"), std::make_pair(std::int64_t{2}, std::int64_t{4}));

    // The household's last row gone: its usage row goes and the total loses a household.
    remove(*store, "h2", "accent");
    EXPECT_EQ(spaceUsage(*store, "h2"), std::nullopt);
    // The total stood at 2 spaces, 3 rows and 6 bytes; the accent row takes away one space, one
    // row and 2 bytes.
    EXPECT_EQ(total(*store), (Usage{1, 2, 4}));
}

TEST(RelayStore, RestartRebuildsUsageAndKeepsRows)
{
    TempDir dir;
    {
        auto store = openStore(dir.file("r.db"));
        insert(*store, "h1", "a", std::string("abc"));
        insert(*store, "h1", "b", std::string("de"));
        // Declared after the store, so it is released before the store closes at the end of this
        // scope.
        auto lock = store->mutex.lock();
        // Both usage tables are given false counts, which only a recount of the rows at the next
        // opening can correct.
        execute(store->db(), "INSERT INTO households VALUES ('h1', 5); "
                             "UPDATE space_usage SET rows = 99, bytes = 99; UPDATE total_usage SET spaces = 7");
    }
    auto store = openStore(dir.file("r.db"));
    // "abc" and "de" make 2 rows and 3 + 2 = 5 bytes, in place of the 99s.
    EXPECT_EQ(spaceUsage(*store, "h1"), std::make_pair(std::int64_t{2}, std::int64_t{5}));
    EXPECT_EQ(total(*store), (Usage{1, 2, 5}));
    auto lock = store->mutex.lock();
    Statement s(store->db(), "SELECT COUNT(*) FROM households");
    auto use = s.use();
    ASSERT_TRUE(use.step());
    EXPECT_EQ(use.integer(0), 1);
}

TEST(RelayStore, UnopenableFileIsAnOpenFailure)
{
    TempDir dir;
    try {
        openStore(dir.file("missing/dir/relay.db"));
        FAIL() << "opened";
    } catch (const StoreOpenError& e) {
        // rfind with position 0 tests for a prefix. The prefix tells this failure from a schema
        // failure, which has the same exception type.
        EXPECT_EQ(std::string(e.what()).rfind("open relay db: ", 0), 0u) << e.what();
    }
}

TEST(RelayStore, ForeignSchemaIsASchemaFailure)
{
    TempDir dir;
    {
        auto store = openStore(dir.file("f.db"));
        auto lock = store->mutex.lock();
        // The view takes the table's name but has only an id column, so the file still opens as a
        // database while the schema no longer fits.
        execute(store->db(), "DROP TABLE total_usage; CREATE VIEW total_usage AS SELECT 1 AS id");
    }
    try {
        openStore(dir.file("f.db"));
        FAIL() << "opened";
    } catch (const StoreOpenError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("relay schema: ", 0), 0u) << e.what();
    }
}

} // namespace
} // namespace tavro::relay
