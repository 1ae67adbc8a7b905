/*
 * Wraps SQLite in connections with cached statements and a pool of one writer and several readers.
 * A caller's function runs between the constructor and destructor of a transaction object, so
 * leaving by an exception still ends the transaction. Failures in steps, prepares and exec surface
 * as OpError, with a full disk told apart by the code "disk". The writer is opened first, as it
 * creates the file the readers open.
 */
#include "library/sqlite_pool.h"

#include "library/op_error.h"

namespace tavro::library {

namespace {

// Reads the message and code from the connection, so it must run before another SQLite call on it
// replaces them.
[[noreturn]] void throwDb(sqlite3* db, const char* what) {
  std::string msg = what;
  msg += ": ";
  msg += db ? sqlite3_errmsg(db) : "out of memory";
  int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
  throw OpError(code == SQLITE_FULL ? "disk" : "db", msg);
}

constexpr int kMaxIdleReaders = 8;

}  // namespace

// The handle stays in the connection's cache. Without the reset, an unfinished SELECT would hold
// its read transaction open, and old bindings would leak into the next use.
Statement::~Statement() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Statement& Statement::bind(int index, std::nullptr_t) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before step().
  sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throwDb(db_, "statement failed");
}

std::string Statement::text(int col) const {
  // The text must be fetched before its byte count, since the fetch may convert the value. Using
  // the count keeps embedded zero bytes.
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Statement::optText(int col) const {
  if (isNull(col)) return std::nullopt;
  return text(col);
}

std::optional<int64_t> Statement::optInt64(int col) const {
  if (isNull(col)) return std::nullopt;
  return int64(col);
}

SqliteConnection::SqliteConnection(const std::filesystem::path& path, int flags) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = "cannot open database: ";
    msg += db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // A failed open can still leave a handle to close, and the destructor does not run when the
    // constructor throws.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw OpError("db", msg);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 5000);
}

SqliteConnection::~SqliteConnection() {
  // Statements go first; close_v2 would otherwise keep the connection alive until they are
  // finalized.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

// Equal SQL text shares one handle, so do not prepare the same text again while an earlier
// Statement for it is in use.
Statement SqliteConnection::prepare(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &stmt, nullptr) != SQLITE_OK) {
      throwDb(db_, "prepare failed");
    }
    it = cache_.emplace(sql, stmt).first;
  }
  return Statement(db_, it->second);
}

void SqliteConnection::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "exec failed";
    sqlite3_free(err);
    int code = sqlite3_extended_errcode(db_);
    throw OpError(code == SQLITE_FULL ? "disk" : "db", msg);
  }
}

SqlitePool::SqlitePool(std::filesystem::path path) : path_(std::move(path)) {
  writer_ = std::make_unique<SqliteConnection>(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  writer_->exec("PRAGMA journal_mode=WAL");
  // NORMAL is durable across application crashes in WAL mode and keeps the 5-second
  // progress writes cheap.
  writer_->exec("PRAGMA synchronous=NORMAL");
  // SQLite keeps this setting per connection, and it matters only here because readers do not
  // write.
  writer_->exec("PRAGMA foreign_keys=ON");
}

SqlitePool::~SqlitePool() = default;

// IMMEDIATE takes the write lock at once, so contention shows up here, after the busy timeout, and
// not halfway through the caller's work.
SqlitePool::Transaction::Transaction(SqliteConnection& c) : conn(c) { conn.exec("BEGIN IMMEDIATE"); }

SqlitePool::Transaction::~Transaction() {
  // Calls SQLite directly because exec() could throw from a destructor.
  if (!done) sqlite3_exec(conn.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqlitePool::Transaction::commit() {
  conn.exec("COMMIT");
  // Set only after COMMIT succeeded; if it throws, the destructor rolls back.
  done = true;
}

SqlitePool::ReadTx::ReadTx(SqliteConnection& c) : conn(c) { conn.exec("BEGIN"); }

SqlitePool::ReadTx::~ReadTx() { sqlite3_exec(conn.handle(), "COMMIT", nullptr, nullptr, nullptr); }

SqlitePool::Lease::Lease(SqlitePool& p) : pool(p) {
  {
    std::lock_guard lock(pool.readersMutex_);
    if (!pool.idleReaders_.empty()) {
      conn = std::move(pool.idleReaders_.back());
      pool.idleReaders_.pop_back();
    }
  }
  if (!conn) {
    // Opened outside the lock so that a slow open does not hold up other readers.
    conn = std::make_unique<SqliteConnection>(pool.path_, SQLITE_OPEN_READWRITE);
    conn->exec("PRAGMA query_only=ON");
  }
}

SqlitePool::Lease::~Lease() {
  std::lock_guard lock(pool.readersMutex_);
  // The read transaction has already ended, as read() declares it after the lease. With the pool
  // full, the connection closes with this object, after the lock is released.
  if (pool.idleReaders_.size() < kMaxIdleReaders) pool.idleReaders_.push_back(std::move(conn));
}

}  // namespace tavro::library
