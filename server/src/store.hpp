#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db.hpp"
#include "json_util.hpp"
#include "timeutil.hpp"

namespace rizazo {

struct user_record {
    std::string id;
    std::string email;
    std::string display_name;
    std::optional<std::string> password_hash;
    // The address was shown to belong to the account (a mailed proof, or Google vouching
    // for it). Until then it signs in with it but it counts for nothing else: no Google
    // sign-in joins the account, no invitation to the address reaches it.
    bool email_proven = false;
};

// What using a mailed proof of an address did.
enum class proof_outcome { proven, unknown, taken };
struct proof_result {
    proof_outcome outcome = proof_outcome::unknown;
    std::optional<user_record> user; // proven: the account as it is now
};

// Who is calling, as found from a bearer token.
struct principal {
    std::string user_id;
    std::string device_id;
};

// Hashes of a fresh token pair and when each expires.
struct token_pair_hashes {
    std::string access_hash;
    epoch_ms access_expires = 0;
    std::string refresh_hash;
    epoch_ms refresh_expires = 0;
};

// replayed: the token was rotated moments ago and its successor not used yet, so this is
// a retry of a refresh whose answer was lost; the same successor is answered again.
enum class refresh_outcome { rotated, replayed, unknown, expired, revoked, reused };

struct refresh_result {
    refresh_outcome outcome = refresh_outcome::unknown;
    std::optional<user_record> user;
    std::string device_id;
    std::string replay_sealed; // replayed: the successor pair as it was sealed
};

struct google_login {
    std::string subject;
    std::string email; // already normalised; may be empty
    bool email_verified = false;
    std::string display_name;
};

// A place in a list of changes: records are read in (updated_at, id) order, after this.
struct change_key {
    epoch_ms at = 0;
    std::string id;
};

enum class change_kind { tracks, playlists };

// One user's records, as a delta reads them within one transaction.
class change_reader {
public:
    // Hands fn the records of the kind changed before `to` that come after `after` ({t, ""}
    // starts with the records of time t): live ones as their JSON body, deleted ones as
    // their id. Stops after `limit` records or when fn answers false; `after` then names
    // the last record handed over. Answers whether more may follow.
    virtual bool page(change_kind kind, bool deleted, epoch_ms to, change_key& after, std::size_t limit,
                      const std::function<bool(std::string_view)>& fn) = 0;
    virtual json::array storages() = 0;
    virtual std::optional<std::string> playback() = 0;

protected:
    ~change_reader() = default;
};

struct removal {
    std::int64_t removed_tracks = 0;
    bool storage_removed = false;
    std::vector<std::string> hosted_file_ids; // files to unlink after the commit
};

struct storage_input {
    std::string type;
    std::string label;
    std::string external_account_id;
    std::optional<std::string> access_token_sealed;
    std::optional<std::string> refresh_token_sealed;
};

struct hosted_file {
    std::string id;
    std::uint64_t size = 0;
    std::string content_type;
};

// One counter of attempts that the rate limits keep. fixed: at most `limit` within a
// window that starts at the first attempt. growing: past `limit`, each attempt must wait
// 1, 2, 4... seconds (at most the window) after the one before; quiet for a window, the
// count starts over.
struct rate_rule {
    std::string bucket;
    int limit = 0;
    epoch_ms window = 0;
    bool growing = false;
};

// A signed-in browser on the portal: its own device and token family, so that it is
// listed and revoked like any other sign-in.
struct portal_session {
    std::string user_id;
    std::string device_id;
    std::string csrf_token;
};

struct stored_file {
    std::string file_id;
    std::string track_id;
    std::string title;
    std::uint64_t size = 0;
};

// Every record the server keeps, scoped by user. Implementations must be safe to call
// from several worker threads at once.
class store {
public:
    virtual ~store() = default;

