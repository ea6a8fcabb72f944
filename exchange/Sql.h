#pragma once
// A thin SQLite layer: one connection, guarded by one mutex for the threaded HTTP server; statements take
// their values as bound parameters only, so request text can never change what SQL runs.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace exchange {

class SqlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A bound value or a column read back: NULL, integer, real or UTF-8 text.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

class SqlRow {
public:
    explicit SqlRow(std::vector<SqlValue> cells) : cells_(std::move(cells)) {}
    std::size_t size() const { return cells_.size(); }
    bool isNull(std::size_t i) const;
    std::int64_t i64(std::size_t i) const; // NULL reads as 0
    int i32(std::size_t i) const { return int(i64(i)); }
    double real(std::size_t i) const;      // NULL reads as 0
    std::string text(std::size_t i) const; // NULL reads as ""

private:
    std::vector<SqlValue> cells_;
};

class Database {
public:
    // Opens (and creates) the file; ":memory:" gives a private in-memory database.
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Every call below takes the connection's lock for its duration. Inside transaction() the lock is
    // held for the whole function, so its statements and the commit are one unit.
    void exec(std::string_view sql, const std::vector<SqlValue>& params = {});
    std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlValue>& params = {});
    std::optional<SqlRow> queryOne(std::string_view sql, const std::vector<SqlValue>& params = {});
    std::int64_t lastInsertId();
    int changes();

    // Runs fn inside BEGIN IMMEDIATE ... COMMIT; any exception rolls back and is rethrown.
    template <class Fn>
    auto transaction(Fn&& fn) -> decltype(fn()) {
        std::lock_guard lock(mutex_);
        // Nested calls join the outer transaction.
        const bool outer = depth_++ == 0;
        struct Depth { int& d; ~Depth() { --d; } } depthGuard{depth_};
        if (outer) runRaw("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                if (outer) runRaw("COMMIT");
            } else {
                auto result = fn();
                if (outer) runRaw("COMMIT");
                return result;
            }
        } catch (...) {
            if (outer) {
                try { runRaw("ROLLBACK"); } catch (...) {}
            }
            throw;
        }
    }

    // Several statements without parameters (schema scripts only).
    void script(std::string_view sql);

private:
    void runRaw(const char* sql);
    // A prepared statement for the text, bound to the values: from the cache when the text ran before (the
    // services run a few hundred distinct texts, each many times a second under load).
    sqlite3_stmt* prepare(std::string_view sql, const std::vector<SqlValue>& params);
    void clearCache();

    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
    std::recursive_mutex mutex_;
    int depth_ = 0;
};

} // namespace exchange
