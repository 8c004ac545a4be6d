// Room held for uploads in flight when the server is killed: the server that starts in
// its place gives it back at once, and never takes what a running server holds.
#include <thread>

#include "test_support.hpp"

namespace rizazo::test {
namespace {

class reservation_crash_test : public api_test {
protected:
    std::vector<std::string> server_args() const override {
        return {"--quota-bytes", "1000000", "--max-parallel-uploads", "2"};
    }
};

// An upload whose body the client holds back: the server keeps its reservation meanwhile.
std::unique_ptr<raw_connection> hold_upload(const server_process& s, const std::string& token,
                                            std::size_t size) {
    multipart_body m;
    m.field("mediaKind", "audio").file("file", "held.mp3", std::string(size, 'h'));
    std::string body = m.finish();
    auto conn = std::make_unique<raw_connection>(s.port());
    conn->send("POST /storage/rivovad/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
               "\r\nContent-Type: " + m.content_type() + "\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2));
    return conn;
}

std::uint64_t reserved(const server_process& s, const std::string& token) {
    auto plan = s.request("GET", "/me/plan", {}, token);
    EXPECT_EQ(plan.status, 200) << plan.body;
    return json::value_to<std::uint64_t>(plan.json().at("reservedBytes"));
}

// Waits until the server holds at least `bytes` for uploads in progress.
bool held_at_least(const server_process& s, const std::string& token, std::uint64_t bytes) {
    return wait_until([&] { return reserved(s, token) >= bytes; }, std::chrono::seconds(30));
}

http_result upload(const server_process& s, const std::string& token, const std::string& name) {
    multipart_body m;
    m.field("mediaKind", "audio").file("file", name, std::string(1000, 'x'));
    return s.request("POST", "/storage/rivovad/upload", m.finish(), token,
                     {{"Content-Type", m.content_type()}});
}

TEST_P(reservation_crash_test, uploads_in_flight_at_kill_9_hold_nothing_after_the_restart) {
    auto s = register_user(*server, "held@example.com");
    std::vector<std::unique_ptr<raw_connection>> in_flight;
    for (int i = 0; i < 2; ++i)
        in_flight.push_back(hold_upload(*server, s.access, 300000));
    ASSERT_TRUE(held_at_least(*server, s.access, 600000));
    // The room shows, and the cap of parallel uploads is reached.
    EXPECT_EQ(upload(*server, s.access, "third.mp3").status, 429);

    server->kill_hard();
    in_flight.clear();
    server->restart();
    // The first request after the restart: nothing of the dead process's uploads is held.
    auto first = upload(*server, s.access, "after.mp3");
    EXPECT_EQ(first.status, 201) << first.body;
    EXPECT_EQ(reserved(*server, s.access), 0u);
    auto plan = server->request("GET", "/me/plan", {}, s.access).json();
    EXPECT_EQ(json::value_to<std::uint64_t>(plan.at("usedBytes")), 1000u);
}

TEST_P(reservation_crash_test, a_starting_server_leaves_a_running_servers_uploads_alone) {
    auto s = register_user(*server, "shared@example.com");
    auto held = hold_upload(*server, s.access, 300000);
    ASSERT_TRUE(held_at_least(*server, s.access, 300000));
    // A second server on the same store starts (a deployment scaling out) and restarts.
    server_process second(server_process::sharing_tag{}, *server);
    second.restart();
    EXPECT_GE(reserved(second, s.access), 300000u);
    // The first one's upload still holds its place: one more fits under the cap of two.
    auto held_too = hold_upload(second, s.access, 300000);
    ASSERT_TRUE(held_at_least(second, s.access, 600000));
    EXPECT_EQ(upload(second, s.access, "third.mp3").status, 429);
}

RIZAZO_INSTANTIATE_API_SUITE(reservation_crash_test);

} // namespace
} // namespace rizazo::test
