// Tracks, playlists, playback and the delta that brings them to other devices.
#include <array>

#include "crypto.hpp"
#include "sql_store.hpp"

namespace rizazo {

epoch_ms sql_store::lock_user(db::connection& c, const std::string& user_id, bool exclusive) {
    if (pool_->kind() != db::dialect::postgres)
        return now_ms();
    c.exec(exclusive ? "SELECT id FROM users WHERE id = $1 FOR UPDATE"
                     : "SELECT id FROM users WHERE id = $1 FOR SHARE",
           {user_id});
    // Server processes on several machines each have a clock of their own, a few
    // milliseconds apart at best: a writer whose clock lags would stamp a change earlier
    // than a serverTime another process has already handed out, and the next delta would
    // miss it. The database's clock is the one they all share. Read after the lock is
    // held (a separate statement: within one, the clock may be read before the wait).
    return c.exec("SELECT CAST(FLOOR(EXTRACT(EPOCH FROM clock_timestamp()) * 1000) AS BIGINT)")
        .rows.at(0)
        .integer(0);
}

void sql_store::check_track_cap(db::connection& c, const std::string& user_id, std::int64_t max_tracks) {
    auto live = c.exec("SELECT COUNT(*) FROM tracks WHERE user_id = $1 AND deleted = 0", {user_id});
    if (live.rows.at(0).integer(0) > max_tracks)
        throw api_error(413, "A library holds at most " + std::to_string(max_tracks) +
                                 " tracks; remove some before adding more");
}

std::vector<std::string> sql_store::upsert_tracks(const std::string& user_id,
                                                  std::vector<json::object> tracks, std::int64_t max_tracks) {
    return pool_->transact(true, [&](db::connection& c) {
        const epoch_ms now = lock_user(c, user_id, true);
        std::string stamp = format_iso(now);
        std::vector<std::string> out;
        out.reserve(tracks.size());
        for (auto& t : tracks) {
            if (t["id"].as_string().empty())
                t["id"] = crypto::random_id();
            t["updatedAt"] = stamp;
            std::string body = json::serialize(t);
            c.exec("INSERT INTO tracks (user_id, id, source_type, body, deleted, updated_at) VALUES ($1, $2, "
                   "$3, $4, 0, $5) "
                   "ON CONFLICT (user_id, id) DO UPDATE SET source_type = excluded.source_type, body = "
                   "excluded.body, "
                   "deleted = 0, updated_at = excluded.updated_at",
                   {user_id, std::string(t["id"].as_string()), std::string(t["sourceType"].as_string()), body,
                    now});
            out.push_back(std::move(body));
        }
        check_track_cap(c, user_id, max_tracks);
        return out;
    });
}

void sql_store::tombstone_tracks(db::connection& c, const std::string& user_id,
                                 const std::vector<std::string>& ids, epoch_ms now, removal& out) {
    for (const auto& id : ids) {
        auto res = c.exec("UPDATE tracks SET deleted = 1, body = NULL, updated_at = $3 "
                          "WHERE user_id = $1 AND id = $2 AND deleted = 0",
                          {user_id, id, now});
        out.removed_tracks += res.affected;
        if (res.affected == 0)
            continue;
        auto files =
            c.exec("SELECT id FROM hosted_files WHERE user_id = $1 AND track_id = $2", {user_id, id});
        for (const auto& f : files.rows)
            out.hosted_file_ids.push_back(f.text(0));
        c.exec("DELETE FROM hosted_files WHERE user_id = $1 AND track_id = $2", {user_id, id});
    }
}

removal sql_store::delete_tracks(const std::string& user_id, const std::vector<std::string>& ids) {
    return pool_->transact(true, [&](db::connection& c) {
        const epoch_ms now = lock_user(c, user_id, true);
        removal out;
        tombstone_tracks(c, user_id, ids, now, out);
        return out;
    });
}

removal sql_store::purge_source(const std::string& user_id, const std::string& source_type, bool disconnect) {
    return pool_->transact(true, [&](db::connection& c) {
        const epoch_ms now = lock_user(c, user_id, true);
        removal out;
        std::vector<std::string> ids;
        for (const auto& r :
             c.exec("SELECT id FROM tracks WHERE user_id = $1 AND source_type = $2 AND deleted = 0",
                    {user_id, source_type})
                 .rows)
            ids.push_back(r.text(0));
        tombstone_tracks(c, user_id, ids, now, out);
        if (disconnect)
            out.storage_removed =
                c.exec("DELETE FROM storages WHERE user_id = $1 AND type = $2", {user_id, source_type})
                    .affected > 0;
        return out;
    });
}

epoch_ms sql_store::change_clock(const std::string& user_id) {
    // serverTime must not be later than the time of any change a reader cannot see.
    // Writers read the clock only once they hold the write lock (see lock_user), so the
    // clock read under that lock splits the changes: every writer before it has committed
    // (and a read that starts after sees it), every writer after it stamps a time at or
    // after this one. SQLite: the database's write lock, for an instant; PostgreSQL: the
    // user's row lock.
    if (pool_->kind() == db::dialect::sqlite)
        return pool_->transact(true, [](db::connection&) { return now_ms(); });
    return pool_->transact(false, [&](db::connection& c) { return lock_user(c, user_id, false); });
}

namespace {

class sql_change_reader final : public change_reader {
public:
    sql_change_reader(db::connection& c, const std::string& user_id) : c_(c), user_id_(user_id) {}

