// The server killed outright at random moments while a client writes: every write that
// was answered with success is there after a restart, and SQLite finds nothing wrong.
#include <sqlite3.h>

#include <atomic>
#include <random>
#include <thread>

#include "test_support.hpp"

namespace rizazo::test {
namespace {

using crash_test = api_test;

std::string integrity_of(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::string verdict = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            verdict = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return verdict;
}

TEST_P(crash_test, acknowledged_writes_survive_kill_9_at_random_moments) {
    if (GetParam() != backend::sqlite)
        GTEST_SKIP() << "the kill runs check the embedded store's file";
    auto s = register_user(*server, "crash@example.com", "correct horse");
    std::mt19937 random(std::random_device{}());
    std::vector<std::string> acknowledged;
    int next = 0;
    // A short form for every test run; more runs only take longer.
    const int runs = 8;
    for (int run = 0; run < runs; ++run) {
        auto token = login_user(*server, "crash@example.com").access;
        std::atomic<bool> stop{false};
        std::vector<std::string> acked_now;
        std::thread writer([&] {
            while (!stop) {
                std::string id = "k" + std::to_string(next++);
                try {
                    auto r = server->json_call(
                        "PUT", "/library/tracks",
                        json::object{{"tracks", json::array{track(id, "Crash " + id)}}}, token);
                    if (r.status == 200)
                        acked_now.push_back(id);
                } catch (const std::exception&) {
                    return; // the server is gone mid-request: that write was never acknowledged
                }
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200)); // a random moment
        server->kill_hard();
        stop = true;
        writer.join();
        acknowledged.insert(acknowledged.end(), acked_now.begin(), acked_now.end());
        EXPECT_EQ(integrity_of(server->data_dir() / "rizazo.sqlite3"), "ok") << "run " << run;
        server->restart();
    }
    auto token = login_user(*server, "crash@example.com").access;
    auto delta = server->request("GET", "/library/delta", {}, token).json();
    std::set<std::string> stored;
    for (const auto& t : delta.at("tracks").as_array())
        stored.insert(std::string(t.at("id").as_string()));
    EXPECT_GT(acknowledged.size(), 0u);
    for (const auto& id : acknowledged)
        EXPECT_TRUE(stored.count(id)) << id << " was acknowledged but is gone";
}

RIZAZO_INSTANTIATE_API_SUITE(crash_test);

} // namespace
} // namespace rizazo::test
