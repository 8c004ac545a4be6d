// Storage accounts, plan, household and the portal page.
#include <fstream>
#include <iterator>

#include <libpq-fe.h>

#include "test_support.hpp"

namespace rizazo::test {
namespace {

using account_test = api_test;

// A second PUT with the same type and externalAccountId returns the same id. Token values never
// appear in a response.
TEST_P(account_test, storages_upsert_by_type_and_external_id_and_never_return_tokens) {
    auto s = register_user(*server, "a@example.com");
    // Long, distinctive token strings let a plain substring search prove their absence.
    const std::string secret = "ya29.super-secret-drive-token-0123456789";
    const std::string refresh_secret = "1//refresh-secret-token-abcdefghijklmnop";
    auto first = server->json_call("PUT", "/storages",
                                   json::object{{"id", nullptr},
                                                {"type", "gdrive"},
                                                {"label", "My Drive"},
                                                {"externalAccountId", "me@gmail.com"},
                                                {"refreshToken", refresh_secret},
                                                {"accessToken", secret}},
                                   s.access);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body.find(secret), std::string::npos);
    EXPECT_EQ(first.body.find(refresh_secret), std::string::npos);
    auto a = first.json().as_object();
    EXPECT_EQ(a.at("type").as_string(), "gdrive");
    EXPECT_EQ(a.at("label").as_string(), "My Drive");
    EXPECT_EQ(a.at("externalAccountId").as_string(), "me@gmail.com");

    // Null tokens on the second PUT still update the label of the same storage.
    auto second = server->json_call("PUT", "/storages",
                                    json::object{{"id", nullptr},
                                                 {"type", "gdrive"},
                                                 {"label", "Renamed"},
                                                 {"externalAccountId", "me@gmail.com"},
                                                 {"refreshToken", nullptr},
                                                 {"accessToken", nullptr}},
                                    s.access);
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(second.json().at("id"), a.at("id"));
    EXPECT_EQ(second.json().at("label").as_string(), "Renamed");

    // Without an account id the storage belongs to the calling device.
    auto local = server->json_call(
        "PUT", "/storages", json::object{{"type", "onedrive"}, {"externalAccountId", nullptr}}, s.access);
    ASSERT_EQ(local.status, 200);
    // The device id fills in for the missing account id, and the label falls back to the type
    // name.
    EXPECT_EQ(local.json().at("externalAccountId").as_string(), s.device_id);
    EXPECT_EQ(local.json().at("label").as_string(), "onedrive");

    auto delta = server->request("GET", "/library/delta", {}, s.access);
    // Two storages: the gdrive one updated in place, plus the device-local onedrive one.
    EXPECT_EQ(delta.json().at("storages").as_array().size(), 2u);
    EXPECT_EQ(delta.body.find(secret), std::string::npos);

    // A missing type, a non-string type, a non-string token and a non-string account id are each
    // refused with 400.
    for (const char* bad : {R"({"label":"no type"})", R"({"type":7})", R"({"type":"gdrive","accessToken":5})",
                            R"({"type":"gdrive","externalAccountId":{}})"})
        EXPECT_EQ(server->request("PUT", "/storages", bad, s.access).status, 400) << bad;

