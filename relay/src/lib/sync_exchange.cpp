/*
 * Stores a client's changes and returns a page of rows that other devices wrote after the client's
 * cursor. A request without changes reads through a pooled connection and skips the writer lock.
 * One with changes holds that lock for a single transaction that admits a new household, applies
 * the changes, compares usage before and after, and reads the page; either the whole push commits
 * or none of it. validateSyncRequest has to run before syncTransaction, which does not repeat its
 * checks.
 */
#include "sync_exchange.hpp"

#include <algorithm>

namespace tavro::relay {

namespace {

bool isHexSpace(std::string_view space)
{
    if (space.size() != 64)
        return false;
    for (char c : space)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// Last writer wins: a newer time stamp, or on a tie the byte-wise greater device id.
bool incomingWins(const ChangeRow& change, std::int64_t storedUpdatedAt, std::string_view storedDevice)
{
    // Against a stored (100, "b"), an incoming (100, "c") wins, while (99, "z") and a resent (100,
    // "b") lose; a resend thus leaves the stored row and its seq alone.
    if (change.updatedAt != storedUpdatedAt)
        return change.updatedAt > storedUpdatedAt;
    // char_traits<char>::compare orders bytes as unsigned values.
    return std::string_view(change.deviceId).compare(storedDevice) > 0;
}

bool householdKnown(RelayStore& store, const std::string& space)
{
    auto use = store
                   .statement("SELECT EXISTS (SELECT 1 FROM households WHERE space = ?1) "
                              "OR EXISTS (SELECT 1 FROM space_usage WHERE space = ?1)")
                   .use();
    use.bind(1, space);
    return use.step() && use.integer(0) != 0;
}

// Runs inside the push's transaction, so the INSERT is undone if a later step refuses the push. A
// failed count is reported here as 500, while a failed INSERT throws to syncTransaction. With
// max_households 100, a count of 99 can let the newcomer in and 100 refuses it.
std::optional<RelayError> admitNewHousehold(RelayStore& store, const RelayState& state, const Caller& caller,
                                            const std::string& space)
{
    std::int64_t count;
    try {
        auto use = store.statement("SELECT COUNT(*) FROM households").use();
        if (!use.step())
            throw SqliteError("no row");
        count = use.integer(0);
    } catch (const SqliteError& e) {
        state.console->err(std::string("relay db error: ") + e.what());
        return RelayError::statusOnly(500);
    }
    if (count >= static_cast<std::int64_t>(state.limits.max_households)) {
        state.console->err("relay: household capacity reached (" + std::to_string(count) + "); new households are refused");
        return RelayError::coded("relay_full", 507);
    }
    if (!state.admission->allowNewHousehold(caller.key, state.clock->now()))
        return RelayError::coded("too_many_households", 429);
    store.statement("INSERT INTO households (space, first_seen) VALUES (?1, ?2)")
        .use()
        .bind(1, space)
        .bind(2, state.clock->unixSeconds())
        .run();
    return std::nullopt;
}

// Each lookup sees the rows written by earlier changes of the same request, so two changes to one
// record are settled against each other by incomingWins.
void applyChange(RelayStore& store, const std::string& space, const ChangeRow& c)
{
    std::optional<std::int64_t> storedSeq;
    {
        auto lookup = store.statement("SELECT updated_at, device_id, seq FROM changes WHERE space = ?1 AND entity = ?2 AND key = ?3").use();
        lookup.bind(1, space).bind(2, c.entity).bind(3, c.key);
        if (lookup.step()) {
            if (!incomingWins(c, lookup.integer(0), lookup.text(1)))
                return;
            storedSeq = lookup.integer(2);
        }
    }
    // The stored row of this record is the one just looked up: delete it by its key in the table.
    if (storedSeq)
        store.statement("DELETE FROM changes WHERE seq = ?1").use().bind(1, *storedSeq).run();
    // The insert leaves seq to the table. Pulls select by seq, so a changed record is replaced by
    // a new row; updated in place, it would be missed by devices already past the old seq.
    store
        .statement("INSERT INTO changes (space, entity, key, payload, updated_at, deleted, device_id) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
        .use()
        .bind(1, space)
        .bind(2, c.entity)
        .bind(3, c.key)
        .bind(4, c.payload)
        .bind(5, c.updatedAt)
        .bind(6, std::int64_t{c.deleted ? 1 : 0})
        .bind(7, c.deviceId)
        .run();
}

// One constant for all uses, because statements are cached by the literal's address: a reader
// warmed with it has the statement ready when a pull asks.
constexpr const char* kPageQuery = "SELECT entity, key, payload, updated_at, deleted, device_id, seq FROM changes "
                                  "WHERE space = ?1 AND seq > ?2 ORDER BY seq ASC LIMIT ?3";

// The page after `since`, read by the connection's page query and encoded as it is read; a RelayError when its
// first row does not fit the budget.
std::variant<EncodedPage, RelayError> readPage(Statement& query, const RelayLimits& limits, const SyncRequest& request)
{
    EncodedPage page;
    page.cursor = request.since;
    std::uint64_t used = 128;
    auto use = query.use();
    // One row beyond the page is asked for only to learn whether more exist: with page_rows 2 the
    // LIMIT is 3, and a third row sets hasMore without being encoded.
    use.bind(1, request.space).bind(2, request.since).bind(3, static_cast<std::int64_t>(limits.page_rows + 1));
    for (std::uint64_t i = 0; i <= limits.page_rows; ++i) {
        if (!use.step())
            break;
        if (i == limits.page_rows) {
            page.hasMore = true;
            break;
        }
        std::int64_t seq = use.integer(6);
        // The asking device's own rows are left out, but they move the cursor and count towards
        // page_rows. A page can thus be empty with hasMore set, and the client still gets ahead.
        if (use.text(5) == request.deviceId) {
            page.cursor = seq;
            continue;
        }
        ChangeRowView row;
        row.entity = use.text(0);
        row.key = use.text(1);
        if (!use.isNull(2))
            row.payload = use.text(2);
        row.updatedAt = use.integer(3);
        row.deleted = use.integer(4) != 0;
        row.deviceId = use.text(5);
        // The row goes straight into the reply; one that does not fit the budget is taken out again.
        const std::size_t mark = page.rows.size();
        if (page.rowCount > 0)
            page.rows += ',';
        appendChangeRow(page.rows, row);
        // For later rows the comma is already in the difference; for the first, 1 is added. Two
        // rows of 200 bytes count 201 each, so `used` goes 128, 329, 530.
        const std::uint64_t n = page.rows.size() - mark + (page.rowCount > 0 ? 0 : 1); // the row and one separator
        used = used > UINT64_MAX - n ? UINT64_MAX : used + n;
        if (used > limits.reply_budget_bytes) {
            // Cutting back to the mark drops the comma too. The cursor stays before this row, so
            // the next request starts with it; with no row in the page yet that would repeat for
            // ever, hence the refusal.
            page.rows.resize(mark);
            if (page.rowCount == 0)
                return RelayError::statusOnly(507);
            page.hasMore = true;
            break;
        }
        if (page.rowCount++ == 0) {
            // Rows of one household tend to be alike: room for a full page of rows like the first, within the
            // budget, spares the copies of a growing reply; the reply's head and tail go around the rows later.
            const std::uint64_t likely = std::min<std::uint64_t>(limits.reply_budget_bytes, (n + 1) * limits.page_rows) + 64;
            page.rows.reserve(static_cast<std::size_t>(likely));
        }
        page.cursor = seq;
    }
    return page;
}

} // namespace

bool validateChange(const ChangeRow& c, const RelayLimits& limits)
{
    if (c.entity.empty() || c.entity.size() > 32)
        return false;
    if (c.key.empty() || c.key.size() > 256)
        return false;
    if (c.deviceId.size() > 64)
        return false;
    if (c.payload && c.payload->size() > limits.max_payload_bytes)
        return false;
    // The row is weighed as encoded, since one too large for the reply budget would stop the pulls
    // that reach it.
    return encodedChangeRowSize(c) + 128 <= limits.reply_budget_bytes;
}

// A malformed space or a negative cursor gives 400 and the other failures 413, even an empty
// entity or key; nullopt means valid. One bad change refuses the whole request.
std::optional<std::uint16_t> validateSyncRequest(const SyncRequest& request, const RelayLimits& limits)
{
    if (!isHexSpace(request.space))
        return 400;
    if (request.since < 0)
        return 400;
    if (request.changes.size() > limits.max_changes_per_request)
        return 413;
    if (request.deviceId.size() > 64)
        return 413;
    for (const auto& c : request.changes)
        if (!validateChange(c, limits))
            return 413;
    return std::nullopt;
}

StorageUsage readUsage(RelayStore& store, const std::string& space)
{
    // The total row drives the join, so a household without usage reads as zeros, while a missing
    // total row is an error.
    auto use = store
                   .statement("SELECT t.spaces, t.rows, t.bytes, COALESCE(s.rows, 0), COALESCE(s.bytes, 0) "
                              "FROM total_usage AS t LEFT JOIN space_usage AS s ON s.space = ?1 WHERE t.id = 1")
                   .use();
    use.bind(1, space);
    if (!use.step())
        throw SqliteError("total_usage row 1 is missing");
    return {use.integer(0), use.integer(1), use.integer(2), use.integer(3), use.integer(4)};
}

bool usageExceedsLimits(const StorageUsage& before, const StorageUsage& after, const RelayLimits& limits)
{
    // Refuses only growth beyond a limit, so that a store already over it can still shrink. With a
    // limit of 100, 90 to 101 is refused, while 120 to 110 and 120 to 120 pass.
    auto over = [](std::int64_t b, std::int64_t a, std::uint64_t limit) {
        return a > static_cast<std::int64_t>(limit) && a > b;
    };
    return over(before.spaces, after.spaces, limits.max_households) || over(before.rows, after.rows, limits.max_rows) ||
           over(before.bytes, after.bytes, limits.max_storage_bytes) ||
           over(before.household_rows, after.household_rows, limits.household_max_rows) ||
           over(before.household_bytes, after.household_bytes, limits.household_max_storage_bytes);
}

SyncOutcome pullTransaction(const RelayState& state, const SyncRequest& request)
{
    // A poisoned writer ends the process soon; until then pulls fail as pushes do.
    if (state.store->mutex.poisoned())
        throw StorePoisoned();
    std::optional<ReaderPool::Lease> lease;
    try {
        lease.emplace(state.store->readers().acquire());
    } catch (const SqliteError& e) {
        return DatabaseFailure{e.what()};
    }
    Connection& reader = lease->connection();
    try {
        reader.statement("BEGIN DEFERRED").use().run();
        auto page = readPage(reader.statement(kPageQuery), state.limits, request);
        // readPage has reset its query by now. The COMMIT also runs for a refusal, since a
        // connection given back with an open transaction would fail the next pull's BEGIN.
        reader.statement("COMMIT").use().run();
        if (auto* refusal = std::get_if<RelayError>(&page))
            return *refusal;
        return std::get<EncodedPage>(std::move(page));
    } catch (const SqliteError& e) {
        // Whatever state the connection was left in, no other pull gets it.
        lease->discard();
        return DatabaseFailure{e.what()};
    }
}

// Only one call may run at a time: it holds its leases while it waits for more, so two calls could
// wait for each other. A failed open ends the warm-up without an error, and later acquires open
// what is lacking.
void warmReaders(RelayStore& store)
{
    ReaderPool& readers = store.readers();
    std::vector<ReaderPool::Lease> leases;
    leases.reserve(readers.capacity());
    // All at once: a lease given back before the next is taken would be handed out again.
    while (leases.size() < readers.capacity()) {
        try {
            leases.push_back(readers.acquire());
        } catch (const SqliteError&) {
            return;
        }
        Connection& reader = leases.back().connection();
        try {
            reader.statement("BEGIN DEFERRED").use().run();
            {
                // No household has the empty id: the query reads the schema and the index root, and returns nothing.
                auto use = reader.statement(kPageQuery).use();
                use.bind(1, std::string_view{}).bind(2, std::int64_t{0}).bind(3, std::int64_t{1}).run();
            }
            reader.statement("COMMIT").use().run();
        } catch (const SqliteError&) {
            leases.back().discard();
        }
    }
}

SyncOutcome syncTransaction(const RelayState& state, const Caller& caller, const SyncRequest& request)
{
    if (request.changes.empty())
        return pullTransaction(state, request);
    RelayStore& store = *state.store;
    auto lock = store.mutex.lock();
    if (lock.poisoned()) {
        lock.unlock();
        throw StorePoisoned();
    }
    sqlite3* db = store.db();
    auto finish = [&](SyncOutcome outcome) {
        // SQLite rolls back by itself on some errors, and a second ROLLBACK would then fail, so
        // the autocommit flag is asked first.
        if (!sqlite3_get_autocommit(db)) {
            try {
                execute(db, "ROLLBACK");
            } catch (const SqliteError&) {
                // The outcome is already a failure; a failed rollback adds nothing to report.
            }
        }
        return outcome;
    };
    try {
        execute(db, "BEGIN DEFERRED");
    } catch (const SqliteError& e) {
        return DatabaseFailure{e.what()};
    }
    try {
        if (!request.changes.empty() && !householdKnown(store, request.space))
            if (auto refusal = admitNewHousehold(store, state, caller, request.space))
                return finish(*refusal);
        StorageUsage before = readUsage(store, request.space);
        for (const auto& change : request.changes)
            applyChange(store, request.space, change);
        StorageUsage after = readUsage(store, request.space);
        if (usageExceedsLimits(before, after, state.limits))
            return finish(RelayError::statusOnly(507));
        // Read before the COMMIT, so that the page includes this push's effects and a refused page
        // also undoes the changes.
        auto page = readPage(store.statement(kPageQuery), state.limits, request);
        if (auto* refusal = std::get_if<RelayError>(&page))
            return finish(*refusal);
        execute(db, "COMMIT");
        return std::get<EncodedPage>(std::move(page));
    } catch (const SqliteError& e) {
        return finish(DatabaseFailure{e.what()});
    }
}

} // namespace tavro::relay
