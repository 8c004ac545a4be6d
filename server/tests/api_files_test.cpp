// Hosted storage: multipart upload, quota, download with ranges.
#include <fstream>
#include <random>

#include "test_support.hpp"

namespace rizazo::test {
namespace {

std::string sample_bytes(std::size_t n, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

// Posts the body unchanged, with the caller's Content-Type, to the hosted upload endpoint. The
// malformed cases need this to send broken bodies and wrong types that upload_file could never
// build.
http_result upload(const server_process& s, const std::string& token, const std::string& body,
                   const std::string& content_type) {
    return s.request("POST", "/storage/rivovad/upload", body, token, {{"Content-Type", content_type}});
}

// Builds a multipart body with title, artist, album and mediaKind text fields before the file
// part, then uploads it. The tests check that these fields come back in the created track, with
// "Song", "Band", "Record" and the given kind.
http_result upload_file(const server_process& s, const std::string& token, const std::string& name,
                        const std::string& content, const std::string& title = "Song",
                        const std::string& kind = "audio") {
    multipart_body m;
    m.field("title", title)
        .field("artist", "Band")
        .field("album", "Record")
        .field("mediaKind", kind)
        .file("file", name, content);
    return upload(s, token, m.finish(), m.content_type());
}

// Counts regular files at any depth under dir, so files under incoming count too. It returns 0
// when the folder does not exist, because the throwing recursive_directory_iterator would fail on
// a missing path.
std::size_t files_in(const std::filesystem::path& dir) {
    std::size_t n = 0;
    if (!std::filesystem::exists(dir))
        return 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            ++n;
    return n;
}

using files_test = api_test;

// The name's extension is in upper case, yet the answer must still report audio/mpeg. The size is
// 300 KiB plus 17 bytes.
TEST_P(files_test, upload_answers_a_hosted_track_and_download_returns_the_bytes) {
    auto s = register_user(*server, "a@example.com");
    const std::string content = sample_bytes(300 * 1024 + 17);
    auto r = upload_file(*server, s.access, "My Song.MP3", content);
    ASSERT_EQ(r.status, 201) << r.body;
    auto t = r.json().as_object();
    EXPECT_EQ(t.at("sourceType").as_string(), "rivovad");
    EXPECT_EQ(t.at("title").as_string(), "Song");
    EXPECT_EQ(t.at("artist").as_string(), "Band");
    EXPECT_EQ(t.at("album").as_string(), "Record");
    EXPECT_EQ(t.at("mediaKind").as_string(), "audio");
    EXPECT_EQ(t.at("mimeType").as_string(), "audio/mpeg");
    EXPECT_EQ(t.at("fileSizeBytes").as_int64(), static_cast<std::int64_t>(content.size()));
    std::string path(t.at("pathOrUri").as_string());
    ASSERT_EQ(path.rfind("/storage/rivovad/files/", 0), 0u);

    // A plain GET returns the whole file with its MIME type, advertises byte ranges, and forbids
    // content sniffing.
    auto got = server->request("GET", path, {}, s.access);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.body, content);
    EXPECT_EQ(got.header("content-type"), "audio/mpeg");
    EXPECT_EQ(got.header("accept-ranges"), "bytes");
    EXPECT_EQ(got.header("x-content-type-options"), "nosniff");

    // HEAD sends no body, but its Content-Length must equal the stored size.
    auto head = server->request("HEAD", path, {}, s.access);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), std::to_string(content.size()));

    // Other devices learn about the upload through the delta, and the plan counts it.
    auto other = login_user(*server, "a@example.com");
    auto delta = server->request("GET", "/library/delta", {}, other.access).json();
    ASSERT_EQ(delta.at("tracks").as_array().size(), 1u);
    EXPECT_EQ(delta.at("tracks").at(0).at("pathOrUri").as_string(), path);
    EXPECT_EQ(server->request("GET", "/me/plan", {}, s.access).json().at("usedBytes").as_int64(),
              static_cast<std::int64_t>(content.size()));
}

