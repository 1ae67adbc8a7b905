#pragma once

#include "poisonable_mutex.hpp"
#include "sqlite.hpp"

#include <unordered_map>
#include <memory>
#include <stdexcept>
#include <string>

namespace tavro::relay {

// A start-up failure of the store; what() holds the step's text and the database error.
class StoreOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The relay's one connection; every use holds `mutex` from its first statement to its last.
class RelayStore {
public:
    explicit RelayStore(SqliteHandle db) : db_(std::move(db)) {}

    PoisonableMutex mutex;

    sqlite3* db() { return db_.get(); }
    // A cached prepared statement, keyed by the address of its SQL literal; only call with `mutex` held.
    Statement& statement(const char* sql);

private:
    SqliteHandle db_;
    std::unordered_map<const char*, std::unique_ptr<Statement>> statements_;
};

// Opens, sets up and rebuilds the usage tables; throws StoreOpenError.
std::shared_ptr<RelayStore> openStore(const std::string& path);

} // namespace tavro::relay