    // Accounts and tokens.
    virtual user_record create_user(const std::string& email, const std::string& display_name,
                                    const std::string& password_hash, epoch_ms now) = 0;
    virtual std::optional<user_record> find_user_by_email(const std::string& email) = 0;
    virtual std::optional<user_record> find_user(const std::string& user_id) = 0;
    virtual user_record google_user(const google_login& login, epoch_ms now) = 0;
    // Creates the device record and a new token family; answers the device id.
    virtual std::string start_session(const std::string& user_id, const std::string& device_name,
                                      const std::string& platform, const token_pair_hashes& tokens,
                                      epoch_ms now) = 0;
    // next_sealed (the new pair, encrypted) is kept until grace_until, for retries.
    virtual refresh_result rotate_refresh(const std::string& refresh_hash, const token_pair_hashes& next,
                                          const std::string& next_sealed, epoch_ms grace_until,
                                          epoch_ms now) = 0;
    virtual void revoke_by_refresh(const std::string& refresh_hash, epoch_ms now) = 0;
    virtual std::optional<principal> authenticate(const std::string& access_hash, epoch_ms now) = 0;
    virtual json::array devices(const std::string& user_id) = 0;

    // Portal sessions (the cookie's hash is the key) and account changes made there.
    virtual void add_portal_session(const std::string& token_hash, const std::string& user_id,
                                    const std::string& device_id, const std::string& csrf_token,
                                    epoch_ms expires_at) = 0;
    // Nothing when unknown, expired, or its sign-in was revoked.
    virtual std::optional<portal_session> find_portal_session(const std::string& token_hash,
                                                              epoch_ms now) = 0;
    virtual void end_portal_session(const std::string& token_hash, epoch_ms now) = 0;
    virtual void update_display_name(const std::string& user_id, const std::string& display_name) = 0;
    // Address proofs. purpose "register": the proof makes the account's own address count;
    // "change": the account moves to the address once it is proven (and only then).
    virtual void add_email_proof(const std::string& token_hash, const std::string& user_id,
                                 const std::string& email, const std::string& purpose, epoch_ms expires_at,
                                 epoch_ms now) = 0;
    // Each proof works once; one for an address that changed since, or expired, is unknown.
    virtual proof_result use_email_proof(const std::string& token_hash, epoch_ms now) = 0;
    // A signed-in account takes this Google identity as a way to sign in; when Google
    // vouches for the account's own address, that proves it. False when the identity or
    // the account is linked elsewhere already.
    virtual bool link_google(const std::string& user_id, const google_login& login, epoch_ms now) = 0;
    // Sets the hash and ends every sign-in of the account except keep_device_id's.
    virtual void change_password(const std::string& user_id, const std::string& password_hash,
                                 const std::string& keep_device_id, epoch_ms now) = 0;
    // Ends the device's sign-ins (its refresh and access tokens stop working at once).
    virtual bool revoke_device(const std::string& user_id, const std::string& device_id, epoch_ms now) = 0;
    virtual void revoke_other_devices(const std::string& user_id, const std::string& keep_device_id,
                                      epoch_ms now) = 0;
    virtual std::vector<stored_file> largest_files(const std::string& user_id, int limit) = 0;
    virtual std::optional<std::string> track_of_file(const std::string& user_id,
                                                     const std::string& file_id) = 0;

    // Library. Writes stamp their records with the clock read while they hold the
    // user's lock, so they take no time from the caller.
    // Refuses (413, nothing stored) when the library would hold more than max_tracks
    // live tracks: every full delta is built from it, so it must stay bounded.
    virtual std::vector<std::string>
    upsert_tracks(const std::string& user_id, std::vector<json::object> tracks, std::int64_t max_tracks) = 0;
    virtual removal delete_tracks(const std::string& user_id, const std::vector<std::string>& ids) = 0;
    virtual removal purge_source(const std::string& user_id, const std::string& source_type,
                                 bool disconnect) = 0;
    // A delta is read a part at a time, each part in a short read transaction of its own,
    // so that neither memory nor a connection is held while a large answer goes out (see
    // delta_stream). The clock as read under the user's lock: every change committed
    // before it is stamped earlier, every later one at or after it.
    virtual epoch_ms change_clock(const std::string& user_id) = 0;
    // Runs fn with a reader of the user's records inside one read transaction.
    virtual void read_changes(const std::string& user_id, const std::function<void(change_reader&)>& fn) = 0;
    virtual std::string upsert_playlist(const std::string& user_id, json::object playlist) = 0;
    virtual bool delete_playlist(const std::string& user_id, const std::string& id) = 0;
    virtual void save_playback(const std::string& user_id, json::object snapshot) = 0;

