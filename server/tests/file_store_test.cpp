// The folder back end of the hosted-file store, without a server.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "crypto.hpp"
#include "file_store.hpp"
#include "json_util.hpp"

namespace rizazo {
namespace {

class folder_store_test : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before crypto::random_id names the folder; the random name keeps test runs that
        // share a temp directory apart.
        crypto::initialize();
        dir = std::filesystem::temp_directory_path() / ("rizazo-file-store-test-" + crypto::random_id());
        store = make_folder_store(dir);
    }
    // remove_all takes the store's whole tree with it, incoming files and kept files alike.
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Asks the store for a fresh incoming path and writes the text there; the unnamed ofstream is
    // closed at the end of its statement, so the bytes are on disk before the path is returned.
    std::filesystem::path incoming_with(const std::string& text) {
        auto p = store->incoming_file();
        std::ofstream(p) << text;
        return p;
    }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir;
    std::unique_ptr<file_store> store;
};

// Both ids are 32 lowercase hex characters, the shape the sweep treats as an id ("not-an-id" in
// the sweep test is not).
const std::string user = "0123456789abcdef0123456789abcdef";
const std::string file = "fedcba9876543210fedcba9876543210";

TEST_F(folder_store_test, a_kept_upload_is_read_back_and_removed) {
    auto incoming = incoming_with("the bytes");
    // A second call must give a different path, so two uploads in flight never write into one
    // file.
    EXPECT_NE(incoming, store->incoming_file()); // each upload has a file of its own
    store->keep(incoming, user, file);
    // keep moves the incoming file rather than copying it.
    EXPECT_FALSE(std::filesystem::exists(incoming));
    EXPECT_EQ(read(store->local_path(user, file)), "the bytes");
    store->remove(user, file);
    EXPECT_FALSE(std::filesystem::exists(store->local_path(user, file)));
    // A second remove of a file that is gone must not throw.
    store->remove(user, file); // already gone: no error
}

TEST_F(folder_store_test, keeping_an_upload_that_is_not_there_fails_as_storage_trouble) {
    try {
        // The path is under the store's incoming folder but was never created; keep must report it
        // as api_error 507, not as a missing-file error of some other kind.
        store->keep(dir / "incoming" / "never-written.part", user, file);
        FAIL() << "kept a file that does not exist";
    } catch (const api_error& e) {
        EXPECT_EQ(e.status, 507u);
    }
}

// Each case is written through keep, then backdated; the sweep must judge files only by age, by
// whether the name is an id, and by the record callback.
TEST_F(folder_store_test, the_sweep_removes_only_old_files_without_records) {
    const auto now = std::filesystem::file_time_type::clock::now();
    const auto age = std::chrono::hours(1);
    // With an age of one hour, old is 65 minutes back and young 55 minutes back, five minutes on
    // either side of the cutoff.
    const auto old = now - age - std::chrono::minutes(5);
    const auto young = now - age + std::chrono::minutes(5);
    const std::string recorded = "11111111111111111111111111111111";
    struct case_t {
        std::string name; // under the user's folder
        std::filesystem::file_time_type written;
        bool stays;
    } cases[] = {
        {recorded, old, true},                             // named by a record
        {"22222222222222222222222222222222", young, true}, // perhaps about to be committed elsewhere
        {"33333333333333333333333333333333", old, false},  // a kill between keep and commit
        {"not-an-id", old, true},                          // not ours to judge
    };
    for (const auto& c : cases) {
        store->keep(incoming_with("x"), user, c.name);
        std::filesystem::last_write_time(store->local_path(user, c.name), c.written);
    }
    // An incoming file older than the cutoff is removed without any record lookup; a fresh one may
    // still be receiving bytes and stays.
    auto stale = incoming_with("partial");
    std::filesystem::last_write_time(stale, old);
    auto arriving = incoming_with("partial");

    std::set<std::pair<std::string, std::string>> asked;
    // The callback stands for the database: it records every question and says a record exists
    // only for the recorded id.
    store->sweep(age, [&](const std::string& u, const std::string& f) {
        asked.insert({u, f});
        return f == recorded;
    });
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(store->local_path(user, c.name)), c.stays) << c.name;
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(arriving));
    // Only old files with ids are looked up in the database.
    EXPECT_EQ(asked, (std::set<std::pair<std::string, std::string>>{
                         {user, recorded}, {user, "33333333333333333333333333333333"}}));
}

} // namespace
} // namespace rizazo
