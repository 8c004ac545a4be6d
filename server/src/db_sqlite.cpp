/*
 * Implements the SQLite connection, the pool that hands connections out, and the row accessors
 * both back ends use. The pool keeps idle connections in a vector guarded by a mutex; acquire
 * blocks until one is free and wraps it in a lease whose destructor gives it back through release.
 * Each sqlite_connection compiles one statement per SQL text and caches it, binds the $1..$N
 * parameters, steps it, then resets it so the next call can reuse it. Errors go through fail,
 * which turns constraint failures into constraint_error.
 */
#include <sqlite3.h>

#include <charconv>
#include <string>
#include <unordered_map>

#include "db.hpp"

namespace rizazo::db {

// A NULL column gives a reference to a static empty string that outlives the call; an index out of
// range throws std::out_of_range from at.
const std::string& row::text(std::size_t i) const {
    static const std::string empty;
    const auto& c = columns.at(i);
    return c ? *c : empty;
}

// NULL, text that does not start with a number, and an out-of-range value all give 0. Trailing
// text is ignored, so "42abc" gives 42.
std::int64_t row::integer(std::size_t i) const {
    const auto& c = columns.at(i);
    if (!c)
        return 0;
    std::int64_t v = 0;
    std::from_chars(c->data(), c->data() + c->size(), v);
    return v;
}

std::int64_t row_view::integer(std::size_t i) const {
    auto t = text(i);
    std::int64_t v = 0;
    std::from_chars(t.data(), t.data() + t.size(), v);
    return v;
}

// The dialect is taken from the first connection; an empty list is refused so acquire has a
// connection to wait for.
pool::pool(std::vector<std::unique_ptr<connection>> connections) : idle_(std::move(connections)) {
    if (idle_.empty())
        throw error("a database pool needs at least one connection");
    kind_ = idle_.front()->kind();
}

// A lease whose connection was moved out has nothing to give back.
pool::lease::~lease() {
    if (conn_)
        pool_->release(std::move(conn_));
}

pool::lease pool::acquire() {
    std::unique_lock lock(mutex_);
    // The mutex is released while waiting for release to put a connection back; the most recently
    // returned connection is handed out first.
    available_.wait(lock, [this] { return !idle_.empty(); });
    auto c = std::move(idle_.back());
    idle_.pop_back();
    return lease(*this, std::move(c));
}

void pool::release(std::unique_ptr<connection> c) {
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(c));
    }
    // The notify comes after the lock is dropped, so the woken waiter does not block on the mutex
    // straight away.
    available_.notify_one();
}

namespace {

class sqlite_connection final : public connection {
public:
    explicit sqlite_connection(const std::string& file) {
        // NOMUTEX drops SQLite's own per-connection locking; the pool hands each connection to one
        // lease at a time.
        int rc = sqlite3_open_v2(file.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // sqlite3_open_v2 can hand back a handle even on failure, and that handle must still
            // be closed; db_ stays null only when memory ran out.
            std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw error("cannot open SQLite database " + file + ": " + msg);
        }
        // A step waits up to 10000 ms for another connection's lock before it reports busy.
        sqlite3_busy_timeout(db_, 10000);
        exec("PRAGMA journal_mode=WAL", {});
        // FULL makes every commit durable on its own, also across a power cut.
        exec("PRAGMA synchronous=FULL", {});
        exec("PRAGMA foreign_keys=ON", {});
        // Full deltas read every track of a user: keep the hot pages in memory instead
        // of copying them in from the file on each read.
        exec("PRAGMA cache_size=-32768", {});
        // This maps up to 268435456 bytes (256 MiB) of the file. cache_size above is negative, so
        // it counts in KiB: 32768 KiB, 32 MiB per connection.
        exec("PRAGMA mmap_size=268435456", {});
    }

    // sqlite3_close refuses a handle that still has unfinalized statements, so the cache is
    // emptied first.
    ~sqlite_connection() override {
        for (auto& [sql, stmt] : cache_)
            sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }

    dialect kind() const override { return dialect::sqlite; }

