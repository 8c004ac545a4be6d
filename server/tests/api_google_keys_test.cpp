// Google's key set fetched again behind a slow key server: only Google sign-ins wait for
// it; the server's other routes go on answering.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "google_fake.hpp"
#include "test_support.hpp"

namespace rizazo::test {
namespace {

// A key server on loopback that answers its first request (the server's start) with
// key k1 and holds every later one until the test lets it go, then answers k1 and k2.
class slow_key_server {
public:
    slow_key_server() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("key server cannot listen");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~slow_key_server() {
        release();
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (auto& t : answering_)
            t.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/certs"; }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Fetches the server broke off before they were answered.
    int abandoned() const {
        std::lock_guard lock(mutex_);
        return abandoned_;
    }
    // Waits until the server has asked for the keys this many times in all.
    bool wait_for_requests(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return requests_ >= n; });
    }

private:
    void serve() {
        for (;;) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            std::lock_guard lock(mutex_);
            answering_.emplace_back([this, c] { answer(c); });
        }
    }
    void answer(int c) {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0)
                break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        std::string body;
        {
            std::unique_lock lock(mutex_);
            const bool first = ++requests_ == 1;
            changed_.notify_all();
            if (first) {
                body = key_set({{&google_key(), "k1"}});
            } else {
                // Held until released; a fetch the server gives up on is counted.
                while (!released_) {
                    lock.unlock();
                    pollfd p{c, POLLIN, 0};
                    const bool gone = ::poll(&p, 1, 20) > 0 && ::recv(c, buf, 1, MSG_PEEK) <= 0;
                    lock.lock();
                    if (gone) {
                        ++abandoned_;
                        ::close(c);
                        return;
                    }
                }
                body = key_set({{&google_key(), "k1"}, {&other_key(), "k2"}});
            }
        }
        std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)::write(c, out.data(), out.size());
        ::close(c);
    }

    int fd_ = -1;
    unsigned short port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int requests_ = 0;
    int abandoned_ = 0;
    bool released_ = false;
    std::thread thread_;
    std::vector<std::thread> answering_;
};

class google_keys_test : public api_test {
protected:
    slow_key_server keys;
    std::vector<std::string> server_args() const override {
        return {"--google-jwks-url",  keys.url(),       "--google-jwks-refresh", "0",
                "--google-client-id", google_client_id, "--worker-threads",      "2"};
    }
};

TEST_P(google_keys_test, health_answers_while_sign_ins_wait_for_a_slow_key_server) {
    auto s = register_user(*server, "busy@example.com");
    // Tokens signed with a key the server has not seen: each asks for the key set again.
    const std::string token = jwt(json::object{{"alg", "RS256"}, {"kid", "k2"}},
                                  claims_for("sub-k2", "k2@example.com"), other_key());
    std::vector<std::future<int>> sign_ins;
    for (int i = 0; i < 6; ++i)
        sign_ins.push_back(std::async(std::launch::async, [&] {
            return server->json_call("POST", "/auth/google", json::object{{"idToken", token}}).status;
        }));
    ASSERT_TRUE(keys.wait_for_requests(2)) << "no sign-in asked for the keys";

    // The key server still holds the fetch: everything else is answered meanwhile.
    auto health = server->request("GET", "/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(server->request("GET", "/library/delta", {}, s.access).status, 200);
    // ...while the fetch was still waiting for the key server (a server whose other routes
    // waited too would answer only once its fetch had given up).
    EXPECT_EQ(keys.abandoned(), 0);

    keys.release();
    for (auto& f : sign_ins)
        EXPECT_EQ(f.get(), 200);
}

RIZAZO_INSTANTIATE_API_SUITE(google_keys_test);

} // namespace
} // namespace rizazo::test
