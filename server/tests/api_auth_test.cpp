// Registration, sign-in, tokens and Google sign-in against a running server.
#include <boost/asio.hpp>

#include <atomic>
#include <fstream>
#include <mutex>
#include <future>
#include <thread>

#include "crypto.hpp"
#include "google_fake.hpp"
#include "test_support.hpp"

namespace rizazo::test {
namespace {

using auth_test = api_test;

// Registration trims and lowercases the address. It answers distinct access and refresh tokens, a
// device id and the display name. A second registration of the same address fails with 409.
TEST_P(auth_test, register_answers_a_session_with_normalised_email) {
    auto r = server->json_call("POST", "/auth/register",
                               json::object{{"email", "  Alice@Example.COM "},
                                            {"password", "correct horse"},
                                            {"displayName", "Alice"},
                                            {"deviceName", "Desk PC"},
                                            {"platform", "windows"}});
    ASSERT_EQ(r.status, 201) << r.body;
    auto v = r.json().as_object();
    EXPECT_FALSE(v.at("accessToken").as_string().empty());
    EXPECT_FALSE(v.at("refreshToken").as_string().empty());
    EXPECT_NE(v.at("accessToken"), v.at("refreshToken"));
    EXPECT_EQ(v.at("user").at("email").as_string(), "alice@example.com");
    EXPECT_EQ(v.at("user").at("displayName").as_string(), "Alice");
    EXPECT_FALSE(v.at("deviceId").as_string().empty());

    // The same address in another spelling is the same account.
    auto again =
        server->json_call("POST", "/auth/register",
                          json::object{{"email", "alice@example.com"}, {"password", "another password"}});
    // Conflict even though the password differs.
    EXPECT_EQ(again.status, 409);
    EXPECT_FALSE(again.error().empty());
}

// Each body must be refused with 400 and an error. Afterwards a.example.com can still register,
// which shows no refused request created the account.
TEST_P(auth_test, register_refuses_bad_input) {
    struct refusal {
        const char* body;
        const char* why;
    };
    // Covers a password one short of eight, zero or two '@', a space, an empty address, wrong JSON
    // types in required and optional fields, truncated JSON, a non-object root and an empty body.
    const refusal cases[] = {
        {R"({"email":"a@example.com","password":"1234567"})", "seven characters"},
        {R"({"email":"a@example.com","password":""})", "empty password"},
        {R"({"email":"not-an-address","password":"long enough"})", "no @"},
        {R"({"email":"a@@example.com","password":"long enough"})", "two @"},
        {R"({"email":"a b@example.com","password":"long enough"})", "space inside"},
        {R"({"email":"","password":"long enough"})", "empty e-mail"},
        {R"({"email":42,"password":"long enough"})", "e-mail is a number"},
        {R"({"email":"a@example.com","password":12345678})", "password is a number"},
        {R"({"email":"a@example.com","password":null})", "password is null"},
        {R"({"email":"a@example.com","password":"long enough","displayName":["x"]})",
         "display name is a list"},
        {R"({"email":"a@example.com","password":"long enough","deviceName":{}})", "device name is an object"},
        {R"({"email":"a@example.com","password":"long enough")", "truncated JSON"},
        {R"(["a@example.com","long enough"])", "not an object"},
        {"", "empty body"},
    };
    for (const auto& c : cases) {
        // Sent raw with request, so malformed bodies reach the server unchanged.
        auto r = server->request("POST", "/auth/register", c.body);
        EXPECT_EQ(r.status, 400) << c.why << ": " << r.body;
        // The error is checked only when the status matched, so a wrong status produces one
        // failure, not two.
        if (r.status == 400) {
            EXPECT_FALSE(r.error().empty()) << c.why;
        }
    }
    // None of them created the account.
    auto ok = server->json_call("POST", "/auth/register",
                                json::object{{"email", "a@example.com"}, {"password", "long enough"}});
    EXPECT_EQ(ok.status, 201) << ok.body;
}

// The two registrations sit on either side of the eight-character minimum, with twice as many
// bytes as characters.
TEST_P(auth_test, password_length_counts_characters_not_bytes) {
    // Eight characters, sixteen bytes: long enough.
    auto eight = server->json_call(
        "POST", "/auth/register",
        json::object{{"email", "u1@example.com"},
                     {"password", "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4"}});
    EXPECT_EQ(eight.status, 201) << eight.body;
    // Seven characters, fourteen bytes: too short.
    auto seven = server->json_call(
        "POST", "/auth/register",
        json::object{{"email", "u2@example.com"},
                     {"password", "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4"}});
    EXPECT_EQ(seven.status, 400) << seven.body;
}

// Each sign-in creates its own device and tokens, even for the same user. The address in another
// case still finds the account.
TEST_P(auth_test, login_creates_one_device_per_sign_in) {
    auto a = register_user(*server, "bob@example.com", "correct horse", "Laptop");
    auto b = login_user(*server, "BOB@example.com", "correct horse", "Phone");
    EXPECT_EQ(a.user_id, b.user_id);
    EXPECT_NE(a.device_id, b.device_id);
    EXPECT_NE(a.access, b.access);
    // Both sessions work side by side.
    EXPECT_EQ(server->request("GET", "/me/plan", {}, a.access).status, 200);
    EXPECT_EQ(server->request("GET", "/me/plan", {}, b.access).status, 200);
}

// Same status and the same error text for a wrong password and an unknown account, so the answer
// does not tell whether the address is registered.
TEST_P(auth_test, wrong_password_and_unknown_account_get_the_same_refusal) {
    register_user(*server, "carol@example.com");
    auto wrong = server->json_call(
        "POST", "/auth/login", json::object{{"email", "carol@example.com"}, {"password", "wrong password"}});
    auto unknown = server->json_call(
        "POST", "/auth/login", json::object{{"email", "nobody@example.com"}, {"password", "wrong password"}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(unknown.status, 401);
    EXPECT_EQ(wrong.error(), unknown.error());
}

// Sends 13 protected endpoints with each of 6 bad Authorization headers, 78 requests in all. Each
// must answer 401 with an error and WWW-Authenticate: Bearer.
TEST_P(auth_test, bad_bearer_tokens_get_401_with_an_error_on_every_protected_endpoint) {
    auto s = register_user(*server, "dave@example.com");
    struct endpoint {
        const char* method;
        const char* path;
        const char* body;
    };
    const endpoint endpoints[] = {
        {"GET", "/library/delta", ""},
        {"PUT", "/library/tracks", R"({"tracks":[]})"},
        {"POST", "/library/tracks/bulk-delete", R"({"trackIds":["a"]})"},
        {"DELETE", "/library/tracks/a", ""},
        {"POST", "/library/tracks/purge-source", R"({"sourceType":"gdrive","disconnectStorage":true})"},
        {"PUT", "/storages", R"({"type":"gdrive","label":"x","externalAccountId":"e"})"},
        {"PUT", "/playlists", R"({"id":"p","name":"n","items":[]})"},
        {"DELETE", "/playlists/p", ""},
        {"PUT", "/playback", R"({"trackId":"a","positionMs":1})"},
        {"GET", "/me/plan", ""},
        {"GET", "/family/members", ""},
        {"POST", "/family/invite", R"({"email":"x@example.com"})"},
        {"GET", "/storage/rivovad/files/0123456789abcdef0123456789abcdef", ""},
    };
    // No header, a scheme without a token, garbage, the right token under another scheme, a
    // refresh token, and an access token with one character appended.
    const std::map<std::string, std::string> bad_headers[] = {
        {},
        {{"Authorization", "Bearer"}},
        {{"Authorization", "Bearer not-a-token"}},
        {{"Authorization", "Basic " + s.access}},
        {{"Authorization", "Bearer " + s.refresh}}, // a refresh token is not an access token
        {{"Authorization", "Bearer " + s.access + "x"}},
    };
    for (const auto& e : endpoints) {
        for (const auto& h : bad_headers) {
            auto r = server->request(e.method, e.path, e.body, {}, h);
            EXPECT_EQ(r.status, 401) << e.method << " " << e.path << " with "
                                     << (h.empty() ? "no header" : h.begin()->second);
            if (r.status == 401) {
                EXPECT_FALSE(r.error().empty());
                EXPECT_EQ(r.header("www-authenticate"), "Bearer");
            }
        }
    }
    // Nothing above changed the library.
    auto delta = server->request("GET", "/library/delta", {}, s.access);
    // None of the deleting or purging requests above took effect.
    EXPECT_TRUE(delta.json().at("tracks").as_array().empty());
}

// Posts a refresh token as JSON and returns the raw answer.
http_result refresh_with(const server_process& s, const std::string& token) {
    return s.json_call("POST", "/auth/refresh", json::object{{"refreshToken", token}});
}

// Returns the string under key, or an empty string when the answer is not an object or lacks the
// key. Assertions on failed answers then compare against "" instead of throwing.
std::string field(const http_result& r, const char* key) {
    auto v = r.json();
    return v.is_object() && v.as_object().contains(key) ? std::string(v.at(key).as_string()) : std::string();
}

// Each refresh rotates the token. Presenting an already-rotated token revokes the whole sign-in:
// its newest refresh token and every access token it produced.
TEST_P(auth_test, refresh_rotates_and_a_reused_token_ends_the_family) {
    auto s = register_user(*server, "erin@example.com");
    auto first = refresh_with(*server, s.refresh);
    ASSERT_EQ(first.status, 200) << first.body;
    auto v = first.json().as_object();
    std::string access2(v.at("accessToken").as_string()), refresh2(v.at("refreshToken").as_string());
    EXPECT_NE(refresh2, s.refresh);
    // Rotation keeps the same device and user.
    EXPECT_EQ(v.at("deviceId").as_string(), s.device_id);
    EXPECT_EQ(v.at("user").at("id").as_string(), s.user_id);
    EXPECT_EQ(server->request("GET", "/me/plan", {}, access2).status, 200);
    // The new refresh token is used: the client certainly got it.
    auto second = refresh_with(*server, refresh2);
    ASSERT_EQ(second.status, 200) << second.body;
    // Kept to show below that even the newest access token is revoked.
    std::string access3 = field(second, "accessToken");

    // The first token comes back after that: someone else holds a copy. Everything of this
    // sign-in stops.
    auto reuse = refresh_with(*server, s.refresh);
    EXPECT_EQ(reuse.status, 401);
    EXPECT_FALSE(reuse.error().empty());
    EXPECT_EQ(refresh_with(*server, field(second, "refreshToken")).status, 401);
    EXPECT_EQ(server->request("GET", "/me/plan", {}, access3).status, 401);
    EXPECT_EQ(server->request("GET", "/me/plan", {}, s.access).status, 401);
}

// Revocation after reuse is scoped to one sign-in: another device of the same user keeps both its
// access and its refresh token.
TEST_P(auth_test, reuse_in_one_sign_in_leaves_other_devices_signed_in) {
    auto a = register_user(*server, "fay@example.com");
    auto b = login_user(*server, "fay@example.com");
    auto rotated = refresh_with(*server, a.refresh);
    ASSERT_EQ(rotated.status, 200);
    ASSERT_EQ(refresh_with(*server, field(rotated, "refreshToken")).status, 200);
    ASSERT_EQ(refresh_with(*server, a.refresh).status, 401);
    EXPECT_EQ(server->request("GET", "/me/plan", {}, b.access).status, 200);
    EXPECT_EQ(refresh_with(*server, b.refresh).status, 200);
}

// Four concurrent refreshes with one token all get an identical new pair. A later retry gets it
// too, and using the new refresh token afterwards still works.
TEST_P(auth_test, a_retried_refresh_within_the_grace_period_gets_the_same_new_pair) {
    auto s = register_user(*server, "gus@example.com");
    // Parallel retries of one refresh (an answer lost on the way) all get the same pair,
    // and that pair keeps working.
    std::vector<std::future<http_result>> attempts;
    for (int i = 0; i < 4; ++i)
        attempts.push_back(std::async(std::launch::async, [&] { return refresh_with(*server, s.refresh); }));
    std::vector<http_result> results;
    for (auto& f : attempts)
        results.push_back(f.get());
    for (const auto& r : results) {
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(field(r, "accessToken"), field(results[0], "accessToken"));
        EXPECT_EQ(field(r, "refreshToken"), field(results[0], "refreshToken"));
    }
    EXPECT_NE(field(results[0], "refreshToken"), s.refresh);
    EXPECT_EQ(server->request("GET", "/me/plan", {}, field(results[0], "accessToken")).status, 200);
    // One more retry, after the others: still the same pair.
    auto late = refresh_with(*server, s.refresh);
    ASSERT_EQ(late.status, 200);
    EXPECT_EQ(field(late, "refreshToken"), field(results[0], "refreshToken"));
    // The retries did not mark the new refresh token as reused.
    EXPECT_EQ(refresh_with(*server, field(results[0], "refreshToken")).status, 200);
}

class short_grace_test : public api_test {
protected:
    // Sets the grace period to 1 second.
    std::vector<std::string> server_args() const override { return {"--refresh-grace", "1"}; }
};

TEST_P(short_grace_test, a_retry_after_the_grace_period_is_reuse) {
    auto s = register_user(*server, "hub@example.com");
    auto rotated = refresh_with(*server, s.refresh);
    ASSERT_EQ(rotated.status, 200);
    // Within the second the retry is answered with the same pair; once it has passed the
    // old token counts as stolen and the sign-in ends.
    http_result retry;
    // The 15 s deadline bounds the loop should the grace never lapse; the loop ends at the first
    // non-200 answer.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    do {
        retry = refresh_with(*server, s.refresh);
        if (retry.status == 200) {
            // Each in-grace retry returns exactly the rotated pair.
            EXPECT_EQ(field(retry, "refreshToken"), field(rotated, "refreshToken"));
            // Polled, not hammered: a tight loop would run into the per-address limit.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } while (retry.status == 200 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(retry.status, 401) << retry.body;
    // After the grace has passed, the reuse revokes the rotated pair too.
    EXPECT_EQ(server->request("GET", "/me/plan", {}, field(rotated, "accessToken")).status, 401);
    EXPECT_EQ(refresh_with(*server, field(rotated, "refreshToken")).status, 401);
}

// A string that matches no token gets 401. A wrong type, a missing field or broken JSON gets 400.
TEST_P(auth_test, refresh_refuses_unknown_and_malformed_tokens) {
    register_user(*server, "hal@example.com");
    EXPECT_EQ(server->json_call("POST", "/auth/refresh", json::object{{"refreshToken", "nope"}}).status, 401);
    EXPECT_EQ(server->json_call("POST", "/auth/refresh", json::object{{"refreshToken", 12}}).status, 400);
    EXPECT_EQ(server->json_call("POST", "/auth/refresh", json::object{}).status, 400);
    EXPECT_EQ(server->request("POST", "/auth/refresh", "{").status, 400);
}

// Logout answers 204 whether or not the token is known, and revokes both the refresh and the
// access token of that sign-in.
TEST_P(auth_test, logout_revokes_the_sign_in_and_answers_alike_for_unknown_tokens) {
    auto s = register_user(*server, "ivy@example.com");
    auto out = server->json_call("POST", "/auth/logout", json::object{{"refreshToken", s.refresh}});
    EXPECT_EQ(out.status, 204);
    EXPECT_EQ(server->json_call("POST", "/auth/refresh", json::object{{"refreshToken", s.refresh}}).status,
              401);
    EXPECT_EQ(server->request("GET", "/me/plan", {}, s.access).status, 401);
    EXPECT_EQ(server->json_call("POST", "/auth/logout", json::object{{"refreshToken", "unknown"}}).status,
              204);
}

class auth_short_tokens_test : public api_test {
protected:
    std::vector<std::string> server_args() const override {
        // Both access and refresh tokens live 2 seconds.
        return {"--access-ttl", "2", "--refresh-ttl", "2"};
    }
};

TEST_P(auth_short_tokens_test, expired_tokens_are_refused) {
    auto s = register_user(*server, "jan@example.com");
    EXPECT_EQ(server->request("GET", "/me/plan", {}, s.access).status, 200);
    // 2.3 s passes both lifetimes with a 300 ms margin.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    auto r = server->request("GET", "/me/plan", {}, s.access);
    EXPECT_EQ(r.status, 401);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(server->json_call("POST", "/auth/refresh", json::object{{"refreshToken", s.refresh}}).status,
              401);
}

class registration_limit_test : public api_test {
protected:
    // At most 3 registrations per caller address. Every request here comes from loopback, so
    // different e-mails still share one limit.
    std::vector<std::string> server_args() const override { return {"--registrations-per-address", "3"}; }
};

TEST_P(registration_limit_test, one_address_cannot_create_accounts_without_end) {
    for (int i = 0; i < 3; ++i)
        register_user(*server, "user" + std::to_string(i) + "@example.com");
    auto fourth = server->json_call(
        "POST", "/auth/register", json::object{{"email", "user3@example.com"}, {"password", "long enough"}});
    // The fourth registration is refused with 429 and a positive Retry-After, even though the
    // e-mail is new.
    EXPECT_EQ(fourth.status, 429);
    EXPECT_FALSE(fourth.error().empty());
    EXPECT_GT(std::stoi(fourth.header("retry-after")), 0);
    // Signing in to existing accounts is not affected.
    EXPECT_EQ(login_user(*server, "user0@example.com").email, "user0@example.com");
}

// Google sign-in with the test's own key set.

class google_test : public api_test {
protected:
    // Key-set file named by process id in the temp directory, shared by the Google tests of this
    // process.
    static std::filesystem::path jwks_file() {
        return std::filesystem::temp_directory_path() /
               ("rizazo-jwks-" + std::to_string(::getpid()) + ".json");
    }
    // Rewrites the file with only k1 on each call, which resets any rotation a previous test
    // wrote.
    std::vector<std::string> server_args() const override {
        std::ofstream(jwks_file()) << json::serialize(
            json::object{{"keys", json::array{jwk(google_key(), "k1")}}});
        return {"--google-jwks", jwks_file().string(), "--google-client-id", google_client_id};
    }
    // Posts an id token, with the refresh token given as JSON null.
    http_result google(const std::string& id_token) {
        return server->json_call("POST", "/auth/google",
                                 json::object{{"idToken", id_token},
                                              {"accessToken", "ya29.x"},
                                              {"refreshToken", nullptr},
                                              {"deviceName", "PC"},
                                              {"platform", "windows"}});
    }
};

// The same subject signs in to the same account each time, with a new device per sign-in. The
// address is stored lowercase.
TEST_P(google_test, a_valid_id_token_signs_in_and_keeps_the_same_account) {
    json::object header{{"alg", "RS256"}, {"kid", "k1"}, {"typ", "JWT"}};
    auto first = google(jwt(header, claims_for("sub-1", "Gina@Example.com"), google_key()));
    ASSERT_EQ(first.status, 200) << first.body;
    auto second = google(jwt(header, claims_for("sub-1", "gina@example.com"), google_key()));
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(first.json().at("user").at("id"), second.json().at("user").at("id"));
    EXPECT_EQ(first.json().at("user").at("email").as_string(), "gina@example.com");
    EXPECT_NE(first.json().at("deviceId"), second.json().at("deviceId"));
    std::string access(second.json().at("accessToken").as_string());
    EXPECT_EQ(server->request("GET", "/me/plan", {}, access).status, 200);
}

// Once the password account's address is confirmed, a Google sign-in with that address joins it
// and reports it as verified. A token whose address is unverified is refused with 403.
TEST_P(google_test, a_verified_address_joins_a_password_account_once_it_is_proven) {
    auto s = register_user(*server, "hank@example.com");
    json::object header{{"alg", "RS256"}, {"kid", "k1"}};
    confirm_email(*server, "hank@example.com");
    auto r = google(jwt(header, claims_for("sub-h", "hank@example.com"), google_key()));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().at("user").at("id").as_string(), s.user_id);
    EXPECT_EQ(r.json().at("user").at("emailVerified").as_bool(), true);
    // An unverified address must not take over an account.
    auto unverified = google(jwt(header, claims_for("sub-other", "hank@example.com", false), google_key()));
    EXPECT_EQ(unverified.status, 403);
}

// The pre-hijack: someone registers the owner's address with a password of their own
// before the owner ever signs in; the owner later signs in with Google.
TEST_P(google_test, an_account_made_with_someone_elses_address_never_receives_their_google_sign_in) {
    // A password account whose address is unproven blocks a Google sign-in with the same address:
    // 409, "not confirmed", and no token issued. The refusal repeats, the password account keeps
    // working with an empty library, and the Google attempts mail nothing further.
    json::object header{{"alg", "RS256"}, {"kid", "k1"}};
    auto attacker = register_user(*server, "owner@example.com", "attacker's password");
    ASSERT_FALSE(attacker.access.empty());
    auto owner = google(jwt(header, claims_for("sub-owner", "owner@example.com"), google_key()));
    EXPECT_EQ(owner.status, 409) << owner.body;
    EXPECT_NE(owner.error().find("not confirmed"), std::string::npos) << owner.body;
    EXPECT_EQ(owner.body.find("accessToken"), std::string::npos);
    // The owner's Google identity did not become a way into the attacker's account, and
    // what the attacker signs in to holds nothing of the owner's.
    auto again = google(jwt(header, claims_for("sub-owner", "owner@example.com"), google_key()));
    EXPECT_EQ(again.status, 409);
    auto attacker_again = login_user(*server, "owner@example.com", "attacker's password");
    EXPECT_EQ(attacker_again.user_id, attacker.user_id);
    EXPECT_TRUE(server->request("GET", "/library/delta", {}, attacker_again.access)
                    .json()
                    .at("tracks")
                    .as_array()
                    .empty());
    // The proof went to the owner's mailbox, not to the attacker.
    EXPECT_EQ(mails_to(*server, "owner@example.com").size(), 1u);
}

// The reverse: a Google identity whose address Google did not verify claims nothing, so
// the address's real owner can still register it.
TEST_P(google_test, an_unverified_google_address_claims_nothing) {
    // An unverified Google address is refused with 403 and creates nothing, so a password
    // registration of the address succeeds. After confirming, a Google identity with that address
    // links to it.
    json::object header{{"alg", "RS256"}, {"kid", "k1"}};
    auto squatter = google(jwt(header, claims_for("sub-squat", "ivy@example.com", false), google_key()));
    EXPECT_EQ(squatter.status, 403) << squatter.body;
    EXPECT_NE(squatter.error().find("not verified"), std::string::npos);
    auto owner = register_user(*server, "ivy@example.com");
    EXPECT_FALSE(owner.access.empty());
    confirm_email(*server, "ivy@example.com");
    auto ivy = google(jwt(header, claims_for("sub-ivy", "ivy@example.com"), google_key()));
    ASSERT_EQ(ivy.status, 200) << ivy.body;
    EXPECT_EQ(ivy.json().at("user").at("id").as_string(), owner.user_id);
}

TEST_P(google_test, a_rotated_key_set_is_picked_up_from_the_file) {
    json::object header{{"alg", "RS256"}, {"kid", "k2"}};
    std::string token = jwt(header, claims_for("sub-r", "rot@example.com"), other_key());
    // k2 is unknown before the file changes.
    EXPECT_EQ(google(token).status, 401); // k2 is not published yet
    {
        // The inner scope closes the stream, so the file is complete before its time is changed
        // and the server reads it.
        std::ofstream out(jwks_file());
        out << json::serialize(
            json::object{{"keys", json::array{jwk(google_key(), "k1"), jwk(other_key(), "k2")}}});
    }
    // Setting the write time 5 s ahead ensures it differs from the old one, even when both writes
    // fall within the file system's timestamp resolution.
    std::filesystem::last_write_time(jwks_file(),
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    auto r = google(token);
    EXPECT_EQ(r.status, 200) << r.body;
    // The old key still works too.
    EXPECT_EQ(google(jwt(json::object{{"alg", "RS256"}, {"kid", "k1"}},
                         claims_for("sub-r", "rot@example.com"), google_key()))
                  .status,
              200);
}

// Each forged or foreign token must be refused with 401 and an error. A non-string idToken gets
// 400. Several audiences are accepted only when azp names this client.
TEST_P(google_test, forged_or_foreign_tokens_are_refused) {
    json::object header{{"alg", "RS256"}, {"kid", "k1"}};
    auto wrong_audience = claims_for("s", "x@example.com");
    wrong_audience["aud"] = "someone-else";
    auto wrong_issuer = claims_for("s", "x@example.com");
    wrong_issuer["iss"] = "https://evil.example";
    auto expired = claims_for("s", "x@example.com");
    // Expired two hours before it was issued.
    expired["exp"] = expired["iat"].as_int64() - 7200;
    auto no_subject = claims_for("", "x@example.com");
    auto not_yet = claims_for("s", "x@example.com");
    // Not valid until an hour after issue.
    not_yet["nbf"] = not_yet["iat"].as_int64() + 3600;
    // Several audiences: only valid when the party it was issued to is us.
    auto shared_audience = claims_for("s", "x@example.com");
    shared_audience["aud"] = json::array{google_client_id, "another-client"};
    auto shared_for_other = shared_audience;
    shared_for_other["azp"] = "another-client";
    // A crit header lists an extension, which must cause refusal.
    json::object critical{{"alg", "RS256"}, {"kid", "k1"}, {"crit", json::array{"exp-ext"}}, {"exp-ext", 1}};
    std::string valid = jwt(header, claims_for("s", "x@example.com"), google_key());
    std::string tampered = valid;
    // Flips the low bit of a character inside the payload segment; the result no longer matches
    // the signature, or does not decode.
    tampered[tampered.find('.') + 5] ^= 1;
    const std::pair<std::string, std::string> cases[] = {
        {jwt(header, wrong_audience, google_key()), "audience"},
        {jwt(header, wrong_issuer, google_key()), "issuer"},
        {jwt(header, expired, google_key()), "expired"},
        {jwt(header, no_subject, google_key()), "no subject"},
        {jwt(header, not_yet, google_key()), "not valid before an hour from now"},
        {jwt(header, shared_audience, google_key()), "several audiences without azp"},
        {jwt(header, shared_for_other, google_key()), "several audiences, issued to another party"},
        {jwt(critical, claims_for("s", "x@example.com"), google_key()), "a critical header extension"},
        {jwt(header, claims_for("s", "x@example.com"), other_key()), "signed by another key"},
        {jwt(json::object{{"alg", "RS256"}, {"kid", "unknown"}}, claims_for("s", "x@example.com"),
             google_key()),
         "unknown kid"},
        {crypto::base64url_encode(R"({"alg":"none","kid":"k1"})") + "." +
             crypto::base64url_encode(json::serialize(claims_for("s", "x@example.com"))) + ".",
         "alg none"},
        {tampered, "tampered claims"},
        {"not.a.jwt", "garbage"},
        {"", "empty"},
    };
    for (const auto& [token, why] : cases) {
        auto r = google(token);
        EXPECT_EQ(r.status, 401) << why << ": " << r.body;
        if (r.status == 401) {
            EXPECT_FALSE(r.error().empty()) << why;
        }
    }
    EXPECT_EQ(server->json_call("POST", "/auth/google", json::object{{"idToken", 5}}).status, 400);
    // Several audiences are fine when the token was issued to us.
    auto ours = shared_audience;
    ours["azp"] = google_client_id;
    EXPECT_EQ(google(jwt(header, ours, google_key())).status, 200);
}

class google_limit_test : public google_test {
protected:
    // Adds a limit of 3 Google sign-ins per caller address to the base arguments.
    std::vector<std::string> server_args() const override {
        auto args = google_test::server_args();
        args.insert(args.end(), {"--google-signins-per-address", "3"});
        return args;
    }
};

// The three failed attempts count toward the limit, so the fourth is refused with 429 even though
// its token is valid.
TEST_P(google_limit_test, one_address_cannot_try_google_tokens_without_end) {
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(google("not.a.jwt").status, 401);
    auto limited = google(
        jwt(json::object{{"alg", "RS256"}, {"kid", "k1"}}, claims_for("s", "x@example.com"), google_key()));
    EXPECT_EQ(limited.status, 429);
    EXPECT_GT(std::stoi(limited.header("retry-after")), 0);
}

// Google's key host, as far as the server uses it: one JWKS document at /certs, which
// the test can change (a key rotation) or break. Serves on a loopback port from a thread.
class key_host {
public:
    // Binds loopback port 0 so the system picks a free port, then serves on its own thread.
    key_host() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] { serve(); });
    }
    // Sets the flag before connecting once to wake the blocking accept. The loop then sees the
    // flag and exits, so join returns. Reversing the two steps could leave accept blocked.
    ~key_host() {
        stopping_ = true;
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket poke(io_);
        poke.connect(acceptor_.local_endpoint(), ec); // wakes the accept
        thread_.join();
    }
    // Built from the port actually bound.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/certs"; }
    // Replaces the body and status under the mutex. Until called, the host answers 503 with "{}",
    // which acts as a host that is down.
    void publish(std::string body, int status = 200) {
        std::lock_guard lock(mutex_);
        body_ = std::move(body);
        status_ = status;
    }
    int fetches() const { return fetches_; }

private:
    // One request per connection: reads up to the end of the headers and ignores any body. It
    // counts the fetch and answers with Connection: close; the socket closes as it leaves scope.
    // The poke from the destructor is not counted, because stopping_ is checked first.
    void serve() {
        while (!stopping_) {
            boost::asio::ip::tcp::socket socket(io_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec || stopping_)
                continue;
            std::string request;
            char chunk[1024];
            // A read error ends reading, but the answer is still written; write errors are
            // ignored.
            while (request.find("\r\n\r\n") == std::string::npos) {
                auto n = socket.read_some(boost::asio::buffer(chunk), ec);
                if (ec)
                    break;
                request.append(chunk, n);
            }
            ++fetches_;
            std::string answer;
            {
                std::lock_guard lock(mutex_);
                answer = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: application/json\r\n"
                         "Content-Length: " + std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
            }
            boost::asio::write(socket, boost::asio::buffer(answer), ec);
        }
    }

    // Declared before acceptor_ because members are built in declaration order and the acceptor is
    // built on io_.
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    std::mutex mutex_;
    std::string body_ = "{}";
    int status_ = 503;
    std::atomic<int> fetches_{0};
    std::atomic<bool> stopping_{false};
};

class google_key_host_test : public google_test {
protected:
    key_host host;
    // Replaces the base arguments entirely: keys come only from the host URL, and no key file is
    // written.
    std::vector<std::string> server_args() const override {
        return {"--google-jwks-url",  host.url(),      "--google-jwks-refresh", "0",
                "--google-client-id", google_client_id};
    }
};

// A host that is down at start leaves Google sign-in refused. Published keys are fetched on
// demand, a known key causes no fetch, and a new kid triggers one. A broken answer leaves the held
// keys in use.
TEST_P(google_key_host_test, keys_are_fetched_from_the_address_and_again_after_a_rotation) {
    // The key host was down when the server started: the server runs, Google sign-in waits.
    json::object header{{"alg", "RS256"}, {"kid", "k1"}};
    EXPECT_EQ(google(jwt(header, claims_for("sub-u", "u@example.com"), google_key())).status, 401);

    host.publish(key_set({{&google_key(), "k1"}}));
    EXPECT_EQ(google(jwt(header, claims_for("sub-u", "u@example.com"), google_key())).status, 200);
    // The count after the first successful sign-in.
    const int before = host.fetches();
    // A known key needs no fetch.
    EXPECT_EQ(google(jwt(header, claims_for("sub-u", "u@example.com"), google_key())).status, 200);
    EXPECT_EQ(host.fetches(), before);

    // Google rotates: the new key is fetched when a token names it.
    json::object rotated{{"alg", "RS256"}, {"kid", "k2"}};
    host.publish(key_set({{&google_key(), "k1"}, {&other_key(), "k2"}}));
    EXPECT_EQ(google(jwt(rotated, claims_for("sub-r", "r@example.com"), other_key())).status, 200);

    // A broken answer from the key host keeps the keys the server has.
    for (const char* broken : {"not json", "{\"keys\": 5}", "{\"keys\": []}"}) {
        host.publish(broken);
        // Naming an unknown kid makes the server ask the host, which gives the broken answer.
        json::object unknown{{"alg", "RS256"}, {"kid", "k9"}};
        EXPECT_EQ(google(jwt(unknown, claims_for("sub-x", "x@example.com"), other_key())).status, 401) << broken;
        EXPECT_EQ(google(jwt(header, claims_for("sub-u", "u@example.com"), google_key())).status, 200) << broken;
    }
}

// The base fixture configures no Google keys, so the endpoint answers 503 with an error.
TEST_P(auth_test, google_sign_in_is_refused_when_not_configured) {
    auto r =
        server->json_call("POST", "/auth/google", json::object{{"idToken", "a.b.c"}, {"deviceName", "PC"}});
    EXPECT_EQ(r.status, 503);
    EXPECT_FALSE(r.error().empty());
}

// Each fixture's TEST_P cases run only once instantiated here.
RIZAZO_INSTANTIATE_API_SUITE(auth_test);
RIZAZO_INSTANTIATE_API_SUITE(short_grace_test);
RIZAZO_INSTANTIATE_API_SUITE(auth_short_tokens_test);
RIZAZO_INSTANTIATE_API_SUITE(google_test);
RIZAZO_INSTANTIATE_API_SUITE(google_limit_test);
RIZAZO_INSTANTIATE_API_SUITE(google_key_host_test);
RIZAZO_INSTANTIATE_API_SUITE(registration_limit_test);

} // namespace
} // namespace rizazo::test