// Uses a 1000-byte file, so every expected Content-Range ends in "/1000".
TEST_P(files_test, ranges_give_206_and_unsatisfiable_ones_416) {
    auto s = register_user(*server, "a@example.com");
    const std::string content = sample_bytes(1000);
    auto r = upload_file(*server, s.access, "clip.mp4", content, "Clip", "video");
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json().at("mimeType").as_string(), "video/mp4");
    EXPECT_EQ(r.json().at("mediaKind").as_string(), "video");
    std::string path(r.json().at("pathOrUri").as_string());

    struct range_case {
        const char* header;
        std::size_t first, last;
    };
    // Examples: "bytes=-50" is a suffix and gives the last 50 bytes, 950–999. "bytes=995-5000" has
    // its end clipped to 999. "bytes=-5000" asks for a suffix longer than the file and gets all of
    // it, 0–999.
    const range_case ok[] = {
        {"bytes=0-9", 0, 9},         {"bytes=100-199", 100, 199},  {"bytes=-50", 950, 999},
        {"bytes=990-", 990, 999},    {"bytes=995-5000", 995, 999}, {"bytes=-5000", 0, 999},
        {"bytes=999-999", 999, 999},
    };
    for (const auto& c : ok) {
        auto got = server->request("GET", path, {}, s.access, {{"Range", c.header}});
        ASSERT_EQ(got.status, 206) << c.header;
        // The range is inclusive, so its length is last − first + 1. For 100–199 that gives 100
        // bytes starting at offset 100.
        EXPECT_EQ(got.body, content.substr(c.first, c.last - c.first + 1)) << c.header;
        EXPECT_EQ(got.header("content-range"),
                  "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/1000")
            << c.header;
    }
    // Each of these is refused with 416: a start at or past the size, a reversed range, a
    // non-numeric value, an empty suffix and a doubled dash. The Content-Range still names the
    // full size.
    for (const char* bad :
         {"bytes=1000-", "bytes=5000-6000", "bytes=20-10", "bytes=abc", "bytes=-0", "bytes=--5"}) {
        auto got = server->request("GET", path, {}, s.access, {{"Range", bad}});
        EXPECT_EQ(got.status, 416) << bad;
        EXPECT_EQ(got.header("content-range"), "bytes */1000") << bad;
    }
    // A unit the server does not know is ignored: the whole file.
    auto whole = server->request("GET", path, {}, s.access, {{"Range", "items=0-1"}});
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), 1000u);
}

TEST_P(files_test, files_belong_to_their_owner_only) {
    auto a = register_user(*server, "a@example.com");
    auto b = register_user(*server, "b@example.com");
    auto r = upload_file(*server, a.access, "x.flac", sample_bytes(100));
    ASSERT_EQ(r.status, 201);
    std::string path(r.json().at("pathOrUri").as_string());
    // Another user gets 404 rather than 403, so the answer does not reveal that the path exists. A
    // request with no token gets 401.
    EXPECT_EQ(server->request("GET", path, {}, b.access).status, 404);
    EXPECT_EQ(server->request("GET", path).status, 401);
    EXPECT_EQ(server->request("GET", path, {}, a.access).status, 200);
    // The upload counts only against its owner's quota.
    EXPECT_EQ(server->request("GET", "/me/plan", {}, b.access).json().at("usedBytes").as_int64(), 0);
    // B cannot delete A's hosted track either.
    std::string id(r.json().at("id").as_string());
    EXPECT_EQ(server->request("DELETE", "/library/tracks/" + id, {}, b.access).status, 404);
    EXPECT_EQ(server->request("GET", path, {}, a.access).status, 200);
}

TEST_P(files_test, deleting_the_track_frees_the_file_and_the_quota) {
    auto s = register_user(*server, "a@example.com");
    auto r = upload_file(*server, s.access, "x.ogg", sample_bytes(5000));
    ASSERT_EQ(r.status, 201);
    std::string path(r.json().at("pathOrUri").as_string()), id(r.json().at("id").as_string());
    // The single upload is the only file under files, counting incoming.
    EXPECT_EQ(files_in(server->data_dir() / "files"), 1u);
    EXPECT_EQ(server->request("DELETE", "/library/tracks/" + id, {}, s.access).status, 204);
    EXPECT_EQ(server->request("GET", path, {}, s.access).status, 404);
    EXPECT_EQ(server->request("GET", "/me/plan", {}, s.access).json().at("usedBytes").as_int64(), 0);
    EXPECT_EQ(files_in(server->data_dir() / "files"), 0u);
}

// Each hostile name still uploads with 201. The stored path must contain no "..", and the bytes
// must come back unchanged.
TEST_P(files_test, hostile_file_names_never_become_paths) {
    auto s = register_user(*server, "a@example.com");
    for (const char* name :
         {"../../../../tmp/rizazo-escape.mp3", "..\\..\\evil.mp3", "/etc/passwd", "a\"b.mp3"}) {
        multipart_body m;
        m.field("mediaKind", "audio").file("file", name, "data");
        auto r = upload(*server, s.access, m.finish(), m.content_type());
        ASSERT_EQ(r.status, 201) << name << ": " << r.body;
        std::string path(r.json().at("pathOrUri").as_string());
        EXPECT_EQ(path.find(".."), std::string::npos);
        EXPECT_EQ(server->request("GET", path, {}, s.access).body, "data");
    }
    // The traversal target outside the data folder was never created, and no partial upload was
    // left in incoming.
    EXPECT_FALSE(std::filesystem::exists("/tmp/rizazo-escape.mp3"));
    EXPECT_EQ(files_in(server->data_dir() / "files" / "incoming"), 0u);
    // Download paths built by hand are tried: a raw traversal, a percent-encoded traversal, an
    // empty file name, and a well-formed 32-hex name that no row announces. Each must give 404,
    // and the answer must not echo the key file's name.
    for (const char* path :
         {"/storage/rivovad/files/../../server.key", "/storage/rivovad/files/..%2F..%2Fserver.key",
          "/storage/rivovad/files/", "/storage/rivovad/files/ABCDEF0123456789abcdef0123456789"}) {
        auto r = server->request("GET", path, {}, s.access);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body.find("server.key"), std::string::npos);
    }
}

