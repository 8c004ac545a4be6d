// Storage accounts, plan, household and the portal page.
#include <fstream>
#include <iterator>

#include <libpq-fe.h>

#include "test_support.hpp"

namespace rizazo::test {
namespace {

using account_test = api_test;

TEST_P(account_test, storages_upsert_by_type_and_external_id_and_never_return_tokens) {
    auto s = register_user(*server, "a@example.com");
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
    EXPECT_EQ(local.json().at("externalAccountId").as_string(), s.device_id);
    EXPECT_EQ(local.json().at("label").as_string(), "onedrive");

    auto delta = server->request("GET", "/library/delta", {}, s.access);
    EXPECT_EQ(delta.json().at("storages").as_array().size(), 2u);
    EXPECT_EQ(delta.body.find(secret), std::string::npos);

    for (const char* bad : {R"({"label":"no type"})", R"({"type":7})", R"({"type":"gdrive","accessToken":5})",
                            R"({"type":"gdrive","externalAccountId":{}})"})
        EXPECT_EQ(server->request("PUT", "/storages", bad, s.access).status, 400) << bad;

    // At rest the tokens are sealed: their text appears nowhere in the database.
    std::string stored;
    if (GetParam() == backend::sqlite) {
        for (const char* file : {"rizazo.sqlite3", "rizazo.sqlite3-wal"}) {
            std::ifstream in(server->data_dir() / file, std::ios::binary);
            stored.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        EXPECT_NE(stored.find("me@gmail.com"), std::string::npos); // the check does see stored text
    } else {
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
    EXPECT_EQ(r.json().at("quotaBytes").to_number<std::int64_t>(), 5ll * 1024 * 1024 * 1024);
}

class small_family_test : public api_test {
protected:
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
    EXPECT_EQ(r.json().at("memberUserId").as_string(), existing.user_id);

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
    auto full =
        server->json_call("POST", "/family/invite", json::object{{"email", "third@example.com"}}, s.access);
    EXPECT_EQ(full.status, 403);
    EXPECT_FALSE(full.error().empty());

    auto members = server->request("GET", "/family/members", {}, s.access).json().at("members").as_array();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].at("memberEmail").as_string(), "kid@example.com");
    EXPECT_EQ(members[1].at("memberEmail").as_string(), "new@example.com");
    // Someone else's household is not visible.
    EXPECT_TRUE(server->request("GET", "/family/members", {}, existing.access)
                    .json()
                    .at("members")
                    .as_array()
                    .empty());
}

TEST_P(account_test, portal_is_html_and_escapes_what_users_typed) {
    auto anonymous = server->request("GET", "/portal");
    ASSERT_EQ(anonymous.status, 200);
    EXPECT_EQ(anonymous.header("content-type").rfind("text/html", 0), 0u);
    EXPECT_NE(anonymous.body.find("Sign in"), std::string::npos);

    auto r = server->json_call("POST", "/auth/register",
                               json::object{{"email", "html@example.com"},
                                            {"password", "long enough"},
                                            {"displayName", "<script>alert(1)</script>"},
                                            {"deviceName", "Kitchen & Den"}});
    ASSERT_EQ(r.status, 201);
    std::string token(r.json().at("accessToken").as_string());
    auto page = server->request("GET", "/portal", {}, token);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("html@example.com"), std::string::npos);
    EXPECT_NE(page.body.find("&lt;script&gt;"), std::string::npos);
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
    EXPECT_NE(page.body.find("Kitchen &amp; Den"), std::string::npos);
    EXPECT_NE(page.body.find("5.0 GiB"), std::string::npos);
}

RIZAZO_INSTANTIATE_API_SUITE(account_test);
RIZAZO_INSTANTIATE_API_SUITE(small_family_test);

} // namespace
} // namespace rizazo::test
