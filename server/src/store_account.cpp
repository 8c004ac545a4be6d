// Storage accounts, the plan's usage, the household and hosted files.
#include "crypto.hpp"
#include "sql_store.hpp"

namespace rizazo {

// Expects the columns in the order the storages SELECTs use: id, type, label, external_account_id,
// created_at, updated_at.
json::object storage_json(const db::row& r) {
    return json::object{{"id", r.text(0)},
                        {"type", r.text(1)},
                        {"label", r.text(2)},
                        {"externalAccountId", r.text(3)},
                        {"createdAt", format_iso(r.integer(4))},
                        {"updatedAt", format_iso(r.integer(5))}};
}

namespace {

// Columns as member_select lists them. The address is sent under both memberEmail and email, and
// memberUserId stays null until an account accepts.
json::object member_json(const db::row& r) {
    json::object m{{"id", r.text(0)},
                   {"memberEmail", r.text(1)},
                   {"email", r.text(1)},
                   {"displayName", r.is_null(2) ? r.text(1) : r.text(2)},
                   {"role", r.text(3)},
                   {"status", r.text(4)},
                   {"memberUserId", r.is_null(5) ? json::value(nullptr) : json::value(r.text(5))},
                   {"createdAt", format_iso(r.integer(6))}};
    return m;
}

// LEFT JOIN keeps invitations that no account has accepted, with a null display name. The trailing
// space lets callers append a WHERE clause directly.
constexpr const char* member_select =
    "SELECT m.id, m.member_email, u.display_name, m.role, m.status, m.member_user_id, m.created_at "
    "FROM family_members m LEFT JOIN users u ON u.id = m.member_user_id ";

} // namespace

json::object sql_store::upsert_storage(const std::string& user_id, const storage_input& in, epoch_ms now) {
    // Both statements run in one write transaction, so the row the SELECT reads is the one this
    // upsert left.
    return pool_->transact(true, [&](db::connection& c) {
        // Tokens left out (null) keep what is stored: a client re-registering an account
        // without its tokens must not wipe them.
        c.exec(
            "INSERT INTO storages (id, user_id, type, label, external_account_id, access_token_sealed, "
            "refresh_token_sealed, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $8) "
            "ON CONFLICT (user_id, type, external_account_id) DO UPDATE SET label = excluded.label, "
            "access_token_sealed = COALESCE(excluded.access_token_sealed, storages.access_token_sealed), "
            "refresh_token_sealed = COALESCE(excluded.refresh_token_sealed, storages.refresh_token_sealed), "
            "updated_at = excluded.updated_at",
            {crypto::random_id(), user_id, in.type, in.label, in.external_account_id,
             db::opt(in.access_token_sealed), db::opt(in.refresh_token_sealed), now});
        // Re-read by the conflict key rather than by the generated id: when the row existed
        // already, the UPDATE keeps its old id and the new random id is discarded.
        auto res = c.exec("SELECT id, type, label, external_account_id, created_at, updated_at FROM storages "
                          "WHERE user_id = $1 AND type = $2 AND external_account_id = $3",
                          {user_id, in.type, in.external_account_id});
        return storage_json(res.rows.at(0));
    });
}

json::array storages_of(db::connection& c, const std::string& user_id) {
    json::array out;
    for (const auto& r :
         c.exec("SELECT id, type, label, external_account_id, created_at, updated_at FROM storages "
                "WHERE user_id = $1 ORDER BY created_at, id",
                {user_id})
             .rows)
        out.push_back(storage_json(r));
    return out;
}

json::array sql_store::storages(const std::string& user_id) {
    auto c = pool_->acquire();
    return storages_of(*c, user_id);
}

std::uint64_t sql_store::used_bytes(const std::string& user_id) {
    auto c = pool_->acquire();
    // SUM over no rows is NULL; COALESCE turns it into 0, so a user without files reads 0.
    auto res = c->exec("SELECT COALESCE(SUM(size), 0) FROM hosted_files WHERE user_id = $1", {user_id});
    return static_cast<std::uint64_t>(res.rows.at(0).integer(0));
}

json::array sql_store::family_members(const std::string& user_id) {
    auto c = pool_->acquire();
    json::array out;
    for (const auto& r :
         c->exec(std::string(member_select) + "WHERE m.owner_user_id = $1 ORDER BY m.created_at, m.id",
                 {user_id})
             .rows)
        out.push_back(member_json(r));
    return out;
}

json::object sql_store::invite_family(const std::string& user_id, const std::string& email, int max_members,
                                      epoch_ms now) {
    try {
        return pool_->transact(true, [&](db::connection& c) {
            // Holding the owner's lock makes the duplicate check, the count and the insert one
            // step, so two parallel invites cannot both pass at max_members - 1.
            lock_user(c, user_id, true);
            auto owner = c.exec("SELECT email FROM users WHERE id = $1", {user_id});
            // Compared exactly as stored: only an identical address string is refused here.
            if (!owner.rows.empty() && owner.rows.front().text(0) == email)
                throw bad_request("You cannot invite yourself");
            if (!c.exec("SELECT 1 FROM family_members WHERE owner_user_id = $1 AND member_email = $2",
                        {user_id, email})
                     .rows.empty())
                throw api_error(409, "This address is already invited");
            auto count = c.exec("SELECT COUNT(*) FROM family_members WHERE owner_user_id = $1", {user_id});
            // Invited and active rows both count. For example, with max_members 5, three members
            // and two open invitations already make the household full.
            if (count.rows.at(0).integer(0) >= max_members)
                throw api_error(403, "Your household is full");
            // No look-up of the address: the answer must be the same whether or not an
            // account has it. The account joins when it accepts.
            std::string id = crypto::random_id();
            c.exec("INSERT INTO family_members (id, owner_user_id, member_email, member_user_id, role, "
                   "status, created_at) "
                   "VALUES ($1, $2, $3, NULL, 'member', 'invited', $4)",
                   {id, user_id, email, now});
            return member_json(c.exec(std::string(member_select) + "WHERE m.id = $1", {id}).rows.at(0));
        });
    } catch (const db::constraint_error&) {
        throw api_error(409, "This address is already invited");
    }
}

json::array sql_store::family_invitations(const std::string& user_id) {
    auto c = pool_->acquire();
    json::array out;
    // The join on me by $1 with email_proven_at IS NOT NULL yields no rows for an unproven
    // address, so such an account sees an empty list.
    for (const auto& r :
         c->exec("SELECT m.id, o.email, o.display_name, m.status, m.created_at FROM family_members m "
                 "JOIN users o ON o.id = m.owner_user_id JOIN users me ON me.id = $1 "
                 "WHERE m.member_email = me.email AND me.email_proven_at IS NOT NULL "
                 "ORDER BY m.created_at, m.id",
                 {user_id})
             .rows)
        out.push_back(json::object{{"id", r.text(0)},
                                   {"ownerEmail", r.text(1)},
                                   {"ownerDisplayName", r.text(2)},
                                   {"status", r.text(3)},
                                   {"createdAt", format_iso(r.integer(4))}});
    return out;
}

bool sql_store::accept_invitation(const std::string& user_id, const std::string& invitation_id) {
    return pool_->transact(true, [&](db::connection& c) {
        // An invitation goes to an address, so only the account that proved it owns the
        // address may take it: anyone can type an address into a profile.
        return c.exec("UPDATE family_members SET member_user_id = $1, status = 'active' WHERE id = $2 AND "
                      "status = 'invited' AND member_email = (SELECT email FROM users WHERE id = $1 AND "
                      "email_proven_at IS NOT NULL)",
                      {user_id, invitation_id})
                   .affected == 1;
    });
}

bool sql_store::leave_family(const std::string& user_id, const std::string& invitation_id) {
    return pool_->transact(true, [&](db::connection& c) {
        // member_user_id lets an accepted member leave even after their address changed; the
        // proven address covers invitations not yet accepted.
        return c.exec("DELETE FROM family_members WHERE id = $2 AND (member_user_id = $1 OR member_email = "
                      "(SELECT email FROM users WHERE id = $1 AND email_proven_at IS NOT NULL))",
                      {user_id, invitation_id})
                   .affected == 1;
    });
}

bool sql_store::remove_family_member(const std::string& owner_id, const std::string& invitation_id) {
    return pool_->transact(true, [&](db::connection& c) {
        return c.exec("DELETE FROM family_members WHERE id = $2 AND owner_user_id = $1",
                      {owner_id, invitation_id})
                   .affected == 1;
    });
}

namespace {

// Stored files plus the room other uploads in progress hold.
std::uint64_t committed_bytes(db::connection& c, const std::string& user_id, epoch_ms now) {
    auto files = c.exec("SELECT COALESCE(SUM(size), 0) FROM hosted_files WHERE user_id = $1", {user_id});
    // Expired reservations hold no room, even while their rows still exist.
    auto held = c.exec("SELECT COALESCE(SUM(bytes), 0) FROM upload_reservations WHERE user_id = $1 AND "
                       "expires_at > $2",
                       {user_id, now});
    // For example, 6 GB stored plus 1 GB held, with a 2 GB upload against an 8 GB quota, gives 9 >
    // 8, so it is refused.
    return static_cast<std::uint64_t>(files.rows.at(0).integer(0)) +
           static_cast<std::uint64_t>(held.rows.at(0).integer(0));
}

} // namespace

store::reservation sql_store::reserve_upload(const std::string& user_id, const std::string& reservation_id,
                                             const std::string& instance_id, std::uint64_t bytes,
                                             std::uint64_t quota, int max_parallel, epoch_ms expires_at,
                                             epoch_ms now) {
    return pool_->transact(true, [&](db::connection& c) {
        // The user's lock serialises parallel reservations of one user, so two cannot both pass
        // the count and the quota check.
        lock_user(c, user_id, true);
        // The busy count below has no expiry filter, so expired rows must be deleted first or they
        // would keep taking slots.
        c.exec("DELETE FROM upload_reservations WHERE user_id = $1 AND expires_at <= $2", {user_id, now});
        auto busy = c.exec("SELECT COUNT(*) FROM upload_reservations WHERE user_id = $1", {user_id});
        if (busy.rows.at(0).integer(0) >= max_parallel)
            return reservation::busy;
        if (committed_bytes(c, user_id, now) + bytes > quota)
            return reservation::over_quota;
        c.exec(
            "INSERT INTO upload_reservations (id, user_id, bytes, expires_at, instance_id) VALUES ($1, $2, "
            "$3, $4, $5)",
            {reservation_id, user_id, static_cast<std::int64_t>(bytes), expires_at, instance_id});
        return reservation::granted;
    });
}

void sql_store::renew_upload(const std::string& reservation_id, epoch_ms expires_at) {
    pool_->transact(true, [&](db::connection& c) {
        c.exec("UPDATE upload_reservations SET expires_at = $2 WHERE id = $1", {reservation_id, expires_at});
    });
}

void sql_store::release_instance_uploads(const std::string& instance_id) {
    pool_->transact(true, [&](db::connection& c) {
        c.exec("DELETE FROM upload_reservations WHERE instance_id = $1", {instance_id});
    });
}

std::uint64_t sql_store::reserved_bytes(const std::string& user_id, epoch_ms now) {
    auto c = pool_->acquire();
    auto res = c->exec("SELECT COALESCE(SUM(bytes), 0) FROM upload_reservations WHERE user_id = $1 AND "
                       "expires_at > $2",
                       {user_id, now});
    return static_cast<std::uint64_t>(res.rows.at(0).integer(0));
}

void sql_store::release_upload(const std::string& reservation_id) {
    pool_->transact(true, [&](db::connection& c) {
        c.exec("DELETE FROM upload_reservations WHERE id = $1", {reservation_id});
    });
}

std::optional<std::string> sql_store::add_hosted_file(const std::string& user_id, const hosted_file& file,
                                                      json::object track, std::uint64_t quota,
                                                      const std::string& reservation_id,
                                                      std::int64_t max_tracks) {
    return pool_->transact(true, [&](db::connection& c) -> std::optional<std::string> {
        // The user's row lock makes the quota check and the insert one step, also when
        // several uploads of one user finish at once. This upload's own reservation
        // becomes the file.
        const epoch_ms now = lock_user(c, user_id, true);
        // Dropping this upload's own reservation first keeps its room from being counted twice.
        // With a quota of 10, 6 stored, this reservation of 3 and a file of 3, the sum is 9 rather
        // than 12, so the file fits.
        c.exec("DELETE FROM upload_reservations WHERE id = $1", {reservation_id});
        if (committed_bytes(c, user_id, now_ms()) + file.size > quota)
            return std::nullopt;
        // The track is stamped with the clock read under the lock, so a delta reader holding the
        // same lock cannot miss it.
        track["updatedAt"] = format_iso(now);
        std::string track_id(track["id"].as_string());
        std::string body = json::serialize(track);
        c.exec("INSERT INTO hosted_files (id, user_id, track_id, size, content_type, created_at) "
               "VALUES ($1, $2, $3, $4, $5, $6)",
               {file.id, user_id, track_id, static_cast<std::int64_t>(file.size), file.content_type, now});
        // The new track goes in live (deleted 0) with the same stamp as its file.
        c.exec("INSERT INTO tracks (user_id, id, source_type, body, deleted, updated_at) VALUES ($1, $2, $3, "
               "$4, 0, $5)",
               {user_id, track_id, std::string("rivovad"), body, now});
        // Checked after the insert so the new track counts; a throw here undoes both inserts.
        check_track_cap(c, user_id, max_tracks);
        // Answers the body exactly as stored, including the server's updatedAt.
        return body;
    });
}

std::optional<hosted_file> sql_store::find_hosted_file(const std::string& user_id,
                                                       const std::string& file_id) {
    auto c = pool_->acquire();
    // Filtering on user_id as well as id keeps one user from reaching another's file.
    auto res = c->exec("SELECT id, size, content_type FROM hosted_files WHERE id = $1 AND user_id = $2",
                       {file_id, user_id});
    if (res.rows.empty())
        return std::nullopt;
    const auto& r = res.rows.front();
    return hosted_file{r.text(0), static_cast<std::uint64_t>(r.integer(1)), r.text(2)};
}

} // namespace rizazo
