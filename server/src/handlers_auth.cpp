// Sign-in, registration, token refresh and sign-out.
#include "app.hpp"

namespace rizazo {
namespace {

// Counts UTF-8 code points by skipping continuation bytes (those of the form 10xxxxxx), so "é"
// (bytes 0xC3 0xA9) counts as one; bytes that are not valid UTF-8 are counted by the same rule
// without being checked.
std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xc0) != 0x80)
            ++n;
    return n;
}

// Device label and platform stored with a new session; read_device never leaves either of them
// empty.
struct device_fields {
    std::string name;
    std::string platform;
};

// Missing and empty fields both fall back to the defaults below; opt_text is given caps of 200 for
// the name and 32 for the platform.
device_fields read_device(const json::object& body) {
    device_fields d;
    d.name = opt_text(body, "deviceName", 200).value_or("");
    if (d.name.empty())
        d.name = "Unknown device";
    d.platform = opt_text(body, "platform", 32).value_or("");
    if (d.platform.empty())
        d.platform = "unknown";
    return d;
}

} // namespace

// Converts the configured login window to milliseconds; every rate rule in these handlers uses
// this one window, whatever its bucket.
epoch_ms app::window_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(config_.login_window).count();
}

std::string app::bucket(std::string_view kind, std::string_view key) {
    // Hashed: the table then holds no addresses or e-mails in the clear, and keys of any
    // length take the same room.
    return crypto::token_hash(std::string(kind) + ":" + std::string(key));
}

// Takes one attempt from each rule in a single store call; a wait of zero or less lets the request
// through, and anything above becomes a 429 whose Retry-After carries that wait unchanged.
std::optional<response> app::rate_limited(std::vector<rate_rule> rules, const char* message) {
    long long wait = db_->rate_take(std::move(rules), now_ms());
    if (wait <= 0)
        return std::nullopt;
    auto res = error_response(http::status::too_many_requests, message);
    res.set(http::field::retry_after, std::to_string(wait));
    return res;
}

// Fills access and refresh with fresh random tokens for the client and returns only their hashes
// with expiry times, so the store never holds a usable token; an access lifetime of 15 minutes
// gives an access expiry of now + 900000.
token_pair_hashes app::new_tokens(std::string& access, std::string& refresh, epoch_ms now) const {
    access = crypto::random_token();
    refresh = crypto::random_token();
    return {crypto::token_hash(access),
            now + std::chrono::duration_cast<std::chrono::milliseconds>(config_.access_token_ttl).count(),
            crypto::token_hash(refresh),
            now + std::chrono::duration_cast<std::chrono::milliseconds>(config_.refresh_token_ttl).count()};
}

// Builds the body shared by registration, password sign-in, Google sign-in and refresh; the tokens
// here are the plain values, and expiresIn is the raw count of the configured access lifetime in
// that duration's own unit.
response app::session_answer(http::status status, const user_record& user, const std::string& device_id,
                             const std::string& access, const std::string& refresh) {
    json::object o{{"accessToken", access},
                   {"refreshToken", refresh},
                   {"user", json::object{{"id", user.id},
                                         {"email", user.email},
                                         {"displayName", user.display_name},
                                         {"emailVerified", user.email_proven}}},
                   {"deviceId", device_id},
                   {"tokenType", "Bearer"},
                   {"expiresIn", config_.access_token_ttl.count()}};
    return json_response(status, json::serialize(o));
}