TEST_P(files_test, malformed_uploads_are_refused_and_leave_nothing_behind) {
    auto s = register_user(*server, "a@example.com");
    // good.text is read before finish(), so it serves as a body without the closing boundary.
    multipart_body good;
    good.field("title", "t").field("mediaKind", "audio").file("file", "a.mp3", sample_bytes(2000));
    std::string full = good.finish();
    multipart_body no_file;
    no_file.field("title", "t").field("mediaKind", "audio");
    multipart_body bad_kind;
    bad_kind.field("mediaKind", "podcast").file("file", "a.mp3", "x");
    multipart_body two_files;
    two_files.file("file", "a.mp3", "x").file("file", "b.mp3", "y");
    multipart_body long_field;
    long_field.field("title", std::string(5000, 't')).file("file", "a.mp3", "x");

    struct bad {
        std::string body;
        std::string content_type;
        int status;
        const char* why;
    };
    const bad cases[] = {
        {good.text, good.content_type(), 400, "no closing boundary"},
        {full.substr(0, full.size() / 2), good.content_type(), 400, "cut in the middle"},
        {no_file.finish(), no_file.content_type(), 400, "no file part"},
        {bad_kind.finish(), bad_kind.content_type(), 400, "unknown media kind"},
        {two_files.finish(), two_files.content_type(), 400, "two files"},
        {long_field.finish(), long_field.content_type(), 400, "field too long"},
        {"garbage", good.content_type(), 400, "no boundary at all"},
        {full, "application/json", 415, "not multipart"},
        {full, "multipart/form-data", 415, "no boundary parameter"},
    };
    for (const auto& c : cases) {
        auto r = upload(*server, s.access, c.body, c.content_type);
        EXPECT_EQ(r.status, c.status) << c.why << ": " << r.body;
        // The error text is checked only when the status matched, so a wrong status gives one
        // failure instead of two.
        if (r.status == c.status) {
            EXPECT_FALSE(r.error().empty()) << c.why;
        }
    }
    // A valid body with no token is refused with 401.
    EXPECT_EQ(
        server->request("POST", "/storage/rivovad/upload", full, {}, {{"Content-Type", good.content_type()}})
            .status,
        401);
    // None of the refused uploads left a track, a charged byte or a file on disk.
    EXPECT_TRUE(
        server->request("GET", "/library/delta", {}, s.access).json().at("tracks").as_array().empty());
    EXPECT_EQ(server->request("GET", "/me/plan", {}, s.access).json().at("usedBytes").as_int64(), 0);
    EXPECT_EQ(files_in(server->data_dir() / "files"), 0u);
}

