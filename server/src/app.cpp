/*
 * Turns each parsed HTTP request into one response. handle builds a call from the target and the
 * client address. dispatch matches the path against a fixed route table and then against routes
 * ending in an id, checks the bearer token where a route needs one, and calls the member handler;
 * any exception becomes a JSON error body. The constructor claims an instance slot through a file
 * lock, releases uploads left under that slot's id, sets up mail, the key, the file folder and
 * optional Google verification, and refuses to start when the database holds a probe sealed with
 * another key. Query parsing, percent decoding and e-mail checks are shared with the handler
 * files.
 */
#include "app.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <tuple>

#include "file_store.hpp"
#include "hosted_files.hpp"
#include "http_rules.hpp"
#include "records.hpp"

namespace rizazo {

// Every JSON answer is marked not cacheable, because these bodies carry account data and tokens.
response json_response(http::status status, std::string body) {
    // In Beast, 11 is the HTTP version 1.1.
    response res{status, 11};
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(body);
    // Sets Content-Length from the body just stored, so the body must be assigned before this
    // call.
    res.prepare_payload();
    return res;
}

// The body is always {"error": message}, built with the JSON serializer so quotes and control
// characters in the message are escaped.
response error_response(http::status status, const std::string& message) {
    auto res = json_response(status, json::serialize(json::object{{"error", message}}));
    // A 401 names the Bearer scheme in WWW-Authenticate, which tells a client what credentials the
    // route expects.
    if (status == http::status::unauthorized)
        res.set(http::field::www_authenticate, "Bearer");
    return res;
}

namespace {

// This process's identity among the servers that share the database. It takes the first
// slot file in the data folder that no running process holds locked (the lock ends with
// its process, also one killed outright) and keeps the id written in it. A server that
// starts again after a crash so takes back its slot and id, and knows that reservations
// under that id belong to its dead predecessor; a server that is running holds its slot,
// so its reservations are never taken for a dead one's.
std::pair<std::string, int> claim_instance(const std::filesystem::path& dir) {
    // Slots are tried from 0 upward, so a lone server always gets slot 0, and the lowest slot
    // nobody holds is the one retaken after a crash. Once 4096 slots are all held, start-up fails
    // below.
    for (int slot = 0; slot < 4096; ++slot) {
        auto file = dir / ("instance-" + std::to_string(slot) + ".lock");
        // O_CREAT makes the slot file on first use. O_CLOEXEC keeps the descriptor, and with it
        // the lock, out of child processes.
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error("cannot open " + file.string());
        // The lock is non-blocking, so a slot held by a running process is skipped at once instead
        // of waiting for that process to end.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        char buf[64];
        ssize_t n = ::pread(fd, buf, sizeof buf, 0);
        // Up to 64 bytes are read, so an id longer than 32 characters shows up as the wrong size
        // and is replaced.
        std::string id = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
        // Only exactly 32 lowercase hex characters are kept. An empty, new or damaged file gets a
        // fresh id.
        if (id.size() != 32 || id.find_first_not_of("0123456789abcdef") != std::string::npos) {
            id = crypto::random_id();
            // The file is emptied before the new id is written, so no tail of older content
            // follows it. fsync makes the id survive a crash; otherwise a restart could find a
            // different id and leave the old reservations unclaimed.
            if (::ftruncate(fd, 0) != 0 ||
                ::pwrite(fd, id.data(), id.size(), 0) != static_cast<ssize_t>(id.size()) ||
                ::fsync(fd) != 0) {
                ::close(fd);
                throw std::runtime_error("cannot write " + file.string());
            }
        }
        // The descriptor is handed back open because closing it would drop the lock. The app keeps
        // it in instance_lock_fd_ until its destructor.
        return {id, fd};
    }
    // Reached only when every one of the 4096 slots is locked by another process.
    throw std::runtime_error("no free instance slot in " + dir.string());
}

} // namespace

// The steps run in a required order. The data folder must exist before a slot is claimed in it.
// The instance id must be known before its old uploads are released. The key must be loaded before
// check_shared_key.
app::app(server_config config, std::unique_ptr<store> db) : config_(std::move(config)), db_(std::move(db)) {
    std::filesystem::create_directories(config_.data_dir);
    // The lock descriptor lives as long as the app, so this process holds its slot for its whole
    // life.
    std::tie(instance_id_, instance_lock_fd_) = claim_instance(config_.data_dir);
    // Uploads this slot's previous process had in flight died with it.
    db_->release_instance_uploads(instance_id_);
    mailer_ = make_mailer(mail_settings{config_.smtp_url, config_.smtp_from, config_.smtp_user,
                                        config_.smtp_password, config_.smtp_ca_file,
                                        config_.mail_dir.value_or(config_.data_dir / "mail")});
    key_ = crypto::load_or_create_key(config_.key_file.value_or(config_.data_dir / "server.key"));
    check_shared_key();
    files_ = make_folder_store(config_.files_dir.value_or(config_.data_dir / "files"));
    // Start-up removes stored files older than stale_file_age that the database does not list for
    // their user. The callback answers, per user and file id, whether a record still exists.
    files_->sweep(stale_file_age, [this](const std::string& user_id, const std::string& file_id) {
        return db_->find_hosted_file(user_id, file_id).has_value();
    });
    // Token sign-in with Google is enabled only when both a client id and at least one issuer are
    // configured; otherwise google_ stays null.
    if (!config_.google_client_id.empty() && !config_.google_issuers.empty())
        google_ = std::make_unique<google_token_verifier>(
            jwks_source{config_.google_jwks_file, config_.google_jwks_url, config_.google_jwks_refresh},
            config_.google_client_id, config_.google_issuers);
    // Logins for unknown addresses verify against this, so that their answer takes as
    // long as a wrong password would and does not reveal which addresses exist.
    dummy_password_hash_ =
        crypto::hash_password(crypto::random_token(), {config_.pwhash_ops, config_.pwhash_mem_kib * 1024});
}

void app::check_shared_key() {
    // Every process on the database must seal with one key: a retried refresh that lands
    // on another process opens the answer the first one sealed, and so do the portal's
    // Google sign-in cookie and the cloud tokens kept at rest. The first process leaves a
    // sealed probe; one started with another key refuses to run rather than answer those
    // as unreadable.
    static constexpr std::string_view probe = "rizazo shared key check";
    auto kept = db_->agree_setting("key_check", crypto::seal(key_, probe));
    // Any key other than the one that sealed the stored probe opens it to something other than the
    // probe text, and start-up stops.
    if (crypto::open(key_, kept) != probe)
        throw std::runtime_error("this database is used with another server key: give every server "
                                 "process the same key file (--key-file)");
}

// Closing the descriptor releases the slot lock. -1 means no slot was ever claimed.
app::~app() {
    if (instance_lock_fd_ >= 0)
        ::close(instance_lock_fd_);
}

// Decodes %XX escapes with either letter case; a plus sign stays a plus. A malformed escape such
// as "%4G" or a trailing "%4" is copied as it stands, so "a%2Fb%4" becomes "a/b%4".
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The bound test needs both hex digits inside the string. For "%41" of length 3, i + 2 = 2
        // < 3 holds and it decodes to "A".
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Pairs split on '&', then on the first '='. For "?a=1&b&a=2" the result is a → "1" and b → "".
// Empty pairs such as "&&" add an empty name.
std::map<std::string, std::string> parse_query(std::string_view target) {
    std::map<std::string, std::string> query;
    auto q = target.find('?');
    if (q == std::string_view::npos)
        return query;
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto pair = rest.substr(0, amp);
        auto eq = pair.find('=');
        // Name and value are decoded separately, so an encoded '=' or '&' inside either part does
        // not split the pair.
        std::string key = percent_decode(pair.substr(0, eq));
        std::string value =
            eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
        // emplace leaves an existing entry alone, which is why a repeated name keeps its first
        // value.
        query.emplace(std::move(key), std::move(value));
        // After the last pair, rest becomes empty and the loop ends.
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return query;
}

std::string normalise_email(std::string_view raw) {
    while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t'))
        raw.remove_prefix(1);
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t'))
        raw.remove_suffix(1);
    std::string out(raw);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// Expects an address already passed through normalise_email.
bool valid_email(const std::string& e) {
    if (e.size() < 3 || e.size() > 254)
        return false;
    auto at = e.find('@');
    // The address must have exactly one '@'. It cannot be first, and at most 64 characters may
    // come before it, since the index of '@' equals the length of the local part.
    if (at == std::string::npos || at == 0 || at > 64 || e.find('@', at + 1) != std::string::npos)
        return false;
    std::string_view domain = std::string_view(e).substr(at + 1);
    // The domain may not be empty, may not start or end with a dot, and may not hold an empty
    // label such as "a..b".
    if (domain.empty() || domain.front() == '.' || domain.back() == '.' ||
        domain.find("..") != std::string_view::npos)
        return false;
    // Refuses space, control characters, DEL, and the quoting and bracket characters that could
    // break a mail header or a quoted address.
    for (unsigned char c : e)
        if (c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' ||
            c == ';' || c == '\\' || c == '[' || c == ']')
            return false;
    return clean_text(e, false);
}

// The query is stripped before matching. HEAD counts as GET for both streamed reads, and anything
// that is not one of these three streamed routes goes through handle.
app::route app::classify(http::verb method, std::string_view target) {
    auto path = target.substr(0, target.find('?'));
    if (method == http::verb::post && path == "/storage/rivovad/upload")
        return route::upload;
    if ((method == http::verb::get || method == http::verb::head) &&
        path.starts_with("/storage/rivovad/files/"))
        return route::download;
    if ((method == http::verb::get || method == http::verb::head) && path == "/library/delta")
        return route::delta;
    return route::ordinary;
}

// Only the two Google routes wait on Google, so only these are kept apart from the other workers.
bool app::waits_on_outside(std::string_view target) {
    auto path = target.substr(0, target.find('?'));
    return path == "/auth/google" || path == "/portal/google/callback";
}

// On failure, why gets the message the 401 should carry and the result is empty. On success, why
// is left untouched.
std::optional<principal> app::bearer(const http::request_header<>& header, std::string& why) {
    auto it = header.find(http::field::authorization);
    if (it == header.end()) {
        why = "Sign in first: this request needs a bearer token";
        return std::nullopt;
    }
    std::string_view value = it->value();
    // The scheme is matched without regard to case: each header byte is lowered and compared with
    // the lowercase "bearer ". A value shorter than 7 bytes is refused before the compare could
    // read past it.
    if (value.size() < 7 || !std::equal(value.begin(), value.begin() + 7, "bearer ", [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
        why = "Authorization must be a bearer token";
        return std::nullopt;
    }
    auto token = value.substr(7);
    // Extra spaces between the scheme and the token are tolerated.
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    // A token longer than 512 bytes is refused before it is hashed or looked up.
    if (token.empty() || token.size() > 512) {
        why = "Access token is invalid or expired";
        return std::nullopt;
    }
    // The database is asked with the token's hash, never the token itself, and the current time
    // decides whether the token has expired.
    auto who = db_->authenticate(crypto::token_hash(token), now_ms());
    if (!who)
        why = "Access token is invalid or expired";
    return who;
}

// Every failure inside dispatch is turned into a response here, so no exception reaches the HTTP
// layer.
response app::handle(const request& req, const std::string& remote_address) {
    std::string_view target = req.target();
    auto q = target.find('?');
    // The path excludes the query. remote_address is the client as resolved through the trusted
    // proxies, while the raw peer address is kept beside it.
    call c{req,
           std::string(target.substr(0, q)),
           {},
           client_address(remote_address, req, config_.trusted_proxies),
           remote_address,
           std::nullopt,
           {}};
    // The whole target is passed; parse_query finds the '?' itself.
    c.query = parse_query(target);
    try {
        return dispatch(c);
    } catch (const api_error& e) {
        // api_error carries a status and a message meant for the client. A 401 raised by
        // require_bearer thereby gains the WWW-Authenticate header.
        return error_response(static_cast<http::status>(e.status), e.what());
    } catch (const std::exception& e) {
        // The details go to the log, not to the client.
        std::cerr << "error: " << req.method_string() << " " << c.path << ": " << e.what() << std::endl;
        return error_response(http::status::internal_server_error,
                              "The server could not complete the request");
    }
}

// The fixed table is searched first and the id routes after it. A path that matches some route
// only under another method gets 405 with Allow; a path that matches nothing gets 404.
response app::dispatch(call& c) {
    using http::verb;
    const auto m = c.req.method();
    const std::string& p = c.path;
    // Unsupported methods are answered 501 before any route lookup.
    if (!implemented_method(m))
        return error_response(http::status::not_implemented, "This method is not supported");
    // HEAD is answered as GET without the body (the HTTP layer drops it).
    const verb as = m == verb::head ? verb::get : m;

    struct fixed_route {
        const char* path;
        verb method;
        bool needs_bearer;
        response (app::*fn)(call&);
    };
    // The table is built once. Several entries may share a path under different methods, as
    // /portal/confirm does with GET and POST, and each shared path adds to the Allow list.
    static const fixed_route routes[] = {
        {"/auth/register", verb::post, false, &app::auth_register},
        {"/auth/login", verb::post, false, &app::auth_login},
        {"/auth/refresh", verb::post, false, &app::auth_refresh},
        {"/auth/logout", verb::post, false, &app::auth_logout},
        {"/auth/google", verb::post, false, &app::auth_google},
        {"/auth/confirm-email", verb::post, false, &app::auth_confirm_email},
        {"/auth/resend-confirmation", verb::post, true, &app::auth_resend_confirmation},
        {"/library/tracks", verb::put, true, &app::library_put},
        {"/library/tracks/bulk-delete", verb::post, true, &app::library_bulk_delete},
        {"/library/tracks/purge-source", verb::post, true, &app::library_purge},
        {"/storages", verb::put, true, &app::storages_put},
        {"/playlists", verb::put, true, &app::playlists_put},
        {"/playback", verb::put, true, &app::playback_put},
        {"/me/plan", verb::get, true, &app::plan_get},
        {"/family/members", verb::get, true, &app::family_list},
        {"/family/invite", verb::post, true, &app::family_invite},
        {"/family/invitations", verb::get, true, &app::family_invitations},
        {"/health", verb::get, false, &app::health},
        {"/ready", verb::get, false, &app::ready},
        {"/portal", verb::get, false, &app::portal},
        {"/portal/style.css", verb::get, false, &app::portal_css},
        {"/portal/confirm", verb::get, false, &app::portal_confirm_page},
        {"/portal/confirm", verb::post, false, &app::portal_post},
        {"/portal/confirm/resend", verb::post, false, &app::portal_post},
        {"/portal/google", verb::get, false, &app::portal_google_start},
        {"/portal/google/callback", verb::get, false, &app::portal_google_callback},
        {"/portal/login", verb::post, false, &app::portal_post},
        {"/portal/logout", verb::post, false, &app::portal_post},
        {"/portal/profile", verb::post, false, &app::portal_post},
        {"/portal/password", verb::post, false, &app::portal_post},
        {"/portal/devices/revoke", verb::post, false, &app::portal_post},
        {"/portal/devices/revoke-others", verb::post, false, &app::portal_post},
        {"/portal/files/delete", verb::post, false, &app::portal_post},
        {"/portal/family/invite", verb::post, false, &app::portal_post},
        {"/portal/family/remove", verb::post, false, &app::portal_post},
        {"/portal/family/accept", verb::post, false, &app::portal_post},
        {"/portal/family/leave", verb::post, false, &app::portal_post},
        // Served by the HTTP layer's streaming paths; listed so that other methods get 405.
        {"/storage/rivovad/upload", verb::post, true, nullptr},
        {"/library/delta", verb::get, true, nullptr},
    };

    // Fills c.who for the handler, or throws so that the handler never runs unauthenticated.
    auto require_bearer = [&]() {
        c.who = bearer(c.req, c.auth_failure);
        if (!c.who)
            throw api_error(401, c.auth_failure);
    };

    // Gathers every method any matching route takes, for the Allow header of a later 405.
    std::vector<verb> allowed;
    for (const auto& r : routes) {
        if (p != r.path)
            continue;
        allowed.push_back(r.method);
        // An entry with no handler only adds its method to allowed, so a plain request on a
        // streaming path gets 405 and never reaches a handler.
        if (as != r.method || r.fn == nullptr)
            continue;
        // The bearer is checked only once path and method both match, so a wrong method yields 405
        // rather than 401.
        if (r.needs_bearer)
            require_bearer();
        return (this->*r.fn)(c);
    }

    // Routes that end in an id.
    auto with_id = [&](std::string_view prefix, verb method, auto fn,
                       std::string_view suffix = {}) -> std::optional<response> {
        // Matches prefix, id and suffix with a non-empty id. For example,
        // "/family/invitations/x1/accept" gives the raw id "x1".
        if (!p.starts_with(prefix) || !p.ends_with(suffix) || p.size() <= prefix.size() + suffix.size())
            return std::nullopt;
        std::string_view raw =
            std::string_view(p).substr(prefix.size(), p.size() - prefix.size() - suffix.size());
        // An id holding '/' does not match. This also keeps "/family/invitations/x1/accept" out of
        // the DELETE route that has no suffix. The test runs on the raw text, before any decoding.
        if (raw.find('/') != std::string_view::npos)
            return std::nullopt;
        allowed.push_back(method);
        if (as != method || fn == nullptr)
            return std::nullopt;
        // Every route that ends in an id needs a bearer.
        require_bearer();
        // The decoded id must pass check_id, which throws with its own message on a refused id.
        std::string id = percent_decode(raw);
        check_id(id, "The");
        return (this->*fn)(c, id);
    };
    using id_handler = response (app::*)(call&, const std::string&);
    // For example, DELETE /library/tracks/abc calls library_delete_one(c, "abc"). A PUT on the
    // same path instead leaves DELETE in allowed, and the request ends in 405.
    if (auto r = with_id("/library/tracks/", verb::delete_, &app::library_delete_one))
        return std::move(*r);
    if (auto r = with_id("/playlists/", verb::delete_, &app::playlists_delete))
        return std::move(*r);
    // A null handler, so GET and HEAD here only count towards 405; the streaming download path
    // serves them.
    if (auto r = with_id("/storage/rivovad/files/", verb::get, id_handler{}))
        return std::move(*r);
    // The accept route must be tried before the DELETE one on the same prefix, because its path
    // differs only by the suffix.
    if (auto r = with_id("/family/invitations/", verb::post, &app::family_accept, "/accept"))
        return std::move(*r);
    if (auto r = with_id("/family/invitations/", verb::delete_, &app::family_leave))
        return std::move(*r);
    if (auto r = with_id("/family/members/", verb::delete_, &app::family_remove))
        return std::move(*r);

    // A non-empty list means the path exists under some other method.
    if (!allowed.empty())
        return method_not_allowed(allowed);
    return error_response(http::status::not_found, "Not found");
}

// GET also names HEAD, because dispatch answers HEAD as GET. For example, [GET, POST] becomes
// "GET, HEAD, POST".
response method_not_allowed(const std::vector<http::verb>& allowed) {
    auto res = error_response(http::status::method_not_allowed, "This method is not allowed here");
    std::string allow;
    for (auto v : allowed) {
        if (!allow.empty())
            allow += ", ";
        allow += std::string(http::to_string(v));
        if (v == http::verb::get)
            allow += ", HEAD";
    }
    res.set(http::field::allow, allow);
    return res;
}

response app::health(call&) {
    return json_response(http::status::ok, R"({"status":"ok"})");
}

response app::ready(call&) {
    // Liveness (/health) says the process serves; readiness says it can answer anything
    // else, which takes the database. A balancer stops sending work to a process that
    // answers 503 here, and sends it again once the database is back.
    try {
        // Any exception from the ping counts as unreachable; its detail goes only to the log.
        db_->ping();
    } catch (const std::exception& e) {
        std::cerr << "readiness: the database does not answer: " << e.what() << std::endl;
        return error_response(http::status::service_unavailable, "The database cannot be reached");
    }
    return json_response(http::status::ok, R"({"status":"ready"})");
}

// Removes only the stored files; the database records are the caller's concern.
void app::unlink_hosted(const std::string& user_id, const std::vector<std::string>& file_ids) {
    for (const auto& id : file_ids)
        files_->remove(user_id, id);
}

} // namespace rizazo
