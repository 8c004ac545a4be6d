// Large deltas: read in pages and sent in parts, they still arrive whole, well-formed and
// right, also while another device writes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "test_support.hpp"

namespace rizazo::test {
namespace {

using delta_stream_test = api_test;

// Enough tracks, with enough text, that the answer spans many database pages and many
// parts on the wire.
constexpr int library_size = 4000;
const std::string verse(400, 'l');

std::string track_id(int n) {
    return "big-" + std::to_string(n);
}

json::object long_track(int n, const std::string& title) {
    auto t = track(track_id(n), title);
    t["lyrics"] = verse;
    return t;
}

void store_library(const server_process& s, const std::string& token) {
    for (int batch = 0; batch < library_size / 1000; ++batch) {
        json::array tracks;
        for (int i = 0; i < 1000; ++i)
            tracks.push_back(long_track(batch * 1000 + i, "Song " + std::to_string(batch * 1000 + i)));
        ASSERT_EQ(s.json_call("PUT", "/library/tracks", json::object{{"tracks", tracks}}, token).status, 200);
    }
}

// What a device holds after applying a delta the way the desktop program does: a full
// answer replaces everything, later copies of a track win, deleted ids go.
void apply_delta(std::map<std::string, std::string>& held, const json::value& delta) {
    if (delta.at("full").as_bool())
        held.clear();
    for (const auto& t : delta.at("tracks").as_array())
        held[std::string(t.at("id").as_string())] = std::string(t.at("title").as_string());
    for (const auto& id : delta.at("deletedTrackIds").as_array())
        held.erase(std::string(id.as_string()));
}

TEST_P(delta_stream_test, a_large_library_arrives_whole_and_well_formed_in_parts) {
    auto s = register_user(*server, "large@example.com");
    store_library(*server, s.access);
    ASSERT_EQ(server
                  ->json_call("PUT", "/playlists",
                              json::object{{"id", "p1"}, {"name", "Mix"}, {"trackIds", json::array{"big-1"}}},
                              s.access)
                  .status,
              200);
    ASSERT_EQ(server
                  ->json_call("POST", "/library/tracks/bulk-delete",
                              json::object{{"trackIds", json::array{"big-0", "big-999", "big-3999"}}},
                              s.access)
                  .status,
              200);
    wait_for_next_millisecond();

    auto r = server->request("GET", "/library/delta", {}, s.access);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("transfer-encoding"), "chunked");
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    EXPECT_GT(r.body.size(), 1000u * 1000u);
    auto full = r.json(); // throws when the text is not one complete JSON document
    ASSERT_TRUE(full.at("full").as_bool());
    const auto& tracks = full.at("tracks").as_array();
    EXPECT_EQ(tracks.size(), library_size - 3u);
    std::set<std::string> ids;
    for (const auto& t : tracks) {
        EXPECT_EQ(t.at("lyrics").as_string(), verse);
        ids.insert(std::string(t.at("id").as_string()));
    }
    EXPECT_EQ(ids.size(), tracks.size()) << "a track came twice";
    EXPECT_FALSE(ids.count("big-999"));
    EXPECT_TRUE(ids.count("big-998") && ids.count("big-1000") && ids.count("big-3998"));
    EXPECT_TRUE(full.at("deletedTrackIds").as_array().empty());
    ASSERT_EQ(full.at("playlists").as_array().size(), 1u);
    EXPECT_TRUE(full.at("storages").is_array());
    EXPECT_TRUE(full.at("playback").is_null());

    // Since the start, the deletions come as ids, after every live track.
    auto since = server->request("GET", "/library/delta?since=2000-01-01T00:00:00Z", {}, s.access).json();
    EXPECT_FALSE(since.at("full").as_bool());
    EXPECT_EQ(since.at("tracks").as_array().size(), library_size - 3u);
    std::set<std::string> deleted;
    for (const auto& id : since.at("deletedTrackIds").as_array())
        deleted.insert(std::string(id.as_string()));
    EXPECT_EQ(deleted, (std::set<std::string>{"big-0", "big-999", "big-3999"}));

