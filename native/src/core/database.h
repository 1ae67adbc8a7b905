// A thin RAII layer over SQLite. Every failure throws CoreError with code "db"
// (or "disk" when the disk is full). Values go in through bound parameters only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace tavro::core {

class Database;

class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  // Parameters are numbered from 1.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bindNull(int index);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bindNull(index);
  }

  // True while a row is available; false when done.
  bool step();
  // Runs to completion (for statements that return no rows).
  void run();
  void reset();

  // Columns are numbered from 0.
  bool isNull(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optText(int column) const;
  int64_t int64(int column) const;
  double real(int column) const;

 private:
  friend class Database;
  Statement(Database& db, sqlite3_stmt* stmt, std::string cacheKey);

  Database* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string cacheKey_;  // set: goes back to the database's cache, not finalized
};

class Database {
 public:
  // Opens (creating) the file in WAL mode with a busy timeout and foreign keys on.
  explicit Database(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(*this, sql); }
  // The same, kept prepared for the next use of the same text: for fixed SQL on
  // hot paths (preparing costs more than running a one-row lookup).
  Statement prepareCached(std::string_view sql);

  // Runs fn inside BEGIN IMMEDIATE … COMMIT; rolls back when fn throws.
  void transaction(const std::function<void()>& fn);

  int64_t lastInsertRowId() const;
  int changes() const;
  sqlite3* handle() const { return db_; }
  const std::filesystem::path& file() const { return file_; }

  // Throws the CoreError for an SQLite result code.
  [[noreturn]] void fail(int rc, std::string_view what) const;

 private:
  friend class Statement;
  void giveBack(std::string key, sqlite3_stmt* stmt) noexcept;

  sqlite3* db_ = nullptr;
  std::filesystem::path file_;
  std::mutex cacheMutex_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// Exclusive use of the core's connection for the lifetime of this value.
class DbLock {
 public:
  DbLock(std::recursive_mutex& mutex, Database& db) : lock_(mutex), db_(&db) {}
  Database* operator->() const { return db_; }
  Database& operator*() const { return *db_; }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  Database* db_;
};

}  // namespace tavro::core
