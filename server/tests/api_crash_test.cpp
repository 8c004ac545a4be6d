// The server killed outright at random moments while a client writes: every write that
// was answered with success is there after a restart, and SQLite finds nothing wrong.
#include <sqlite3.h>

#include <atomic>
#include <random>
#include <thread>

#include "app.hpp"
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

std::size_t files_under(const std::filesystem::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
        n += e.is_regular_file();
    return n;
}

// The bytes of the partial upload in the incoming folder, 0 when there is none.
std::uintmax_t partial_bytes(const std::filesystem::path& incoming) {
    std::uintmax_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(incoming, ec))
        if (e.is_regular_file())
            n += e.file_size();
    return n;
}

// An upload cut off by kill -9 partway through its body: after the restart nothing of it
// is listed, downloadable or counted, and its partial file is gone.
TEST_P(crash_test, an_upload_killed_midway_never_appears_as_a_file) {
    if (GetParam() != backend::sqlite)
        GTEST_SKIP() << "the kill runs check the embedded store's file";
    auto s = register_user(*server, "cut@example.com", "correct horse");
    std::mt19937 random(std::random_device{}());
    const std::string content(4 * 1024 * 1024, 'u');
    multipart_body m;
    m.field("mediaKind", "audio").field("title", "Cut").file("file", "cut.mp3", content);
    const std::string body = m.finish();
    for (int run = 0; run < 3; ++run) {
        auto token = login_user(*server, "cut@example.com").access;
        const auto incoming = server->data_dir() / "files" / "incoming";
        // Somewhere between a tenth and nine tenths of the body.
        const std::size_t cut = body.size() / 10 + random() % (body.size() * 8 / 10);
        raw_connection conn(server->port());
        conn.send("POST /storage/rivovad/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                  "\r\nContent-Type: " + m.content_type() +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, cut));
        // Killed once the server has written part of the file, so the cut is truly midway.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (partial_bytes(incoming) < cut / 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_GE(partial_bytes(incoming), cut / 2) << "run " << run;
        server->kill_hard();
        EXPECT_GT(partial_bytes(incoming), 0u) << "run " << run;
        server->restart();

        // A young partial file may be an upload that another server process sharing the
        // folder is receiving: it stays, but it is never a file of the user's.
        EXPECT_GT(partial_bytes(incoming), 0u) << "run " << run << ": a young partial file was removed";
        token = login_user(*server, "cut@example.com").access;
        auto delta = server->request("GET", "/library/delta", {}, token).json();
        EXPECT_TRUE(delta.at("tracks").as_array().empty()) << "run " << run;
        EXPECT_EQ(server->request("GET", "/me/plan", {}, token).json().at("usedBytes").as_int64(), 0) << run;
        EXPECT_EQ(files_under(server->data_dir() / "files"), files_under(incoming)) << "run " << run;

        // Once it is older than any upload still arriving, the next start removes it.
        const auto old =
            std::filesystem::file_time_type::clock::now() - app::stale_file_age - std::chrono::minutes(1);
        for (const auto& e : std::filesystem::directory_iterator(incoming))
            std::filesystem::last_write_time(e.path(), old);
        server->restart();
        EXPECT_EQ(partial_bytes(incoming), 0u)
            << "run " << run << ": the stale partial file outlived the restart";
        EXPECT_EQ(files_under(server->data_dir() / "files"), 0u) << "run " << run;
    }
    // The same upload sent whole after all that is stored, listed and served in full.
    auto token = login_user(*server, "cut@example.com").access;
    auto up =
        server->request("POST", "/storage/rivovad/upload", body, token, {{"Content-Type", m.content_type()}});
    ASSERT_EQ(up.status, 201) << up.body;
    auto path = std::string(up.json().at("pathOrUri").as_string());
    EXPECT_EQ(server->request("GET", path, {}, token).body, content);
    EXPECT_EQ(server->request("GET", "/library/delta", {}, token).json().at("tracks").as_array().size(), 1u);
}

RIZAZO_INSTANTIATE_API_SUITE(crash_test);

} // namespace
} // namespace rizazo::test