    // At rest the tokens are sealed: their text appears nowhere in the database.
    std::string stored;
    if (GetParam() == backend::sqlite) {
        // Both the database file and its write-ahead log are read, since recent writes may sit
        // only in the log.
        for (const char* file : {"rizazo.sqlite3", "rizazo.sqlite3-wal"}) {
            std::ifstream in(server->data_dir() / file, std::ios::binary);
            stored.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        EXPECT_NE(stored.find("me@gmail.com"), std::string::npos); // the check does see stored text
    } else {
        // Reads the sealed columns straight from the test schema over libpq, with the plain
        // account id alongside as a control.
        PGconn* c = PQconnectdb(postgres_url()->c_str());
        ASSERT_EQ(PQstatus(c), CONNECTION_OK);
        std::string q =
            "SELECT COALESCE(access_token_sealed,'') || ' ' || COALESCE(refresh_token_sealed,'') || ' ' || "
            "external_account_id FROM \"" +
            server->schema() + "\".storages";
        PGresult* rows = PQexec(c, q.c_str());
        ASSERT_EQ(PQresultStatus(rows), PGRES_TUPLES_OK) << PQresultErrorMessage(rows);
        for (int k = 0; k < PQntuples(rows); ++k)
            stored += std::string(PQgetvalue(rows, k, 0)) + "\n";
        PQclear(rows);
        PQfinish(c);
        EXPECT_NE(stored.find("me@gmail.com"), std::string::npos);
    }
    EXPECT_EQ(stored.find(secret), std::string::npos);
    EXPECT_EQ(stored.find(refresh_secret), std::string::npos);
}

TEST_P(account_test, plan_reports_the_default_quota) {
    auto s = register_user(*server, "a@example.com");
    auto r = server->request("GET", "/me/plan", {}, s.access);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json().at("usedBytes").as_int64(), 0);
    // The default quota is 5 GiB, the figure the portal page later shows as "5.0 GiB".
    EXPECT_EQ(r.json().at("quotaBytes").to_number<std::int64_t>(), 5ll * 1024 * 1024 * 1024);
}

class small_family_test : public api_test {
protected:
    // Caps the household at two, so the third invitation below hits the limit.
    std::vector<std::string> server_args() const override { return {"--family-max-members", "2"}; }
};

TEST_P(small_family_test, invitations_are_listed_unique_and_limited) {
    auto s = register_user(*server, "head@example.com");
    auto existing = register_user(*server, "kid@example.com");
    EXPECT_TRUE(
        server->request("GET", "/family/members", {}, s.access).json().at("members").as_array().empty());

    auto r =
        server->json_call("POST", "/family/invite", json::object{{"email", " Kid@Example.com"}}, s.access);
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json().at("memberEmail").as_string(), "kid@example.com");
    // Nothing about the account behind the address until its owner accepts.
    EXPECT_TRUE(r.json().at("memberUserId").is_null());
    EXPECT_EQ(r.json().at("displayName").as_string(), "kid@example.com");

    // Inviting an address already invited gives 409. Inviting oneself, a malformed address or a
    // non-string each give 400.
    EXPECT_EQ(
        server->json_call("POST", "/family/invite", json::object{{"email", "kid@example.com"}}, s.access)
            .status,
        409);
    EXPECT_EQ(
        server->json_call("POST", "/family/invite", json::object{{"email", "head@example.com"}}, s.access)
            .status,
        400);
    EXPECT_EQ(server->json_call("POST", "/family/invite", json::object{{"email", "not an address"}}, s.access)
                  .status,
              400);
    EXPECT_EQ(server->json_call("POST", "/family/invite", json::object{{"email", 3}}, s.access).status, 400);
    EXPECT_EQ(
        server->json_call("POST", "/family/invite", json::object{{"email", "new@example.com"}}, s.access)
            .status,
        201);
    // Open invitations count toward the cap, so the third one is refused with 403 and an error
    // message even though nobody has accepted.
    auto full =
        server->json_call("POST", "/family/invite", json::object{{"email", "third@example.com"}}, s.access);
    EXPECT_EQ(full.status, 403);
    EXPECT_FALSE(full.error().empty());

    auto members = server->request("GET", "/family/members", {}, s.access).json().at("members").as_array();
    ASSERT_EQ(members.size(), 2u);
    // Members come back in the order they were invited.
    EXPECT_EQ(members[0].at("memberEmail").as_string(), "kid@example.com");
    EXPECT_EQ(members[1].at("memberEmail").as_string(), "new@example.com");
    // Someone else's household is not visible.
    EXPECT_TRUE(server->request("GET", "/family/members", {}, existing.access)
                    .json()
                    .at("members")
                    .as_array()
                    .empty());
}