// Validation runs before the rate limit, so malformed bodies never use up the per-address
// allowance.
response app::auth_register(call& c) {
    auto body = parse_object_body(c.req.body());
    std::string email = normalise_email(required_text(body, "email", 320));
    if (!valid_email(email))
        throw bad_request("Enter a valid e-mail address");
    std::string password = required_text(body, "password", 1024);
    // Length is counted in code points, not bytes: eight two-byte characters (16 bytes) pass,
    // seven (14 bytes) do not.
    if (code_points(password) < 8)
        throw bad_request("Password must be at least 8 characters");
    std::string display = opt_text(body, "displayName", 100).value_or("");
    if (display.empty())
        display = email.substr(0, email.find('@'));
    auto device = read_device(body);

    // Every well-formed attempt counts: each costs a password hash, and mass sign-ups
    // from one address are what this guards against.
    if (auto refused = rate_limited(
            {{bucket("register", c.remote_address), config_.registrations_per_address, window_ms(), false}},
            "Too many new accounts from this address; try again later"))
        return std::move(*refused);

    // Hashed only after the limit has let the attempt through; the memory setting is configured in
    // KiB and converted to bytes here.
    std::string hash = crypto::hash_password(password, {config_.pwhash_ops, config_.pwhash_mem_kib * 1024});
    epoch_ms now = now_ms();
    // A known address keeps its 409: the program expects a session from a registration,
    // and an answer that looked the same would have to hand out a session to somebody
    // else's account. The per-address limit above bounds what the answer reveals.
    auto user = db_->create_user(email, display, hash, now);
    // The account works at once with its password; its address counts once proven.
    send_email_proof(user, email, "register");
    // Filled by new_tokens inside the call below; the plain values go back in the answer while the
    // store gets their hashes.
    std::string access, refresh;
    auto device_id =
        db_->start_session(user.id, device.name, device.platform, new_tokens(access, refresh, now), now);
    // 201 marks a new account; the sign-in handlers answer 200 with the same body.
    return session_answer(http::status::created, user, device_id, access, refresh);
}

response app::auth_login(call& c) {
    auto body = parse_object_body(c.req.body());
    std::string email = normalise_email(required_text(body, "email", 320));
    std::string password = required_text(body, "password", 1024);
    auto device = read_device(body);
    // Either a ready refusal (429 or 401) or the user comes back; only the user leads on to a
    // session.
    auto signed_in = password_sign_in(email, password, c.remote_address);
    if (auto* refused = std::get_if<response>(&signed_in))
        return std::move(*refused);
    const auto& user = std::get<user_record>(signed_in);
    std::string access, refresh;
    epoch_ms now = now_ms();
    auto device_id =
        db_->start_session(user.id, device.name, device.platform, new_tokens(access, refresh, now), now);
    return session_answer(http::status::ok, user, device_id, access, refresh);
}

// Returns the user when the password is right, otherwise the response to send: a 429 from any of
// three limits (per e-mail and address pair, per account, per address) or a 401.
std::variant<user_record, response>
app::password_sign_in(const std::string& email, const std::string& password, const std::string& client) {
    // The attempt is counted before the password is checked and given back when it was
    // right, so that parallel guesses cannot all pass one check.
    const std::string pair = bucket("login-pair", email + "\n" + client);
    const std::string account = bucket("login-account", email);
    const std::string address = bucket("login-address", client);
    // All three rules are taken in one call; the second field of each is its configured cap, and
    // the account rule alone is passed true.
    if (auto refused = rate_limited({{pair, config_.login_max_failures, window_ms(), false},
                                     {account, config_.login_max_failures_account, window_ms(), true},
                                     {address, config_.login_max_failures_address, window_ms(), false}},
                                    "Too many sign-in attempts; try again later"))
        return std::move(*refused);

    auto user = db_->find_user_by_email(email);
    bool ok = false;
    // An unknown e-mail, or a user with no password hash, still pays for one verification against
    // dummy_password_hash_, so these cases take about as long as a wrong password and get the same
    // 401.
    if (user && user->password_hash)
        ok = crypto::verify_password(*user->password_hash, password);
    else
        (void)crypto::verify_password(dummy_password_hash_, password);
    if (!ok)
        return error_response(http::status::unauthorized, "Wrong e-mail or password");
    // Reached only on success: the attempt taken above is handed back to all three buckets, so a
    // correct sign-in leaves the failure counts as they were; the flag differs between the pair
    // bucket and the other two.
    db_->rate_give_back({pair}, true);
    db_->rate_give_back({account, address}, false);
    // ok can only be true when user holds a value, so this dereference is reached only with a
    // found account.
    return *user;
}

