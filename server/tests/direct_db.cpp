/*
 * Opens a connection of its own to a test server's database and runs SQL text on it, either on the
 * SQLite file in the server's data folder or on PostgreSQL with the search path set to the
 * server's schema. The impl holds one handle per backend, and only one is ever opened; exec and
 * column pick their branch by whether the SQLite handle is set. Failing to open throws from the
 * constructor, while a refused statement is only reported as a test failure, so the test goes on.
 */
#include "direct_db.hpp"

#include <libpq-fe.h>
#include <sqlite3.h>

namespace rizazo::test {

struct direct_db::impl {
    sqlite3* lite = nullptr;
    PGconn* pg = nullptr;
};

direct_db::direct_db(const server_process& s) : impl_(std::make_unique<impl>()) {
    if (s.store_kind() == backend::sqlite) {
        auto file = (s.data_dir() / "rizazo.sqlite3").string();
        if (sqlite3_open(file.c_str(), &impl_->lite) != SQLITE_OK)
            throw std::runtime_error("cannot open " + file);
        // A 10 second busy timeout makes statements wait while the running server holds the SQLite
        // file's lock, instead of failing at once with a busy error.
        sqlite3_busy_timeout(impl_->lite, 10000);
        return;
    }
    impl_->pg = PQconnectdb(postgres_url()->c_str());
    if (PQstatus(impl_->pg) != CONNECTION_OK)
        throw std::runtime_error(std::string("cannot connect to PostgreSQL: ") + PQerrorMessage(impl_->pg));
    // The schema name is the test's own (letters, digits, underscores).
    exec("CREATE SCHEMA IF NOT EXISTS \"" + s.schema() + "\"; SET search_path TO \"" + s.schema() + "\"");
}

// Frees whichever handle the constructor opened; the other one stays null.
direct_db::~direct_db() {
    if (impl_->lite != nullptr)
        sqlite3_close(impl_->lite);
    if (impl_->pg != nullptr)
        PQfinish(impl_->pg);
}

void direct_db::exec(const std::string& sql) {
    if (impl_->lite != nullptr) {
        char* error = nullptr;
        // sqlite3_exec runs every statement in the text in turn; the error text it hands back is
        // allocated by SQLite and must be released with sqlite3_free.
        if (sqlite3_exec(impl_->lite, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            ADD_FAILURE() << "SQLite refused: " << (error != nullptr ? error : "?") << "\n" << sql;
            sqlite3_free(error);
        }
        return;
    }
    // With several statements in one string, PQexec reports only the status of the last one.
    PGresult* r = PQexec(impl_->pg, sql.c_str());
    auto status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        ADD_FAILURE() << "PostgreSQL refused: " << PQresultErrorMessage(r) << "\n" << sql;
    PQclear(r);
}

std::vector<std::string> direct_db::column(const std::string& sql) {
    std::vector<std::string> out;
    if (impl_->lite != nullptr) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(impl_->lite, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "SQLite refused: " << sqlite3_errmsg(impl_->lite) << "\n" << sql;
            return out;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            auto* text = sqlite3_column_text(st, 0);
            // A NULL column comes back as a null pointer here and is stored as an empty string,
            // which matches what PQgetvalue gives for NULL in the PostgreSQL branch.
            out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
        }
        sqlite3_finalize(st);
        return out;
    }
    PGresult* r = PQexec(impl_->pg, sql.c_str());
    if (PQresultStatus(r) != PGRES_TUPLES_OK)
        ADD_FAILURE() << "PostgreSQL refused: " << PQresultErrorMessage(r) << "\n" << sql;
    else
        for (int i = 0; i < PQntuples(r); ++i)
            out.emplace_back(PQgetvalue(r, i, 0));
    PQclear(r);
    return out;
}

} // namespace rizazo::test
