// The portal's "Sign in with Google": the authorization-code flow with PKCE against a
// fake Google token endpoint; the test plays the browser and Google's consent screen.
#include <fstream>
#include <functional>

#include <unistd.h>

#include "app.hpp"
#include "crypto.hpp"
#include "google_fake.hpp"
#include "test_support.hpp"

namespace rizazo::test {
namespace {

// The server receives these values through server_args, and the tests compare what reaches the
// browser and the token endpoint against them.
constexpr const char* client_secret = "test-secret-9f3k";
constexpr const char* public_url = "https://portal.example.test";
constexpr const char* redirect_uri = "https://portal.example.test/portal/google/callback";
constexpr const char* auth_url = "https://accounts.example.test/o/oauth2/v2/auth";

// Each test gets a server configured for the portal's Google sign-in. Its token URL is a fake
// endpoint that answers only the codes a test registers through consent().
class portal_google_test : public api_test {
protected:
    // Constructed with the same client id and secret that server_args passes to the server.
    fake_token_endpoint google{google_client_id, client_secret};

    // The process id in the name keeps test processes running at once from overwriting each
    // other's key file.
    static std::filesystem::path jwks_file() {
        return std::filesystem::temp_directory_path() /
               ("rizazo-portal-jwks-" + std::to_string(::getpid()) + ".json");
    }
    // Writes the key set, with google_key() under kid "k1", before returning the arguments, so the
    // file exists when the server reads it. The token URL points at the fake, so code exchanges
    // never leave the test.
    std::vector<std::string> server_args() const override {
        std::ofstream(jwks_file()) << key_set({{&google_key(), "k1"}});
        return {"--google-jwks",          jwks_file().string(),
                "--google-client-id",     google_client_id,
                "--google-client-secret", client_secret,
                "--public-url",           public_url,
                "--google-auth-url",      auth_url,
                "--google-token-url",     google.url()};
    }

