/*
 * Carries out SQL on one SQLite connection and turns error codes into CoreError. A Statement is
 * prepared, bound, stepped and read, then either finalized or, if it came from prepareCached,
 * handed back to the Database's cache under its SQL text. Statements point to their Database, so
 * they must be gone before it is destroyed.
 */
#include "database.h"

#include <sqlite3.h>

#include <utility>

#include "core_error.h"

namespace tavro::core {

namespace {

// Uses the connection's message for its latest error, so call this before anything else touches
// the connection. Without a handle only the general text for the code is available.
std::string describe(sqlite3* db, int rc, std::string_view what) {
  std::string msg(what);
  msg += ": ";
  msg += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return msg;
}

}  // namespace

// The length is passed along, so sql needs no terminator. Only the first statement in the text is
// prepared; anything after it is ignored.
Statement::Statement(Database& db, std::string_view sql) : db_(&db) {
  const int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) db.fail(rc, "prepare");
}

Statement::Statement(Database& db, sqlite3_stmt* stmt, std::string cacheKey)
    : db_(&db), stmt_(stmt), cacheKey_(std::move(cacheKey)) {}

Statement::~Statement() {
  if (stmt_ && !cacheKey_.empty()) {
    // Without the reset a half-read query could keep its read transaction open in the cache, and
    // without clearing, the next user would inherit old values.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    db_->giveBack(std::move(cacheKey_), stmt_);
  } else {
    // Also reached by moved-from objects, whose null handle SQLite ignores.
    sqlite3_finalize(stmt_);
  }
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), cacheKey_(std::move(other.cacheKey_)) {}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away right after
  // the call.
  const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

Statement& Statement::bind(int index, double value) {
  const int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

Statement& Statement::bindNull(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Ends the failed execution before the exception leaves. fail does not return, so no result is
  // needed here.
  sqlite3_reset(stmt_);
  db_->fail(rc, "step");
}

void Statement::run() {
  while (step()) {
  }
}

// Parameters become NULL again, so bind all of them before the next step.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string Statement::text(int column) const {
  // The text is fetched before its size because this call may convert the value, and the byte
  // count must be that of the converted form. NULL comes back as an empty string; optText tells
  // the two apart.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::string(data, static_cast<size_t>(size)) : std::string();
}

std::optional<std::string> Statement::optText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

Database::Database(const std::filesystem::path& file) : file_(file) {
  const int rc = sqlite3_open_v2(file.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle. Its message is read first, then the handle is
    // closed.
    const std::string msg = describe(db_, rc, "open " + file.string());
    sqlite3_close(db_);
    db_ = nullptr;
    throw CoreError(rc == SQLITE_FULL ? errc::disk : errc::db, msg);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 5000);
  // The destructor does not run when a constructor throws, so the connection is closed by hand. By
  // then mode has been destroyed and no statement blocks the close.
  try {
    auto mode = prepare("PRAGMA journal_mode=WAL");
    // SQLite answers with the mode now in force, which can differ from the one requested without
    // any error.
    if (!mode.step() || mode.text(0) != "wal") throw CoreError(errc::db, "cannot switch " + file.string() + " to WAL");
    exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL");
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

Database::~Database() {
  // sqlite3_close refuses to close a connection that still has unfinalized statements.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

Statement Database::prepareCached(std::string_view sql) {
  {
    std::lock_guard lock(cacheMutex_);
    // Taken out while in use: a nested use of the same text prepares its own.
    if (auto it = cache_.find(std::string(sql)); it != cache_.end()) {
      sqlite3_stmt* stmt = it->second;
      cache_.erase(it);
      return Statement(*this, stmt, std::string(sql));
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                    nullptr);
  if (rc != SQLITE_OK) fail(rc, "prepare");
  return Statement(*this, stmt, std::string(sql));
}

// Called from a destructor, so nothing may escape. When two uses of one text overlap, the first to
// finish is kept; the second finds the key taken and is finalized.
void Database::giveBack(std::string key, sqlite3_stmt* stmt) noexcept {
  try {
    std::lock_guard lock(cacheMutex_);
    if (cache_.emplace(std::move(key), stmt).second) return;
  } catch (...) {
    // No room to keep it: prepared again next time.
  }
  sqlite3_finalize(stmt);
}

void Database::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view does not promise.
  const std::string text(sql);
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    const std::string msg = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw CoreError((rc & 0xff) == SQLITE_FULL ? errc::disk : errc::db, "exec: " + msg);
  }
}

void Database::transaction(const std::function<void()>& fn) {
  // IMMEDIATE takes the write lock up front, so waiting for another writer happens here and not
  // halfway through fn. Transactions do not nest: an inner BEGIN fails, and being outside the try
  // it triggers no rollback of its own.
  exec("BEGIN IMMEDIATE");
  try {
    fn();
    exec("COMMIT");
  } catch (...) {
    // The result is ignored so that the original exception is the one reported.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int Database::changes() const { return sqlite3_changes(db_); }

void Database::fail(int rc, std::string_view what) const {
  // Extended codes keep the primary code in the low byte: 266 (a read error) & 0xff gives 10,
  // SQLITE_IOERR, so it is reported as "db".
  throw CoreError((rc & 0xff) == SQLITE_FULL ? errc::disk : errc::db, describe(db_, rc, what));
}

}  // namespace tavro::core
