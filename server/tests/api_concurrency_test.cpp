// Several clients at once: deltas under concurrent writes, racing registrations and uploads.
#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "test_support.hpp"

namespace rizazo::test {
namespace {

using concurrency_test = api_test;

// The writer puts 25 rounds of 4 tracks (100 in all) and, in rounds 2, 5, 8, …, 23, deletes one
// track, so 8 deletions race with the reader's polling.
TEST_P(concurrency_test, deltas_miss_no_change_while_another_device_writes) {
    auto a = register_user(*server, "sync@example.com", "correct horse", "Writer");
    // Two logins to one account stand for two devices; only the reader's session reads.
    auto b = login_user(*server, "sync@example.com", "correct horse", "Reader");
    auto first = server->request("GET", "/library/delta", {}, b.access).json();
    std::string since(first.at("serverTime").as_string());

    std::atomic<bool> done{false};
    auto writer = std::async(std::launch::async, [&] {
        for (int round = 0; round < 25; ++round) {
            json::array batch;
            for (int k = 0; k < 4; ++k) batch.push_back(track("w" + std::to_string(round) + "-" + std::to_string(k), "T"));
            EXPECT_EQ(server->json_call("PUT", "/library/tracks", json::object{{"tracks", batch}}, a.access).status, 200);
            if (round % 3 == 2) {
                // Delete one track of the round before, so deletions race with reads too.
                auto victim = "w" + std::to_string(round - 1) + "-0";
                EXPECT_EQ(server->request("DELETE", "/library/tracks/" + victim, {}, a.access).status, 204);
            }
        }
        done = true;
    });

    // The reader only ever applies deltas, the way a second device does.
    std::set<std::string> seen;
    // Each pass asks only for changes since the last serverTime, adds new ids, drops deleted ones
    // and advances since, so a write landing before a serverTime but missing from that delta would
    // never be seen.
    auto apply = [&] {
        auto r = server->request("GET", "/library/delta?since=" + since, {}, b.access);
        // An ASSERT inside this lambda only returns from the lambda, not from the test.
        ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
        auto d = r.json();
        for (const auto& t : d.at("tracks").as_array()) seen.insert(std::string(t.at("id").as_string()));
        for (const auto& id : d.at("deletedTrackIds").as_array()) seen.erase(std::string(id.as_string()));
        since = std::string(d.at("serverTime").as_string());
    };
    while (!done) apply();
    // get() waits for the writer and rethrows anything it threw. The final apply then picks up
    // writes made after the last delta taken in the loop.
    writer.get();
    apply();

    std::set<std::string> truth;
    // A delta with no since returns the whole library and serves as the ground truth.
    auto full = server->request("GET", "/library/delta", {}, b.access).json();
    for (const auto& t : full.at("tracks").as_array())
        truth.insert(std::string(t.at("id").as_string()));
    // 100 tracks written minus 8 deleted leaves 92.
    EXPECT_EQ(truth.size(), 25u * 4 - 8);
    EXPECT_EQ(seen, truth);
}

TEST_P(concurrency_test, racing_registrations_of_one_address_make_one_account) {
    std::vector<std::future<int>> attempts;
    for (int i = 0; i < 6; ++i)
        attempts.push_back(std::async(std::launch::async, [&, i] {
            // Odd attempts differ only in letter case, so all six must be treated as the same
            // address.
            return server->json_call("POST", "/auth/register",
                                     json::object{{"email", i % 2 ? "Race@Example.com" : "race@example.com"},
                                                  {"password", "password " + std::to_string(i)}})
                .status;
        }));
    int created = 0, conflicts = 0;
    for (auto& f : attempts) {
        int status = f.get();
        created += status == 201;
        conflicts += status == 409;
    }
    // Exactly one attempt may win, and the other five must get 409 even though all six run at
    // once.
    EXPECT_EQ(created, 1);
    EXPECT_EQ(conflicts, 5);
}

class concurrent_quota_test : public api_test {
protected:
    // A 100000-byte quota fits three 30000-byte files (90000), while a fourth would reach 120000.
    std::vector<std::string> server_args() const override { return {"--quota-bytes", "100000"}; }
};

TEST_P(concurrent_quota_test, racing_uploads_never_pass_the_quota) {
    auto s = register_user(*server, "q@example.com");
    std::vector<std::future<int>> uploads;
    for (int i = 0; i < 6; ++i)
        uploads.push_back(std::async(std::launch::async, [&, i] {
            multipart_body m;
            m.field("mediaKind", "audio").file("file", "f" + std::to_string(i) + ".mp3", std::string(30000, static_cast<char>('a' + i)));
            return server->request("POST", "/storage/rivovad/upload", m.finish(), s.access, {{"Content-Type", m.content_type()}})
                .status;
        }));
    int ok = 0;
    for (auto& f : uploads) {
        int status = f.get();
        // Each upload either succeeds or is refused as too large; any other status is a failure.
        EXPECT_TRUE(status == 201 || status == 413) << status;
        ok += status == 201;
    }
    EXPECT_EQ(ok, 3);
    auto plan = server->request("GET", "/me/plan", {}, s.access).json();
    // Usage counts only the accepted uploads, so refused ones leave no bytes charged.
    EXPECT_EQ(plan.at("usedBytes").as_int64(), ok * 30000);
    std::size_t files = 0;
    // Counting regular files under files/ shows that refused uploads left nothing on disk.
    for (const auto& e : std::filesystem::recursive_directory_iterator(server->data_dir() / "files"))
        files += e.is_regular_file();
    EXPECT_EQ(files, static_cast<std::size_t>(ok));
    // Each accepted upload adds exactly one track to the library.
    EXPECT_EQ(server->request("GET", "/library/delta", {}, s.access).json().at("tracks").as_array().size(),
              static_cast<std::size_t>(ok));
}

RIZAZO_INSTANTIATE_API_SUITE(concurrency_test);
RIZAZO_INSTANTIATE_API_SUITE(concurrent_quota_test);

}  // namespace
}  // namespace rizazo::test
