// Liveness and readiness as a balancer asks for them, and a stop that lets a long answer
// finish.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "test_support.hpp"

namespace rizazo::test {
namespace {

// A TCP relay to PostgreSQL that the test can cut (every connection closed, new ones
// refused) and put back, as a lost network or a restarted database would.
class cuttable_relay {
public:
    // Binds to port 0 so the kernel picks a free loopback port, which restore() later binds again.
    // The worker starts only after the listener exists, so its first poll already watches it.
    explicit cuttable_relay(unsigned short target) : target_(target) {
        listen_on(0);
        worker_ = std::thread([this] { run(); });
    }
    // Setting done_ before the join makes run() leave its loop within one 10 ms poll round. The
    // remaining sockets are closed after the worker has stopped, under the same lock that cut()
    // takes.
    ~cuttable_relay() {
        done_ = true;
        worker_.join();
        std::lock_guard lock(mutex_);
        close_all();
    }
    unsigned short port() const { return port_; }
    // Closes the listener and every relayed pair, so the server's open database connection ends
    // and its next connect to this port finds nothing listening. Taking the mutex waits for the
    // worker's current round, which lasts at most about 10 ms.
    void cut() {
        std::lock_guard lock(mutex_);
        close_all();
    }
    // Listens again on the port chosen at construction, so the database address the server was
    // given works once more. SO_REUSEADDR, set in listen_on, lets the bind succeed while closed
    // connections on that port may still be in TIME_WAIT.
    void restore() {
        std::lock_guard lock(mutex_);
        listen_on(port_);
    }

private:
    // A port of 0 lets the kernel choose; getsockname then stores the chosen port in port_, so
    // port_ equals the argument whenever that was nonzero. Throws if bind or listen fails, for
    // instance when the port was taken between cut() and restore().
    void listen_on(unsigned short port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0)
            throw std::runtime_error("relay cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    // Runs with mutex_ held. Leaving listener_ at -1 makes run() neither poll nor accept on it
    // until listen_on sets it again.
    void close_all() {
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
        for (auto [a, b] : pairs_) {
            ::close(a);
            ::close(b);
        }
        pairs_.clear();
    }
    // Each round rebuilds the poll set under the lock, so descriptors closed by cut() are never
    // polled. The lock is held through the 10 ms poll, which bounds how long cut() and restore()
    // wait. A timeout or error just starts the next round, which rechecks done_.
    void run() {
        while (!done_) {
            std::lock_guard lock(mutex_);
            std::vector<pollfd> fds;
            if (listener_ >= 0)
                fds.push_back({listener_, POLLIN, 0});
            for (auto [a, b] : pairs_) {
                fds.push_back({a, POLLIN, 0});
                fds.push_back({b, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 10) <= 0)
                continue;
            std::vector<int> gone;
            for (const auto& p : fds) {
                if (p.revents == 0)
                    continue;
                // A ready listener means a new client, and the relay opens its own connection to
                // the target port on loopback. If either the accept or the connect fails, both
                // descriptors are closed and the client sees its connection drop.
                if (p.fd == listener_) {
                    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    a.sin_port = htons(target_);
                    if (client < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                        ::close(client);
                        ::close(server);
                        continue;
                    }
                    pairs_.emplace_back(client, server);
                    continue;
                }
                // Finds the peer of the ready descriptor; each descriptor belongs to at most one
                // pair.
                int other = -1;
                for (auto [a, b] : pairs_)
                    other = p.fd == a ? b : p.fd == b ? a : other;
                char buf[16384];
                // Copies up to 16 KiB in one direction per ready descriptor. End of stream, a read
                // error or a short write marks the pair for removal, so one side closing ends
                // both.
                auto n = ::read(p.fd, buf, sizeof buf);
                if (n <= 0 || ::write(other, buf, static_cast<std::size_t>(n)) != n)
                    gone.push_back(p.fd);
            }
            // Pairs are removed only after the scan, so peer lookups for the other descriptors
            // ready in this round still find their pairs. Both ends are closed, so each peer sees
            // the relayed connection end.
            for (int fd : gone)
                std::erase_if(pairs_, [&](const auto& pair) {
                    if (pair.first != fd && pair.second != fd)
                        return false;
                    ::close(pair.first);
                    ::close(pair.second);
                    return true;
                });
        }
    }

    unsigned short target_;
    unsigned short port_ = 0;
    // -1 while the relay is cut; otherwise the listening socket.
    int listener_ = -1;
    // Each pair holds an accepted client socket and the socket connected to the target.
    std::vector<std::pair<int, int>> pairs_;
    // Guards listener_, port_ and pairs_ between the worker thread and the test thread calling
    // cut() and restore().
    std::mutex mutex_;
    std::atomic<bool> done_{false};
    std::thread worker_;
};

using lifecycle_test = api_test;

// /ready answers 200 with status "ready" to GET and also to HEAD, while POST is refused with 405.
TEST_P(lifecycle_test, liveness_and_readiness_answer_while_the_database_does) {
    auto health = server->request("GET", "/health");
    EXPECT_EQ(health.status, 200);
    auto ready = server->request("GET", "/ready");
    EXPECT_EQ(ready.status, 200);
    EXPECT_EQ(ready.json().at("status"), "ready");
    EXPECT_EQ(server->request("HEAD", "/ready").status, 200);
    EXPECT_EQ(server->request("POST", "/ready").status, 405);
}

// Runs only against PostgreSQL, because the database is reached through the relay.
TEST(lifecycle, readiness_follows_the_database_while_liveness_stays) {
    auto url = postgres_url();
    if (!url)
        GTEST_SKIP() << "RIZAZO_TEST_POSTGRES_URL is not set; PostgreSQL runs are skipped";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*url, m, std::regex(R"(:(\d+)/)")));
    cuttable_relay relay(static_cast<unsigned short>(std::stoi(m[1])));
    // The same URL with the relay's port in place of the database's, keeping everything before and
    // after.
    const std::string through =
        std::string(m.prefix()) + ":" + std::to_string(relay.port()) + "/" + std::string(m.suffix());
    // The server is pointed at the relay and limited to one database connection.
    server_process s(backend::postgres, {"--database", through, "--db-connections", "1"});
    auto user = register_user(s, "ready@example.com");
    ASSERT_EQ(s.request("GET", "/ready").status, 200);

