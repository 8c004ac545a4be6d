// Multipart parsing and byte ranges, without a server.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "http_fetch.hpp"
#include "hosted_files.hpp"
#include "json_util.hpp"
#include "multipart.hpp"

namespace rizazo {
namespace {

struct collected {
    std::vector<multipart_parser::part_header> headers;
    std::vector<std::string> bodies;
    int ended = 0;
};

collected parse_in_pieces(const std::string& boundary, const std::string& body, std::size_t piece) {
    collected out;
    multipart_parser p(boundary);
    p.on_part_begin = [&](const multipart_parser::part_header& h) {
        out.headers.push_back(h);
        out.bodies.emplace_back();
    };
    p.on_part_data = [&](std::string_view d) { out.bodies.back().append(d); };
    p.on_part_end = [&] { ++out.ended; };
    for (std::size_t i = 0; i < body.size(); i += piece)
        p.feed(std::string_view(body).substr(i, piece));
    EXPECT_TRUE(p.done());
    return out;
}

const std::string sample = "preamble\r\n"
                           "--XyZ\r\n"
                           "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
                           "Hello \"world\"\r\n"
                           "--XyZ\r\n"
                           "content-disposition: form-data; name=\"file\"; filename=\"a;b.mp3\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n"
                           "line1\r\n--XyNot a boundary\r\n-XyZ almost\r\n"
                           "--XyZ--\r\n"
                           "epilogue";

TEST(multipart_parser, gives_the_same_parts_whatever_the_chunking) {
    for (std::size_t piece : {1u, 2u, 3u, 7u, 64u, 4096u}) {
        auto got = parse_in_pieces("XyZ", sample, piece);
        ASSERT_EQ(got.headers.size(), 2u) << piece;
        EXPECT_EQ(got.ended, 2);
        EXPECT_EQ(got.headers[0].name, "title");
        EXPECT_FALSE(got.headers[0].filename.has_value());
        EXPECT_EQ(got.bodies[0], "Hello \"world\"");
        EXPECT_EQ(got.headers[1].name, "file");
        EXPECT_EQ(got.headers[1].filename, std::optional<std::string>("a;b.mp3"));
        EXPECT_EQ(got.headers[1].content_type, "application/octet-stream");
        EXPECT_EQ(got.bodies[1], "line1\r\n--XyNot a boundary\r\n-XyZ almost");
    }
}

TEST(multipart_parser, random_chunking_and_boundary_like_content_keep_the_bytes) {
    std::mt19937 gen(1234);
    for (int round = 0; round < 50; ++round) {
        // Content full of near-boundaries: CR, LF, dashes and boundary prefixes.
        const char alphabet[] = {'\r', '\n', '-', 'X', 'y', 'Z', 'a', '\0'};
        std::string content(1 + gen() % 5000, ' ');
        for (auto& ch : content)
            ch = alphabet[gen() % sizeof alphabet];
        // Never the full delimiter itself: a sender picks a boundary that does not occur.
        for (std::size_t at; (at = content.find("\r\n--XyZ")) != std::string::npos;)
            content[at + 4] = 'a';
        std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\n" +
                           content + "\r\n--XyZ--\r\n";
        collected out;
        multipart_parser p("XyZ");
        p.on_part_begin = [&](const multipart_parser::part_header& h) {
            out.headers.push_back(h);
            out.bodies.emplace_back();
        };
        p.on_part_data = [&](std::string_view d) { out.bodies.back().append(d); };
        p.on_part_end = [&] { ++out.ended; };
        for (std::size_t i = 0; i < body.size();) {
            std::size_t n = 1 + gen() % 300;
            p.feed(std::string_view(body).substr(i, n));
            i += n;
        }
        ASSERT_TRUE(p.done()) << round;
        ASSERT_EQ(out.bodies.size(), 1u);
        EXPECT_EQ(out.bodies[0], content) << round;
        EXPECT_EQ(out.ended, 1);
    }
}

TEST(multipart_parser, refuses_malformed_bodies) {
    const std::string bad[] = {
        "--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XyZ--",                    // no disposition
        "--XyZ\r\nContent-Disposition: form-data\r\n\r\nx\r\n--XyZ--",              // no name
        "--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--XyZ--", // not form data
        "--XyZ\r\nBroken header line\r\n\r\nx\r\n--XyZ--",                          // no colon
        "--XyZjunk\r\n",                                                            // junk after boundary
        "--XyZ\r\n" + std::string(10000, 'h'),                                      // endless headers
        std::string(100000, 'p'),                                                   // no boundary at all
    };
    for (const auto& body : bad) {
        multipart_parser p("XyZ");
        EXPECT_THROW(p.feed(body), api_error) << body.substr(0, 60);
    }
}

TEST(multipart_parser, is_not_done_without_the_closing_boundary) {
    multipart_parser p("XyZ");
    p.feed("--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n--XyZ");
    EXPECT_FALSE(p.done());
    p.feed("--");
    EXPECT_TRUE(p.done());
}

TEST(multipart_boundary, reads_the_parameter) {
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc"), std::optional<std::string>("abc"));
    EXPECT_EQ(multipart_boundary("Multipart/Form-Data; charset=utf-8; boundary=\"a b\""),
              std::optional<std::string>("a b"));
    EXPECT_FALSE(multipart_boundary("multipart/form-data").has_value());
    EXPECT_FALSE(multipart_boundary("application/json; boundary=abc").has_value());
    EXPECT_FALSE(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'a')).has_value());
}

