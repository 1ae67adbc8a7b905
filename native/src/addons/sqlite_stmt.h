/*
 * Wraps one SQLite prepared statement: the SQL is fixed at construction, values are bound by
 * index, and rows are stepped through and read by column.
 */
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::addons {

// RAII prepared statement with bound parameters only.
class SqliteStmt {
 public:
  SqliteStmt(sqlite3* db, std::string_view sql);
  ~SqliteStmt();
  // Not copyable, so two objects cannot end up holding the same statement handle.
  SqliteStmt(const SqliteStmt&) = delete;
  SqliteStmt& operator=(const SqliteStmt&) = delete;

  SqliteStmt& bind(int index, std::string_view text);
  SqliteStmt& bind(int index, std::int64_t value);
  SqliteStmt& bindNull(int index);
  SqliteStmt& bind(int index, std::optional<std::int64_t> value);

  // True while a row is available.
  bool step();
  void run();

  std::string text(int column) const;
  std::int64_t integer(int column) const;
  bool isNull(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void sqliteExec(sqlite3* db, const char* sql);

}  // namespace tavro::addons
