// Schema versions: a database made before they were counted is upgraded in place, an
// older release keeps working on the upgraded one, a newer one's database is served, and
// servers that share a database share its key.
#include <fstream>
#include <set>
#include <sstream>

#include "crypto.hpp"
#include "direct_db.hpp"
#include "schema.hpp"
#include "test_support.hpp"

namespace rizazo::test {
namespace {

const std::string user_id = "0123456789abcdef0123456789abcdef";
const std::string old_refresh = "refresh-token-issued-before-the-upgrade";

std::string before_versions_schema() {
    std::ifstream in(RIZAZO_TEST_DATA_DIR "/schema_before_versions.sql");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << "schema file missing";
    return text.str();
}

std::string quoted(const std::string& s) {
    return "'" + s + "'"; // only the test's own values, none with a quote
}

// One account with a device, a sign-in and a track, written with the older release's
// statements.
void older_release_data(direct_db& db) {
    crypto::initialize();
    const std::string hash = crypto::hash_password("correct horse", {1, 64 * 1024});
    const std::string device = "d0000000000000000000000000000001";
    const std::string family = "f0000000000000000000000000000001";
    db.exec("INSERT INTO users (id, email, display_name, password_hash, created_at) VALUES (" +
            quoted(user_id) + ", 'old@example.com', 'Old', " + quoted(hash) + ", 1700000000000)");
    db.exec("INSERT INTO devices (id, user_id, name, platform, created_at, last_seen_at) VALUES (" +
            quoted(device) + ", " + quoted(user_id) +
            ", 'Old laptop', 'linux', 1700000000000, 1700000000000)");
    db.exec("INSERT INTO token_families (id, user_id, device_id, created_at) VALUES (" + quoted(family) +
            ", " + quoted(user_id) + ", " + quoted(device) + ", 1700000000000)");
    db.exec("INSERT INTO refresh_tokens (token_hash, family_id, expires_at) VALUES (" +
            quoted(crypto::token_hash(old_refresh)) + ", " + quoted(family) + ", 4102444800000)");
}

void older_release_track(direct_db& db, const std::string& id, long long at) {
    db.exec("INSERT INTO tracks (user_id, id, source_type, body, deleted, updated_at) VALUES (" +
            quoted(user_id) + ", " + quoted(id) + ", 'gdrive', " +
            quoted(R"({"id":")" + id + R"(","sourceType":"gdrive","title":"Kept"})") + ", 0, " +
            std::to_string(at) + ")");
}

std::set<std::string> track_ids(const http_endpoint& s, const std::string& access) {
    std::set<std::string> out;
    auto delta = s.request("GET", "/library/delta", {}, access);
    EXPECT_EQ(delta.status, 200) << delta.body.substr(0, 300);
    const auto answer = delta.json();
    for (const auto& t : answer.at("tracks").as_array())
        out.insert(std::string(t.at("id").as_string()));
    return out;
}

std::vector<std::string> expected_versions(int latest) {
    std::vector<std::string> out;
    for (int v = 1; v <= latest; ++v)
        out.push_back(std::to_string(v));
    return out;
}

class schema_test : public ::testing::TestWithParam<backend> {
protected:
    void SetUp() override {
        if (GetParam() == backend::postgres && !postgres_url())
            GTEST_SKIP() << "RIZAZO_TEST_POSTGRES_URL is not set; PostgreSQL runs are skipped";
        server = std::make_unique<server_process>(server_process::deferred_tag{}, GetParam());
    }
    std::unique_ptr<server_process> server;
};

TEST_P(schema_test, a_database_from_before_versions_is_upgraded_with_its_data) {
    {
        direct_db db(*server);
        db.exec(before_versions_schema());
        older_release_data(db);
        older_release_track(db, "old-track", 1700000000000);
    }
    server->launch();
    direct_db db(*server);
    EXPECT_EQ(db.column("SELECT version FROM schema_versions ORDER BY version"),
              expected_versions(latest_schema_version()));

    // The sign-in made before the upgrade still refreshes; the password still signs in.
    auto refreshed = server->json_call("POST", "/auth/refresh", json::object{{"refreshToken", old_refresh}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    EXPECT_EQ(refreshed.json().at("user").at("id").as_string(), user_id);
    auto s = login_user(*server, "old@example.com");
    EXPECT_EQ(s.user_id, user_id);
    EXPECT_EQ(track_ids(*server, s.access), std::set<std::string>{"old-track"});

    // A second start applies nothing again.
    const auto applied = db.column("SELECT applied_at FROM schema_versions ORDER BY version");
    server->restart();
    EXPECT_EQ(db.column("SELECT applied_at FROM schema_versions ORDER BY version"), applied);
}

TEST_P(schema_test, an_older_release_keeps_working_on_the_upgraded_database) {
    server->launch();
    auto s = register_user(*server, "old@example.com");
    // What an older server does while the rollout goes on: its start-up statements, then
    // writes in its own column lists, beside the newer server.
    direct_db db(*server);
    db.exec(before_versions_schema());
    const auto ids = db.column("SELECT id FROM users WHERE email = 'old@example.com'");
    ASSERT_EQ(ids.size(), 1u);
    db.exec(
        "INSERT INTO tracks (user_id, id, source_type, body, deleted, updated_at) VALUES (" + quoted(ids[0]) +
        ", 'written-by-older', 'gdrive', '{\"id\":\"written-by-older\",\"sourceType\":\"gdrive\"}', 0, 1)");
    EXPECT_EQ(track_ids(*server, s.access), std::set<std::string>{"written-by-older"});
    // The newer server still starts on it and serves.
    server->restart();
    EXPECT_EQ(server->request("GET", "/ready").status, 200);
    EXPECT_EQ(login_user(*server, "old@example.com").user_id, s.user_id);
}

TEST_P(schema_test, a_database_a_newer_release_migrated_is_served) {
    server->launch();
    auto s = register_user(*server, "new@example.com");
    EXPECT_EQ(server->terminate(), 0);
    const int newer = latest_schema_version() + 1;
    {
        direct_db db(*server);
        db.exec("INSERT INTO schema_versions (version, applied_at) VALUES (" + std::to_string(newer) +
                ", 1)");
        db.exec("CREATE TABLE added_by_a_newer_release (id TEXT PRIMARY KEY)");
    }
    server->launch();
    EXPECT_EQ(login_user(*server, "new@example.com").user_id, s.user_id);
    direct_db db(*server);
    EXPECT_EQ(db.column("SELECT MAX(version) FROM schema_versions"),
              std::vector<std::string>{std::to_string(newer)});
}

TEST_P(schema_test, servers_on_one_database_must_share_its_key) {
    server->launch();
    auto s = register_user(*server, "key@example.com");
    // A refresh retried within the grace period is answered from what the first answer
    // sealed: a server with another key could not open it.
    const auto copy = server->data_dir() / "copy-of-the-key";
    std::filesystem::copy_file(server->data_dir() / "server.key", copy);
    const auto other = server->data_dir() / "another-key";
    struct case_t {
        std::filesystem::path key;
        bool starts;
    } cases[] = {{copy, true}, {other, false}};
    for (const auto& c : cases) {
        // The first one's data folder, so that SQLite runs share its file too.
        std::vector<std::string> args = {"--data", server->data_dir().string(), "--key-file", c.key.string()};
        if (!c.starts) {
            EXPECT_THROW(server_process(server_process::peer_tag{}, *server, args), std::runtime_error);
            continue;
        }
        server_process peer(server_process::peer_tag{}, *server, args);
        auto first = server->json_call("POST", "/auth/refresh", json::object{{"refreshToken", s.refresh}});
        auto retried = peer.json_call("POST", "/auth/refresh", json::object{{"refreshToken", s.refresh}});
        ASSERT_EQ(first.status, 200) << first.body;
        ASSERT_EQ(retried.status, 200) << retried.body;
        EXPECT_EQ(retried.json().at("refreshToken"), first.json().at("refreshToken"));
    }
    EXPECT_EQ(server->request("GET", "/health").status, 200);
}

RIZAZO_INSTANTIATE_API_SUITE(schema_test);

} // namespace
} // namespace rizazo::test
