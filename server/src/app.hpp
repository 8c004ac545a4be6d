#pragma once

#include <boost/beast/http.hpp>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "config.hpp"
#include "crypto.hpp"
#include "jwt.hpp"
#include "mailer.hpp"
#include "store.hpp"

namespace rizazo {

namespace http = boost::beast::http;
using request = http::request<http::string_body>;
using response = http::response<http::string_body>;

response json_response(http::status status, std::string body);
response error_response(http::status status, const std::string& message);
// 405 with the Allow header naming what the path takes.
response method_not_allowed(const std::vector<http::verb>& allowed);

class upload_job;
class delta_stream;
class file_store;

// Where a download comes from and which bytes of it to send.
struct download_plan {
    std::filesystem::path file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t total = 0;
    bool partial = false;
    std::string content_type;
};

// The server's behaviour without sockets: every request becomes one response, except
// uploads and downloads, whose bodies the HTTP layer streams with the help below.
class app {
public:
    app(server_config config, std::unique_ptr<store> db);
    ~app();

    const server_config& config() const { return config_; }
    // Where links in mail point when no public address is configured (the listening
    // address, known only once the socket is bound).
    void set_local_origin(std::string origin) { local_origin_ = std::move(origin); }
    // Routes that wait on another service (Google): the HTTP layer runs them apart from
    // the workers that serve everything else, so a slow provider stalls only them.
    static bool waits_on_outside(std::string_view target);

    // Blocking (database, password hashing): call from a worker thread.
    response handle(const request& req, const std::string& remote_address);

    enum class route { ordinary, upload, download, delta };
    static route classify(http::verb method, std::string_view target);

    // Streaming routes, also blocking. A response means the request is refused.
    std::variant<std::unique_ptr<upload_job>, response> begin_upload(const http::request_header<>& header);
    response finish_upload(upload_job& job);
    // A reservation lives this long unless renewed; the HTTP layer renews it every
    // minute of a long upload and ends it (whatever the outcome) when the upload ends.
    static constexpr epoch_ms reservation_life_ms = 10 * 60 * 1000;
    // Files younger than this may belong to another server process sharing the folder
    // (an upload still arriving, or renamed and about to be committed): start-up leaves them.
    static constexpr std::chrono::hours stale_file_age{1};
    void renew_upload(const upload_job& job);
    void end_upload(const std::string& reservation_id);
    std::variant<download_plan, response> open_download(const http::request_header<>& header);
    // The library delta, written a part at a time as it is sent (see delta_stream).
    std::variant<std::unique_ptr<delta_stream>, response> open_delta(const http::request_header<>& header);

    // Shared with the handler files.
    struct call;
    std::optional<principal> bearer(const http::request_header<>& header, std::string& why);

private:
    response dispatch(call& c);
    response auth_register(call& c);
    response auth_login(call& c);
    response auth_refresh(call& c);
    response auth_logout(call& c);
    response auth_google(call& c);
    response auth_confirm_email(call& c);
    response auth_resend_confirmation(call& c);
    response library_put(call& c);
    response library_bulk_delete(call& c);
    response library_delete_one(call& c, const std::string& id);
    response library_purge(call& c);
    response storages_put(call& c);
    response playlists_put(call& c);
    response playlists_delete(call& c, const std::string& id);
    response playback_put(call& c);
    response plan_get(call& c);
    response family_list(call& c);
    response family_invite(call& c);
    response family_invitations(call& c);
    response family_accept(call& c, const std::string& id);
    response family_leave(call& c, const std::string& id);
    response family_remove(call& c, const std::string& id);
    response portal(call& c);
    response portal_css(call& c);
    response portal_post(call& c);
    response portal_sign_in_page(const call& c, http::status status, const std::string& error,
                                 std::vector<std::string> extra_cookies = {});
    // A new browser session for a signed-in user, and the redirect to the portal with its cookie.
    response portal_begin_session(const call& c, const user_record& user,
                                  std::vector<std::string> extra_cookies);
    response portal_confirm_page(call& c);
    response portal_confirm(const call& c, const std::string& token);
    response portal_google_start(call& c);
    response portal_google_callback(call& c);
    response portal_dashboard(const call& c, const portal_session& s, http::status status,
                              const std::string& notice, const std::string& error);
    response portal_answer(http::status status, std::string html, bool secure_cookies,
                           const std::vector<std::string>& cookies);
    response portal_redirect(const std::string& to, const std::vector<std::string>& cookies, bool secure);
    bool portal_secure(const call& c) const;
    std::optional<portal_session> portal_session_of(const call& c, std::string* token_hash = nullptr);
    response health(call& c);
    response ready(call& c);
    void check_shared_key();

    // The account of a verified Google identity, found or made (both Google sign-ins).
    user_record google_account(const google_identity& identity);
    response session_answer(http::status status, const user_record& user, const std::string& device_id,
                            const std::string& access, const std::string& refresh);
    // Mails a proof of `email` for the account (purpose as in store::add_email_proof).
    void send_email_proof(const user_record& user, const std::string& email, const std::string& purpose);
    std::string link_origin() const;
    epoch_ms window_ms() const;
    // Checks a password sign-in under the sign-in limits: the user, or the refusal.
    std::variant<user_record, response>
    password_sign_in(const std::string& email, const std::string& password, const std::string& client);
    static std::string bucket(std::string_view kind, std::string_view key);
    // A 429 with Retry-After when any of the counters is used up; else counts the attempt.
    std::optional<response> rate_limited(std::vector<rate_rule> rules, const char* message);
    token_pair_hashes new_tokens(std::string& access, std::string& refresh, epoch_ms now) const;
    void unlink_hosted(const std::string& user_id, const std::vector<std::string>& file_ids);

    server_config config_;
    std::unique_ptr<store> db_;
    crypto::secret_key key_{};
    std::unique_ptr<google_token_verifier> google_;
    std::string dummy_password_hash_;
    std::unique_ptr<file_store> files_;
    std::unique_ptr<mailer> mailer_;
    std::string local_origin_;
    // This process among those sharing the database: its upload reservations carry the id.
    std::string instance_id_;
    int instance_lock_fd_ = -1;
};

// One parsed request as the handlers see it.
struct app::call {
    const request& req;
    std::string path;
    std::map<std::string, std::string> query;
    std::string remote_address; // the client's, after trusted proxies
    std::string peer_address;   // the connection's
    std::optional<principal> who;
    std::string auth_failure;
};

// Helpers shared by the handler files.
std::string normalise_email(std::string_view raw);
bool valid_email(const std::string& email);
std::string percent_decode(std::string_view s);
// The query of a request target, decoded; a repeated name keeps its first value.
std::map<std::string, std::string> parse_query(std::string_view target);

} // namespace rizazo