    // Closes the server's database connection and refuses new ones, so the readiness check cannot
    // reach the database.
    relay.cut();
    auto lost = s.request("GET", "/ready");
    EXPECT_EQ(lost.status, 503);
    EXPECT_EQ(lost.error(), "The database cannot be reached");
    // Alive all the same: a balancer drains it instead of restarting it.
    EXPECT_EQ(s.request("GET", "/health").status, 200);

    relay.restore();
    // The server reconnects without a restart; polling for up to 10 s leaves room for however long
    // that takes.
    EXPECT_TRUE(
        wait_until([&] { return s.request("GET", "/ready").status == 200; }, std::chrono::seconds(10)));
    // An authenticated request with the token issued before the cut works again after the restore.
    EXPECT_EQ(s.request("GET", "/me/plan", {}, user.access).status, 200);
}

TEST_P(lifecycle_test, a_delta_streaming_when_the_server_is_told_to_stop_finishes) {
    auto s = register_user(*server, "stream@example.com");
    // Large enough (about 12 MB) that the answer cannot sit in the sockets' buffers: the
    // client reads slowly through a small window, so the server is still writing it when
    // the stop comes.
    const int tracks = 8000;
    // Four PUTs of 2000 tracks each, every track with a 1400-byte album, come to about 11 MB of
    // padding alone.
    const std::string padding(1400, 'p');
    for (int batch = 0; batch < 4; ++batch) {
        json::array list;
        for (int i = 0; i < tracks / 4; ++i) {
            auto t = track("t" + std::to_string(batch) + "-" + std::to_string(i), "Song");
            t["album"] = padding;
            list.push_back(t);
        }
        ASSERT_EQ(
            server->json_call("PUT", "/library/tracks", json::object{{"tracks", list}}, s.access).status,
            200);
    }
    raw_connection reader(server->port(), 16 * 1024);
    reader.send("GET /library/delta HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + s.access + "\r\n\r\n");
    // Reads only about the first 64 KiB, enough for the status line. The rest stays unread, so the
    // answer is still in flight when the stop begins.
    std::string got = reader.read_some(64 * 1024);
    ASSERT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got.substr(0, 200);

    // terminate() runs on another thread while this one keeps draining the answer; its result is
    // collected only afterwards and must be 0.
    auto stopping = std::async(std::launch::async, [&] { return server->terminate(); });
    // Stopping has begun once new connections are refused; the answer is far from done.
    EXPECT_TRUE(wait_until(
        [&] {
            // A successful connect means the server still accepts connections; wait_until retries
            // until one is refused or 10 s pass.
            try {
                raw_connection probe(server->port());
                return false;
            } catch (const std::exception&) {
                return true;
            }
        },
        std::chrono::seconds(10)));
    // Reads until the server closes the connection.
    got += reader.read_to_end();
    EXPECT_EQ(stopping.get(), 0);

    // Chunked: the body is whole when it ends with the last chunk; the JSON then parses.
    auto head_end = got.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    EXPECT_NE(got.substr(0, head_end).find("Transfer-Encoding: chunked"), std::string::npos);
    std::string body;
    std::size_t at = head_end + 4;
    // Walks the chunks: a hexadecimal size line, the data, then CRLF. For example, "1a\r\n"
    // announces 26 bytes, after which at skips 26 + 2. A size of 0 is the last chunk.
    for (;;) {
        auto line_end = got.find("\r\n", at);
        ASSERT_NE(line_end, std::string::npos) << "the answer was cut off";
        std::size_t size = std::stoul(got.substr(at, line_end - at), nullptr, 16);
        at = line_end + 2;
        if (size == 0)
            break;
        ASSERT_LE(at + size, got.size()) << "the answer was cut off";
        body.append(got, at, size);
        at += size + 2;
    }
    auto delta = json::parse(body);
    // All 8000 tracks arrive, so the stop dropped none of the answer.
    EXPECT_EQ(delta.at("tracks").as_array().size(), static_cast<std::size_t>(tracks));
}

RIZAZO_INSTANTIATE_API_SUITE(lifecycle_test);

} // namespace
} // namespace rizazo::test