TEST_P(files_test, a_client_that_disconnects_mid_upload_leaves_no_file) {
    auto s = register_user(*server, "a@example.com");
    multipart_body m;
    m.field("mediaKind", "audio").file("file", "a.mp3", sample_bytes(100000));
    std::string body = m.finish();
    std::string head = "POST /storage/rivovad/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                       s.access + "\r\nContent-Type: " + m.content_type() +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // Sends the head and only half of the announced body.
    server->raw(head + body.substr(0, body.size() / 2), true);
    // The server notices the end of the stream and drops the partial file; poll briefly.
    for (int i = 0; i < 250 && files_in(server->data_dir() / "files") != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop above polls up to 250 times, 20 ms apart, roughly 5 s, before this final check.
    EXPECT_EQ(files_in(server->data_dir() / "files"), 0u);
    EXPECT_TRUE(
        server->request("GET", "/library/delta", {}, s.access).json().at("tracks").as_array().empty());
}

class quota_test : public api_test {
protected:
    // Every user's quota is 100000 bytes in this fixture.
    std::vector<std::string> server_args() const override { return {"--quota-bytes", "100000"}; }
};

TEST_P(quota_test, uploads_past_the_quota_are_refused_with_413) {
    auto s = register_user(*server, "a@example.com");
    ASSERT_EQ(upload_file(*server, s.access, "a.mp3", sample_bytes(60000)).status, 201);
    // 60000 + 60000 = 120000 exceeds 100000, so the upload gets 413.
    auto over = upload_file(*server, s.access, "b.mp3", sample_bytes(60000));
    EXPECT_EQ(over.status, 413);
    EXPECT_FALSE(over.error().empty());
    // Far over: refused from the announced length before the body is read.
    auto huge = upload_file(*server, s.access, "c.mp3", sample_bytes(2000000));
    EXPECT_EQ(huge.status, 413);
    auto plan = server->request("GET", "/me/plan", {}, s.access).json();
    EXPECT_EQ(plan.at("usedBytes").as_int64(), 60000);
    EXPECT_EQ(plan.at("quotaBytes").as_int64(), 100000);
    // The two refused uploads left no file; only the first one is on disk.
    EXPECT_EQ(files_in(server->data_dir() / "files"), 1u);
    // What is left still fits.
    EXPECT_EQ(upload_file(*server, s.access, "d.mp3", sample_bytes(40000)).status, 201);
}

TEST_P(files_test, files_no_row_announces_are_removed_at_start_once_they_are_old) {
    auto s = register_user(*server, "orphan@example.com");
    auto kept = upload_file(*server, s.access, "kept.mp3", sample_bytes(5000));
    ASSERT_EQ(kept.status, 201) << kept.body;
    std::string kept_path(kept.json().at("pathOrUri").as_string());
    // What a kill between the rename and the commit leaves behind: a file in the user's
    // folder that no row announces. A fresh one may be another process's upload about to
    // commit, so only old ones go.
    auto folder = server->data_dir() / "files" / s.user_id;
    // The orphan sits directly in the user's folder, named like a stored file: 32 hex characters.
    auto old_orphan = folder / "0123456789abcdef0123456789abcdef";
    auto new_orphan = folder / "fedcba9876543210fedcba9876543210";
    // The stray folder's all-zero name stands for a folder that belongs to no user.
    auto stray_folder = server->data_dir() / "files" / "00000000000000000000000000000000";
    std::filesystem::create_directories(stray_folder);
    for (const auto& p : {old_orphan, new_orphan, stray_folder / "0123456789abcdef0123456789abcdef"}) {
        std::ofstream(p) << "left over";
    }
    // Two hours is taken to be past the server's age limit for removal; new_orphan keeps its fresh
    // time and must survive.
    auto two_hours_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    std::filesystem::last_write_time(old_orphan, two_hours_ago);
    std::filesystem::last_write_time(stray_folder / "0123456789abcdef0123456789abcdef", two_hours_ago);
    // The kept file's name on disk is the last segment of its pathOrUri. It is aged too, so the
    // test shows that age alone never removes a file that a row announces.
    std::filesystem::last_write_time(folder / kept_path.substr(kept_path.rfind('/') + 1), two_hours_ago);

    // The restart is what runs the cleanup of old files that no row announces.
    server->restart();
    EXPECT_FALSE(std::filesystem::exists(old_orphan));
    EXPECT_FALSE(std::filesystem::exists(stray_folder / "0123456789abcdef0123456789abcdef"));
    EXPECT_TRUE(std::filesystem::exists(new_orphan));
    auto again = login_user(*server, "orphan@example.com");
    auto download = server->request("GET", kept_path, {}, again.access);
    EXPECT_EQ(download.status, 200);
    // The kept file is still served in full after the cleanup, compared against the same seeded
    // bytes.
    EXPECT_EQ(download.body, sample_bytes(5000));
}

TEST_P(files_test, a_large_file_streams_both_ways) {
    auto s = register_user(*server, "a@example.com");
    // 12 MiB with seed 3.
    const std::string content = sample_bytes(12 * 1024 * 1024, 3);
    auto r = upload_file(*server, s.access, "big.mkv", content, "Big", "video");
    ASSERT_EQ(r.status, 201) << r.body;
    auto got = server->request("GET", std::string(r.json().at("pathOrUri").as_string()), {}, s.access);
    ASSERT_EQ(got.status, 200);
    // EXPECT_TRUE with == is used instead of EXPECT_EQ, so a failure does not print two 12 MiB
    // strings.
    EXPECT_TRUE(got.body == content);
    // The .mkv extension must map to video/x-matroska.
    EXPECT_EQ(got.header("content-type"), "video/x-matroska");
}

RIZAZO_INSTANTIATE_API_SUITE(files_test);
// quota_test needs its own instantiation because it is a separate fixture with its own server
// arguments.
RIZAZO_INSTANTIATE_API_SUITE(quota_test);

} // namespace
} // namespace rizazo::test
