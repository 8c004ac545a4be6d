// "Sign in with Google" on the portal: the web authorization-code flow with PKCE (S256).
// The browser leaves for Google with a random state and nonce; what the callback must
// check (state, nonce, PKCE verifier, expiry) travels sealed in a short-lived HttpOnly
// cookie, so the flow is bound to the browser that started it and needs no table.
#include <sodium.h>

#include <iostream>

#include "app.hpp"
#include "http_fetch.hpp"
#include "portal_html.hpp"

namespace rizazo {

namespace {

// Name of the flow cookie; the callback collects every value sent under exactly this name and goes
// on only when there is one.
constexpr const char* flow_cookie = "rz_google";
// Ten minutes: it sets both the sealed expires_at and the cookie's Max-Age (600 seconds), so
// browser and server drop the flow at about the same time.
constexpr epoch_ms flow_life_ms = 10 * 60 * 1000;

// What the start step seals into the cookie and the callback gets back: state is matched against
// the callback's query, nonce against the verified ID token, and verifier is sent to the token
// endpoint.
struct pending_flow {
    std::string state;
    std::string nonce;
    std::string verifier;
    epoch_ms expires_at = 0;
    // Set when a signed-in account links Google instead of signing in with it.
    std::string link_user;
};

// Compares with sodium_memcmp once the sizes agree; an empty first string never matches, so an
// empty state or nonce is refused even against an empty query value.
bool same_text(const std::string& a, const std::string& b) {
    return !a.empty() && a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Reads back the text portal_google_start seals, or gives nullopt for anything malformed. Example:
// "s n v 1200 u7" yields state "s", nonce "n" and verifier "v", leaves "1200 u7", splits off
// link_user "u7", and parses expires_at 1200 from all four characters.
std::optional<pending_flow> parse_flow(const std::string& plain) {
    // "state nonce verifier expires_at [link_user]": the parts are base64url, digits or
    // hex, so never hold a space.
    pending_flow f;
    std::string_view rest = plain;
    std::string* parts[] = {&f.state, &f.nonce, &f.verifier};
    for (auto* part : parts) {
        auto space = rest.find(' ');
        // A space at position 0 means an empty part, as with a leading space or two spaces in a
        // row.
        if (space == std::string_view::npos || space == 0)
            return std::nullopt;
        *part = std::string(rest.substr(0, space));
        rest.remove_prefix(space + 1);
    }
    // Everything after the remainder's first space becomes link_user; a trailing space with
    // nothing after it leaves link_user empty, which is refused.
    if (auto space = rest.find(' '); space != std::string_view::npos) {
        f.link_user = std::string(rest.substr(space + 1));
        rest = rest.substr(0, space);
        if (f.link_user.empty())
            return std::nullopt;
    }
    try {
        std::size_t used = 0;
        // stoll throws on non-digits or overflow (caught below); the used count refuses trailing
        // text such as "12x".
        f.expires_at = std::stoll(std::string(rest), &used);
        if (used != rest.size())
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return f;
}

// The token endpoint's error code, for the log: a short word, never its free text.
std::string oauth_error_code(const std::string& body) {
    boost::system::error_code ec;
    auto doc = json::parse(body, ec);
    if (ec || !doc.is_object())
        return "no JSON";
    auto* e = doc.as_object().if_contains("error");
    if (e == nullptr || !e->is_string())
        return "no error code";
    std::string code(e->as_string());
    // Only lowercase letters and underscores, at most 40 of them, reach the log: "invalid_grant"
    // passes, while "Invalid Grant" becomes "unreadable error code".
    if (code.size() > 40 || code.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos)
        return "unreadable error code";
    return code;
}

} // namespace

// Starts the flow: answers 404 unless Google is configured, makes fresh state, nonce and verifier,
// seals them with an expiry into the flow cookie, and redirects to Google's authorization URL.
response app::portal_google_start(call& c) {
    if (!google_ || !portal_google_enabled(config_))
        return portal_answer(http::status::not_found, portal_html::page("Not found", "<p>Not found.</p>"),
                             portal_secure(c), {});
    pending_flow f{
        crypto::random_token(), crypto::random_token(), crypto::random_token(), now_ms() + flow_life_ms, {}};
    // Only the presence of "link" counts, not its value; without a portal session the browser goes
    // back to /portal and no flow cookie is set.
    if (c.query.contains("link")) {
        // Linking needs the account signed in here: its password (or an earlier Google
        // sign-in) shows who owns the account, Google shows who owns the identity.
        auto session = portal_session_of(c);
        if (!session)
            return portal_redirect("/portal", {}, portal_secure(c));
        f.link_user = session->user_id;
    }
    // The callback reads this text back only through crypto::open with the same key_, and
    // parse_flow expects exactly this space-separated order.
    std::string sealed =
        crypto::seal(key_, f.state + " " + f.nonce + " " + f.verifier + " " + std::to_string(f.expires_at) +
                               (f.link_user.empty() ? std::string() : " " + f.link_user));
    const std::string& base = config_.google_auth_url;
    // The configured URL may already carry a query, so "&" is used instead of "?" then. Only the
    // PKCE challenge travels in this URL; the verifier is sent only in the callback's token
    // request.
    std::string to = base + (base.find('?') == std::string::npos ? "?" : "&") +
                     "response_type=code&client_id=" + form_encode(config_.google_client_id) +
                     "&redirect_uri=" + form_encode(portal_google_redirect_uri(config_)) +
                     "&scope=" + form_encode("openid email profile") + "&state=" + form_encode(f.state) +
                     "&nonce=" + form_encode(f.nonce) +
                     "&code_challenge=" + form_encode(crypto::pkce_challenge(f.verifier)) +
                     "&code_challenge_method=S256";
    return portal_redirect(
        to, {std::string(flow_cookie) + "=" + sealed + "; Max-Age=" + std::to_string(flow_life_ms / 1000)},
        portal_secure(c));
}

// Finishes the flow in a fixed order: Google's error parameter, the single flow cookie, its
// expiry, the state, the code exchange, ID token verification, the nonce, and then linking or
// sign-in. Every exit clears the flow cookie.
response app::portal_google_callback(call& c) {
    if (!google_ || !portal_google_enabled(config_))
        return portal_answer(http::status::not_found, portal_html::page("Not found", "<p>Not found.</p>"),
                             portal_secure(c), {});
    // Whatever happens, the flow ends here: its cookie goes.
    const std::string clear = std::string(flow_cookie) + "=; Max-Age=0";
    // Every refusal is the sign-in page with the given status and the clearing cookie.
    const auto refuse = [&](http::status status, const std::string& why) {
        return portal_sign_in_page(c, status, why, {clear});
    };
    // An absent parameter reads as empty text, which same_text never accepts.
    const auto query = [&](const char* name) {
        auto it = c.query.find(name);
        return it == c.query.end() ? std::string() : it->second;
    };

    // Checked before the cookie, so a cancel still clears it; cancelling is the user's own choice
    // and answers 200, any other error 502.
    if (auto error = query("error"); !error.empty()) {
        if (error == "access_denied")
            return refuse(http::status::ok, "Google sign-in was cancelled.");
        return refuse(http::status::bad_gateway, "Google could not sign you in. Try again.");
    }

    // A request can carry several Cookie fields, and a name can repeat within one, so values are
    // gathered from all of them.
    std::vector<std::string> sealed;
    auto [first, last] = c.req.equal_range(http::field::cookie);
    for (auto it = first; it != last; ++it)
        for (auto& v : portal_html::cookie_values(it->value(), flow_cookie))
            sealed.push_back(std::move(v));
    const std::string stale = "This Google sign-in has expired or was started in another browser. Try again.";
    // Two cookies of one name mean someone else planted one: trust neither.
    if (sealed.size() != 1 || sealed.front().size() > 1024)
        return refuse(http::status::bad_request, stale);
    // A cookie that does not open, does not parse or has passed its expiry gets the same stale
    // message; at exactly expires_at it is still accepted.
    auto plain = crypto::open(key_, sealed.front());
    auto flow = plain ? parse_flow(*plain) : std::nullopt;
    if (!flow || flow->expires_at < now_ms())
        return refuse(http::status::bad_request, stale);
    // The state in the query must equal the one sealed in this browser's cookie, which binds the
    // callback to the browser that started it.
    if (!same_text(flow->state, query("state")))
        return refuse(http::status::bad_request,
                      "This Google sign-in does not belong to this browser. Start it again from this page.");
    std::string code = query("code");
    if (code.empty() || code.size() > 2048)
        return refuse(http::status::bad_request, "Google sent no sign-in code. Try again.");

    const std::string unconfirmed = "Google did not confirm the sign-in. Try again.";
    http_answer answer;
    try {
        // The verifier must belong to the challenge sent at the start, and redirect_uri is built
        // the same way as there; the call gets a ten-second limit and a 64 KiB limit.
        answer = http_post_form(config_.google_token_url,
                                "grant_type=authorization_code&code=" + form_encode(code) +
                                    "&client_id=" + form_encode(config_.google_client_id) +
                                    "&client_secret=" + form_encode(config_.google_client_secret) +
                                    "&redirect_uri=" + form_encode(portal_google_redirect_uri(config_)) +
                                    "&code_verifier=" + form_encode(flow->verifier),
                                std::chrono::seconds(10), 64 * 1024);
    } catch (const std::exception& e) {
        std::cerr << "Google token endpoint unavailable: " << e.what() << std::endl;
        return refuse(http::status::bad_gateway, "Google could not be reached. Try again later.");
    }
    // Only the status and a short code word are logged, never the answer's body.
    if (answer.status != 200) {
        // invalid_client here means the configured secret is wrong.
        std::cerr << "Google token endpoint refused the code: status " << answer.status << ", "
                  << oauth_error_code(answer.body) << std::endl;
        return refuse(http::status::bad_gateway, unconfirmed);
    }
    boost::system::error_code ec;
    auto doc = json::parse(answer.body, ec);
    const json::value* id_token = nullptr;
    if (!ec && doc.is_object())
        id_token = doc.as_object().if_contains("id_token");
    // Without an id_token string of at most 16384 characters there is nothing to verify.
    if (id_token == nullptr || !id_token->is_string() || id_token->as_string().size() > 16384) {
        std::cerr << "Google token endpoint answered without a usable ID token" << std::endl;
        return refuse(http::status::bad_gateway, unconfirmed);
    }

    // verify gives either a reason as text, shown to the user, or a google_identity; the current
    // time is passed in for its time checks.
    auto verified = google_->verify(std::string(id_token->as_string()), now_ms());
    if (auto* why = std::get_if<std::string>(&verified))
        return refuse(http::status::unauthorized, "Google sign-in failed: " + *why + ".");
    const auto& identity = std::get<google_identity>(verified);
    // The nonce inside the verified token must be the one sealed at the start, so a token issued
    // for another sign-in is refused.
    if (!same_text(identity.nonce, flow->nonce))
        return refuse(http::status::unauthorized,
                      "Google sign-in failed: the answer belongs to another sign-in.");
    // Link mode checks again that the browser is still signed in as the account that started the
    // link; otherwise the flow counts as stale.
    if (!flow->link_user.empty()) {
        auto session = portal_session_of(c);
        if (!session || session->user_id != flow->link_user)
            return refuse(http::status::bad_request, stale);
        google_login login{identity.subject, normalise_email(identity.email), identity.email_verified,
                           identity.name};
        // link_google returning false answers 409; on success the portal shows the linked message.
        if (!db_->link_google(session->user_id, login, now_ms()))
            return refuse(http::status::conflict, "This Google account is linked to another account.");
        return portal_redirect("/portal?m=google-linked", {clear}, portal_secure(c));
    }
    // Sign-in mode: an api_error from building the account or the session becomes the sign-in page
    // with that error's status and message.
    try {
        return portal_begin_session(c, google_account(identity), {clear});
    } catch (const api_error& e) {
        return refuse(static_cast<http::status>(e.status), std::string(e.what()) + ".");
    }
}

} // namespace rizazo
