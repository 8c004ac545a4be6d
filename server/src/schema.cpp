#include "schema.hpp"

#include <algorithm>
#include <iterator>

#include "timeutil.hpp"

namespace rizazo {
namespace {

// Times are milliseconds since the epoch; flags are 0/1 integers. Both keep the same
// statements valid on either back end.
const char* const first_tables[] = {
    R"(CREATE TABLE IF NOT EXISTS users (
        id TEXT PRIMARY KEY,
        email TEXT NOT NULL UNIQUE,
        display_name TEXT NOT NULL,
        password_hash TEXT,
        google_sub TEXT UNIQUE,
        created_at BIGINT NOT NULL,
        email_proven_at BIGINT))",
    R"(CREATE TABLE IF NOT EXISTS devices (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        name TEXT NOT NULL,
        platform TEXT NOT NULL,
        created_at BIGINT NOT NULL,
        last_seen_at BIGINT NOT NULL))",
    "CREATE INDEX IF NOT EXISTS devices_by_user ON devices(user_id)",
    R"(CREATE TABLE IF NOT EXISTS token_families (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        device_id TEXT NOT NULL REFERENCES devices(id),
        created_at BIGINT NOT NULL,
        revoked_at BIGINT))",
    R"(CREATE TABLE IF NOT EXISTS access_tokens (
        token_hash TEXT PRIMARY KEY,
        family_id TEXT NOT NULL REFERENCES token_families(id),
        expires_at BIGINT NOT NULL))",
    "CREATE INDEX IF NOT EXISTS access_tokens_by_family ON access_tokens(family_id)",
    "CREATE INDEX IF NOT EXISTS access_tokens_by_expiry ON access_tokens(expires_at)",
    "CREATE INDEX IF NOT EXISTS token_families_by_device ON token_families(device_id)",
    R"(CREATE TABLE IF NOT EXISTS refresh_tokens (
        token_hash TEXT PRIMARY KEY,
        family_id TEXT NOT NULL REFERENCES token_families(id),
        expires_at BIGINT NOT NULL,
        used_at BIGINT))",
    "CREATE INDEX IF NOT EXISTS refresh_tokens_by_family ON refresh_tokens(family_id)",
    // A track row is the track's full JSON as the server answers it (localPath always
    // null); the other columns exist for filtering. Deleted tracks stay as tombstones.
    R"(CREATE TABLE IF NOT EXISTS tracks (
        user_id TEXT NOT NULL REFERENCES users(id),
        id TEXT NOT NULL,
        source_type TEXT NOT NULL,
        body TEXT,
        deleted INTEGER NOT NULL DEFAULT 0,
        updated_at BIGINT NOT NULL,
        PRIMARY KEY (user_id, id)))",
    "CREATE INDEX IF NOT EXISTS tracks_by_change ON tracks(user_id, updated_at, id)",
    R"(CREATE TABLE IF NOT EXISTS playlists (
        user_id TEXT NOT NULL REFERENCES users(id),
        id TEXT NOT NULL,
        body TEXT,
        deleted INTEGER NOT NULL DEFAULT 0,
        updated_at BIGINT NOT NULL,
        PRIMARY KEY (user_id, id)))",
    "CREATE INDEX IF NOT EXISTS playlists_by_change ON playlists(user_id, updated_at, id)",
    R"(CREATE TABLE IF NOT EXISTS storages (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        type TEXT NOT NULL,
        label TEXT NOT NULL,
        external_account_id TEXT NOT NULL,
        access_token_sealed TEXT,
        refresh_token_sealed TEXT,
        created_at BIGINT NOT NULL,
        updated_at BIGINT NOT NULL,
        UNIQUE (user_id, type, external_account_id)))",
    R"(CREATE TABLE IF NOT EXISTS playback (
        user_id TEXT PRIMARY KEY REFERENCES users(id),
        body TEXT NOT NULL,
        updated_at BIGINT NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS hosted_files (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        track_id TEXT NOT NULL,
        size BIGINT NOT NULL,
        content_type TEXT NOT NULL,
        created_at BIGINT NOT NULL))",
    "CREATE INDEX IF NOT EXISTS hosted_files_by_user ON hosted_files(user_id, track_id)",
    // The pair a refresh token was rotated into, sealed with the server key, kept for a
    // short grace period so that a retried refresh gets the same answer.
    R"(CREATE TABLE IF NOT EXISTS refresh_successors (
        token_hash TEXT PRIMARY KEY,
        successor_hash TEXT NOT NULL,
        sealed_pair TEXT NOT NULL,
        expires_at BIGINT NOT NULL))",
    // Room held for uploads in progress, so that parallel uploads cannot together pass
    // the quota. A reservation outlives a crashed server only until it expires.
    R"(CREATE TABLE IF NOT EXISTS upload_reservations (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        bytes BIGINT NOT NULL,
        expires_at BIGINT NOT NULL,
        instance_id TEXT))",
    "CREATE INDEX IF NOT EXISTS upload_reservations_by_user ON upload_reservations(user_id)",
    // Proofs of an address sent by mail: the token's hash, the address it proves and for
    // which account. purpose 'register' proves the account's own address; 'change' moves
    // the account to the address once proven.
    R"(CREATE TABLE IF NOT EXISTS email_proofs (
        token_hash TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        email TEXT NOT NULL,
        purpose TEXT NOT NULL,
        expires_at BIGINT NOT NULL))",
    "CREATE INDEX IF NOT EXISTS email_proofs_by_user ON email_proofs(user_id)",
    // Browsers signed in to the portal; the cookie's hash is the key.
    R"(CREATE TABLE IF NOT EXISTS portal_sessions (
        token_hash TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        device_id TEXT NOT NULL REFERENCES devices(id),
        csrf_token TEXT NOT NULL,
        expires_at BIGINT NOT NULL))",
    // Rate-limit counters; the bucket is a hash of what is counted (account, address).
    R"(CREATE TABLE IF NOT EXISTS rate_limits (
        bucket TEXT PRIMARY KEY,
        hits BIGINT NOT NULL,
        window_start BIGINT NOT NULL,
        last_at BIGINT NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS family_members (
        id TEXT PRIMARY KEY,
        owner_user_id TEXT NOT NULL REFERENCES users(id),
        member_email TEXT NOT NULL,
        member_user_id TEXT,
        role TEXT NOT NULL,
        status TEXT NOT NULL,
        created_at BIGINT NOT NULL,
        UNIQUE (owner_user_id, member_email)))",
};

