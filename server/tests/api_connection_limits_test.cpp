// A flood of connections that never finish their header must not keep a normal client
// from syncing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "test_support.hpp"

namespace rizazo::test {
namespace {

// A connection from a chosen loopback address that sends half a header and waits.
int slow_header_connection(const std::string& from, unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    const char partial[] = "GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    (void)!::send(fd, partial, sizeof partial - 1, MSG_NOSIGNAL);
    return fd;
}

class connection_flood_test : public api_test {
protected:
    std::vector<std::string> server_args() const override {
        // A long header time-out: the flood is not simply waited out.
        return {"--max-connections", "300", "--max-connections-per-client", "20", "--read-timeout", "120"};
    }
    // Fewer descriptors than the flood has connections: without the caps the server runs
    // out and stops accepting.
    int server_open_files_limit() const override { return 512; }
};

TEST_P(connection_flood_test, thousands_of_slow_headers_leave_room_for_a_normal_client) {
    auto s = register_user(*server, "steady@example.com");
    std::vector<int> flood;
    for (int i = 0; i < 2000; ++i) {
        // Fifty addresses, forty connections each: both caps come into play.
        int fd = slow_header_connection("127.0.0." + std::to_string(2 + i % 50), server->port());
        if (fd >= 0)
            flood.push_back(fd);
    }
    EXPECT_GT(flood.size(), 1000u);
    // The normal client syncs, on fresh connections, while the flood holds on.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(server
                      ->json_call("PUT", "/library/tracks",
                                  json::object{{"tracks", json::array{track("t" + std::to_string(i), "T")}}},
                                  s.access)
                      .status,
                  200);
        auto delta = server->request("GET", "/library/delta", {}, s.access);
        ASSERT_EQ(delta.status, 200);
        EXPECT_EQ(delta.json().at("tracks").as_array().size(), static_cast<std::size_t>(i + 1));
    }
    for (int fd : flood)
        ::close(fd);
    EXPECT_EQ(server->request("GET", "/health").status, 200);
}

RIZAZO_INSTANTIATE_API_SUITE(connection_flood_test);

} // namespace
} // namespace rizazo::test
