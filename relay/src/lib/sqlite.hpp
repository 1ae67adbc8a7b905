/*
 * Owns SQLite connections and prepared statements through RAII. A Statement compiles its SQL once;
 * each run goes through a short-lived Use that binds, steps and reads columns, and whose end makes
 * the statement ready for the next run. Two Uses of one Statement must not overlap, since they
 * share its cursor and bindings.
 */
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavro::relay {

class SqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SqliteCloser {
    // sqlite3_close_v2 puts off the real close while statements are still unfinalized, so a handle
    // may go before them.
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// A prepared statement; reset and unbound after every use through Use.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Resets the statement when the use ends, also on an exception.
    class Use {
    public:
        explicit Use(Statement& s) : s_(s) {}
        ~Use()
        {
            sqlite3_reset(s_.stmt_);
            sqlite3_clear_bindings(s_.stmt_);
        }
        Use& bind(int i, std::string_view text);
        Use& bind(int i, const std::string& text) { return bind(i, std::string_view(text)); }
        Use& bind(int i, std::int64_t v);
        Use& bindNull(int i);
        Use& bind(int i, const std::optional<std::string>& text)
        {
            return text ? bind(i, std::string_view(*text)) : bindNull(i);
        }
        // True while a row is there.
        bool step();
        void run()
        {
            while (step()) {
            }
        }
        std::int64_t integer(int col) const { return sqlite3_column_int64(s_.stmt_, col); }
        bool isNull(int col) const { return sqlite3_column_type(s_.stmt_, col) == SQLITE_NULL; }
        // The view points into SQLite's memory and lasts until the next step or the end of the
        // Use. NULL and empty text both give an empty view; isNull tells them apart.
        std::string_view text(int col) const
        {
            const void* p = sqlite3_column_blob(s_.stmt_, col);
            int n = sqlite3_column_bytes(s_.stmt_, col);
            return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
        }

    private:
        Statement& s_;
    };
    Use use() { return Use(*this); }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

[[noreturn]] void throwSqlite(sqlite3* db);
void execute(sqlite3* db, const char* sql);

} // namespace tavro::relay
