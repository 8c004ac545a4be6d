// Request bodies read into memory are bounded over all connections: past the budget a
// request is refused with 503 and Retry-After before its body is read.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "test_support.hpp"

namespace rizazo::test {
namespace {

constexpr std::uint64_t budget = 32ull * 1024 * 1024;

class body_memory_test : public api_test {
protected:
    std::vector<std::string> server_args() const override {
        return {"--max-buffered-bodies", std::to_string(budget), "--max-connections-per-client", "300"};
    }
};

// Resident memory of a process, from /proc.
std::uint64_t resident_bytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    ADD_FAILURE() << "no VmRSS for " << pid;
    return 0;
}

// A client that declares a large body and sends most of it, then waits.
struct slow_body {
    int fd = -1;
    std::string header;
    std::size_t to_send = 0;
    std::size_t sent = 0; // of header + body
    bool done = false;    // sent all it meant to, or the server answered or closed
    bool answered = false;
    std::string answer;
    ~slow_body() {
        if (fd >= 0)
            ::close(fd);
    }
};

TEST_P(body_memory_test, many_unfinished_bodies_hold_no_more_than_the_budget) {
    auto s = register_user(*server, "mem@example.com");
    constexpr int connections = 128;
    constexpr std::size_t declared = 8 * 1024 * 1024, sent_of_it = 6 * 1024 * 1024;
    const std::string chunk(256 * 1024, ' ');
    std::vector<std::unique_ptr<slow_body>> clients;
    for (int i = 0; i < connections; ++i) {
        auto b = std::make_unique<slow_body>();
        b->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(server->port());
        ASSERT_EQ(::connect(b->fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::fcntl(b->fd, F_SETFL, ::fcntl(b->fd, F_GETFL) | O_NONBLOCK);
        b->header = "PUT /library/tracks HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + s.access +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(declared) +
                    "\r\n\r\n";
        b->to_send = b->header.size() + sent_of_it;
        clients.push_back(std::move(b));
    }
    // Every client sends until it has sent what it meant to, or the server answered it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        std::vector<pollfd> polls;
        std::vector<slow_body*> who;
        for (auto& b : clients)
            if (!b->done) {
                polls.push_back({b->fd, static_cast<short>(POLLIN | POLLOUT), 0});
                who.push_back(b.get());
            }
        if (polls.empty())
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << polls.size() << " clients still sending";
        if (::poll(polls.data(), polls.size(), 1000) <= 0)
            continue;
        for (std::size_t i = 0; i < polls.size(); ++i) {
            auto& b = *who[i];
            if (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[4096];
                ssize_t n = ::recv(b.fd, buf, sizeof buf, 0);
                if (n > 0) {
                    b.answer.append(buf, static_cast<std::size_t>(n));
                    b.answered = true;
                }
                b.done = true;
                continue;
            }
            if (polls[i].revents & POLLOUT) {
                std::string_view out =
                    b.sent < b.header.size()
                        ? std::string_view(b.header).substr(b.sent)
                        : std::string_view(chunk).substr(0, std::min(chunk.size(), b.to_send - b.sent));
                ssize_t n = ::send(b.fd, out.data(), out.size(), MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN) {
                    b.done = true;
                    continue;
                }
                if (n > 0)
                    b.sent += static_cast<std::size_t>(n);
                b.done = b.sent >= b.to_send;
            }
        }
    }
    // Every body the server took is in its memory now (the rest of each is still to come).
    const std::uint64_t rss = resident_bytes(server->pid());
    int refused = 0, held = 0;
    for (auto& b : clients) {
        if (b->answered) {
            ++refused;
            EXPECT_EQ(b->answer.rfind("HTTP/1.1 503", 0), 0u) << b->answer.substr(0, 200);
            EXPECT_NE(b->answer.find("Retry-After: 2\r\n"), std::string::npos) << b->answer.substr(0, 200);
        } else {
            ++held;
        }
    }
    std::cout << "server RSS with " << connections << " unfinished 8 MiB bodies: " << rss / (1024 * 1024)
              << " MiB (" << held << " held, " << refused << " refused)" << std::endl;
    EXPECT_LE(held, static_cast<int>(budget / declared));
    EXPECT_GT(refused, 0);
    // 128 bodies of 6 MiB would be 768 MiB; the budget allows 32 MiB of them.
    EXPECT_LT(rss, 256ull * 1024 * 1024);

    // Once those clients are gone (the server notices each as it ends), the room is back.
    clients.clear();
    json::array tracks;
    for (int i = 0; i < 2000; ++i)
        tracks.push_back(track("t" + std::to_string(i), std::string(200, 'x')));
    http_result r;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do
        r = server->json_call("PUT", "/library/tracks", json::object{{"tracks", tracks}}, s.access);
    while (r.status == 503 && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
}

RIZAZO_INSTANTIATE_API_SUITE(body_memory_test);

} // namespace
} // namespace rizazo::test
