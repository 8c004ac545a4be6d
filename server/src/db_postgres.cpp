/*
 * Implements the PostgreSQL connection behind the database pool on top of libpq. open_postgres
 * checks the schema name, opens the requested number of connections and hands them to a pool; each
 * connection creates its schema and applies its session settings at start. Queries go through run,
 * which sends parameterless text as it is and prepares everything else once per connection,
 * caching statement names by SQL text. exec copies the whole answer into a result, while each_row
 * streams it one row at a time. Every error passes through fail, which reconnects a broken
 * session, drops the statement cache and throws.
 */
#include <libpq-fe.h>

#include <string>
#include <unordered_map>

#include "db.hpp"

namespace rizazo::db {
namespace {

// Accepts 1 to 63 lower-case letters, digits and underscores that do not start with a digit:
// "app_1" passes, while "1app" and "App" fail. The name is pasted into quoted SQL text, so nothing
// else may reach it.
bool valid_identifier(const std::string& s) {
    if (s.empty() || s.size() > 63)
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return !(s[0] >= '0' && s[0] <= '9');
}

struct result_guard {
    PGresult* r;
    ~result_guard() { PQclear(r); }
};

class postgres_connection final : public connection {
public:
    // The message is copied before PQfinish because libpq keeps it inside the connection object.
    postgres_connection(const std::string& url, const std::string& schema) : schema_(schema) {
        conn_ = PQconnectdb(url.c_str());
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::string msg = PQerrorMessage(conn_);
            PQfinish(conn_);
            throw error("cannot connect to PostgreSQL: " + msg);
        }
        // The schema is created before configure_session so that search_path names a schema that
        // exists.
        if (!schema.empty())
            exec("CREATE SCHEMA IF NOT EXISTS \"" + schema + "\"", {});
        configure_session();
    }

    // Session settings, applied again after a reconnect.
    void configure_session() {
        exec("SET client_min_messages TO warning", {});
        if (!schema_.empty())
            exec("SET search_path TO \"" + schema_ + "\"", {});
    }

    ~postgres_connection() override { PQfinish(conn_); }

    dialect kind() const override { return dialect::postgres; }

    result exec(std::string_view sql, const params& p) override { return collect(run(sql, p)); }

    // Single-row mode: libpq then holds one row at a time, not the whole answer.
    void each_row(std::string_view sql, const params& p,
                  const std::function<bool(const row_view&)>& fn) override {
        std::vector<std::string> storage;
        std::vector<const char*> values;
        bind(p, storage, values);
        const std::string& name = prepared(sql);
        if (PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(p.size()), values.data(), nullptr,
                                nullptr, 0) == 0)
            fail(nullptr);
        // This must come straight after the send and before the first PQgetResult, or libpq does
        // not switch to single-row mode.
        PQsetSingleRowMode(conn_);
        // Each single-row result holds exactly one row, so fields are always read from row 0; a
        // NULL field reads as empty text.
        struct view final : row_view {
            PGresult* r = nullptr;
            std::string_view text(std::size_t i) const override {
                auto c = static_cast<int>(i);
                return std::string_view(PQgetvalue(r, 0, c), static_cast<std::size_t>(PQgetlength(r, 0, c)));
            }
        } row;
        bool wanted = true;
        PGresult* failure = nullptr;
        // Every result must be collected before the connection takes the next command,
        // also after fn has had enough.
        while (PGresult* raw = PQgetResult(conn_)) {
            auto status = PQresultStatus(raw);
            // Once fn returns false or an error result has arrived, further rows are only cleared
            // and never shown to fn.
            if (status == PGRES_SINGLE_TUPLE && wanted && failure == nullptr) {
                row.r = raw;
                try {
                    wanted = fn(row);
                } catch (...) {
                    PQclear(raw);
                    while (PGresult* rest = PQgetResult(conn_))
                        PQclear(rest);
                    throw;
                }
            } else if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && failure == nullptr) {
                // The first error result is kept (continue skips the PQclear) and thrown only
                // after the drain, so the connection is idle again when the exception leaves.
                failure = raw;
                continue;
            }
            PQclear(raw);
        }
        if (failure != nullptr) {
            result_guard g{failure};
            fail(failure);
        }
    }

    // Integers are formatted into storage, strings point straight into p, and a null parameter
    // stays a null pointer, which libpq sends as SQL NULL. storage is sized once up front so its
    // c_str pointers never move while values is filled.
    void bind(const params& p, std::vector<std::string>& storage, std::vector<const char*>& values) {
        storage.assign(p.size(), {});
        values.assign(p.size(), nullptr);
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (auto* s = std::get_if<std::string>(&p[i])) {
                values[i] = s->c_str();
            } else if (auto* n = std::get_if<std::int64_t>(&p[i])) {
                storage[i] = std::to_string(*n);
                values[i] = storage[i].c_str();
            }
        }
    }

    // Text with no parameters and no '$', such as "BEGIN", goes through PQexec unprepared.
    // Anything else, e.g. "SELECT ... WHERE id = $1", is prepared on first use and then run by
    // name.
    PGresult* run(std::string_view sql, const params& p) {
        if (p.empty() && sql.find('$') == std::string_view::npos)
            return PQexec(conn_, std::string(sql).c_str());
        const std::string& name = prepared(sql);
        std::vector<std::string> storage;
        std::vector<const char*> values;
        bind(p, storage, values);
        return PQexecPrepared(conn_, name.c_str(), static_cast<int>(p.size()), values.data(), nullptr,
                              nullptr, 0);
    }

    void begin(bool) override { exec("BEGIN", {}); }
    void commit() override { exec("COMMIT", {}); }
    // ROLLBACK is sent only while a transaction is open or failed; with none open nothing is sent.
    void rollback() override {
        if (PQtransactionStatus(conn_) != PQTRANS_IDLE)
            exec("ROLLBACK", {});
    }

