// Every route that takes an id, called with another user's ids or without a valid access
// token: never another user's data, never a change to it.
#include "test_support.hpp"

namespace rizazo::test {
namespace {

using authorization_test = api_test;

// Alice gets one track, one playlist, one uploaded file and one open invitation, Bob then aims
// every id-taking route at them, and the test ends by checking that all of Alice's records are
// still in place.
TEST_P(authorization_test, no_route_reaches_another_users_records) {
    auto alice = register_user(*server, "alice@example.com");
    auto bob = register_user(*server, "bob@example.com");
    // The title "Mine" is a marker: every response Bob gets is later searched for it to show none
    // of Alice's track data leaked.
    ASSERT_EQ(server
                  ->json_call("PUT", "/library/tracks",
                              json::object{{"tracks", json::array{track("a1", "Mine")}}}, alice.access)
                  .status,
              200);
    ASSERT_EQ(
        server
            ->json_call("PUT", "/playlists",
                        json::object{{"id", "p1"}, {"name", "Alice's"}, {"trackIds", json::array{"a1"}}},
                        alice.access)
            .status,
        200);
    // The 1000-byte upload's returned pathOrUri is itself used as a route, so Bob and the token
    // checks can GET and HEAD Alice's file directly.
    multipart_body m;
    m.field("mediaKind", "audio").file("file", "alice.mp3", std::string(1000, 'a'));
    auto up = server->request("POST", "/storage/rivovad/upload", m.finish(), alice.access,
                              {{"Content-Type", m.content_type()}});
    ASSERT_EQ(up.status, 201) << up.body;
    std::string file_path(up.json().at("pathOrUri").as_string());
    // "carol" becomes a second marker, and the invitation id is reused below as a member id as
    // well.
    auto invite = server->json_call("POST", "/family/invite", json::object{{"email", "carol@example.com"}},
                                    alice.access);
    ASSERT_EQ(invite.status, 201);
    std::string invitation(invite.json().at("id").as_string());

    struct call {
        const char* method;
        std::string path;
        std::string body;
        int status; // what bob gets
    };
    // Routes that name one of Alice's ids answer Bob with 404, not 403. The bulk routes answer 200
    // because they act on the caller's own records, and their effect on Alice is checked at the
    // end by her unchanged counts.
    const call with_alices_ids[] = {
        {"DELETE", "/library/tracks/a1", "", 404},
        {"DELETE", "/playlists/p1", "", 404},
        {"GET", file_path, "", 404},
        {"HEAD", file_path, "", 404},
        {"POST", "/family/invitations/" + invitation + "/accept", "", 404},
        {"DELETE", "/family/invitations/" + invitation, "", 404},
        {"DELETE", "/family/members/" + invitation, "", 404},
        {"POST", "/library/tracks/bulk-delete", R"({"trackIds":["a1"]})", 200},
        {"POST", "/library/tracks/purge-source", R"({"sourceType":"gdrive","disconnectStorage":true})", 200},
        {"POST", "/library/tracks/purge-source", R"({"sourceType":"rivovad"})", 200},
    };
    // Each call must give the expected status and leave both markers out of the body, whatever the
    // status.
    for (const auto& c : with_alices_ids) {
        auto r = server->request(c.method, c.path, c.body, bob.access);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.body;
        EXPECT_EQ(r.body.find("Mine"), std::string::npos) << c.path;
        EXPECT_EQ(r.body.find("carol"), std::string::npos) << c.path;
    }
    // Bob's own views show nothing of Alice's.
    for (const char* path : {"/library/delta", "/family/members", "/family/invitations", "/me/plan"}) {
        auto r = server->request("GET", path, {}, bob.access);
        EXPECT_EQ(r.status, 200) << path;
        // Alice's user id must not appear in any of Bob's own listings.
        EXPECT_EQ(r.body.find(alice.user_id), std::string::npos) << path;
        EXPECT_EQ(r.body.find("Mine"), std::string::npos) << path;
        EXPECT_EQ(r.body.find("carol"), std::string::npos) << path;
    }
    // Alice's 1000-byte upload must not count toward Bob's usage, so his usedBytes stays 0.
    EXPECT_EQ(server->request("GET", "/me/plan", {}, bob.access).json().at("usedBytes").as_int64(), 0);

    // Without a valid access token (none, garbage, a refresh token used as one) every
    // protected route answers 401.
    const std::pair<const char*, std::string> protected_routes[] = {
        {"GET", "/library/delta"},
        {"PUT", "/library/tracks"},
        {"POST", "/library/tracks/bulk-delete"},
        {"POST", "/library/tracks/purge-source"},
        {"DELETE", "/library/tracks/a1"},
        {"PUT", "/storages"},
        {"PUT", "/playlists"},
        {"DELETE", "/playlists/p1"},
        {"PUT", "/playback"},
        {"GET", "/me/plan"},
        {"GET", "/family/members"},
        {"POST", "/family/invite"},
        {"GET", "/family/invitations"},
        {"POST", "/family/invitations/" + invitation + "/accept"},
        {"DELETE", "/family/invitations/" + invitation},
        {"DELETE", "/family/members/" + invitation},
        {"GET", file_path},
        {"POST", "/storage/rivovad/upload"},
    };
    // Four tokens are tried: none, a malformed one, and each user's refresh token, which must not
    // be accepted in place of an access token; only the first 8 characters are printed on failure.
    for (const auto& token : {std::string(), std::string("garbage"), alice.refresh, bob.refresh}) {
        for (const auto& [method, path] : protected_routes) {
            // PUT and POST get a "{}" body so the request is complete apart from its token, and a
            // 401 rather than another error shows the token was what was refused.
            bool has_body = std::string_view(method) == "PUT" || std::string_view(method) == "POST";
            auto r = server->request(method, path, has_body ? "{}" : "", token);
            EXPECT_EQ(r.status, 401) << method << " " << path << " with '" << token.substr(0, 8) << "'";
        }
    }

    // Alice's records are all still there.
    auto delta = server->request("GET", "/library/delta", {}, alice.access).json();
    // Two tracks means a1 plus the track created by the upload, so neither Bob's bulk-delete nor
    // his purge-source calls removed anything of Alice's.
    ASSERT_EQ(delta.at("tracks").as_array().size(), 2u);
    ASSERT_EQ(delta.at("playlists").as_array().size(), 1u);
    EXPECT_EQ(server->request("GET", file_path, {}, alice.access).status, 200);
    // A single member means Bob's accept and member-delete calls with the invitation id neither
    // added Carol nor removed anyone.
    EXPECT_EQ(
        server->request("GET", "/family/members", {}, alice.access).json().at("members").as_array().size(),
        1u);
}

RIZAZO_INSTANTIATE_API_SUITE(authorization_test);

} // namespace
} // namespace rizazo::test
