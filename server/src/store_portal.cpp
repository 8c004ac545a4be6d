// What the portal changes: its sessions, the profile, the password, sign-ins, files.
#include "sql_store.hpp"

namespace rizazo {
namespace {

// The where text is pasted into the query after the revoked_at test, so callers pass only
// placeholders and bind the values through p. Families already revoked are skipped. Each remaining
// one gets now as its revoked_at, and its access tokens are deleted.
void revoke_families(db::connection& c, const std::string& where, const db::params& p, epoch_ms now) {
    std::vector<std::string> families;
    for (const auto& r :
         c.exec("SELECT id FROM token_families WHERE revoked_at IS NULL AND " + where, p).rows)
        families.push_back(r.text(0));
    for (const auto& f : families) {
        c.exec("UPDATE token_families SET revoked_at = $2 WHERE id = $1", {f, now});
        c.exec("DELETE FROM access_tokens WHERE family_id = $1", {f});
    }
}

} // namespace

void sql_store::add_portal_session(const std::string& token_hash, const std::string& user_id,
                                   const std::string& device_id, const std::string& csrf_token,
                                   epoch_ms expires_at) {
    pool_->transact(true, [&](db::connection& c) {
        // Expired sessions are purged, in the same transaction, whenever a session is added.
        c.exec("DELETE FROM portal_sessions WHERE expires_at < $1", {now_ms()});
        c.exec("INSERT INTO portal_sessions (token_hash, user_id, device_id, csrf_token, expires_at) VALUES "
               "($1, "
               "$2, $3, $4, $5)",
               {token_hash, user_id, device_id, csrf_token, expires_at});
    });
}

// A session counts only while unexpired and while its device still has at least one unrevoked
// token family. Revoking a device's families therefore also closes its portal sessions. Any other
// case gives nullopt.
std::optional<portal_session> sql_store::find_portal_session(const std::string& token_hash, epoch_ms now) {
    auto c = pool_->acquire();
    auto res =
        c->exec("SELECT s.user_id, s.device_id, s.csrf_token FROM portal_sessions s WHERE s.token_hash = $1 "
                "AND s.expires_at > $2 AND EXISTS (SELECT 1 FROM token_families f WHERE f.device_id = "
                "s.device_id AND f.revoked_at IS NULL)",
                {token_hash, now});
    if (res.rows.empty())
        return std::nullopt;
    const auto& r = res.rows.front();
    return portal_session{r.text(0), r.text(1), r.text(2)};
}

void sql_store::end_portal_session(const std::string& token_hash, epoch_ms now) {
    pool_->transact(true, [&](db::connection& c) {
        // Signing out revokes the token families of the device the session was opened on. An
        // unknown hash revokes nothing, and the delete then matches no row.
        auto res = c.exec("SELECT device_id FROM portal_sessions WHERE token_hash = $1", {token_hash});
        if (!res.rows.empty())
            revoke_families(c, "device_id = $1", {res.rows.front().text(0)}, now);
        c.exec("DELETE FROM portal_sessions WHERE token_hash = $1", {token_hash});
    });
}

void sql_store::update_display_name(const std::string& user_id, const std::string& display_name) {
    pool_->transact(true, [&](db::connection& c) {
        c.exec("UPDATE users SET display_name = $2 WHERE id = $1", {user_id, display_name});
    });
}

void sql_store::change_password(const std::string& user_id, const std::string& password_hash,
                                const std::string& keep_device_id, epoch_ms now) {
    // The new hash and the revocation of every other device commit together. Families of
    // keep_device_id stay valid.
    pool_->transact(true, [&](db::connection& c) {
        c.exec("UPDATE users SET password_hash = $2 WHERE id = $1", {user_id, password_hash});
        revoke_families(c, "user_id = $1 AND device_id <> $2", {user_id, keep_device_id}, now);
    });
}

bool sql_store::revoke_device(const std::string& user_id, const std::string& device_id, epoch_ms now) {
    return pool_->transact(true, [&](db::connection& c) {
        // A device that is missing or owned by another user gives false and revokes nothing. An
        // owned device gives true even when it had no open family.
        if (c.exec("SELECT 1 FROM devices WHERE id = $1 AND user_id = $2", {device_id, user_id}).rows.empty())
            return false;
        revoke_families(c, "user_id = $1 AND device_id = $2", {user_id, device_id}, now);
        return true;
    });
}

void sql_store::revoke_other_devices(const std::string& user_id, const std::string& keep_device_id,
                                     epoch_ms now) {
    pool_->transact(true, [&](db::connection& c) {
        revoke_families(c, "user_id = $1 AND device_id <> $2", {user_id, keep_device_id}, now);
    });
}

std::vector<stored_file> sql_store::largest_files(const std::string& user_id, int limit) {
    auto c = pool_->acquire();
    std::vector<stored_file> out;
    for (const auto& r :
         c->exec("SELECT h.id, h.track_id, h.size, t.body FROM hosted_files h LEFT JOIN tracks t ON "
                 "t.user_id = h.user_id AND t.id = h.track_id WHERE h.user_id = $1 "
                 "ORDER BY h.size DESC, h.id LIMIT $2",
                 {user_id, std::int64_t{limit}})
             .rows) {
        stored_file f{r.text(0), r.text(1), {}, static_cast<std::uint64_t>(r.integer(2))};
        // The title comes from the track body only when it parses as a JSON object with a string
        // title. A malformed body leaves the title empty, because the error-code parse reports
        // failure instead of throwing.
        if (!r.is_null(3)) {
            boost::system::error_code ec;
            auto body = json::parse(r.text(3), ec);
            if (!ec && body.is_object())
                if (auto* t = body.as_object().if_contains("title"); t && t->is_string())
                    f.title = std::string(t->as_string());
        }
        out.push_back(std::move(f));
    }
    return out;
}

std::optional<std::string> sql_store::track_of_file(const std::string& user_id, const std::string& file_id) {
    auto c = pool_->acquire();
    auto res =
        c->exec("SELECT track_id FROM hosted_files WHERE id = $1 AND user_id = $2", {file_id, user_id});
    // Gives nullopt both for an unknown file and for another user's file.
    if (res.rows.empty())
        return std::nullopt;
    return res.rows.front().text(0);
}

} // namespace rizazo
