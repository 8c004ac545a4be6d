// Accounts, devices and tokens.
#include "crypto.hpp"
#include "sql_store.hpp"

namespace rizazo {

// The pool's ownership moves into the new store, which runs every query below through it.
std::unique_ptr<store> make_sql_store(std::unique_ptr<db::pool> pool) {
    return std::make_unique<sql_store>(std::move(pool));
}

namespace {

// The column order is what user_from reads by position: id, email, display_name, password_hash
// (nullable), email_proven_at.
constexpr const char* user_columns = "id, email, display_name, password_hash, email_proven_at";

// Every query passed here must select user_columns in that order. email_proven is true whenever
// email_proven_at is non-null; its time is dropped.
user_record user_from(const db::row& r) {
    return {r.text(0), r.text(1), r.text(2), r.opt_text(3), !r.is_null(4)};
}

// Only the first row is turned into a user record; any further rows are ignored, and an empty
// result gives nullopt.
std::optional<user_record> first_user(const db::result& res) {
    if (res.rows.empty())
        return std::nullopt;
    return user_from(res.rows.front());
}

// Both tokens of a pair carry the same family id, so revoking the family reaches both. The refresh
// row starts with used_at NULL, which rotate_refresh's claim depends on.
void insert_tokens(db::connection& c, const std::string& family_id, const token_pair_hashes& t) {
    c.exec("INSERT INTO access_tokens (token_hash, family_id, expires_at) VALUES ($1, $2, $3)",
           {t.access_hash, family_id, t.access_expires});
    c.exec(
        "INSERT INTO refresh_tokens (token_hash, family_id, expires_at, used_at) VALUES ($1, $2, $3, NULL)",
        {t.refresh_hash, family_id, t.refresh_expires});
}

// revoked_at is set only if still NULL, so a second revocation keeps the first time. Access tokens
// are deleted outright. Refresh tokens stay, so presenting one later finds the revoked family.
// Successor rows go too, so no retry can be answered with a replay.
void revoke_family(db::connection& c, const std::string& family_id, epoch_ms now) {
    c.exec("UPDATE token_families SET revoked_at = $2 WHERE id = $1 AND revoked_at IS NULL",
           {family_id, now});
    c.exec("DELETE FROM access_tokens WHERE family_id = $1", {family_id});
    c.exec("DELETE FROM refresh_successors WHERE token_hash IN (SELECT token_hash FROM refresh_tokens WHERE "
           "family_id = $1)",
           {family_id});
}

} // namespace

user_record sql_store::create_user(const std::string& email, const std::string& display_name,
                                   const std::string& password_hash, epoch_ms now) {
    try {
        return pool_->transact(true, [&](db::connection& c) {
            // The lookup gives the 409 in the ordinary case before any insert is tried.
            if (!c.exec("SELECT 1 FROM users WHERE email = $1", {email}).rows.empty())
                throw api_error(409, "An account with this e-mail already exists");
            // New password accounts start unproven: the insert leaves email_proven_at NULL until
            // use_email_proof or link_google sets it.
            user_record u{crypto::random_id(), email, display_name, password_hash, false};
            c.exec("INSERT INTO users (id, email, display_name, password_hash, google_sub, created_at) "
                   "VALUES ($1, $2, $3, $4, NULL, $5)",
                   {u.id, email, display_name, password_hash, now});
            return u;
        });
    } catch (const db::constraint_error&) {
        // Two registrations of one address raced; the unique index decided.
        throw api_error(409, "An account with this e-mail already exists");
    }
}

// A single read on a pooled connection, with no transaction. Same for find_user below.
std::optional<user_record> sql_store::find_user_by_email(const std::string& email) {
    auto c = pool_->acquire();
    return first_user(
        c->exec(std::string("SELECT ") + user_columns + " FROM users WHERE email = $1", {email}));
}

std::optional<user_record> sql_store::find_user(const std::string& user_id) {
    auto c = pool_->acquire();
    return first_user(
        c->exec(std::string("SELECT ") + user_columns + " FROM users WHERE id = $1", {user_id}));
}

// The order of checks is: an existing link by Google subject, then refusal of unusable addresses,
// then joining an account by e-mail, then creating a new account.
user_record sql_store::google_user(const google_login& login, epoch_ms now) {
    try {
        return pool_->transact(true, [&](db::connection& c) -> user_record {
            // Because this lookup comes first, an already-linked account signs in even if its
            // address has since changed or Google no longer reports it verified.
            if (auto u = first_user(
                    c.exec(std::string("SELECT ") + user_columns + " FROM users WHERE google_sub = $1",
                           {login.subject})))
                return *u;
            if (login.email.empty())
                throw bad_request("The Google account has no e-mail address");
            // An address Google has not verified proves nothing: it neither joins an account
            // nor claims the address for a new one (its real owner would be locked out).
            if (!login.email_verified)
                throw api_error(403, "This Google account's e-mail address is not verified, so it cannot "
                                     "be used to sign in here");
            if (auto u = first_user(c.exec(
                    std::string("SELECT ") + user_columns + " FROM users WHERE email = $1", {login.email}))) {
                // Whoever registered the address with a password may not own it: joining an
                // unproven account would hand its owner an account whose password someone
                // else may hold.
                if (!u->email_proven)
                    throw api_error(409, "An account with this e-mail address exists but has not confirmed "
                                         "it yet. Confirm the address from the e-mail we sent, or sign in "
                                         "with the account's password and link Google on the account page");
                // The google_sub IS NULL guard leaves zero rows affected when the account already
                // holds a different subject. The same subject would have matched the first lookup.
                auto linked = c.exec("UPDATE users SET google_sub = $2 WHERE id = $1 AND google_sub IS NULL",
                                     {u->id, login.subject});
                if (linked.affected != 1)
                    throw api_error(409, "This account is linked to another Google account");
                return *u;
            }
            // Google-created accounts have no password and count as proven from the start. $5
            // fills both created_at and email_proven_at with the same time.
            user_record u{crypto::random_id(), login.email, login.display_name, std::nullopt, true};
            c.exec("INSERT INTO users (id, email, display_name, password_hash, google_sub, created_at, "
                   "email_proven_at) VALUES ($1, $2, $3, NULL, $4, $5, $5)",
                   {u.id, u.email, u.display_name, login.subject, now});
            return u;
        });
    } catch (const db::constraint_error&) {
        // Any constraint failure inside the transaction, such as a concurrent insert of the same
        // address, becomes this 409.
        throw api_error(409, "An account with this e-mail already exists");
    }
}

// Linking again with the subject already on the account matches the update and returns true. It
// returns false when the account holds another subject or no such user exists.
bool sql_store::link_google(const std::string& user_id, const google_login& login, epoch_ms now) {
    try {
        return pool_->transact(true, [&](db::connection& c) {
            auto linked = c.exec("UPDATE users SET google_sub = $2 WHERE id = $1 AND (google_sub IS NULL OR "
                                 "google_sub = $2)",
                                 {user_id, login.subject});
            if (linked.affected != 1)
                return false;
            // The account's address is proven only when Google's verified address equals its
            // current e-mail. Otherwise nothing changes and the link still succeeds.
            if (login.email_verified && !login.email.empty())
                c.exec("UPDATE users SET email_proven_at = $3 WHERE id = $1 AND email = $2 AND "
                       "email_proven_at IS NULL",
                       {user_id, login.email, now});
            return true;
        });
    } catch (const db::constraint_error&) {
        return false; // the identity belongs to another account
    }
}

// Each call first sweeps expired proofs of every user, then replaces this user's proof of the same
// purpose. Through this path, at most one proof per user and purpose exists.
void sql_store::add_email_proof(const std::string& token_hash, const std::string& user_id,
                                const std::string& email, const std::string& purpose, epoch_ms expires_at,
                                epoch_ms now) {
    pool_->transact(true, [&](db::connection& c) {
        c.exec("DELETE FROM email_proofs WHERE expires_at <= $1", {now});
        // The newest proof of a kind is the one that counts: an older mail for another
        // address must not move the account after the user changed their mind.
        c.exec("DELETE FROM email_proofs WHERE user_id = $1 AND purpose = $2", {user_id, purpose});
        c.exec("INSERT INTO email_proofs (token_hash, user_id, email, purpose, expires_at) VALUES ($1, $2, "
               "$3, $4, $5)",
               {token_hash, user_id, email, purpose, expires_at});
    });
}

// Proofs are single-use. The row is deleted as soon as it is found, before the expiry check, so an
// expired or used token never works twice. Unknown, expired or stale tokens return the
// default-constructed result.
proof_result sql_store::use_email_proof(const std::string& token_hash, epoch_ms now) {
    try {
        return pool_->transact(true, [&](db::connection& c) {
            proof_result out;
            auto found = c.exec("SELECT user_id, email, purpose, expires_at FROM email_proofs WHERE "
                                "token_hash = $1",
                                {token_hash});
            if (found.rows.empty())
                return out;
            const auto r = found.rows.front();
            c.exec("DELETE FROM email_proofs WHERE token_hash = $1", {token_hash});
            // Expiry is inclusive: with expires_at 1000 and now 1000, the proof has already
            // expired.
            if (r.integer(3) <= now)
                return out;
            const std::string user_id = r.text(0), email = r.text(1);
            // Only the purpose "change" moves the account to the mailed address. Any other purpose
            // just confirms the address the account already has.
            if (r.text(2) == "change") {
                // The check excludes the user's own row, so confirming a change to the address the
                // account already holds is not reported as taken.
                if (!c.exec("SELECT 1 FROM users WHERE email = $1 AND id <> $2", {email, user_id})
                         .rows.empty()) {
                    out.outcome = proof_outcome::taken;
                    return out;
                }
                // The new address counts as proven at once, since following the mail proved it.
                c.exec("UPDATE users SET email = $2, email_proven_at = $3 WHERE id = $1",
                       {user_id, email, now});
            } else {
                // Proves the address the account has now, not one it had when the mail left.
                if (c.exec("UPDATE users SET email_proven_at = COALESCE(email_proven_at, $3) WHERE id = $1 "
                           "AND email = $2",
                           {user_id, email, now})
                        .affected != 1)
                    return out;
            }
            out.outcome = proof_outcome::proven;
            out.user = first_user(
                c.exec(std::string("SELECT ") + user_columns + " FROM users WHERE id = $1", {user_id}));
            return out;
        });
    } catch (const db::constraint_error&) {
        // A unique constraint failing on the update, when another account claimed the address
        // after the check, is reported as taken.
        return proof_result{proof_outcome::taken, std::nullopt};
    }
}

// Every sign-in creates a fresh device and a fresh token family. Its tokens are independent of any
// earlier session, and the new device id is returned.
std::string sql_store::start_session(const std::string& user_id, const std::string& device_name,
                                     const std::string& platform, const token_pair_hashes& tokens,
                                     epoch_ms now) {
    return pool_->transact(true, [&](db::connection& c) {
        std::string device_id = crypto::random_id();
        std::string family_id = crypto::random_id();
        c.exec("INSERT INTO devices (id, user_id, name, platform, created_at, last_seen_at) VALUES ($1, $2, "
               "$3, $4, $5, $5)",
               {device_id, user_id, device_name, platform, now});
        c.exec("INSERT INTO token_families (id, user_id, device_id, created_at, revoked_at) VALUES ($1, $2, "
               "$3, $4, NULL)",
               {family_id, user_id, device_id, now});
        insert_tokens(c, family_id, tokens);
        // Housekeeping rides along with sign-ins: expired access tokens are useless, and
        // so are counters nobody has touched for a day (longer than any window).
        c.exec("DELETE FROM access_tokens WHERE expires_at < $1", {now});
        // 24 * 3600 * 1000 = 86,400,000 ms, one day back from now.
        c.exec("DELETE FROM rate_limits WHERE last_at < $1", {now - 24 * 3600 * 1000});
        return device_id;
    });
}

// The steps are: look up the token, refuse revoked or expired ones, claim it atomically, and on a
// lost claim either replay the stored successor or revoke the family. Otherwise the new pair is
// issued.
refresh_result sql_store::rotate_refresh(const std::string& refresh_hash, const token_pair_hashes& next,
                                         const std::string& next_sealed, epoch_ms grace_until, epoch_ms now) {
    // The outcome must survive even when it is a refusal: a detected reuse revokes the
    // family and that revocation has to be committed.
    return pool_->transact(true, [&](db::connection& c) {
        refresh_result out;
        auto found = c.exec(
            "SELECT r.family_id, r.expires_at, r.used_at, f.revoked_at, f.user_id, f.device_id "
            "FROM refresh_tokens r JOIN token_families f ON f.id = r.family_id WHERE r.token_hash = $1",
            {refresh_hash});
        if (found.rows.empty())
            return out;
        const auto& r = found.rows.front();
        std::string family_id = r.text(0);
        // On PostgreSQL, the family row is locked so rotations of tokens in the same family run
        // one at a time. Other dialects skip this statement.
        if (db::dialect::postgres == pool_->kind())
            c.exec("SELECT id FROM token_families WHERE id = $1 FOR UPDATE", {family_id});
        // Revocation is checked before expiry, so a token of a revoked family reports revoked even
        // after it has expired.
        if (!r.is_null(3)) {
            out.outcome = refresh_outcome::revoked;
            return out;
        }
        // As with proofs, expires_at equal to now already counts as expired.
        if (r.integer(1) <= now) {
            out.outcome = refresh_outcome::expired;
            return out;
        }
        // Claim the token; only one caller can flip used_at from NULL.
        auto claimed =
            c.exec("UPDATE refresh_tokens SET used_at = $2 WHERE token_hash = $1 AND used_at IS NULL",
                   {refresh_hash, now});
        // This covers two cases: the token was already marked used when read, or another caller
        // flipped used_at between the read and this update.
        if (!r.is_null(2) || claimed.affected != 1) {
            // A retry of a refresh whose answer was lost: within the grace period, and
            // while the client has not used the successor (which proves it got it), the
            // same pair is answered again.
            auto successor = c.exec(
                "SELECT s.sealed_pair FROM refresh_successors s JOIN refresh_tokens n ON n.token_hash = "
                "s.successor_hash WHERE s.token_hash = $1 AND s.expires_at > $2 AND n.used_at IS NULL",
                {refresh_hash, now});
            // A replay needs the successor row still within its grace time and the successor
            // refresh token still unused.
            if (!successor.rows.empty()) {
                out.outcome = refresh_outcome::replayed;
                out.replay_sealed = successor.rows.front().text(0);
                out.user = first_user(
                    c.exec(std::string("SELECT ") + user_columns + " FROM users WHERE id = $1", {r.text(4)}));
                out.device_id = r.text(5);
                return out;
            }
            // A rotated token came back: whoever holds it may be an attacker, so the whole
            // family (every token issued from this sign-in) stops working.
            revoke_family(c, family_id, now);
            out.outcome = refresh_outcome::reused;
            return out;
        }
        // The new pair joins the same family, so the whole chain of refreshes from one sign-in
        // remains one revocable unit.
        insert_tokens(c, family_id, next);
        // Expired successor rows are pruned on every successful rotation.
        c.exec("DELETE FROM refresh_successors WHERE expires_at <= $1", {now});
        // A grace_until at or before now disables replay. No successor row is stored, so any retry
        // of this token is treated as reuse.
        if (grace_until > now)
            c.exec("INSERT INTO refresh_successors (token_hash, successor_hash, sealed_pair, expires_at) "
                   "VALUES ($1, $2, $3, $4)",
                   {refresh_hash, next.refresh_hash, next_sealed, grace_until});
        // The device counts as seen at each successful rotation.
        c.exec("UPDATE devices SET last_seen_at = $2 WHERE id = $1", {r.text(5), now});
        out.outcome = refresh_outcome::rotated;
        out.user = first_user(
            c.exec(std::string("SELECT ") + user_columns + " FROM users WHERE id = $1", {r.text(4)}));
        out.device_id = r.text(5);
        return out;
    });
}

// An unknown hash does nothing. A used or expired token still revokes its family, since neither is
// checked here.
void sql_store::revoke_by_refresh(const std::string& refresh_hash, epoch_ms now) {
    pool_->transact(true, [&](db::connection& c) {
        auto found = c.exec("SELECT family_id FROM refresh_tokens WHERE token_hash = $1", {refresh_hash});
        if (!found.rows.empty())
            revoke_family(c, found.rows.front().text(0), now);
    });
}

// Access needs both an unexpired token and an unrevoked family. The result pairs the family's user
// id with its device id.
std::optional<principal> sql_store::authenticate(const std::string& access_hash, epoch_ms now) {
    auto c = pool_->acquire();
    auto res = c->exec(
        "SELECT f.user_id, f.device_id FROM access_tokens a JOIN token_families f ON f.id = a.family_id "
        "WHERE a.token_hash = $1 AND a.expires_at > $2 AND f.revoked_at IS NULL",
        {access_hash, now});
    if (res.rows.empty())
        return std::nullopt;
    return principal{res.rows.front().text(0), res.rows.front().text(1)};
}

// signedIn is true while the device has at least one unrevoked family. Expired tokens alone do not
// clear it; only revocation does. Sorting by created_at and then id keeps the order stable when
// two devices share a time.
json::array sql_store::devices(const std::string& user_id) {
    auto c = pool_->acquire();
    auto res =
        c->exec("SELECT d.id, d.name, d.platform, d.created_at, d.last_seen_at, "
                "(SELECT COUNT(*) FROM token_families f WHERE f.device_id = d.id AND f.revoked_at IS NULL) "
                "FROM devices d WHERE d.user_id = $1 ORDER BY d.created_at, d.id",
                {user_id});
    json::array out;
    for (const auto& r : res.rows)
        out.push_back(json::object{{"id", r.text(0)},
                                   {"deviceName", r.text(1)},
                                   {"platform", r.text(2)},
                                   {"createdAt", format_iso(r.integer(3))},
                                   {"lastSeenAt", format_iso(r.integer(4))},
                                   {"signedIn", r.integer(5) > 0}});
    return out;
}

} // namespace rizazo