TEST_P(account_test, an_invitation_reveals_nothing_about_the_address_until_accepted) {
    auto head = register_user(*server, "head@example.com");
    auto kid = register_proven(*server, "kid@example.com");
    auto other = register_user(*server, "other@example.com");
    auto known =
        server->json_call("POST", "/family/invite", json::object{{"email", "kid@example.com"}}, head.access);
    auto unknown = server->json_call("POST", "/family/invite", json::object{{"email", "nobody@example.com"}},
                                     head.access);
    ASSERT_EQ(known.status, 201) << known.body;
    ASSERT_EQ(unknown.status, 201) << unknown.body;
    // The same shape, with only the address and the invitation's own id and time differing.
    auto strip = [](json::object o) {
        for (const char* k : {"id", "createdAt", "memberEmail", "email", "displayName"})
            o.erase(k);
        return o;
    };
    EXPECT_EQ(strip(known.json().as_object()), strip(unknown.json().as_object()));
    EXPECT_EQ(known.json().at("displayName").as_string(), "kid@example.com");
    // The invited account's user id shows neither in the invite response nor in the member list.
    EXPECT_EQ(known.body.find(kid.user_id), std::string::npos);
    EXPECT_EQ(server->request("GET", "/family/members", {}, head.access).body.find(kid.user_id),
              std::string::npos);

    // The invited account sees the invitation; nobody else does, nor can accept it.
    auto mine = server->request("GET", "/family/invitations", {}, kid.access);
    ASSERT_EQ(mine.status, 200) << mine.body;
    auto invitations = mine.json().at("invitations").as_array();
    ASSERT_EQ(invitations.size(), 1u);
    EXPECT_EQ(invitations[0].at("ownerEmail").as_string(), "head@example.com");
    std::string id(invitations[0].at("id").as_string());
    EXPECT_TRUE(server->request("GET", "/family/invitations", {}, other.access)
                    .json()
                    .at("invitations")
                    .as_array()
                    .empty());
    // A stranger and the inviting owner both get 404, the same as for an id that does not exist.
    EXPECT_EQ(server->request("POST", "/family/invitations/" + id + "/accept", {}, other.access).status, 404);
    EXPECT_EQ(server->request("POST", "/family/invitations/" + id + "/accept", {}, head.access).status, 404);

    auto accepted = server->request("POST", "/family/invitations/" + id + "/accept", {}, kid.access);
    ASSERT_EQ(accepted.status, 200) << accepted.body;
    auto members = server->request("GET", "/family/members", {}, head.access).json().at("members").as_array();
    ASSERT_EQ(members.size(), 2u);
    // After acceptance the member shows its user id and its own display name, and it lists ahead
    // of the still open invitation.
    EXPECT_EQ(members[0].at("memberUserId").as_string(), kid.user_id);
    EXPECT_EQ(members[0].at("displayName").as_string(), "Tester");
    EXPECT_EQ(members[0].at("status").as_string(), "active");
    EXPECT_EQ(members[1].at("status").as_string(), "invited");

    // The member leaves; the owner removes the open invitation.
    EXPECT_EQ(server->request("DELETE", "/family/invitations/" + id, {}, kid.access).status, 204);
    // Only the owner may remove a household entry; anyone else gets 404.
    EXPECT_EQ(server
                  ->request("DELETE", "/family/members/" + std::string(members[1].at("id").as_string()), {},
                            other.access)
                  .status,
              404);
    EXPECT_EQ(server
                  ->request("DELETE", "/family/members/" + std::string(members[1].at("id").as_string()), {},
                            head.access)
                  .status,
              204);
    EXPECT_TRUE(
        server->request("GET", "/family/members", {}, head.access).json().at("members").as_array().empty());
}

