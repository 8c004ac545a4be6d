// Server processes on machines whose clocks differ: a change written through the one whose
// clock lags still reaches the next delta a device gets from the other.
#include <cstdlib>

#include "test_support.hpp"
#include "timeutil.hpp"

namespace rizazo::test {
namespace {

const char* const faketime_library = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// Starts a process with the environment given, set only while it forks.
std::unique_ptr<server_process>
start_with_environment(const server_process& first, std::vector<std::string> args,
                       const std::vector<std::pair<const char*, const char*>>& env) {
    for (const auto& [name, value] : env)
        ::setenv(name, value, 1);
    std::unique_ptr<server_process> p;
    try {
        p = std::make_unique<server_process>(server_process::peer_tag{}, first, std::move(args));
    } catch (...) {
        for (const auto& [name, value] : env)
            ::unsetenv(name);
        throw;
    }
    for (const auto& [name, value] : env)
        ::unsetenv(name);
    return p;
}

TEST(instances_clock, a_change_through_a_process_whose_clock_lags_reaches_the_next_delta) {
    if (!postgres_url())
        GTEST_SKIP() << "RIZAZO_TEST_POSTGRES_URL is not set; the processes need PostgreSQL";
    if (!std::filesystem::exists(faketime_library))
        GTEST_SKIP() << "libfaketime is not installed (scripts/install-deps.sh installs faketime)";
    server_process ahead(backend::postgres);
    const std::vector<std::string> shared = {"--key-file", (ahead.data_dir() / "server.key").string()};
    auto behind = start_with_environment(
        ahead, shared,
        {{"LD_PRELOAD", faketime_library}, {"FAKETIME", "-30s"}, {"DONT_FAKE_MONOTONIC", "1"}});

    // The lagging process really lags: its mail is named by its own clock's seconds.
    auto s = register_user(*behind, "clock@example.com");
    auto mail = std::filesystem::directory_iterator(behind->data_dir() / "mail")->path().filename().string();
    const long long mailed_at = std::stoll(mail.substr(0, mail.find('-')));
    EXPECT_LT(mailed_at, now_ms() / 1000 - 20) << mail;

    auto first = ahead.request("GET", "/library/delta", {}, s.access);
    ASSERT_EQ(first.status, 200);
    const std::string since(first.json().at("serverTime").as_string());
    wait_for_next_millisecond();
    ASSERT_EQ(behind
                  ->json_call("PUT", "/library/tracks",
                              json::object{{"tracks", json::array{track("late", "L")}}}, s.access)
                  .status,
              200);
    auto next = ahead.request("GET", "/library/delta?since=" + since, {}, s.access);
    ASSERT_EQ(next.status, 200);
    const auto delta = next.json();
    ASSERT_EQ(delta.at("tracks").as_array().size(), 1u) << next.body.substr(0, 300);
    EXPECT_EQ(delta.at("tracks").at(0).at("id"), "late");
}

} // namespace
} // namespace rizazo::test
