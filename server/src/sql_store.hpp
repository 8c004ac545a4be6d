/*
 * Declares the SQL store behind the store interface, and two helpers that turn storage rows into
 * answer JSON. Methods reach the database through the owned pool_: in store_account.cpp, plain
 * reads take a connection with acquire and writes run inside transact. The private helpers take
 * the caller's connection, so what they do commits or rolls back with the caller's transaction.
 * Quota and household writers call lock_user before their checks, so a count or sum they read
 * cannot change before their insert.
 */
#pragma once

#include "store.hpp"

namespace rizazo {

// Internal to the store implementation files.

// A storage account row (id, type, label, external_account_id, created_at, updated_at)
// in its answer form; tokens never leave the database.
json::object storage_json(const db::row& r);
// The user's storage accounts in their answer form, oldest first.
json::array storages_of(db::connection& c, const std::string& user_id);

// Its only state is pool_, so concurrent calls share nothing but the pool and the database rows.
class sql_store final : public store {
public:
    // Takes ownership of the pool; the store's methods reach the database only through it.
    explicit sql_store(std::unique_ptr<db::pool> pool) : pool_(std::move(pool)) {}

    user_record create_user(const std::string& email, const std::string& display_name,
                            const std::string& password_hash, epoch_ms now) override;
    std::optional<user_record> find_user_by_email(const std::string& email) override;
    std::optional<user_record> find_user(const std::string& user_id) override;
    user_record google_user(const google_login& login, epoch_ms now) override;
    std::string start_session(const std::string& user_id, const std::string& device_name,
                              const std::string& platform, const token_pair_hashes& tokens,
                              epoch_ms now) override;
    refresh_result rotate_refresh(const std::string& refresh_hash, const token_pair_hashes& next,
                                  const std::string& next_sealed, epoch_ms grace_until,
                                  epoch_ms now) override;
    void revoke_by_refresh(const std::string& refresh_hash, epoch_ms now) override;
    std::optional<principal> authenticate(const std::string& access_hash, epoch_ms now) override;
    json::array devices(const std::string& user_id) override;

    void add_portal_session(const std::string& token_hash, const std::string& user_id,
                            const std::string& device_id, const std::string& csrf_token,
                            epoch_ms expires_at) override;
    std::optional<portal_session> find_portal_session(const std::string& token_hash, epoch_ms now) override;
    void end_portal_session(const std::string& token_hash, epoch_ms now) override;
    void update_display_name(const std::string& user_id, const std::string& display_name) override;
    void add_email_proof(const std::string& token_hash, const std::string& user_id, const std::string& email,
                         const std::string& purpose, epoch_ms expires_at, epoch_ms now) override;
    proof_result use_email_proof(const std::string& token_hash, epoch_ms now) override;
    bool link_google(const std::string& user_id, const google_login& login, epoch_ms now) override;
    void change_password(const std::string& user_id, const std::string& password_hash,
                         const std::string& keep_device_id, epoch_ms now) override;
    bool revoke_device(const std::string& user_id, const std::string& device_id, epoch_ms now) override;
    void revoke_other_devices(const std::string& user_id, const std::string& keep_device_id,
                              epoch_ms now) override;
    std::vector<stored_file> largest_files(const std::string& user_id, int limit) override;
    std::optional<std::string> track_of_file(const std::string& user_id, const std::string& file_id) override;

    std::vector<std::string> upsert_tracks(const std::string& user_id, std::vector<json::object> tracks,
                                           std::int64_t max_tracks) override;
    removal delete_tracks(const std::string& user_id, const std::vector<std::string>& ids) override;
    removal purge_source(const std::string& user_id, const std::string& source_type,
                         bool disconnect) override;
    epoch_ms change_clock(const std::string& user_id) override;
    void read_changes(const std::string& user_id, const std::function<void(change_reader&)>& fn) override;
    std::string upsert_playlist(const std::string& user_id, json::object playlist) override;
    bool delete_playlist(const std::string& user_id, const std::string& id) override;
    void save_playback(const std::string& user_id, json::object snapshot) override;

