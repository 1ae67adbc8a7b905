#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tavro::library {

class SqliteConnection;

// A prepared statement borrowed from a connection's cache; reset and unbound on scope exit.
class Statement {
public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (value) return bind(index, *value);
    return bind(index, nullptr);
  }

  // True while a row is available; false when done. Throws OpError("db") on failure.
  bool step();
  void run() { while (step()) {} }

  bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  double real(int col) const { return sqlite3_column_double(stmt_, col); }
  std::string text(int col) const;
  std::optional<std::string> optText(int col) const;
  std::optional<int64_t> optInt64(int col) const;

private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// One connection with a cache of prepared statements keyed by their SQL text.
class SqliteConnection {
public:
  SqliteConnection(const std::filesystem::path& path, int flags);
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  sqlite3* handle() const { return db_; }
  Statement prepare(const std::string& sql);
  void exec(const char* sql);
  int64_t changes() const { return sqlite3_changes64(db_); }
  int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// The core's database as this group uses it: one writer connection behind a lock and a
// pool of reader connections. In WAL mode readers never wait for the writer, so the
// frequent progress writes do not hold up list and summary reads.
class SqlitePool {
public:
  explicit SqlitePool(std::filesystem::path path);
  SqlitePool(const SqlitePool&) = delete;
  SqlitePool& operator=(const SqlitePool&) = delete;
  ~SqlitePool();

  const std::filesystem::path& path() const { return path_; }

  // Runs fn(SqliteConnection&) inside one IMMEDIATE transaction on the writer.
  template <typename F>
  auto write(F&& fn) {
    std::lock_guard lock(writeMutex_);
    Transaction tx(*writer_);
    if constexpr (std::is_void_v<decltype(fn(*writer_))>) {
      fn(*writer_);
      tx.commit();
    } else {
      auto result = fn(*writer_);
      tx.commit();
      return result;
    }
  }

  // Runs fn(SqliteConnection&) inside one read transaction on a pooled reader, so that
  // several statements see one snapshot.
  template <typename F>
  auto read(F&& fn) {
    Lease lease(*this);
    ReadTx tx(*lease.conn);
    return fn(*lease.conn);
  }

private:
  struct Transaction {
    explicit Transaction(SqliteConnection& c);
    ~Transaction();
    void commit();
    SqliteConnection& conn;
    bool done = false;
  };
  struct ReadTx {
    explicit ReadTx(SqliteConnection& c);
    ~ReadTx();
    SqliteConnection& conn;
  };
  struct Lease {
    explicit Lease(SqlitePool& p);
    ~Lease();
    SqlitePool& pool;
    std::unique_ptr<SqliteConnection> conn;
  };

  std::filesystem::path path_;
  std::mutex writeMutex_;
  std::unique_ptr<SqliteConnection> writer_;
  std::mutex readersMutex_;
  std::vector<std::unique_ptr<SqliteConnection>> idleReaders_;
};

}  // namespace tavro::library
