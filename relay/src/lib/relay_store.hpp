#pragma once

#include "poisonable_mutex.hpp"
#include "sqlite.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavro::relay {

// A start-up failure of the store; what() holds the step's text and the database error.
class StoreOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One connection with its prepared statements, each kept under the address of its SQL literal.
class Connection {
public:
    explicit Connection(SqliteHandle db) : db_(std::move(db)) {}

    sqlite3* db() { return db_.get(); }
    Statement& statement(const char* sql);

private:
    SqliteHandle db_;
    std::unordered_map<const char*, std::unique_ptr<Statement>> statements_;
};

// Read-only connections for pulls. Each is used by one pull at a time, inside a read transaction of its own, so a
// page is one snapshot of the database however the writer goes on meanwhile. A connection that failed is closed
// and a new one is opened in its place when next needed.
class ReaderPool {
public:
    ReaderPool(std::string path, std::size_t capacity) : path_(std::move(path)), capacity_(std::max<std::size_t>(capacity, 1)) {}

    class Lease {
    public:
        Lease(Lease&& other) noexcept
            : pool_(std::exchange(other.pool_, nullptr)), connection_(std::move(other.connection_)), discarded_(other.discarded_)
        {
        }
        Lease& operator=(Lease&&) = delete;
        ~Lease();

        Connection& connection() { return *connection_; }
        // The connection failed: it is closed instead of going back to the pool.
        void discard() { discarded_ = true; }

    private:
        friend class ReaderPool;
        Lease(ReaderPool* pool, std::unique_ptr<Connection> connection) : pool_(pool), connection_(std::move(connection)) {}
        ReaderPool* pool_;
        std::unique_ptr<Connection> connection_;
        bool discarded_ = false;
    };

    // Waits for a free connection, opening one while fewer than the capacity are open; throws SqliteError when
    // opening fails.
    Lease acquire();

    std::size_t capacity() const { return capacity_; }

private:
    void giveBack(std::unique_ptr<Connection> connection, bool discarded);

    const std::string path_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::size_t open_ = 0;
};

// The relay's database: one writer connection, every use of which holds `mutex` from its first statement to its
// last, and the readers that pulls use without that lock.
class RelayStore {
public:
    RelayStore(SqliteHandle db, const std::string& path, std::size_t readers) : writer_(std::move(db)), readers_(path, readers) {}

    PoisonableMutex mutex;

    sqlite3* db() { return writer_.db(); }
    // A cached prepared statement of the writer; only call with `mutex` held.
    Statement& statement(const char* sql) { return writer_.statement(sql); }
    ReaderPool& readers() { return readers_; }

private:
    Connection writer_;
    ReaderPool readers_;
};

inline constexpr std::size_t kReaderConnections = 8;

// Opens, sets up and rebuilds the usage tables; throws StoreOpenError.
std::shared_ptr<RelayStore> openStore(const std::string& path, std::size_t readers = kReaderConnections);

} // namespace tavro::relay