    // HEAD: the same head, no body; the connection stays usable.
    auto head = server->request("HEAD", "/library/delta", {}, s.access);
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
}

TEST_P(delta_stream_test, an_http_1_0_client_gets_the_whole_answer_ended_by_close) {
    auto s = register_user(*server, "old@example.com");
    store_library(*server, s.access);
    // The answer has no length to count by: wait for a second answer that never comes,
    // that is, read until the server closes.
    std::string got = server->raw(
        "GET /library/delta HTTP/1.0\r\nAuthorization: Bearer " + s.access + "\r\n\r\n", false, 2);
    auto end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    std::string head = got.substr(0, end);
    EXPECT_EQ(head.rfind("HTTP/1.0 200", 0), 0u) << head;
    EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
    auto delta = json::parse(got.substr(end + 4));
    EXPECT_EQ(delta.at("tracks").as_array().size(), static_cast<std::size_t>(library_size));
}

TEST_P(delta_stream_test, refusals_come_before_any_part) {
    auto s = register_user(*server, "refused@example.com");
    const struct {
        const char* target;
        std::string token;
        int status;
    } cases[] = {
        {"/library/delta", "", 401},
        {"/library/delta", "not-a-token", 401},
        {"/library/delta?since=yesterday", s.access, 400},
        {"/library/delta?since=2026-13-45T00:00:00Z", s.access, 400},
    };
    for (const auto& c : cases) {
        auto r = server->request("GET", c.target, {}, c.token);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_FALSE(r.error().empty()) << c.target;
        EXPECT_EQ(r.header("transfer-encoding"), "") << c.target;
    }
    // A body on a delta request is refused rather than taken for the next request.
    std::string got = server->raw("GET /library/delta HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                  s.access + "\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(got.rfind("HTTP/1.1 400", 0), 0u) << got.substr(0, 200);
}

// Waits for a condition another thread makes true, up to a generous limit.
template <class F> bool wait_until(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A full delta read while another device renames, deletes and brings back tracks, then
// the delta since its serverTime: together they must give exactly what the library holds.
TEST_P(delta_stream_test, a_full_delta_read_during_writes_plus_the_next_delta_is_exact) {
    auto writer = register_user(*server, "busy@example.com", "correct horse", "Writer");
    auto reader = login_user(*server, "busy@example.com", "correct horse", "Reader");
    store_library(*server, writer.access);

    int round = 0;
    for (int trial = 0; trial < 3; ++trial) {
        std::atomic<bool> reading{true};
        std::atomic<int> writes{0};
        auto writing = std::async(std::launch::async, [&] {
            while (reading) {
                // Spread over the list: early tracks (already sent) and late ones (not yet).
                int n = (round * 797) % library_size;
                auto renamed = server->json_call(
                    "PUT", "/library/tracks",
                    json::object{{"tracks", json::array{long_track(n, "Renamed " + std::to_string(round))}}},
                    writer.access);
                EXPECT_EQ(renamed.status, 200);
                int gone = (round * 1231 + 5) % library_size;
                server->request("DELETE", "/library/tracks/" + track_id(gone), {}, writer.access);
                if (round % 2 == 1) {
                    // Brings back the track deleted a round before.
                    int back = ((round - 1) * 1231 + 5) % library_size;
                    server->json_call("PUT", "/library/tracks",
                                      json::object{{"tracks", json::array{long_track(back, "Back")}}},
                                      writer.access);
                }
                ++round;
                ++writes;
            }
        });
        // The writes must overlap the read, not finish before it starts.
        ASSERT_TRUE(wait_until([&] { return writes > 0; }));
        auto full = server->request("GET", "/library/delta", {}, reader.access);
        reading = false;
        writing.get();
        ASSERT_EQ(full.status, 200);
        auto full_json = full.json();
        std::map<std::string, std::string> held;
        apply_delta(held, full_json);
        auto next = server->request(
            "GET", "/library/delta?since=" + std::string(full_json.at("serverTime").as_string()), {},
            reader.access);
        ASSERT_EQ(next.status, 200);
        apply_delta(held, next.json());

        std::map<std::string, std::string> truth;
        apply_delta(truth, server->request("GET", "/library/delta", {}, writer.access).json());
        EXPECT_EQ(held.size(), truth.size()) << "trial " << trial;
        EXPECT_TRUE(held == truth) << "trial " << trial << ": the device's library differs from the server's";
    }
}

// Clients that go away in the middle of a long answer, while the server is writing one
// part and reading the next: the server lets the read finish before it drops the answer,
// keeps serving, and still stops cleanly.
TEST_P(delta_stream_test, clients_leaving_mid_answer_leave_the_server_serving) {
    auto s = register_user(*server, "leaving@example.com");
    store_library(*server, s.access);
    const std::string ask =
        "GET /library/delta HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + s.access + "\r\n\r\n";
    for (int i = 0; i < 8; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        // A small window: the first part cannot all be in flight, so the server's write
        // is still under way when this client leaves.
        int window = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server->port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        ASSERT_EQ(::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 20000), 1) << "no part came";
        char head[16];
        ASSERT_EQ(::recv(fd, head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
        EXPECT_EQ(std::string(head, 12), "HTTP/1.1 200");
        // Unread bytes left behind: the close resets the connection.
        ::close(fd);
    }
    auto r = server->request("GET", "/library/delta", {}, s.access);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json().at("tracks").as_array().size(), static_cast<std::size_t>(library_size));
    EXPECT_EQ(server->terminate(), 0);
}

RIZAZO_INSTANTIATE_API_SUITE(delta_stream_test);

} // namespace
} // namespace rizazo::test
