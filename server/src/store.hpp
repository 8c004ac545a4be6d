#pragma once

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

enum class refresh_outcome { rotated, unknown, expired, revoked, reused };

struct refresh_result {
    refresh_outcome outcome = refresh_outcome::unknown;
    std::optional<user_record> user;
    std::string device_id;
};

struct google_login {
    std::string subject;
    std::string email;  // already normalised; may be empty
    bool email_verified = false;
    std::string display_name;
};

// Everything a delta answer holds, with records already in their JSON text form.
struct library_delta {
    std::string tracks_json;     // a JSON array
    std::string playlists_json;  // a JSON array
    std::vector<std::string> deleted_track_ids;
    std::vector<std::string> deleted_playlist_ids;
    json::array storages;
    std::optional<std::string> playback;
    epoch_ms server_time = 0;
};

struct removal {
    std::int64_t removed_tracks = 0;
    bool storage_removed = false;
    std::vector<std::string> hosted_file_ids;  // files to unlink after the commit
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
                                      const std::string& platform, const token_pair_hashes& tokens, epoch_ms now) = 0;
    virtual refresh_result rotate_refresh(const std::string& refresh_hash, const token_pair_hashes& next, epoch_ms now) = 0;
    virtual void revoke_by_refresh(const std::string& refresh_hash, epoch_ms now) = 0;
    virtual std::optional<principal> authenticate(const std::string& access_hash, epoch_ms now) = 0;
    virtual json::array devices(const std::string& user_id) = 0;

    // Library. Writes stamp their records with the clock read while they hold the
    // user's lock, so they take no time from the caller.
    virtual std::vector<std::string> upsert_tracks(const std::string& user_id, std::vector<json::object> tracks) = 0;
    virtual removal delete_tracks(const std::string& user_id, const std::vector<std::string>& ids) = 0;
    virtual removal purge_source(const std::string& user_id, const std::string& source_type, bool disconnect) = 0;
    virtual library_delta delta(const std::string& user_id, std::optional<epoch_ms> since) = 0;
    virtual std::string upsert_playlist(const std::string& user_id, json::object playlist) = 0;
    virtual bool delete_playlist(const std::string& user_id, const std::string& id) = 0;
    virtual void save_playback(const std::string& user_id, json::object snapshot) = 0;

    // Storage accounts, plan, household.
    virtual json::object upsert_storage(const std::string& user_id, const storage_input& in, epoch_ms now) = 0;
    virtual std::uint64_t used_bytes(const std::string& user_id) = 0;
    virtual json::array storages(const std::string& user_id) = 0;
    virtual json::array family_members(const std::string& user_id) = 0;
    virtual json::object invite_family(const std::string& user_id, const std::string& email, int max_members,
                                       epoch_ms now) = 0;

    // Hosted files. add_hosted_file answers nothing when the file would pass the quota.
    virtual std::optional<std::string> add_hosted_file(const std::string& user_id, const hosted_file& file,
                                                       json::object track, std::uint64_t quota) = 0;
    virtual std::optional<hosted_file> find_hosted_file(const std::string& user_id, const std::string& file_id) = 0;
};

// The one implementation: portable SQL over a SQLite or PostgreSQL connection pool.
std::unique_ptr<store> make_sql_store(std::unique_ptr<db::pool> pool);

}  // namespace rizazo
