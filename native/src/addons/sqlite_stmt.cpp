/*
 * Wraps one prepared SQLite statement and turns failures to prepare or step it into AddonError.
 * Values are bound first, counting from 1, then step() or run() executes the statement. After a
 * step() that returned true, text(), integer() and isNull() read the current row, counting columns
 * from 0.
 */
#include "sqlite_stmt.h"

#include "addon_error.h"

namespace tavro::addons {

namespace {

[[noreturn]] void fail(sqlite3* db, const char* what) {
  throw AddonError("db", std::string(what) + ": " + sqlite3_errmsg(db));
}

}  // namespace

SqliteStmt::SqliteStmt(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    fail(db, "prepare");
  }
}

SqliteStmt::~SqliteStmt() { sqlite3_finalize(stmt_); }

// SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive this call.
SqliteStmt& SqliteStmt::bind(int index, std::string_view text) {
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

SqliteStmt& SqliteStmt::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

SqliteStmt& SqliteStmt::bindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

SqliteStmt& SqliteStmt::bind(int index, std::optional<std::int64_t> value) {
  return value ? bind(index, *value) : bindNull(index);
}

bool SqliteStmt::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  fail(db_, "step");
}

void SqliteStmt::run() {
  while (step()) {
  }
}

// NULL reads as an empty string; isNull() tells them apart. Taking the length from SQLite keeps
// text with zero bytes whole.
std::string SqliteStmt::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

std::int64_t SqliteStmt::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

// Ask before text() or integer(): the type is undefined once SQLite has converted the value.
bool SqliteStmt::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

void sqliteExec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "exec failed";
    sqlite3_free(error);
    throw AddonError("db", message);
  }
}

}  // namespace tavro::addons
