/*
 * Wraps one SQLite connection: statements go in with bound parameters and rows come out as copied
 * cells. Single statements all run through query, which has prepare find or compile the statement,
 * steps it to the end and resets it for the next use. Prepared statements are kept by their text
 * and belong to the cache until it is cleared. The public calls on the connection take mutex_;
 * prepare, runRaw and clearCache do not lock themselves. SQLite errors that are checked surface as
 * SqlError.
 */
#include "exchange/Sql.h"

#include <sqlite3.h>

#include <memory>

namespace exchange {

namespace {

SqlValue column(sqlite3_stmt* s, int i) {
    switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER: return std::int64_t(sqlite3_column_int64(s, i));
    case SQLITE_FLOAT: return sqlite3_column_double(s, i);
    case SQLITE_NULL: return std::monostate{};
    // Text and blobs both become strings. The pointer is fetched before the length because
    // sqlite3_column_text may convert the value and change its size. Using that length keeps
    // embedded zero bytes, and the copy is needed because the next step invalidates the pointer.
    default: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        return std::string(p ? p : "", std::size_t(sqlite3_column_bytes(s, i)));
    }
    }
}

} // namespace

// As in the other accessors, at() throws std::out_of_range for a column that does not exist.
bool SqlRow::isNull(std::size_t i) const {
    return std::holds_alternative<std::monostate>(cells_.at(i));
}

// Converts rather than insisting on the stored type: 2.9 gives 2, "12" gives 12 and null gives 0.
// Text that does not start with a number throws the standard library's exception, not SqlError.
std::int64_t SqlRow::i64(std::size_t i) const {
    const auto& c = cells_.at(i);
    if (auto p = std::get_if<std::int64_t>(&c)) return *p;
    if (auto p = std::get_if<double>(&c)) return std::int64_t(*p);
    if (auto p = std::get_if<std::string>(&c)) return std::stoll(*p);
    return 0;
}

double SqlRow::real(std::size_t i) const {
    const auto& c = cells_.at(i);
    if (auto p = std::get_if<double>(&c)) return *p;
    if (auto p = std::get_if<std::int64_t>(&c)) return double(*p);
    if (auto p = std::get_if<std::string>(&c)) return std::stod(*p);
    return 0;
}

// std::to_string writes six decimals, so 0.5 reads "0.500000" and smaller digits are lost. Null
// and empty text look the same here; isNull tells them apart.
std::string SqlRow::text(std::size_t i) const {
    const auto& c = cells_.at(i);
    if (auto p = std::get_if<std::string>(&c)) return *p;
    if (auto p = std::get_if<std::int64_t>(&c)) return std::to_string(*p);
    if (auto p = std::get_if<double>(&c)) return std::to_string(*p);
    return {};
}

Database::Database(const std::string& path) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message must be read
        // before closing it, and the closing must happen here because a throwing constructor runs
        // no destructor.
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqlError("cannot open database " + path + ": " + msg);
    }
    // Waits up to five seconds for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    // Foreign key enforcement is a setting of the connection, not of the database file, so it is
    // set at each opening.
    script("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
}

Database::~Database() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    clearCache();
    sqlite3_close(db_);
}

void Database::clearCache() {
    for (auto& [text, stmt] : cache_) sqlite3_finalize(stmt);
    cache_.clear();
}

void Database::runRaw(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        // The message is SQLite's allocation, so it is copied and freed before the throw.
        sqlite3_free(err);
        throw SqlError(msg);
    }
}

void Database::script(std::string_view sql) {
    std::lock_guard lock(mutex_);
    clearCache(); // a schema script may drop what a kept statement reads
    // A string_view need not end in a zero byte, which sqlite3_exec requires, hence the copy.
    runRaw(std::string(sql).c_str());
}

// Kept statements are bounded: past this many distinct texts the cache starts again.
constexpr std::size_t kMaxCachedStatements = 512;

// The returned statement stays owned by the cache, so the caller may reset it but not finalize it.
// Only the first statement of the text is compiled; several at once belong in script.
sqlite3_stmt* Database::prepare(std::string_view sql, const std::vector<SqlValue>& params) {
    sqlite3_stmt* raw = nullptr;
    if (auto it = cache_.find(sql); it != cache_.end()) {
        raw = it->second;
        // A statement that was stepped must be reset before it accepts new bindings.
        sqlite3_reset(raw);
        sqlite3_clear_bindings(raw);
    } else {
        if (sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
            SQLITE_OK)
            throw SqlError(std::string("prepare: ") + sqlite3_errmsg(db_));
        // Cleared before the new statement is added, so raw itself survives.
        if (cache_.size() >= kMaxCachedStatements) clearCache();
        cache_.emplace(std::string(sql), raw);
    }
    // SQLite reads an unbound parameter as null, so a short list would otherwise run with wrong
    // values.
    if (sqlite3_bind_parameter_count(raw) != int(params.size()))
        throw SqlError("parameter count mismatch in: " + std::string(sql));
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int idx = int(i) + 1;
        int rc = SQLITE_OK;
        const auto& v = params[i];
        if (std::holds_alternative<std::monostate>(v)) rc = sqlite3_bind_null(raw, idx);
        else if (auto p = std::get_if<std::int64_t>(&v)) rc = sqlite3_bind_int64(raw, idx, *p);
        else if (auto p = std::get_if<double>(&v)) rc = sqlite3_bind_double(raw, idx, *p);
        else {
            const auto& t = std::get<std::string>(v);
            // SQLITE_TRANSIENT makes SQLite copy the text, since the bindings of a cached
            // statement outlive params.
            rc = sqlite3_bind_text(raw, idx, t.data(), int(t.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) throw SqlError(std::string("bind: ") + sqlite3_errmsg(db_));
    }
    return raw;
}

std::vector<SqlRow> Database::query(std::string_view sql, const std::vector<SqlValue>& params) {
    std::lock_guard lock(mutex_);
    // The statement stays cached; reset on the way out so it holds no read open between calls.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> s(prepare(sql, params), sqlite3_reset);
    std::vector<SqlRow> rows;
    const int n = sqlite3_column_count(s.get());
    // Stepping until SQLITE_DONE is also what completes an insert or update that returns no rows.
    for (;;) {
        const int rc = sqlite3_step(s.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw SqlError(std::string("step: ") + sqlite3_errmsg(db_));
        std::vector<SqlValue> cells;
        cells.reserve(std::size_t(n));
        for (int i = 0; i < n; ++i) cells.push_back(column(s.get(), i));
        rows.emplace_back(std::move(cells));
    }
    return rows;
}

// Runs the query to its end and drops the rows after the first, so a large result should be
// limited in the SQL.
std::optional<SqlRow> Database::queryOne(std::string_view sql, const std::vector<SqlValue>& params) {
    auto rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

void Database::exec(std::string_view sql, const std::vector<SqlValue>& params) {
    query(sql, params);
}

// Refers to the connection's latest insert, and the lock covers only this call. Threads sharing
// the Database must keep an insert and this call together themselves.
std::int64_t Database::lastInsertId() {
    std::lock_guard lock(mutex_);
    return sqlite3_last_insert_rowid(db_);
}

// Counts the rows of the latest insert, update or delete; a select in between leaves the number as
// it was.
int Database::changes() {
    std::lock_guard lock(mutex_);
    return sqlite3_changes(db_);
}

} // namespace exchange
