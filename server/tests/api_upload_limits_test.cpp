// Uploads in progress count against the quota, and one account cannot hold many at once.
#include <thread>

#include "test_support.hpp"

namespace rizazo::test {
namespace {

std::uint64_t incoming_bytes(const server_process& s) {
    std::uint64_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(s.data_dir() / "files" / "incoming", ec)) {
        // A refused upload's file may go while it is counted.
        auto size = e.file_size(ec);
        n += ec ? 0 : size;
    }
    return n;
}

struct held_upload {
    std::unique_ptr<raw_connection> conn;
    std::string rest;
};

// Starts an upload of `size` bytes and sends all but the last few: the server holds it
// open, as a slow client would make it.
held_upload start_upload(const server_process& s, const std::string& token, std::size_t size, int n) {
    multipart_body m;
    m.field("mediaKind", "audio").file("file", "f" + std::to_string(n) + ".mp3", std::string(size, 'u'));
    std::string body = m.finish();
    held_upload h{std::make_unique<raw_connection>(s.port()), body.substr(body.size() - 100)};
    h.conn->send("POST /storage/rivovad/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                 "\r\nContent-Type: " + m.content_type() + "\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() - 100));
    return h;
}

// Waits until the server has either answered this upload or written what it was sent
// (short of the last read, which waits for a whole 64 KiB, and the file's buffer).
bool settled(held_upload& h, const server_process& s, std::uint64_t written_before, std::size_t size) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (h.conn->readable_within(std::chrono::milliseconds(20)) ||
            incoming_bytes(s) + 80 * 1024 >= written_before + size)
            return true;
    }
    return false;
}

class upload_quota_test : public api_test {
protected:
    std::vector<std::string> server_args() const override {
        return {"--quota-bytes", "1000000", "--max-parallel-uploads", "3"};
    }
};

TEST_P(upload_quota_test, uploads_in_progress_cannot_together_pass_the_quota_or_the_parallel_cap) {
    auto s = register_user(*server, "up@example.com");
    const std::size_t size = 300000;
    std::vector<held_upload> held;
    int refused_quota = 0, refused_busy = 0;
    for (int i = 0; i < 8; ++i) {
        std::uint64_t before = incoming_bytes(*server);
        auto h = start_upload(*server, s.access, size, i);
        ASSERT_TRUE(settled(h, *server, before, size)) << "upload " << i;
        if (h.conn->readable_within(std::chrono::milliseconds(0))) {
            auto answer = h.conn->read_answer();
            refused_quota += answer.rfind("HTTP/1.1 413", 0) == 0;
            refused_busy += answer.rfind("HTTP/1.1 429", 0) == 0;
            EXPECT_TRUE(answer.rfind("HTTP/1.1 413", 0) == 0 || answer.rfind("HTTP/1.1 429", 0) == 0)
                << answer;
        } else {
            held.push_back(std::move(h));
        }
        // Never more on disk than the quota allows.
        EXPECT_LE(incoming_bytes(*server), 1000000u);
    }
    EXPECT_EQ(held.size(), 3u);
    EXPECT_EQ(refused_quota + refused_busy, 5);
    for (auto& h : held) {
        h.conn->send(h.rest);
        auto answer = h.conn->read_answer();
        EXPECT_EQ(answer.rfind("HTTP/1.1 201", 0), 0u) << answer.substr(0, 200);
    }
    EXPECT_EQ(server->request("GET", "/me/plan", {}, s.access).json().at("usedBytes").as_int64(), 900000);
    // Once those are done, an upload that fits the room left goes through.
    multipart_body m;
    m.field("mediaKind", "audio").file("file", "small.mp3", std::string(50000, 's'));
    EXPECT_EQ(server
                  ->request("POST", "/storage/rivovad/upload", m.finish(), s.access,
                            {{"Content-Type", m.content_type()}})
                  .status,
              201);
}

class upload_cap_test : public api_test {
protected:
    std::vector<std::string> server_args() const override { return {"--max-parallel-uploads", "2"}; }
};

TEST_P(upload_cap_test, a_third_parallel_upload_waits_its_turn_with_429) {
    auto s = register_user(*server, "cap@example.com");
    auto other = register_user(*server, "other@example.com");
    std::vector<held_upload> held;
    for (int i = 0; i < 2; ++i) {
        std::uint64_t before = incoming_bytes(*server);
        held.push_back(start_upload(*server, s.access, 100000, i));
        ASSERT_TRUE(settled(held.back(), *server, before, 100000));
        ASSERT_FALSE(held.back().conn->readable_within(std::chrono::milliseconds(0)));
    }
    auto third = start_upload(*server, s.access, 100000, 3);
    auto answer = third.conn->read_answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 429", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("Retry-After"), std::string::npos);
    // Another account is not affected.
    multipart_body m;
    m.field("mediaKind", "audio").file("file", "o.mp3", std::string(1000, 'o'));
    EXPECT_EQ(server
                  ->request("POST", "/storage/rivovad/upload", m.finish(), other.access,
                            {{"Content-Type", m.content_type()}})
                  .status,
              201);
    // A client that gives up frees its place.
    held.pop_back();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    do {
        status = server
                     ->request("POST", "/storage/rivovad/upload", m.finish(), s.access,
                               {{"Content-Type", m.content_type()}})
                     .status;
    } while (status == 429 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(status, 201);
}

RIZAZO_INSTANTIATE_API_SUITE(upload_quota_test);
RIZAZO_INSTANTIATE_API_SUITE(upload_cap_test);

} // namespace
} // namespace rizazo::test