    long long rate_take(std::vector<rate_rule> rules, epoch_ms now) override;
    void rate_give_back(const std::vector<std::string>& buckets, bool forget) override;

    // Inserts a new row or, on the same user, type and external account id, updates the label and
    // any tokens given. Then answers the row as storage_json shapes it.
    json::object upsert_storage(const std::string& user_id, const storage_input& in, epoch_ms now) override;
    // Sum of the user's hosted file sizes, 0 when there are none; room held by reservations is not
    // included.
    std::uint64_t used_bytes(const std::string& user_id) override;
    json::array storages(const std::string& user_id) override;
    // The owner's invitations and members, oldest first. An invitation with no linked account, or
    // an account without a display name, shows the address as its displayName.
    json::array family_members(const std::string& user_id) override;
    // Under the owner's lock: bad_request for the owner's own address, 409 for an address invited
    // already, 403 once max_members rows exist.
    json::object invite_family(const std::string& user_id, const std::string& email, int max_members,
                               epoch_ms now) override;
    json::array family_invitations(const std::string& user_id) override;
    // True only when an invited row whose address is the caller's proven one moves to active; a
    // row accepted already answers false.
    bool accept_invitation(const std::string& user_id, const std::string& invitation_id) override;
    // False when no row has this id with the caller as its member or its address.
    bool leave_family(const std::string& user_id, const std::string& invitation_id) override;
    // Only the row's owner can delete it; a foreign or unknown id answers false.
    bool remove_family_member(const std::string& owner_id, const std::string& invitation_id) override;

    // Under the user's lock: busy when max_parallel live reservations exist, over_quota when
    // stored plus held plus bytes passes quota, otherwise the row is inserted.
    reservation reserve_upload(const std::string& user_id, const std::string& reservation_id,
                               const std::string& instance_id, std::uint64_t bytes, std::uint64_t quota,
                               int max_parallel, epoch_ms expires_at, epoch_ms now) override;
    // Deletes the instance's reservations whether or not they have expired.
    void release_instance_uploads(const std::string& instance_id) override;
    // Only reservations whose expiry is after now count.
    std::uint64_t reserved_bytes(const std::string& user_id, epoch_ms now) override;
    // An unknown id updates nothing and raises nothing.
    void renew_upload(const std::string& reservation_id, epoch_ms expires_at) override;
    // Deleting an unknown or already used id changes nothing.
    void release_upload(const std::string& reservation_id) override;
    // Answers the stored track body, stamped with the lock clock; past max_tracks, check_track_cap
    // throws and the file, the track and the reservation's removal are all undone.
    std::optional<std::string> add_hosted_file(const std::string& user_id, const hosted_file& file,
                                               json::object track, std::uint64_t quota,
                                               const std::string& reservation_id,
                                               std::int64_t max_tracks) override;
    // Scoped by user: another user's file id answers nothing.
    std::optional<hosted_file> find_hosted_file(const std::string& user_id,
                                                const std::string& file_id) override;

    std::string agree_setting(const std::string& name, const std::string& value) override;
    void ping() override;

private:
    // Writers of a user's library take the user's row lock (PostgreSQL; SQLite serialises
    // writers anyway) and only then read the clock, so that a delta reader holding the
    // same lock never hands out a serverTime older than a change it could not see.
    // Answers the clock changes are stamped with, read once the lock is held.
    epoch_ms lock_user(db::connection& c, const std::string& user_id, bool exclusive);
    // Throws 413 (the caller's transaction then stores nothing) past the cap.
    void check_track_cap(db::connection& c, const std::string& user_id, std::int64_t max_tracks);
    // Tombstones the given live tracks and collects their hosted files.
    void tombstone_tracks(db::connection& c, const std::string& user_id, const std::vector<std::string>& ids,
                          epoch_ms now, removal& out);

    // Owned for the store's whole life.
    std::unique_ptr<db::pool> pool_;
};

} // namespace rizazo