    // Rate limits, shared by every server process on this database. take counts one
    // attempt in every bucket, all or none, in one step (parallel attempts cannot all pass
    // a check made before any of them counted): answers 0, or the seconds to wait.
    virtual long long rate_take(std::vector<rate_rule> rules, epoch_ms now) = 0;
    // Gives an attempt back (it succeeded); `forget` drops the buckets altogether.
    virtual void rate_give_back(const std::vector<std::string>& buckets, bool forget) = 0;

    // Storage accounts, plan, household.
    virtual json::object upsert_storage(const std::string& user_id, const storage_input& in,
                                        epoch_ms now) = 0;
    virtual std::uint64_t used_bytes(const std::string& user_id) = 0;
    virtual json::array storages(const std::string& user_id) = 0;
    virtual json::array family_members(const std::string& user_id) = 0;
    // The invitation says nothing of the account behind the address (whether there is
    // one) until that account accepts it.
    virtual json::object invite_family(const std::string& user_id, const std::string& email, int max_members,
                                       epoch_ms now) = 0;
    // Invitations to this account's address (once proven), open or accepted, with who sent them.
    virtual json::array family_invitations(const std::string& user_id) = 0;
    virtual bool accept_invitation(const std::string& user_id, const std::string& invitation_id) = 0;
    // The invited account declines or leaves; the owner removes a member or invitation.
    virtual bool leave_family(const std::string& user_id, const std::string& invitation_id) = 0;
    virtual bool remove_family_member(const std::string& owner_id, const std::string& invitation_id) = 0;

    // Hosted files. An upload first reserves its room (at most max_parallel at once per
    // user); add_hosted_file turns the reservation into the file, or answers nothing when
    // the file would pass the quota.
    // instance_id names the server process that holds the reservation: when that process
    // is gone (it crashed and started again), release_instance_uploads frees its room.
    enum class reservation { granted, over_quota, busy };
    virtual reservation reserve_upload(const std::string& user_id, const std::string& reservation_id,
                                       const std::string& instance_id, std::uint64_t bytes,
                                       std::uint64_t quota, int max_parallel, epoch_ms expires_at,
                                       epoch_ms now) = 0;
    virtual void release_instance_uploads(const std::string& instance_id) = 0;
    // Room held by uploads in progress.
    virtual std::uint64_t reserved_bytes(const std::string& user_id, epoch_ms now) = 0;
    virtual void renew_upload(const std::string& reservation_id, epoch_ms expires_at) = 0;
    virtual void release_upload(const std::string& reservation_id) = 0;
    virtual std::optional<std::string> add_hosted_file(const std::string& user_id, const hosted_file& file,
                                                       json::object track, std::uint64_t quota,
                                                       const std::string& reservation_id,
                                                       std::int64_t max_tracks) = 0;
    virtual std::optional<hosted_file> find_hosted_file(const std::string& user_id,
                                                        const std::string& file_id) = 0;

    // What the server processes on one database must agree on. Keeps value under name
    // unless a value is there already; answers the value kept.
    virtual std::string agree_setting(const std::string& name, const std::string& value) = 0;
    // Throws unless the database answers (readiness).
    virtual void ping() = 0;
};

// The one implementation: portable SQL over a SQLite or PostgreSQL connection pool.
std::unique_ptr<store> make_sql_store(std::unique_ptr<db::pool> pool);

} // namespace rizazo