// Rate limited per address before the presented token is looked up.
response app::auth_refresh(call& c) {
    auto body = parse_object_body(c.req.body());
    std::string token = required_text(body, "refreshToken", 512);
    if (auto refused = rate_limited(
            {{bucket("refresh", c.remote_address), config_.refreshes_per_address, window_ms(), false}},
            "Too many token refreshes from this address; try again later"))
        return std::move(*refused);
    std::string access, refresh;
    epoch_ms now = now_ms();
    // The next pair is made before the presented token is looked up and goes to rotate_refresh as
    // hashes, alongside the plain pair sealed with key_ as "access refresh"; the replayed case
    // below opens a sealed pair of that same shape.
    auto next = new_tokens(access, refresh, now);
    // Grace end in milliseconds, e.g. a refresh_grace of 30 seconds gives now + 30000.
    const epoch_ms grace_until =
        now + std::chrono::duration_cast<std::chrono::milliseconds>(config_.refresh_grace).count();
    auto result = db_->rotate_refresh(crypto::token_hash(token), next,
                                      crypto::seal(key_, access + " " + refresh), grace_until, now);
    // Cases that break fall through to the generic 401 at the end, as do rotated or replayed
    // results that carry no user.
    switch (result.outcome) {
    case refresh_outcome::rotated:
        if (!result.user)
            break;
        return session_answer(http::status::ok, *result.user, result.device_id, access, refresh);
    // Sends the pair the store handed back sealed, not the one made above; if it fails to open or
    // holds no space, the request gets the generic 401.
    case refresh_outcome::replayed: {
        auto pair = crypto::open(key_, result.replay_sealed);
        // Split at the first space: the text before it is the access token, the text after it the
        // refresh token.
        auto space = pair ? pair->find(' ') : std::string::npos;
        if (!result.user || space == std::string::npos)
            break;
        return session_answer(http::status::ok, *result.user, result.device_id, pair->substr(0, space),
                              pair->substr(space + 1));
    }
    case refresh_outcome::reused:
        return error_response(http::status::unauthorized,
                              "Refresh token was already used; this sign-in has been ended on every device");
    case refresh_outcome::expired:
        return error_response(http::status::unauthorized, "Refresh token has expired");
    case refresh_outcome::revoked:
        return error_response(http::status::unauthorized, "Refresh token has been revoked");
    case refresh_outcome::unknown:
        break;
    }
    return error_response(http::status::unauthorized, "Refresh token is not valid");
}

response app::auth_logout(call& c) {
    auto body = parse_object_body(c.req.body());
    // An absent or empty token skips the store entirely; otherwise only its hash goes to
    // revoke_by_refresh.
    if (auto token = opt_text(body, "refreshToken", 512); token && !token->empty())
        db_->revoke_by_refresh(crypto::token_hash(*token), now_ms());
    // The same answer whether or not the token was known: sign-out must not reveal it.
    response res{http::status::no_content, 11};
    return res;
}

// Normalises the e-mail, accepts an empty one, and refuses only a non-empty address that fails
// valid_email.
user_record app::google_account(const google_identity& identity) {
    google_login login{identity.subject, normalise_email(identity.email), identity.email_verified,
                       identity.name};
    if (!login.email.empty() && !valid_email(login.email))
        throw bad_request("The Google account's e-mail is not valid");
    // Same default as registration; with neither a name nor an e-mail the display name stays
    // empty.
    if (login.display_name.empty())
        login.display_name = login.email.substr(0, login.email.find('@'));
    // An unverified address never takes over an existing account (see google_user).
    return db_->google_user(login, now_ms());
}

// Order: configuration check, body fields, rate limit, then token verification, so a refused
// request never reaches the verifier.
response app::auth_google(call& c) {
    if (!google_)
        return error_response(http::status::service_unavailable,
                              "Google sign-in is not configured on this server");
    auto body = parse_object_body(c.req.body());
    std::string id_token = required_text(body, "idToken", 16384);
    // The Google access and refresh tokens are type-checked but not kept: cloud storage
    // tokens reach the server through PUT /storages, where they are sealed at rest.
    (void)opt_text(body, "accessToken", 16384);
    (void)opt_text(body, "refreshToken", 16384);
    auto device = read_device(body);
    // Each attempt may cost a key fetch and a signature check.
    if (auto refused = rate_limited(
            {{bucket("google", c.remote_address), config_.google_signins_per_address, window_ms(), false}},
            "Too many Google sign-ins from this address; try again later"))
        return std::move(*refused);
    // verify yields either a reason string, sent back as the 401 text, or the verified identity.
    auto verified = google_->verify(id_token, now_ms());
    if (auto* why = std::get_if<std::string>(&verified))
        return error_response(http::status::unauthorized, *why);
    // The session is started for whatever account google_user returns, and the answer is 200 in
    // every such case.
    auto user = google_account(std::get<google_identity>(verified));
    epoch_ms now = now_ms();
    std::string access, refresh;
    auto device_id =
        db_->start_session(user.id, device.name, device.platform, new_tokens(access, refresh, now), now);
    return session_answer(http::status::ok, user, device_id, access, refresh);
}

} // namespace rizazo
