// Three server processes on one PostgreSQL database behind nginx, each with a data folder
// of its own, sharing only the database, the key and the hosted-file folder: what one
// process answers, any other answers the same, and a process killed outright loses no
// write it acknowledged.
#include <atomic>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "nginx_balancer.hpp"
#include "test_support.hpp"

namespace rizazo::test {
namespace {

// Fixture for three server processes behind one balancer. SetUp starts the first process on
// PostgreSQL, then two peers built from it with the same arguments, and puts an nginx balancer
// over all three ports; TearDown takes them down in the reverse order. The test is skipped, not
// failed, when no PostgreSQL URL is set or no nginx binary is found.
class instances_test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!postgres_url())
            GTEST_SKIP() << "RIZAZO_TEST_POSTGRES_URL is not set; the instances need PostgreSQL";
        if (nginx_balancer::binary().empty())
            GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh installs nginx-light)";
        // The folder name joins the process id with a random number, so test runs going on at once
        // on one machine each get a folder of their own.
        shared_ = std::filesystem::temp_directory_path() / ("rizazo-shared-" + std::to_string(::getpid()) +
                                                            "-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(shared_);
        const std::vector<std::string> args = {"--key-file",
                                               (shared_ / "server.key").string(),
                                               "--files-dir",
                                               (shared_ / "files").string(),
                                               "--trusted-proxy",
                                               "127.0.0.1/32",
                                               "--login-max-failures",
                                               "3",
                                               "--max-parallel-uploads",
                                               "2"};
        // Instance 0 is created on the PostgreSQL backend; the two peers are made from it, so all
        // three share its database.
        servers_.push_back(std::make_unique<server_process>(backend::postgres, args));
        for (int i = 0; i < 2; ++i)
            servers_.push_back(
                std::make_unique<server_process>(server_process::peer_tag{}, *servers_[0], args));
        // The balancer is given the three ports in the same order as servers_, so at(i) and the
        // balancer reach the same processes.
        std::vector<unsigned short> ports;
        for (auto& s : servers_)
            ports.push_back(s->port());
        balancer_ = std::make_unique<nginx_balancer>(ports);
    }
    void TearDown() override {
        // The balancer is stopped before the processes it forwards to.
        balancer_.reset();
        // Peers first: the first one's owner drops the schema.
        while (!servers_.empty())
            servers_.pop_back();
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(shared_, ec);
    }

    // Bounds-checked through vector::at: an index outside 0 to 2 throws instead of reading past
    // the vector.
    server_process& at(int i) { return *servers_.at(static_cast<std::size_t>(i)); }
    // The balancer is handed out as a plain http_endpoint, so the same helpers work against it and
    // against a single instance.
    const http_endpoint& lb() { return *balancer_; }

    std::filesystem::path shared_;
    std::vector<std::unique_ptr<server_process>> servers_;
    std::unique_ptr<nginx_balancer> balancer_;
};

// Returns the ids in a full delta (no since) of the user behind the token. On any status other
// than 200 it records a failure and returns an empty set, so the caller's comparison fails instead
// of the JSON parse throwing.
std::set<std::string> track_ids(const http_endpoint& e, const std::string& access) {
    std::set<std::string> out;
    auto r = e.request("GET", "/library/delta", {}, access);
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
    if (r.status != 200)
        return out;
    const auto delta = r.json();
    for (const auto& t : delta.at("tracks").as_array())
        out.insert(std::string(t.at("id").as_string()));
    return out;
}

// Builds only the request line and headers of an upload. Content-Length is the size of the whole
// body, so a caller can send part of the body and keep the connection open while the server waits
// for the rest.
std::string upload_request(const std::string& access, const multipart_body& m, const std::string& body) {
    return "POST /storage/rivovad/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + access +
           "\r\nContent-Type: " + m.content_type() + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n";
}