private:
    // Statements are named s1, s2, ... in order of first use on this connection. The returned
    // reference stays valid because unordered_map keeps its elements in place on later inserts,
    // and a failed PREPARE throws before the cache changes.
    const std::string& prepared(std::string_view sql) {
        std::string key(sql);
        if (auto it = statements_.find(key); it != statements_.end())
            return it->second;
        std::string name = "s" + std::to_string(statements_.size() + 1);
        result_guard g{PQprepare(conn_, name.c_str(), key.c_str(), 0, nullptr)};
        if (PQresultStatus(g.r) != PGRES_COMMAND_OK)
            fail(g.r);
        return statements_.emplace(std::move(key), std::move(name)).first->second;
    }

    result collect(PGresult* raw) {
        result_guard g{raw};
        auto status = PQresultStatus(raw);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            fail(raw);
        result out;
        int rows = PQntuples(raw), cols = PQnfields(raw);
        out.rows.reserve(rows);
        for (int r = 0; r < rows; ++r) {
            row line;
            line.columns.reserve(cols);
            for (int c = 0; c < cols; ++c) {
                if (PQgetisnull(raw, r, c))
                    line.columns.emplace_back(std::nullopt);
                else
                    line.columns.emplace_back(std::string(PQgetvalue(raw, r, c), PQgetlength(raw, r, c)));
            }
            out.rows.push_back(std::move(line));
        }
        const char* tuples = PQcmdTuples(raw);
        // PQcmdTuples gives an empty string for commands that report no row count, which becomes 0
        // here.
        out.affected = tuples != nullptr && *tuples != '\0' ? std::stoll(tuples) : 0;
        return out;
    }

    [[noreturn]] void fail(PGresult* r) {
        // The message and SQLSTATE are read before PQreset, which would replace the connection's
        // own message.
        std::string msg = r != nullptr ? PQresultErrorMessage(r) : PQerrorMessage(conn_);
        const char* state = r != nullptr ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        if (PQstatus(conn_) != CONNECTION_OK) {
            // The server went away: start over with a fresh session on the next call.
            PQreset(conn_);
            // Prepared statements live in the server session, so after a reset every cached name
            // is unknown and must be prepared again.
            statements_.clear();
            if (PQstatus(conn_) == CONNECTION_OK) {
                try {
                    configure_session();
                } catch (const error&) {
                    // Reported by the next call that fails.
                }
            }
        }
        // SQLSTATE class 23 is integrity constraint violation, such as a duplicate key; it is
        // thrown as constraint_error so callers can tell it apart.
        if (state != nullptr && std::string_view(state).substr(0, 2) == "23")
            throw constraint_error("PostgreSQL: " + msg);
        throw error("PostgreSQL: " + msg);
    }

    PGconn* conn_ = nullptr;
    std::string schema_;
    std::unordered_map<std::string, std::string> statements_;
};

} // namespace

// All connections are opened up front, and if one fails the exception destroys those already open.
// A count of zero or less leaves the list empty, which the pool constructor refuses.
std::unique_ptr<pool> open_postgres(const std::string& url, const std::string& schema, int connections) {
    if (!schema.empty() && !valid_identifier(schema))
        throw error("database schema must be lower-case letters, digits and underscores");
    std::vector<std::unique_ptr<connection>> list;
    for (int i = 0; i < connections; ++i)
        list.push_back(std::make_unique<postgres_connection>(url, schema));
    return std::make_unique<pool>(std::move(list));
}

} // namespace rizazo::db