TEST_P(account_test, portal_signs_in_with_a_cookie_checks_csrf_and_escapes_what_users_typed) {
    auto anonymous = server->request("GET", "/portal");
    ASSERT_EQ(anonymous.status, 200);
    // rfind with position 0 checks that the content type starts with text/html.
    EXPECT_EQ(anonymous.header("content-type").rfind("text/html", 0), 0u);
    EXPECT_NE(anonymous.body.find("Sign in"), std::string::npos);
    EXPECT_EQ(anonymous.header("x-frame-options"), "DENY");
    // The page must carry a content security policy with no unsafe-inline.
    EXPECT_EQ(anonymous.header("content-security-policy").find("unsafe-inline"), std::string::npos);
    EXPECT_FALSE(anonymous.header("referrer-policy").empty());

    // HTML-special characters in the display and device names test escaping on the signed-in page.
    auto r = server->json_call("POST", "/auth/register",
                               json::object{{"email", "html@example.com"},
                                            {"password", "long enough"},
                                            {"displayName", "<script>alert(1)</script>"},
                                            {"deviceName", "Kitchen & Den"}});
    ASSERT_EQ(r.status, 201);
    // A bearer token does not open the portal: only its own sign-in does.
    auto with_bearer =
        server->request("GET", "/portal", {}, std::string(r.json().at("accessToken").as_string()));
    // The page opened with a bearer token must not show the account's address.
    EXPECT_EQ(with_bearer.body.find("html@example.com"), std::string::npos);

    // The sign-in form embeds the same token it sets in the rz_login cookie, and the login post
    // must present both.
    std::string login_token = form_token(anonymous.body);
    ASSERT_FALSE(login_token.empty());
    ASSERT_EQ(set_cookie(anonymous, "rz_login"), login_token);
    const std::map<std::string, std::string> form{{"Content-Type", "application/x-www-form-urlencoded"}};
    auto post = [&](const std::string& path, const std::string& body, const std::string& cookie) {
        auto headers = form;
        headers["Cookie"] = cookie;
        return server->request("POST", path, body, {}, headers);
    };
    // Without the sign-in form's token, or with another one, nothing happens.
    auto forged = post("/portal/login", "email=html%40example.com&password=long+enough&csrf=guess",
                       "rz_login=" + login_token);
    // A wrong csrf value is refused with 403 and sets no session cookie.
    EXPECT_EQ(forged.status, 403);
    EXPECT_TRUE(set_cookie(forged, "rz_session").empty());
    auto signed_in =
        post("/portal/login", "email=html%40example.com&password=long+enough&csrf=" + login_token,
             "rz_login=" + login_token);
    ASSERT_EQ(signed_in.status, 303) << signed_in.body;
    std::string session = set_cookie(signed_in, "rz_session");
    ASSERT_FALSE(session.empty());
    // The session cookie must be HttpOnly and SameSite=Lax.
    EXPECT_NE(signed_in.header("set-cookie").find("HttpOnly"), std::string::npos);
    EXPECT_NE(signed_in.header("set-cookie").find("SameSite=Lax"), std::string::npos);

    auto page = server->request("GET", "/portal", {}, {}, {{"Cookie", "rz_session=" + session}});
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("html@example.com"), std::string::npos);
    // Typed markup appears only in escaped form.
    EXPECT_NE(page.body.find("&lt;script&gt;"), std::string::npos);
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
    EXPECT_NE(page.body.find("Kitchen &amp; Den"), std::string::npos);
    EXPECT_NE(page.body.find("5.0 GiB"), std::string::npos);

    // A form of the signed-in page without its token is refused and changes nothing.
    std::string csrf = form_token(page.body);
    ASSERT_FALSE(csrf.empty());
    EXPECT_EQ(post("/portal/profile", "displayName=Forged&email=html%40example.com", "rz_session=" + session)
                  .status,
              403);
    // The sign-in form's token does not work for forms on the signed-in page, which need the
    // page's own token.
    EXPECT_EQ(post("/portal/profile", "displayName=Forged&email=html%40example.com&csrf=" + login_token,
                   "rz_session=" + session)
                  .status,
              403);
    EXPECT_EQ(post("/portal/profile", "displayName=Fine+Name&email=html%40example.com&csrf=" + csrf,
                   "rz_session=" + session)
                  .status,
              303);
    auto after = server->request("GET", "/portal", {}, {}, {{"Cookie", "rz_session=" + session}});
    // Only the post with the page's own token changed the name; both refused posts changed
    // nothing.
    EXPECT_EQ(after.body.find("Forged"), std::string::npos);
    EXPECT_NE(after.body.find("Fine Name"), std::string::npos);
}

TEST_P(account_test, portal_forms_posted_from_another_site_are_refused) {
    register_user(*server, "origin@example.com");
    const std::string token = form_token(server->request("GET", "/portal").body);
    // Each case pairs an Origin header value with the status expected from the login post.
    struct origin_case {
        std::string origin; // empty: no Origin header, as from a client that sends none
        int status;
    };
    // The requests name Host 127.0.0.1.
    const origin_case cases[] = {
        {"https://evil.example", 403},
        {"null", 403},
        {"http://127.0.0.1:1", 403},
        {"http://127.0.0.1.evil", 403},
        {"127.0.0.1", 403},
        {"http://127.0.0.1", 303},
        {"", 303},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> headers{{"Content-Type", "application/x-www-form-urlencoded"},
                                                   {"Cookie", "rz_login=" + token}};
        if (!c.origin.empty())
            headers["Origin"] = c.origin;
        auto r =
            server->request("POST", "/portal/login",
                            "email=origin%40example.com&password=correct+horse&csrf=" + token, {}, headers);
        EXPECT_EQ(r.status, c.status) << c.origin;
        // A session cookie is set exactly when the login is accepted with 303.
        EXPECT_EQ(set_cookie(r, "rz_session").empty(), c.status != 303) << c.origin;
    }
}

RIZAZO_INSTANTIATE_API_SUITE(account_test);
RIZAZO_INSTANTIATE_API_SUITE(small_family_test);

} // namespace
} // namespace rizazo::test