// Walks one user's devices and a second user through the balancer and single instances in turn,
// checking each piece of shared state from an instance other than the one that wrote it, then
// kills an instance during a stream of writes.
TEST_F(instances_test, any_instance_answers_for_any_other_and_a_killed_one_loses_no_acknowledged_write) {
    // Two users, the first on two devices, all through the balancer.
    auto laptop = register_user(lb(), "one@example.com", "correct horse", "Laptop");
    // Logging in again as the same user gives a second device with tokens of its own.
    auto phone = login_user(lb(), "one@example.com", "correct horse", "Phone");
    auto other = register_user(lb(), "two@example.com", "correct horse", "Desktop");

    // A file uploaded through one instance is read back from every instance.
    std::string bytes(300000, '\0');
    // A fixed seed of 7 makes the 300000 bytes look random but come out the same on every run.
    std::mt19937 random(7);
    for (auto& b : bytes)
        b = static_cast<char>(random());
    multipart_body m;
    m.field("title", "Shared").field("mediaKind", "audio").file("file", "shared.mp3", bytes);
    // The balancer picks which instance stores the upload; the loop below reads it back from each
    // of them directly.
    auto uploaded = lb().request("POST", "/storage/rivovad/upload", m.finish(), laptop.access,
                                 {{"Content-Type", m.content_type()}});
    ASSERT_EQ(uploaded.status, 201) << uploaded.body;
    const std::string path(uploaded.json().at("pathOrUri").as_string());
    const std::string hosted_track(uploaded.json().at("id").as_string());
    // Each instance must serve the file to the owner's other device and answer 404 to the other
    // user.
    for (int i = 0; i < 3; ++i) {
        auto got = at(i).request("GET", path, {}, phone.access);
        ASSERT_EQ(got.status, 200) << "instance " << i;
        EXPECT_TRUE(got.body == bytes) << "instance " << i;
        EXPECT_EQ(at(i).request("GET", path, {}, other.access).status, 404) << "instance " << i;
    }

    // Changes written through one instance reach the other device from every instance.
    json::array batch{track("a", "A"), track("b", "B")};
    // The batch is written only through instance 0, then read from all three.
    ASSERT_EQ(
        at(0).json_call("PUT", "/library/tracks", json::object{{"tracks", batch}}, laptop.access).status,
        200);
    // The uploaded file counts as a track too, so the library holds three ids: a, b and the hosted
    // one.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(track_ids(at(i), phone.access), (std::set<std::string>{"a", "b", hosted_track}))
            << "instance " << i;
    EXPECT_TRUE(track_ids(lb(), other.access).empty());

    // A refresh whose answer was lost is retried on another instance: the same new pair.
    auto first = at(0).json_call("POST", "/auth/refresh", json::object{{"refreshToken", phone.refresh}});
    auto retried = at(1).json_call("POST", "/auth/refresh", json::object{{"refreshToken", phone.refresh}});
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_EQ(retried.status, 200) << retried.body;
    EXPECT_EQ(retried.json().at("accessToken"), first.json().at("accessToken"));
    EXPECT_EQ(retried.json().at("refreshToken"), first.json().at("refreshToken"));
    // The phone keeps the new pair; instance 2 must accept an access token it did not issue.
    phone.access = std::string(first.json().at("accessToken").as_string());
    phone.refresh = std::string(first.json().at("refreshToken").as_string());
    EXPECT_EQ(at(2).request("GET", "/me/plan", {}, phone.access).status, 200);

    // Failed sign-ins count across instances: three failures, one on each, use up the limit.
    auto wrong = [&](int i) {
        return at(i)
            .json_call("POST", "/auth/login",
                       json::object{{"email", "two@example.com"}, {"password", "wrong"}})
            .status;
    };
    // One failure on each instance makes three, the limit set in the arguments.
    EXPECT_EQ(wrong(0), 401);
    EXPECT_EQ(wrong(1), 401);
    EXPECT_EQ(wrong(2), 401);
    // Even the right password is then refused with 429 and a Retry-After header, because the
    // failure count is shared.
    auto locked = lb().json_call("POST", "/auth/login",
                                 json::object{{"email", "two@example.com"}, {"password", "correct horse"}});
    EXPECT_EQ(locked.status, 429) << locked.body;
    EXPECT_FALSE(locked.header("retry-after").empty());

    // Uploads in progress count across instances: two held open elsewhere leave none here.
    std::vector<std::unique_ptr<raw_connection>> open;
    std::vector<std::string> rests;
    // Each upload goes to instance 0 or 1 with its headers and only the first 1000 bytes of the
    // body; the rest is kept to finish it later.
    for (int i = 0; i < 2; ++i) {
        multipart_body part;
        part.field("mediaKind", "audio")
            .file("file", "slow" + std::to_string(i) + ".mp3", std::string(50000, 's'));
        std::string body = part.finish();
        open.push_back(std::make_unique<raw_connection>(at(i).port()));
        open.back()->send(upload_request(laptop.access, part, body) + body.substr(0, 1000));
        rests.push_back(body.substr(1000));
    }
    // Waits until instance 2 reports at least 2 × 50000 = 100000 reserved bytes, so both held
    // uploads have been registered before the third one is tried.
    ASSERT_TRUE(wait_until(
        [&] {
            auto plan = at(2).request("GET", "/me/plan", {}, laptop.access);
            return plan.status == 200 && plan.json().at("reservedBytes").as_int64() >= 2 * 50000;
        },
        std::chrono::seconds(10)));
    // With two uploads open elsewhere and a limit of 2, this three-byte upload on instance 2 must
    // be refused with 429.
    multipart_body third;
    third.field("mediaKind", "audio").file("file", "third.mp3", "abc");
    auto busy = at(2).request("POST", "/storage/rivovad/upload", third.finish(), laptop.access,
                              {{"Content-Type", third.content_type()}});
    EXPECT_EQ(busy.status, 429) << busy.body;
    // Sending the rest of each body completes the held uploads; rfind at position 0 checks that
    // the answer starts with a 201 status line. These two tracks are counted again at the end.
    for (std::size_t i = 0; i < open.size(); ++i) {
        open[i]->send(rests[i]);
        auto answer = open[i]->read_answer();
        EXPECT_EQ(answer.rfind("HTTP/1.1 201", 0), 0u) << answer.substr(0, 200);
    }

    // The portal: signed in on one instance, its session and CSRF token hold on the others.
    auto sign_in_page = at(0).request("GET", "/portal");
    const std::string login_token = set_cookie(sign_in_page, "rz_login");
    ASSERT_FALSE(login_token.empty());
    const std::map<std::string, std::string> form = {{"Content-Type", "application/x-www-form-urlencoded"}};
    auto with_cookie = [&](const std::string& cookie) {
        auto h = form;
        h["Cookie"] = cookie;
        return h;
    };
    auto signed_in = at(1).request("POST", "/portal/login",
                                   "email=one%40example.com&password=correct+horse&csrf=" + login_token, {},
                                   with_cookie("rz_login=" + login_token));
    ASSERT_EQ(signed_in.status, 303) << signed_in.body;
    const std::string portal_session = set_cookie(signed_in, "rz_session");
    // The session cookie set by instance 1 must open the dashboard on instance 2, whose page
    // carries the CSRF token used for the next form.
    auto dashboard = at(2).request("GET", "/portal", {}, {}, {{"Cookie", "rz_session=" + portal_session}});
    ASSERT_EQ(dashboard.status, 200);
    const std::string csrf = form_token(dashboard.body);
    ASSERT_FALSE(csrf.empty());
    // The profile change is posted to instance 0 and must show on instance 1 after the 303.
    EXPECT_EQ(at(0)
                  .request("POST", "/portal/profile",
                           "displayName=Moved+Name&email=one%40example.com&csrf=" + csrf, {},
                           with_cookie("rz_session=" + portal_session))
                  .status,
              303);
    EXPECT_NE(at(1)
                  .request("GET", "/portal", {}, {}, {{"Cookie", "rz_session=" + portal_session}})
                  .body.find("Moved Name"),
              std::string::npos);

    // One instance is killed outright while a device writes through the balancer. The
    // device tries a refused write again, as the program does; every write it was told
    // succeeded must be there afterwards, and it goes on writing on the others.
    const int writes = 60;
    std::atomic<int> acknowledged{0};
    std::atomic<int> refusals{0};
    // Writes w0 to w59 one at a time through the balancer. Each id is tried up to 20 times; each
    // non-200 answer counts as a refusal and each 200 as an acknowledged write.
    auto writer = std::async(std::launch::async, [&] {
        std::vector<std::string> done;
        for (int i = 0; i < writes; ++i) {
            const std::string id = "w" + std::to_string(i);
            for (int attempt = 0; attempt < 20; ++attempt) {
                auto r = lb().json_call("PUT", "/library/tracks",
                                        json::object{{"tracks", json::array{track(id, "Written")}}},
                                        laptop.access);
                if (r.status == 200) {
                    done.push_back(id);
                    ++acknowledged;
                    break;
                }
                ++refusals;
            }
        }
        return done;
    });
    // Killing instance 1 only after a third of the writes (20) were acknowledged puts the kill in
    // the middle of the stream.
    ASSERT_TRUE(wait_until([&] { return acknowledged >= writes / 3; }, std::chrono::seconds(30)));
    at(1).kill_hard();
    auto done = writer.get();
    // Every id must in the end have been acknowledged, through the instances still running.
    EXPECT_EQ(done.size(), static_cast<std::size_t>(writes));
    // Only writes in flight at the kill can have failed, each once.
    EXPECT_LE(refusals.load(), 3);

    // Expected ids: a, b, the hosted track and the 60 writes, 3 + 60 = 63.
    std::set<std::string> expected{"a", "b", hosted_track};
    expected.insert(done.begin(), done.end());
    for (int i : {0, 2})
        EXPECT_EQ(track_ids(at(i), phone.access).size(), expected.size() + 2) << "instance " << i;
    auto seen = track_ids(lb(), phone.access);
    for (const auto& id : expected)
        EXPECT_TRUE(seen.contains(id)) << id;

    // The devices go on through the balancer: refresh, upload, read back.
    auto again = lb().json_call("POST", "/auth/refresh", json::object{{"refreshToken", phone.refresh}});
    ASSERT_EQ(again.status, 200) << again.body;
    multipart_body late;
    late.field("mediaKind", "audio").file("file", "late.mp3", "late bytes");
    auto after = lb().request("POST", "/storage/rivovad/upload", late.finish(), laptop.access,
                              {{"Content-Type", late.content_type()}});
    ASSERT_EQ(after.status, 201) << after.body;
    EXPECT_EQ(
        lb().request("GET", std::string(after.json().at("pathOrUri").as_string()), {}, laptop.access).body,
        "late bytes");
}

} // namespace
} // namespace rizazo::test
