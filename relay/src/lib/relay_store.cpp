#include "relay_store.hpp"

namespace tavro::relay {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS changes (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    space TEXT NOT NULL,
    entity TEXT NOT NULL,
    key TEXT NOT NULL,
    payload TEXT,
    updated_at INTEGER NOT NULL,
    deleted INTEGER NOT NULL,
    device_id TEXT NOT NULL,
    UNIQUE (space, entity, key)
);
CREATE INDEX IF NOT EXISTS idx_changes_space_seq ON changes (space, seq);
CREATE TABLE IF NOT EXISTS space_usage (
    space TEXT PRIMARY KEY,
    rows INTEGER NOT NULL,
    bytes INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS total_usage (
    id INTEGER PRIMARY KEY CHECK(id = 1),
    spaces INTEGER NOT NULL,
    rows INTEGER NOT NULL,
    bytes INTEGER NOT NULL
);
DELETE FROM space_usage;
INSERT INTO space_usage (space, rows, bytes)
    SELECT space, COUNT(*), COALESCE(SUM(length(CAST(payload AS BLOB))), 0) FROM changes GROUP BY space;
INSERT OR REPLACE INTO total_usage (id, spaces, rows, bytes)
    SELECT 1, COUNT(*), COALESCE(SUM(rows), 0), COALESCE(SUM(bytes), 0) FROM space_usage;
CREATE TRIGGER IF NOT EXISTS usage_insert AFTER INSERT ON changes BEGIN
    UPDATE total_usage SET
        spaces = spaces + (NOT EXISTS (SELECT 1 FROM space_usage WHERE space = NEW.space)),
        rows = rows + 1,
        bytes = bytes + COALESCE(length(CAST(NEW.payload AS BLOB)), 0)
    WHERE id = 1;
    INSERT INTO space_usage (space, rows, bytes)
        VALUES (NEW.space, 1, COALESCE(length(CAST(NEW.payload AS BLOB)), 0))
        ON CONFLICT (space) DO UPDATE SET rows = rows + 1, bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER IF NOT EXISTS usage_delete AFTER DELETE ON changes BEGIN
    UPDATE space_usage SET
        rows = rows - 1,
        bytes = bytes - COALESCE(length(CAST(OLD.payload AS BLOB)), 0)
    WHERE space = OLD.space;
    UPDATE total_usage SET
        spaces = spaces - (SELECT COUNT(*) FROM space_usage WHERE space = OLD.space AND rows = 0),
        rows = rows - 1,
        bytes = bytes - COALESCE(length(CAST(OLD.payload AS BLOB)), 0)
    WHERE id = 1;
    DELETE FROM space_usage WHERE space = OLD.space AND rows = 0;
END;
)sql";

constexpr const char* kRegistry = R"sql(
CREATE TABLE IF NOT EXISTS households (
    space TEXT PRIMARY KEY,
    first_seen INTEGER NOT NULL
);
)sql";

} // namespace

Statement& Connection::statement(const char* sql)
{
    auto it = statements_.find(sql);
    if (it == statements_.end())
        it = statements_.emplace(sql, std::make_unique<Statement>(db_.get(), sql)).first;
    return *it->second;
}

ReaderPool::Lease::~Lease()
{
    if (pool_)
        pool_->giveBack(std::move(connection_), discarded_);
}

ReaderPool::Lease ReaderPool::acquire()
{
    {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [this] { return !idle_.empty() || open_ < capacity_; });
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return Lease(this, std::move(connection));
        }
        ++open_;
    }
    try {
        sqlite3* raw = nullptr;
        int rc = sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
        SqliteHandle db(raw);
        if (rc != SQLITE_OK)
            throw SqliteError(std::string("open reader: ") + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
        sqlite3_busy_timeout(db.get(), 5000);
        // A pull never writes; the reader refuses to, whatever it is asked.
        execute(db.get(), "PRAGMA query_only = 1");
        sqlite3_exec(db.get(), "PRAGMA cache_size = -8192", nullptr, nullptr, nullptr);
        // Pages come straight from the file's mapping, shared by all readers and the operating system's cache,
        // instead of being copied into each reader's own cache; a failure here only costs speed.
        sqlite3_exec(db.get(), "PRAGMA mmap_size = 2147418112", nullptr, nullptr, nullptr);
        return Lease(this, std::make_unique<Connection>(std::move(db)));
    } catch (...) {
        giveBack(nullptr, true);
        throw;
    }
}

void ReaderPool::giveBack(std::unique_ptr<Connection> connection, bool discarded)
{
    {
        std::lock_guard lock(mutex_);
        if (discarded || !connection)
            --open_;
        else
            idle_.push_back(std::move(connection));
    }
    freed_.notify_one();
    // A discarded connection closes here, outside the pool's lock.
}

std::shared_ptr<RelayStore> openStore(const std::string& path, std::size_t readers)
{
    // SQLite keeps allocation statistics that nothing here reads, under a process-wide mutex that the writer took
    // and gave back several times for every stored row. The setting only takes before SQLite's first use; later
    // SQLite refuses it and the statistics stay on.
    static std::once_flag noAllocationStatistics;
    std::call_once(noAllocationStatistics, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    sqlite3* raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    SqliteHandle db(raw);
    if (rc != SQLITE_OK)
        throw StoreOpenError(std::string("open relay db: ") + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    sqlite3_busy_timeout(db.get(), 5000);
    try {
        execute(db.get(), "PRAGMA journal_mode = WAL");
    } catch (const SqliteError& e) {
        throw StoreOpenError(e.what());
    }
    // Pages of the households being synced stay in memory instead of being read back on every page query;
    // a failure here only costs speed.
    sqlite3_exec(db.get(), "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
    // An insert into `changes` runs triggers, so SQLite keeps the pages it changes in a statement journal for
    // undoing that one statement; past 64 KiB that journal went to a temporary file, and its writes took half the
    // writer's time. It serves no recovery (the file is deleted unread), so holding it in memory leaves the
    // commit's durability as it was. A failure here only costs speed.
    sqlite3_exec(db.get(), "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
    try {
        execute(db.get(), kSchema);
        execute(db.get(), kRegistry);
    } catch (const SqliteError& e) {
        throw StoreOpenError(std::string("relay schema: ") + e.what());
    }
    return std::make_shared<RelayStore>(std::move(db), path, readers);
}

} // namespace tavro::relay