    void each_row(std::string_view sql, const params& p,
                  const std::function<bool(const row_view&)>& fn) override {
        sqlite3_stmt* stmt = prepare(sql);
        // The guard resets the statement and clears its bindings on every exit, including when fn
        // or fail throws.
        reset_guard guard{stmt};
        bind(stmt, p);
        struct view final : row_view {
            sqlite3_stmt* s;
            explicit view(sqlite3_stmt* st) : s(st) {}
            std::string_view text(std::size_t i) const override {
                auto c = static_cast<int>(i);
                // Text is fetched before its byte count so the count matches the text form. The
                // pointer lasts only until the next step, so fn must copy whatever it keeps.
                auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
                return t == nullptr
                           ? std::string_view()
                           : std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
            }
            // An integer column read as text would be formatted by SQLite only to be
            // parsed back here (deltas read one per record).
            std::int64_t integer(std::size_t i) const override {
                return sqlite3_column_int64(s, static_cast<int>(i));
            }
        } row{stmt};
        for (;;) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW)
                fail("step");
            if (!fn(row))
                break;
        }
    }

    result exec(std::string_view sql, const params& p) override {
        sqlite3_stmt* stmt = prepare(sql);
        reset_guard guard{stmt};
        bind(stmt, p);
        result out;
        int columns = sqlite3_column_count(stmt);
        for (;;) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW)
                fail("step");
            row r;
            r.columns.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                // Only a true NULL becomes nullopt; every other type is copied in its text form.
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                    r.columns.emplace_back(std::nullopt);
                } else {
                    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                    r.columns.emplace_back(std::string(text, sqlite3_column_bytes(stmt, c)));
                }
            }
            out.rows.push_back(std::move(r));
        }
        // sqlite3_changes counts the rows of the most recent INSERT, UPDATE or DELETE on this
        // connection.
        out.affected = sqlite3_changes(db_);
        return out;
    }

    // A writer takes the write lock at BEGIN, waiting on the busy timeout there, instead of
    // upgrading a read lock part-way through the transaction.
    void begin(bool write) override { exec(write ? "BEGIN IMMEDIATE" : "BEGIN", {}); }
    void commit() override { exec("COMMIT", {}); }
    void rollback() override {
        // sqlite3_get_autocommit is zero only while a transaction is open.
        if (!sqlite3_get_autocommit(db_))
            exec("ROLLBACK", {});
    }

private:
    struct reset_guard {
        sqlite3_stmt* s;
        ~reset_guard() {
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        }
    };

    void bind(sqlite3_stmt* stmt, const params& p) {
        for (std::size_t i = 0; i < p.size(); ++i) {
            // Parameters are named $1..$N as in the PostgreSQL text, so p[0] binds to $1 and one
            // SQL string serves both back ends.
            std::string name = "$" + std::to_string(i + 1);
            int index = sqlite3_bind_parameter_index(stmt, name.c_str());
            if (index == 0)
                continue; // the statement does not use this parameter
            // A null binds SQL NULL and an integer binds as int64. SQLITE_TRANSIENT makes SQLite
            // copy the text, so p need not outlive the call.
            int rc = std::visit(
                [&](const auto& v) -> int {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::nullptr_t>)
                        return sqlite3_bind_null(stmt, index);
                    else if constexpr (std::is_same_v<T, std::int64_t>)
                        return sqlite3_bind_int64(stmt, index, v);
                    else
                        return sqlite3_bind_text(stmt, index, v.data(), static_cast<int>(v.size()),
                                                 SQLITE_TRANSIENT);
                },
                p[i]);
            if (rc != SQLITE_OK)
                fail("bind");
        }
    }

    sqlite3_stmt* prepare(std::string_view sql) {
        std::string key(sql);
        if (auto it = cache_.find(key); it != cache_.end())
            return it->second;
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        // Each statement is kept until the connection closes, hence the PERSISTENT hint. tail is
        // never read, so only the first statement in the text is compiled.
        if (sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT,
                               &stmt, &tail) != SQLITE_OK)
            fail("prepare");
        cache_.emplace(std::move(key), stmt);
        return stmt;
    }

    [[noreturn]] void fail(const char* step) {
        int code = sqlite3_extended_errcode(db_);
        std::string msg = std::string("SQLite ") + step + ": " + sqlite3_errmsg(db_);
        // The extended code keeps the primary code in its low byte, so SQLITE_CONSTRAINT_UNIQUE
        // masks to SQLITE_CONSTRAINT.
        if ((code & 0xff) == SQLITE_CONSTRAINT)
            throw constraint_error(msg);
        throw error(msg);
    }

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

} // namespace

// Every connection opens the same file; a count of zero leaves the list empty for the pool
// constructor to refuse.
std::unique_ptr<pool> open_sqlite(const std::string& file, int connections) {
    std::vector<std::unique_ptr<connection>> list;
    for (int i = 0; i < connections; ++i)
        list.push_back(std::make_unique<sqlite_connection>(file));
    return std::make_unique<pool>(std::move(list));
}

} // namespace rizazo::db
