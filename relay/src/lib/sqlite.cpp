/*
 * Wraps SQLite calls so that an unexpected result code becomes a SqliteError with the database's
 * own message, which lets callers abandon a transaction from one catch.
 */
#include "sqlite.hpp"

namespace tavro::relay {

void throwSqlite(sqlite3* db)
{
    throw SqliteError(db ? sqlite3_errmsg(db) : "out of memory");
}

void execute(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The text is copied before sqlite3_free releases the message, which SQLite may leave
        // null.
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw SqliteError(text);
    }
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db)
{
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
        throwSqlite(db);
}

Statement::Use& Statement::Use::bind(int i, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away at once. A
    // view with a null data pointer binds NULL, not empty text.
    if (sqlite3_bind_text64(s_.stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        throwSqlite(s_.db_);
    return *this;
}

Statement::Use& Statement::Use::bind(int i, std::int64_t v)
{
    if (sqlite3_bind_int64(s_.stmt_, i, v) != SQLITE_OK)
        throwSqlite(s_.db_);
    return *this;
}

Statement::Use& Statement::Use::bindNull(int i)
{
    if (sqlite3_bind_null(s_.stmt_, i) != SQLITE_OK)
        throwSqlite(s_.db_);
    return *this;
}

bool Statement::Use::step()
{
    int rc = sqlite3_step(s_.stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throwSqlite(s_.db_);
}

} // namespace tavro::relay
