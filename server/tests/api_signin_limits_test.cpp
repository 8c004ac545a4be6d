// Sign-in limits: counted in the database per account and address, per account and per
// address, so that an attacker can neither lock the owner out nor get around the count.
#include <future>
#include <thread>

#include "test_support.hpp"

namespace rizazo::test {
namespace {

http_result login_from(const server_process& s, const std::string& address, const std::string& email,
                       const std::string& password) {
    return s.request("POST", "/auth/login",
                     json::serialize(json::object{{"email", email}, {"password", password}}), {},
                     {{"X-Forwarded-For", address}});
}

class signin_limit_test : public api_test {
protected:
    std::vector<std::string> server_args() const override {
        return {"--trusted-proxy",
                "127.0.0.1/32",
                "--login-max-failures",
                "3",
                "--login-max-failures-account",
                "8",
                "--login-max-failures-address",
                "6"};
    }
};

TEST_P(signin_limit_test, an_attacker_locks_only_itself_out_not_the_owner) {
    register_user(*server, "kim@example.com");
    const std::string attacker = "203.0.113.5", owner = "198.51.100.7";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(login_from(*server, attacker, "kim@example.com", "wrong password").status, 401);
    auto locked = login_from(*server, attacker, "kim@example.com", "correct horse");
    EXPECT_EQ(locked.status, 429);
    EXPECT_FALSE(locked.error().empty());
    EXPECT_GT(std::stoi(locked.header("retry-after")), 0);
    // The owner, from elsewhere, signs in as usual.
    EXPECT_EQ(login_from(*server, owner, "kim@example.com", "correct horse").status, 200);
    // The count is kept in the database: a restarted server still refuses the attacker.
    server->restart();
    EXPECT_EQ(login_from(*server, attacker, "kim@example.com", "correct horse").status, 429);
    EXPECT_EQ(login_from(*server, owner, "kim@example.com", "correct horse").status, 200);
}

TEST_P(signin_limit_test, clients_behind_the_trusted_proxy_have_their_own_address_count) {
    register_user(*server, "lee@example.com");
    // One client tries many accounts until its address is refused...
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(
            login_from(*server, "203.0.113.9", "x" + std::to_string(i) + "@example.com", "guess1234").status,
            401);
    EXPECT_EQ(login_from(*server, "203.0.113.9", "lee@example.com", "correct horse").status, 429);
    // ...while another client behind the same proxy is not affected.
    EXPECT_EQ(login_from(*server, "198.51.100.20", "lee@example.com", "correct horse").status, 200);
    // An address added by the client itself in front of the real one does not count.
    EXPECT_EQ(login_from(*server, "198.51.100.20, 203.0.113.9", "lee@example.com", "correct horse").status,
              429);
}

TEST_P(signin_limit_test, failures_from_many_addresses_slow_the_account_down_more_and_more) {
    register_user(*server, "max@example.com");
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(
            login_from(*server, "203.0.113." + std::to_string(10 + i), "max@example.com", "nope nope").status,
            401);
    // Past the loose per-account count every attempt waits, the owner's too, first for a second...
    auto slowed = login_from(*server, "198.51.100.1", "max@example.com", "correct horse");
    ASSERT_EQ(slowed.status, 429);
    EXPECT_EQ(slowed.header("retry-after"), "1");
    http_result next;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        next = login_from(*server, "203.0.113.99", "max@example.com", "nope nope");
    } while (next.status == 429 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(next.status, 401);
    // ...then for longer after each further failure.
    auto longer = login_from(*server, "198.51.100.1", "max@example.com", "correct horse");
    ASSERT_EQ(longer.status, 429);
    EXPECT_EQ(longer.header("retry-after"), "2");
}

class signin_burst_test : public api_test {
protected:
    std::vector<std::string> server_args() const override {
        // A costlier hash widens the window between counting and checking.
        return {"--login-max-failures", "3",     "--pwhash-ops",     "2",
                "--pwhash-mem-kib",     "16384", "--worker-threads", "8"};
    }
};

TEST_P(signin_burst_test, a_burst_of_parallel_guesses_tests_no_more_passwords_than_the_limit) {
    register_user(*server, "ned@example.com");
    std::vector<std::future<int>> tries;
    for (int i = 0; i < 16; ++i)
        tries.push_back(std::async(std::launch::async, [&, i] {
            return server
                ->json_call(
                    "POST", "/auth/login",
                    json::object{{"email", "ned@example.com"}, {"password", "guess " + std::to_string(i)}})
                .status;
        }));
    int checked = 0, refused = 0;
    for (auto& t : tries) {
        int status = t.get();
        checked += status == 401;
        refused += status == 429;
    }
    EXPECT_EQ(checked, 3);
    EXPECT_EQ(refused, 13);
}

RIZAZO_INSTANTIATE_API_SUITE(signin_limit_test);
RIZAZO_INSTANTIATE_API_SUITE(signin_burst_test);

} // namespace
} // namespace rizazo::test