TEST(parse_range, table) {
    struct row {
        const char* header;
        std::uint64_t size;
        int kind; // 0 whole, 1 range, 2 unsatisfiable
        std::uint64_t first, last;
    };
    const row rows[] = {
        {"bytes=0-0", 10, 1, 0, 0},   {"bytes=2-5", 10, 1, 2, 5},
        {"bytes=5-", 10, 1, 5, 9},    {"bytes=-3", 10, 1, 7, 9},
        {"bytes=-30", 10, 1, 0, 9},   {"bytes=8-100", 10, 1, 8, 9},
        {"Bytes= 1-2 ", 10, 1, 1, 2}, {"bytes=10-", 10, 2, 0, 0},
        {"bytes=5-4", 10, 2, 0, 0},   {"bytes=-0", 10, 2, 0, 0},
        {"bytes=x-1", 10, 2, 0, 0},   {"bytes=1", 10, 2, 0, 0},
        {"bytes=0-", 0, 2, 0, 0},     {"bytes=0-1,3-4", 10, 0, 0, 0},
        {"pages=1-2", 10, 0, 0, 0},   {"bytes=18446744073709551616-", 10, 2, 0, 0},
    };
    for (const auto& r : rows) {
        auto got = parse_range(r.header, r.size);
        EXPECT_EQ(static_cast<int>(got.index()), r.kind) << r.header;
        if (auto* br = std::get_if<byte_range>(&got)) {
            EXPECT_EQ(br->first, r.first) << r.header;
            EXPECT_EQ(br->last, r.last) << r.header;
        }
    }
}

TEST(hosted_content_type, never_serves_active_content) {
    EXPECT_EQ(hosted_content_type("application/octet-stream", "a.MP3"), "audio/mpeg");
    EXPECT_EQ(hosted_content_type("", "movie.webm"), "video/webm");
    EXPECT_EQ(hosted_content_type("audio/flac", "x.bin"), "audio/flac");
    EXPECT_EQ(hosted_content_type("text/html", "page.html"), "application/octet-stream");
    EXPECT_EQ(hosted_content_type("audio/mpeg\r\nX-Evil: 1", "a"), "application/octet-stream");
    EXPECT_EQ(hosted_content_type("", "noext"), "application/octet-stream");
}

} // namespace
} // namespace rizazo

namespace rizazo {

TEST(http_get, refuses_plain_http_elsewhere_than_loopback_and_unusable_addresses) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://www.googleapis.com/oauth2/v3/certs", "refusing plain http"},
        {"ftp://www.googleapis.com/certs", "not an http(s) address"},
        {"https://user@www.googleapis.com/certs", "unusable host"},
        {"https:///certs", "unusable host"},
        {"http://127.0.0.1:1/certs", "127.0.0.1"}, // nothing listens there
    };
    for (const auto& [url, reason] : cases) {
        try {
            http_get(url, std::chrono::seconds(5), 1024);
            ADD_FAILURE() << url << " was fetched";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << url << ": " << e.what();
        }
    }
}

} // namespace rizazo
