// The handlers called directly, without sockets: one request in, one response out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app.hpp"
#include "delta_stream.hpp"
#include "schema.hpp"

namespace rizazo {
namespace {

// Each test gets a fresh folder named with a random id, a migrated SQLite database in it, and an
// app built on that store; TearDown removes it all.
class app_test : public ::testing::Test {
protected:
    void SetUp() override {
        crypto::initialize();
        dir = std::filesystem::temp_directory_path() / ("rizazo-app-test-" + crypto::random_id());
        std::filesystem::create_directories(dir);
        config.data_dir = dir;
        // The lowest hashing cost keeps register and login quick in tests.
        config.pwhash_ops = 1;
        config.pwhash_mem_kib = 64;
        auto pool = db::open_sqlite((dir / "db.sqlite3").string(), 2);
        migrate(*pool);
        application = std::make_unique<app>(config, make_sql_store(std::move(pool)));
    }
    void TearDown() override {
        // The app is destroyed before the folder is removed, so it lets go of the database and
        // files first.
        application.reset();
        std::filesystem::remove_all(dir);
    }

    response call(http::verb method, const std::string& target, const std::string& body = {},
                  const std::string& token = {}) {
        request req{method, target, 11};
        if (!token.empty())
            req.set(http::field::authorization, "Bearer " + token);
        req.body() = body;
        req.prepare_payload();
        // Every route except the delta goes through handle, from the fixed client address
        // 192.0.2.1. The delta route's open_delta returns either a refusing response or a stream.
        if (app::classify(method, target) != app::route::delta)
            return application->handle(req, "192.0.2.1");
        // The delta is read a part at a time, as the HTTP layer sends it.
        auto opened = application->open_delta(req);
        if (auto* refused = std::get_if<response>(&opened))
            return std::move(*refused);
        std::string whole;
        // Each call to next adds a further part to whole; when it returns false, the text so far
        // is wrapped as a 200 JSON response.
        while (std::get<std::unique_ptr<delta_stream>>(opened)->next(whole, 4096)) {
        }
        return json_response(http::status::ok, std::move(whole));
    }

    std::filesystem::path dir;
    server_config config;
    std::unique_ptr<app> application;
};

json::value body_of(const response& r) {
    return json::parse(r.body());
}

TEST_F(app_test, routes_refuse_unknown_paths_and_methods_with_json) {
    // Expected refusals: PATCH gets 501 while DELETE gets 405 on the same path, and the delta
    // without a token gets 401.
    const std::tuple<http::verb, const char*, http::status> cases[] = {
        {http::verb::get, "/nowhere", http::status::not_found},
        {http::verb::patch, "/library/tracks", http::status::not_implemented},
        {http::verb::delete_, "/library/tracks", http::status::method_not_allowed},
        {http::verb::get, "/auth/register", http::status::method_not_allowed},
        {http::verb::get, "/library/delta", http::status::unauthorized},
    };
    for (const auto& [method, target, status] : cases) {
        auto r = call(method, target);
        EXPECT_EQ(r.result(), status) << target;
        EXPECT_TRUE(body_of(r).at("error").is_string()) << target;
        // Refusals carry the same JSON content type as successful answers.
        EXPECT_EQ(r[http::field::content_type], "application/json; charset=utf-8");
    }
}

TEST_F(app_test, register_then_sync_in_process) {
    auto reg = call(http::verb::post, "/auth/register",
                    R"({"email":"In@Process.test","password":"long enough","deviceName":"unit"})");
    ASSERT_EQ(reg.result(), http::status::created) << reg.body();
    std::string token(body_of(reg).at("accessToken").as_string());

    auto put = call(http::verb::put, "/library/tracks",
                    R"({"tracks":[{"id":"u1","title":"Unit","localPath":"/home/x"}]})", token);
    ASSERT_EQ(put.result(), http::status::ok) << put.body();
    // The server does not keep the client's localPath: it comes back null.
    EXPECT_TRUE(body_of(put).at("tracks").at(0).at("localPath").is_null());

    auto delta = call(http::verb::get, "/library/delta", {}, token);
    ASSERT_EQ(delta.result(), http::status::ok);
    auto d = body_of(delta);
    EXPECT_TRUE(d.at("full").as_bool());
    EXPECT_EQ(d.at("tracks").at(0).at("title").as_string(), "Unit");

    // A wrongly typed title gets 400, and the delta after it shows the stored title unchanged.
    auto bad = call(http::verb::put, "/library/tracks", R"({"tracks":[{"id":"u1","title":7}]})", token);
    EXPECT_EQ(bad.result(), http::status::bad_request);
    EXPECT_EQ(body_of(call(http::verb::get, "/library/delta", {}, token))
                  .at("tracks")
                  .at(0)
                  .at("title")
                  .as_string(),
              "Unit");
}

TEST_F(app_test, download_plans_refuse_bad_tokens_and_missing_files) {
    // No file by that id: its would-be owner gets 404, a bad token 401, before any I/O.
    auto reg = call(http::verb::post, "/auth/register",
                    R"({"email":"files@process.test","password":"long enough"})");
    std::string token(body_of(reg).at("accessToken").as_string());
    // A well-formed 32 hex digit id that no file has.
    request req{http::verb::get, "/storage/rivovad/files/0123456789abcdef0123456789abcdef", 11};
    req.set(http::field::authorization, "Bearer " + token);
    auto plan = application->open_download(req);
    ASSERT_TRUE(std::holds_alternative<response>(plan));
    EXPECT_EQ(std::get<response>(plan).result(), http::status::not_found);
    req.set(http::field::authorization, "Bearer wrong");
    auto refused = application->open_download(req);
    ASSERT_TRUE(std::holds_alternative<response>(refused));
    EXPECT_EQ(std::get<response>(refused).result(), http::status::unauthorized);
}

TEST_F(app_test, restart_removes_only_stale_partial_uploads) {
    // Several server processes can share the hosted folder: a restart of one must not cut
    // off an upload another one is receiving, but a file left by a crash long ago goes.
    const auto incoming = dir / "files" / "incoming";
    // Times are set around stale_file_age: recent is five minutes younger than that age, old five
    // minutes older.
    const auto now = std::filesystem::file_time_type::clock::now();
    const std::pair<const char*, std::filesystem::file_time_type> files[] = {
        {"fresh.part", now},
        {"recent.part", now - app::stale_file_age + std::chrono::minutes(5)},
        {"old.part", now - app::stale_file_age - std::chrono::minutes(5)},
        {"ancient.part", now - std::chrono::hours(24 * 30)},
    };
    for (const auto& [name, time] : files) {
        std::ofstream(incoming / name) << "partial upload";
        std::filesystem::last_write_time(incoming / name, time);
    }

    // Building a new app on the same database and folder is the restart; the checks after it show
    // that construction removes only the files older than stale_file_age. Migration is not run
    // again because the schema is already in place.
    application.reset();
    auto pool = db::open_sqlite((dir / "db.sqlite3").string(), 2);
    application = std::make_unique<app>(config, make_sql_store(std::move(pool)));

    EXPECT_TRUE(std::filesystem::exists(incoming / "fresh.part"));
    EXPECT_TRUE(std::filesystem::exists(incoming / "recent.part"));
    EXPECT_FALSE(std::filesystem::exists(incoming / "old.part"));
    EXPECT_FALSE(std::filesystem::exists(incoming / "ancient.part"));
}

} // namespace
} // namespace rizazo