    // A flow as the browser starts it: the redirect to Google and the cookie it set.
    struct flow {
        http_result answer;
        std::string cookie; // the value of rz_google
        // The query of the redirect's Location, so state, nonce and code_challenge are exactly
        // what the server sent to Google.
        std::map<std::string, std::string> params;
        // at() throws if the redirect carried no state.
        std::string state() const { return params.at("state"); }
    };
    flow start(const std::map<std::string, std::string>& headers = {},
               const std::string& path = "/portal/google") {
        // headers can carry a forged Host or an existing session cookie, and path selects the
        // linking variant.
        flow f;
        f.answer = server->request("GET", path, {}, {}, headers);
        f.cookie = set_cookie(f.answer, "rz_google");
        f.params = parse_query(f.answer.header("location"));
        return f;
    }
    // Google's consent: the code the token endpoint will take for this flow, with its answer.
    void consent(const flow& f, const std::string& code, int status, const std::string& body) {
        // Registers the expected exchange, keyed by the code, this flow's challenge and the
        // configured redirect address, together with the status and body the fake returns for it.
        google.expect({code, f.params.at("code_challenge"), redirect_uri, status, body});
    }
    // The normal token response: an id_token signed RS256 under kid "k1". Passing another key
    // yields a signature that the published key set does not verify.
    void consent(const flow& f, const std::string& code, const json::object& claims,
                 const rsa_key& key = google_key()) {
        consent(
            f, code, 200,
            json::serialize(json::object{{"access_token", "ya29.fake"},
                                         {"expires_in", 3599},
                                         {"scope", "openid email profile"},
                                         {"token_type", "Bearer"},
                                         {"id_token", jwt({{"alg", "RS256"}, {"kid", "k1"}}, claims, key)}}));
    }
    json::object claims(const flow& f, const std::string& sub, const std::string& email,
                        bool verified = true) {
        // Starts from claims_for and copies this flow's nonce, so the id token fits this sign-in
        // only.
        auto c = claims_for(sub, email, verified);
        c["nonce"] = f.params.at("nonce");
        c["name"] = "Gina Google";
        return c;
    }
    http_result back(const std::string& query, const std::string& cookie_header) {
        std::map<std::string, std::string> headers;
        // An empty cookie_header sends no Cookie header at all, which the "no cookie" case relies
        // on.
        if (!cookie_header.empty())
            headers["Cookie"] = cookie_header;
        return server->request("GET", "/portal/google/callback?" + query, {}, {}, headers);
    }
    http_result back(const flow& f, const std::string& code) {
        // The callback as the browser makes it, with the flow's own state and cookie.
        return back("state=" + f.state() + "&code=" + code + "&scope=openid+email+profile",
                    "rz_google=" + f.cookie);
    }
    http_result portal_page(const std::string& session) {
        return server->request("GET", "/portal", {}, {}, {{"Cookie", "rz_session=" + session}});
    }
    // A refused callback: the sign-in page with the message, no session, the flow's cookie gone.
    void expect_refused(const http_result& r, int status, const std::string& message,
                        const std::string& why) {
        // Besides status and message, every refusal must show the sign-in form, set no session,
        // expire rz_google with Max-Age=0, and send a Content-Security-Policy that never mentions
        // script.
        EXPECT_EQ(r.status, status) << why << ": " << r.body.substr(0, 2000);
        EXPECT_NE(r.body.find(message), std::string::npos) << why << ": " << r.body.substr(0, 2000);
        EXPECT_NE(r.body.find("id=\"sign-in\""), std::string::npos) << why;
        EXPECT_TRUE(set_cookie(r, "rz_session").empty()) << why;
        EXPECT_NE(r.header("set-cookie").find("rz_google=; Max-Age=0"), std::string::npos) << why;
        EXPECT_EQ(r.header("content-security-policy").find("script"), std::string::npos) << why;
    }
};

TEST_P(portal_google_test, signs_in_with_pkce_and_lands_on_the_portal_with_a_new_session) {
    auto page = server->request("GET", "/portal");
    EXPECT_NE(page.body.find("href=\"/portal/google\""), std::string::npos);

    // The redirect address is the configured one, whatever Host the request names.
    auto f = start({{"Host", "evil.example"}});
    // 303 sends the browser to Google with a GET.
    ASSERT_EQ(f.answer.status, 303) << f.answer.body;
    const std::string location = f.answer.header("location");
    // rfind at position 0 tests for a prefix: the redirect must start with the configured
    // authorization address.
    EXPECT_EQ(location.rfind(std::string(auth_url) + "?", 0), 0u) << location;
    EXPECT_EQ(f.params["response_type"], "code");
    EXPECT_EQ(f.params["client_id"], google_client_id);
    EXPECT_EQ(f.params["redirect_uri"], redirect_uri);
    EXPECT_EQ(f.params["scope"], "openid email profile");
    EXPECT_EQ(f.params["code_challenge_method"], "S256");
    // A SHA-256 digest in unpadded base64url is 43 characters, matching the S256 method.
    EXPECT_EQ(f.params["code_challenge"].size(), 43u);
    // State and nonce must each be at least as long as an encoded 32-byte value.
    EXPECT_GE(f.params["state"].size(), 43u);
    EXPECT_GE(f.params["nonce"].size(), 43u);
    // The secret must never appear in the browser's redirect; it goes only in the server's
    // exchange form, checked below.
    EXPECT_EQ(location.find("client_secret"), std::string::npos);
    EXPECT_EQ(location.find(client_secret), std::string::npos);
    const std::string flow_cookie = f.answer.header("set-cookie");
    EXPECT_NE(flow_cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(flow_cookie.find("SameSite=Lax"), std::string::npos);
    EXPECT_NE(flow_cookie.find("Path=/portal"), std::string::npos);
    // The PKCE verifier stays with the server: the cookie carries it sealed.
    EXPECT_EQ(f.cookie.find(f.state()), std::string::npos);
    // A second start gets its own state, nonce and challenge, so two flows never share a value.
    auto other = start();
    EXPECT_NE(other.state(), f.state());
    EXPECT_NE(other.params["nonce"], f.params["nonce"]);
    EXPECT_NE(other.params["code_challenge"], f.params["code_challenge"]);

    // The address arrives in mixed case; the portal page later shows it in lower case.
    consent(f, "code-ok", claims(f, "sub-gina", "Gina@Example.com"));
    auto r = back(f, "code-ok");
    ASSERT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(r.header("location"), "/portal");
    std::string session = set_cookie(r, "rz_session");
    ASSERT_FALSE(session.empty());
    EXPECT_NE(r.header("set-cookie").find("rz_google=; Max-Age=0"), std::string::npos);
    // The form the server posted to the fake. Hashing its verifier with pkce_challenge must give
    // the redirect's challenge, so the verifier the server recovered belongs to this flow.
    auto sent = google.last_form();
    EXPECT_EQ(sent["client_secret"], client_secret);
    EXPECT_EQ(sent["redirect_uri"], redirect_uri);
    EXPECT_EQ(crypto::pkce_challenge(sent["code_verifier"]), f.params["code_challenge"]);

    auto signed_in = portal_page(session);
    ASSERT_EQ(signed_in.status, 200);
    EXPECT_NE(signed_in.body.find("gina@example.com"), std::string::npos);
    EXPECT_NE(signed_in.body.find("Gina Google"), std::string::npos);
    std::string csrf = form_token(signed_in.body);
    EXPECT_FALSE(csrf.empty());

    // One account for both Google sign-ins: the program's lands on the same one.
    auto api = server->json_call(
        "POST", "/auth/google",
        json::object{{"idToken", jwt({{"alg", "RS256"}, {"kid", "k1"}},
                                     claims_for("sub-gina", "gina@example.com"), google_key())},
                     {"deviceName", "Gina's PC"},
                     {"platform", "linux"}});
    ASSERT_EQ(api.status, 200) << api.body;
    // The device registered through /auth/google appears, HTML-escaped, on the portal session's
    // page, so both sign-ins reached one account.
    EXPECT_NE(portal_page(session).body.find("Gina&#39;s PC"), std::string::npos);

    // Signing in again in the same browser rotates the session; the old cookie ends.
    auto again = start({{"Cookie", "rz_session=" + session}});
    consent(again, "code-again", claims(again, "sub-gina", "gina@example.com"));
    // Sends the old session beside the new flow's cookie, as a browser that is already signed in
    // would.
    auto second = back("state=" + again.state() + "&code=code-again",
                       "rz_session=" + session + "; rz_google=" + again.cookie);
    ASSERT_EQ(second.status, 303) << second.body;
    std::string rotated = set_cookie(second, "rz_session");
    ASSERT_FALSE(rotated.empty());
    EXPECT_NE(rotated, session);
    // The old session cookie no longer shows the account; only the rotated one does.
    EXPECT_EQ(portal_page(session).body.find("gina@example.com"), std::string::npos);
    EXPECT_NE(portal_page(rotated).body.find("gina@example.com"), std::string::npos);

    // The same callback once more (a reload, or a stolen URL): Google refuses the used code.
    expect_refused(back(f, "code-ok"), 502, "Google did not confirm the sign-in", "replayed code");
}

// Three attempts on one password account. An address Google marks unverified is refused with 403.
// A verified one is refused with 409 while the account has not confirmed it. After confirm_email
// the same sign-in succeeds.
TEST_P(portal_google_test, only_a_verified_address_joins_and_only_a_proven_account) {
    auto hank = register_user(*server, "hank@example.com");
    auto f = start();
    consent(f, "code-unverified", claims(f, "sub-intruder", "hank@example.com", false));
    expect_refused(back(f, "code-unverified"), 403, "is not verified", "unverified address");

    // Verified by Google, but the password account never proved the address.
    auto g = start();
    consent(g, "code-early", claims(g, "sub-hank", "hank@example.com", true));
    expect_refused(back(g, "code-early"), 409, "has not confirmed it yet", "unproven account");

    confirm_email(*server, "hank@example.com");
    auto h = start();
    consent(h, "code-verified", claims(h, "sub-hank", "hank@example.com", true));
    auto r = back(h, "code-verified");
    ASSERT_EQ(r.status, 303) << r.body;
    // The session from the callback is used directly to load the portal page.
    auto page = portal_page(set_cookie(r, "rz_session"));
    EXPECT_NE(page.body.find("hank@example.com"), std::string::npos);
    // The password account's own device is listed: it is the same account.
    EXPECT_NE(page.body.find("Device A"), std::string::npos);
}

TEST_P(portal_google_test, signing_in_with_the_password_once_links_google_and_proves_the_address) {
    register_user(*server, "ivy@example.com");
    auto anonymous = server->request("GET", "/portal");
    std::string login_token = form_token(anonymous.body);
    // The login form's csrf field must match the rz_login cookie, and both carry the token taken
    // from the anonymous page.
    auto signed_in = server->request(
        "POST", "/portal/login", "email=ivy%40example.com&password=correct+horse&csrf=" + login_token, {},
        {{"Content-Type", "application/x-www-form-urlencoded"}, {"Cookie", "rz_login=" + login_token}});
    ASSERT_EQ(signed_in.status, 303) << signed_in.body;
    const std::string session = set_cookie(signed_in, "rz_session");
    // The unconfirmed marker shows the password account has not yet proved its address.
    EXPECT_NE(portal_page(session).body.find("id=\"unconfirmed\""), std::string::npos);

    // Linking needs the signed-in browser: without it, back to the portal's sign-in.
    EXPECT_TRUE(set_cookie(start({}, "/portal/google?link=1").answer, "rz_google").empty());
    // With the session, link=1 starts a linking flow. Its callback needs the session cookie as
    // well and returns to the portal with m=google-linked.
    auto f = start({{"Cookie", "rz_session=" + session}}, "/portal/google?link=1");
    consent(f, "code-link", claims(f, "sub-ivy", "ivy@example.com", true));
    auto linked =
        back("state=" + f.state() + "&code=code-link", "rz_google=" + f.cookie + "; rz_session=" + session);
    ASSERT_EQ(linked.status, 303) << linked.body;
    EXPECT_EQ(linked.header("location"), "/portal?m=google-linked");
    // The verified Google claim proves the address, so the marker is gone.
    EXPECT_EQ(portal_page(session).body.find("id=\"unconfirmed\""), std::string::npos);

    // From now on Google signs in to the same account.
    auto g = start();
    consent(g, "code-again", claims(g, "sub-ivy", "ivy@example.com", true));
    auto again = back(g, "code-again");
    ASSERT_EQ(again.status, 303) << again.body;
    EXPECT_NE(portal_page(set_cookie(again, "rz_session")).body.find("ivy@example.com"), std::string::npos);
}

TEST_P(portal_google_test, a_callback_that_is_not_this_browsers_flow_creates_no_session) {
    const std::string stale = "expired or was started in another browser";
    const std::string mismatch = "does not belong to this browser";
    struct refusal {
        const char* why;
        // The query and Cookie header sent back, from this flow and another one.
        std::function<std::pair<std::string, std::string>(const flow&, const flow&)> callback;
        int status;
        std::string message;
    };
    // Each case builds the callback from a fresh flow f and a second flow o started beside it, so
    // a state and a cookie that are each valid alone can be mixed. A state that does not fit the
    // cookie yields the mismatch message. A cookie that is missing, repeated, altered or empty
    // yields the stale one.
    const refusal cases[] = {
        {"state of another flow",
         [](const flow& f, const flow& o) {
             return std::pair{"state=" + o.state() + "&code=c", "rz_google=" + f.cookie};
         },
         400, mismatch},
        {"state guessed",
         [](const flow& f, const flow&) {
             return std::pair{"state=" + std::string(43, 'A') + "&code=c", "rz_google=" + f.cookie};
         },
         400, mismatch},
        {"no state",
         [](const flow& f, const flow&) {
             return std::pair{std::string("code=c"), "rz_google=" + f.cookie};
         },
         400, mismatch},
        {"no cookie",
         [](const flow& f, const flow&) {
             return std::pair{"state=" + f.state() + "&code=c", std::string()};
         },
         400, stale},
        {"cookie twice",
         [](const flow& f, const flow&) {
             return std::pair{"state=" + f.state() + "&code=c",
                              "rz_google=" + f.cookie + "; rz_google=" + f.cookie};
         },
         400, stale},
        {"a planted cookie beside the browser's",
         [](const flow& f, const flow& o) {
             return std::pair{"state=" + f.state() + "&code=c",
                              "rz_google=" + o.cookie + "; rz_google=" + f.cookie};
         },
         400, stale},
        {"cookie garbage",
         [](const flow& f, const flow&) {
             return std::pair{"state=" + f.state() + "&code=c", std::string("rz_google=garbage")};
         },
         400, stale},
        {"cookie tampered",
         [](const flow& f, const flow&) {
             std::string c = f.cookie;
             // Swaps the middle character between 'A' and 'B', so the cookie always differs from
             // the original but keeps its length.
             c[c.size() / 2] = c[c.size() / 2] == 'A' ? 'B' : 'A';
             return std::pair{"state=" + f.state() + "&code=c", "rz_google=" + c};
         },
         400, stale},
        {"cookie empty",
         [](const flow& f, const flow&) {
             return std::pair{"state=" + f.state() + "&code=c", std::string("rz_google=")};
         },
         400, stale},
        {"no code",
         [](const flow& f, const flow&) {
             return std::pair{"state=" + f.state(), "rz_google=" + f.cookie};
         },
         400, "Google sent no sign-in code"},
        {"user cancelled",
         [](const flow& f, const flow&) {
             // A cancelled consent returns 200 with the sign-in page and a message, not an error
             // status.
             return std::pair{"error=access_denied&state=" + f.state(), "rz_google=" + f.cookie};
         },
         200, "Google sign-in was cancelled."},
        {"other Google error",
         [](const flow& f, const flow&) {
             return std::pair{"error=server_error&state=" + f.state() + "&code=c", "rz_google=" + f.cookie};
         },
         502, "Google could not sign you in"},
    };
    for (const auto& c : cases) {
        // Fresh flows per case keep each case from depending on what an earlier one used.
        auto f = start();
        auto other = start();
        ASSERT_FALSE(f.cookie.empty());
        // Google would exchange the code: only the server's own checks stand in the way.
        consent(f, "c", claims(f, "sub-x", "x@example.com"));
        // If the fake's request count is unchanged afterwards, the server refused before calling
        // the token endpoint.
        const int exchanges = google.requests();
        auto [query, cookie] = c.callback(f, other);
        auto r = back(query, cookie);
        expect_refused(r, c.status, c.message, c.why);
        EXPECT_EQ(google.requests(), exchanges) << c.why << ": the code was exchanged";
    }
    // Cookies in several Cookie lines count together: one flow cookie in the second line
    // works, one in each line is one too many.
    const auto raw_callback = [&](const flow& f, const std::string& code, const std::string& cookie_lines) {
        // A raw request can carry two Cookie header lines, which request() cannot, since its
        // headers are a map with one value per name.
        return server->raw("GET /portal/google/callback?state=" + f.state() + "&code=" + code +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie_lines + "Connection: close\r\n\r\n");
    };
    auto twice = start();
    auto planted = start();
    consent(twice, "c-lines", claims(twice, "sub-x", "x@example.com"));
    // One flow cookie in each line makes two rz_google cookies in all, so the callback is refused
    // with no session.
    auto refused = raw_callback(twice, "c-lines",
                                "Cookie: rz_google=" + planted.cookie +
                                    "\r\nCookie: rz_google=" + twice.cookie + "\r\n");
    EXPECT_EQ(refused.rfind("HTTP/1.1 400", 0), 0u) << refused.substr(0, 300);
    EXPECT_EQ(refused.find("rz_session="), std::string::npos);
    auto second_line = start();
    consent(second_line, "c-second", claims(second_line, "sub-x", "x@example.com"));
    // The only flow cookie is in the second line, so the callback is accepted and sets a session.
    auto accepted = raw_callback(second_line, "c-second",
                                 "Cookie: theme=dark\r\nCookie: rz_google=" + second_line.cookie + "\r\n");
    EXPECT_EQ(accepted.rfind("HTTP/1.1 303", 0), 0u) << accepted.substr(0, 300);
    EXPECT_NE(accepted.find("rz_session="), std::string::npos);

    // Markup in Google's error parameter is never echoed.
    auto f = start();
    // The error parameter holds a URL-encoded script element, and neither the tag nor its content
    // may reach the page.
    auto r = back("error=%3Cscript%3Ealert(1)%3C%2Fscript%3E&state=" + f.state(), "rz_google=" + f.cookie);
    EXPECT_EQ(r.body.find("<script>"), std::string::npos);
    EXPECT_EQ(r.body.find("alert(1)"), std::string::npos);
}

TEST_P(portal_google_test, a_failing_token_endpoint_creates_no_session) {
    const std::pair<int, std::string> answers[] = {
        {400, R"({"error":"invalid_grant","error_description":"Bad Request"})"},
        {401, R"({"error":"invalid_client"})"},
        {500, "<html>Internal error</html>"},
        {503, ""},
        {200, "not json {"},
        {200, R"(["id_token"])"},
        {200, R"({"access_token":"ya29.x","token_type":"Bearer"})"},
        {200, R"({"id_token":5})"},
        {200, R"({"id_token":null})"},
        {200, R"({"id_token":"not.a.jwt"})"},
    };
    // Each answer breaks one step: an error status, a body that is not JSON, JSON that is not an
    // object, no id_token, or an id_token that is a number or null. Only the well-formed response
    // whose id_token is not a JWT gets as far as verification. That case alone is refused with 401
    // "Google sign-in failed"; all others get 502.
    for (const auto& [status, body] : answers) {
        auto f = start();
        consent(f, "code-bad", status, body);
        auto r = back(f, "code-bad");
        const int expected = body == R"({"id_token":"not.a.jwt"})" ? 401 : 502;
        expect_refused(r, expected,
                       expected == 401 ? "Google sign-in failed" : "Google did not confirm the sign-in",
                       std::to_string(status) + " " + body);
    }
    // A code the token endpoint never issued (Google's invalid_grant).
    auto f = start();
    // No consent was registered for this code, so the fake refuses the exchange.
    expect_refused(back(f, "never-issued"), 502, "Google did not confirm the sign-in", "unknown code");
}

TEST_P(portal_google_test, an_id_token_that_does_not_verify_creates_no_session) {
    struct bad_token {
        const char* why;
        std::function<void(json::object&)> change;
        const rsa_key* key;
        std::string message;
    };
    // Each case changes one claim, or signs with another key, and expects 401 with its own
    // message.
    const bad_token cases[] = {
        {"wrong audience", [](json::object& c) { c["aud"] = "someone-else.apps.example"; }, &google_key(),
         "issued for another client"},
        {"wrong nonce", [](json::object& c) { c["nonce"] = crypto::random_token(); }, &google_key(),
         "belongs to another sign-in"},
        {"no nonce", [](json::object& c) { c.erase("nonce"); }, &google_key(), "belongs to another sign-in"},
        {"expired",
         [](json::object& c) {
             // Moves iat back two hours from whatever claims_for set and puts exp one hour after
             // it. For example, with iat = T the claims become iat = T − 7200 and exp = T − 3600,
             // an hour in the past.
             c["iat"] = c["iat"].as_int64() - 7200;
             c["exp"] = c["iat"].as_int64() + 3600;
         },
         &google_key(), "has expired"},
        {"wrong issuer", [](json::object& c) { c["iss"] = "https://evil.example"; }, &google_key(),
         "issuer is not accepted"},
        {"signed by another key", [](json::object&) {}, &other_key(), "signature is invalid"},
    };
    for (const auto& c : cases) {
        auto f = start();
        auto claim_set = claims(f, "sub-y", "y@example.com");
        c.change(claim_set);
        consent(f, "code-y", claim_set, *c.key);
        expect_refused(back(f, "code-y"), 401, c.message, c.why);
    }
    // None of them made an account: a later good sign-in is the first for this address.
    auto f = start();
    // A good sign-in for the same subject and address still succeeds after all the refused ones.
    consent(f, "code-good", claims(f, "sub-y", "y@example.com"));
    auto r = back(f, "code-good");
    ASSERT_EQ(r.status, 303) << r.body;
    auto page = portal_page(set_cookie(r, "rz_session"));
    EXPECT_NE(page.body.find("y@example.com"), std::string::npos);
}

// A Google client id alone serves the program's sign-in; the portal needs the secret too.
class portal_google_id_only_test : public api_test {
protected:
    // Without --google-client-secret, --google-auth-url or --google-token-url, only the client id
    // is configured.
    std::vector<std::string> server_args() const override {
        std::ofstream(jwks_file()) << key_set({{&google_key(), "k1"}});
        return {"--google-jwks",  jwks_file().string(), "--google-client-id",
                google_client_id, "--public-url",       public_url};
    }
    // The file name differs from portal_google_test's, so the two suites never share a key file.
    static std::filesystem::path jwks_file() {
        return std::filesystem::temp_directory_path() /
               ("rizazo-portal-id-jwks-" + std::to_string(::getpid()) + ".json");
    }
};

// The portal page must neither link to Google sign-in nor name it. Both the start and the callback
// must answer 404, and the start must set no flow cookie and redirect nowhere.
void expect_no_google_on_the_portal(const server_process& s) {
    auto page = s.request("GET", "/portal");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find("/portal/google"), std::string::npos);
    EXPECT_EQ(page.body.find("Sign in with Google"), std::string::npos);
    auto started = s.request("GET", "/portal/google");
    EXPECT_EQ(started.status, 404);
    EXPECT_TRUE(started.header("location").empty());
    EXPECT_TRUE(set_cookie(started, "rz_google").empty());
    EXPECT_EQ(s.request("GET", "/portal/google/callback?state=a&code=b", {}, {}, {{"Cookie", "rz_google=x"}})
                  .status,
              404);
}

TEST_P(portal_google_id_only_test, the_portal_offers_no_google_sign_in) {
    expect_no_google_on_the_portal(*server);
}

using portal_without_google_test = api_test;

// Uses api_test's own server arguments, which pass no Google options here.
TEST_P(portal_without_google_test, the_portal_offers_no_google_sign_in) {
    expect_no_google_on_the_portal(*server);
}

// Each of the three fixtures is instantiated with the same macro as the other API suites.
RIZAZO_INSTANTIATE_API_SUITE(portal_google_test);
RIZAZO_INSTANTIATE_API_SUITE(portal_google_id_only_test);
RIZAZO_INSTANTIATE_API_SUITE(portal_without_google_test);

} // namespace
} // namespace rizazo::test