// Columns added to the first tables before schema versions were counted: databases made
// before them get them in migration 1.
struct added_column {
    const char* table;
    const char* column;
    const char* type;
};
const added_column added_columns[] = {
    // Accounts made before addresses were proven start unproven, except those whose
    // address Google vouched for when it linked them.
    {"users", "email_proven_at", "BIGINT"},
    {"upload_reservations", "instance_id", "TEXT"},
};

bool has_column(db::connection& c, const char* table, const char* column) {
    if (c.kind() == db::dialect::postgres)
        return c.exec("SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema() AND "
                      "table_name = $1 AND column_name = $2",
                      {std::string(table), std::string(column)})
                   .rows.size() > 0;
    return c.exec("SELECT 1 FROM pragma_table_info($1) WHERE name = $2",
                  {std::string(table), std::string(column)})
               .rows.size() > 0;
}

// Migration 1 is the schema as it stood before versions were counted. It is written to
// run on an empty database and on one made by any release before that alike.
void first_schema(db::connection& c) {
    for (const char* sql : first_tables)
        c.exec(sql);
    for (const auto& a : added_columns) {
        if (has_column(c, a.table, a.column))
            continue;
        c.exec(std::string("ALTER TABLE ") + a.table + " ADD COLUMN " + a.column + " " + a.type);
        if (std::string_view(a.column) == "email_proven_at")
            c.exec("UPDATE users SET email_proven_at = created_at WHERE google_sub IS NOT NULL");
    }
}

// Values every server process on the database must agree on (see app.cpp: the key check).
void server_settings(db::connection& c) {
    c.exec(R"(CREATE TABLE server_settings (
        name TEXT PRIMARY KEY,
        value TEXT NOT NULL))");
}

struct migration {
    int version;
    void (*apply)(db::connection&);
};

// Numbered steps, applied in order, each once, each in the transaction that records it.
// Servers of two releases share the database during a rolling upgrade, and the older one
// must keep working on the newer schema: a step only adds (a table, an index, a column
// that may be NULL or has a default). Taking something away waits for a later step, once
// no release still running reads it.
const migration migrations[] = {
    {1, first_schema},
    {2, server_settings},
};

} // namespace

int latest_schema_version() {
    return migrations[std::size(migrations) - 1].version;
}

schema_state migrate(db::pool& pool) {
    return pool.transact(true, [](db::connection& c) {
        // Servers that start together must not both apply a step: PostgreSQL takes a lock
        // for the length of this transaction (SQLite's write transaction is one already).
        if (c.kind() == db::dialect::postgres)
            c.exec("SELECT pg_advisory_xact_lock(7214630918)");
        c.exec(R"(CREATE TABLE IF NOT EXISTS schema_versions (
            version INTEGER PRIMARY KEY,
            applied_at BIGINT NOT NULL))");
        schema_state state;
        state.found = static_cast<int>(
            c.exec("SELECT COALESCE(MAX(version), 0) FROM schema_versions").rows.at(0).integer(0));
        state.now = std::max(state.found, latest_schema_version());
        for (const auto& m : migrations) {
            if (m.version <= state.found)
                continue;
            m.apply(c);
            c.exec("INSERT INTO schema_versions (version, applied_at) VALUES ($1, $2)",
                   {static_cast<std::int64_t>(m.version), now_ms()});
        }
        return state;
    });
}

} // namespace rizazo