    bool page(change_kind kind, bool deleted, epoch_ms to, change_key& after, std::size_t limit,
              const std::function<bool(std::string_view)>& fn) override {
        // The row value comparison walks the (user_id, updated_at, id) index from the last
        // record read: every page costs the same, however deep into the list it starts.
        // (With a lower bound on updated_at beside it, SQLite would seek by that bound
        // instead and pass over every record of the same time again on each page: the
        // first page of a list, which has no last record yet, is the only one that takes
        // the bound; it still names $4, so that PostgreSQL knows every parameter's type.)
        static const std::array<std::string, 8> statements = [] {
            std::array<std::string, 8> out;
            for (int i = 0; i < 8; ++i) {
                const bool playlists = i & 1, gone = i & 2, first = i & 4;
                out[static_cast<std::size_t>(i)] =
                    std::string("SELECT updated_at, id, ") + (gone ? "id" : "body") + " FROM " +
                    (playlists ? "playlists" : "tracks") +
                    " WHERE user_id = $1 AND deleted = " + (gone ? "1" : "0") + " AND updated_at < $2 AND " +
                    (first ? "updated_at >= $3 AND $4 = ''" : "(updated_at, id) > ($3, $4)") +
                    " ORDER BY updated_at, id LIMIT $5";
            }
            return out;
        }();
        const auto& sql = statements[(kind == change_kind::playlists ? 1u : 0u) + (deleted ? 2u : 0u) +
                                     (after.id.empty() ? 4u : 0u)];
        std::size_t rows = 0;
        bool stopped = false;
        c_.each_row(sql, {user_id_, to, after.at, after.id, static_cast<std::int64_t>(limit)},
                    [&](const db::row_view& r) {
                        ++rows;
                        after.at = r.integer(0);
                        after.id.assign(r.text(1));
                        stopped = !fn(r.text(2));
                        return !stopped;
                    });
        return stopped || rows == limit;
    }

    json::array storages() override { return storages_of(c_, user_id_); }

    std::optional<std::string> playback() override {
        auto r = c_.exec("SELECT body FROM playback WHERE user_id = $1", {user_id_});
        if (r.rows.empty())
            return std::nullopt;
        return r.rows.front().text(0);
    }

private:
    db::connection& c_;
    const std::string& user_id_;
};

} // namespace

void sql_store::read_changes(const std::string& user_id, const std::function<void(change_reader&)>& fn) {
    pool_->transact(false, [&](db::connection& c) {
        sql_change_reader reader(c, user_id);
        fn(reader);
    });
}

std::string sql_store::upsert_playlist(const std::string& user_id, json::object playlist) {
    return pool_->transact(true, [&](db::connection& c) {
        const epoch_ms now = lock_user(c, user_id, true);
        playlist["updatedAt"] = format_iso(now);
        std::string body = json::serialize(playlist);
        c.exec("INSERT INTO playlists (user_id, id, body, deleted, updated_at) VALUES ($1, $2, $3, 0, $4) "
               "ON CONFLICT (user_id, id) DO UPDATE SET body = excluded.body, deleted = 0, updated_at = "
               "excluded.updated_at",
               {user_id, std::string(playlist["id"].as_string()), body, now});
        return body;
    });
}

bool sql_store::delete_playlist(const std::string& user_id, const std::string& id) {
    return pool_->transact(true, [&](db::connection& c) {
        const epoch_ms now = lock_user(c, user_id, true);
        return c.exec("UPDATE playlists SET deleted = 1, body = NULL, updated_at = $3 "
                      "WHERE user_id = $1 AND id = $2 AND deleted = 0",
                      {user_id, id, now})
                   .affected > 0;
    });
}

void sql_store::save_playback(const std::string& user_id, json::object snapshot) {
    pool_->transact(true, [&](db::connection& c) {
        const epoch_ms now = lock_user(c, user_id, true);
        snapshot["updatedAt"] = format_iso(now);
        c.exec("INSERT INTO playback (user_id, body, updated_at) VALUES ($1, $2, $3) "
               "ON CONFLICT (user_id) DO UPDATE SET body = excluded.body, updated_at = excluded.updated_at",
               {user_id, json::serialize(snapshot), now});
    });
}

} // namespace rizazo
