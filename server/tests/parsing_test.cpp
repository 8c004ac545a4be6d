// Multipart parsing and byte ranges, without a server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "config.hpp"
#include "crypto.hpp"
#include "hosted_files.hpp"
#include "http_fetch.hpp"
#include "http_rules.hpp"
#include "json_util.hpp"
#include "mailer.hpp"
#include "multipart.hpp"
#include "portal_html.hpp"

namespace rizazo {
namespace {

// headers and bodies grow together, one entry per part begun; ended counts on_part_end calls and
// must equal the part count.
struct collected {
    std::vector<multipart_parser::part_header> headers;
    std::vector<std::string> bodies;
    int ended = 0;
};

// Feeds the body in pieces of the given size; substr clamps the last piece, so a body of 10 with
// pieces of 3 goes in as 3, 3, 3 and 1 bytes.
collected parse_in_pieces(const std::string& boundary, const std::string& body, std::size_t piece) {
    collected out;
    multipart_parser p(boundary);
    // Each new part starts an empty body, so on_part_data always appends to the part that began
    // last.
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

// A preamble before the first delimiter and an epilogue after the closing one, neither part of any
// body; the second part has a lowercase header name and a quoted filename holding a semicolon, and
// its body holds lines that only look like boundaries.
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
    // Piece sizes run from one byte to more than the whole body, so splits fall inside delimiters,
    // headers and data.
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
        // The CRLF before a delimiter belongs to the delimiter, so the body ends at "almost" with
        // no trailing CRLF, while "--XyNot" and "-XyZ" stay as data.
        EXPECT_EQ(got.bodies[1], "line1\r\n--XyNot a boundary\r\n-XyZ almost");
    }
}

TEST(multipart_parser, random_chunking_and_boundary_like_content_keep_the_bytes) {
    // A fixed seed makes each round, and any failure, reproducible.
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
            // Piece sizes from 1 to 300 bytes, the last piece clamped by substr.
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

// Each body must be refused with api_error from one whole feed.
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

// What an upload becomes must not depend on how the network cut it into segments: each
// limit refuses the same bodies whether they arrive whole or a few bytes at a time.
TEST(multipart_parser, limits_hold_however_the_body_arrives) {
    const std::string part = "Content-Disposition: form-data; name=\"a\"\r\n";
    // Builds a body with preamble bytes before the first delimiter, spaces after the delimiter on
    // its line, and an extra header line with header_bytes of value.
    auto body = [&](std::size_t preamble, std::size_t padding, std::size_t header_bytes) {
        std::string filler = "X-Filler: " + std::string(header_bytes, 'h') + "\r\n";
        return std::string(preamble, 'p') + "\r\n--XyZ" + std::string(padding, ' ') + "\r\n" + part + filler +
               "\r\nvalue\r\n--XyZ--\r\n";
    };
    // The pairs of cases place each limit between two sizes: padding between 200 and 300, part
    // headers between about 8000 and 9000, preamble between 60000 and 70000.
    const std::tuple<const char*, std::string, bool> cases[] = {
        {"ordinary", body(10, 0, 10), false},
        {"padding within the limit", body(0, 200, 10), false},
        {"padding over the limit", body(0, 300, 10), true},
        {"headers within the limit", body(0, 0, 8000), false},
        {"headers over the limit", body(0, 0, 9000), true},
        {"preamble within the limit", body(60000, 0, 10), false},
        {"preamble over the limit", body(70000, 0, 10), true},
    };
    for (const auto& [name, text, refused] : cases) {
        // Whole, then pieces of 1, 7 and 1000 bytes; the refusal must not depend on where the
        // pieces split.
        for (std::size_t piece : {text.size(), std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
            multipart_parser p("XyZ");
            bool threw = false;
            try {
                for (std::size_t i = 0; i < text.size(); i += piece)
                    p.feed(std::string_view(text).substr(i, piece));
            } catch (const api_error& e) {
                EXPECT_EQ(e.status, 400u);
                threw = true;
            }
            EXPECT_EQ(threw, refused) << name << ", pieces of " << piece;
            // A refused body must never count as done.
            EXPECT_EQ(p.done(), !refused) << name << ", pieces of " << piece;
        }
    }
}

TEST(multipart_parser, is_not_done_without_the_closing_boundary) {
    multipart_parser p("XyZ");
    // The delimiter has arrived but not the "--" that closes it, so the parser cannot yet tell a
    // closing boundary from a new part.
    p.feed("--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n--XyZ");
    EXPECT_FALSE(p.done());
    p.feed("--");
    EXPECT_TRUE(p.done());
}

// The media type matches in any case and other parameters may come first; a quoted value loses its
// quotes; a boundary on a non-multipart type is ignored; 71 characters is one over the 70 the
// multipart format allows.
TEST(multipart_boundary, reads_the_parameter) {
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc"), std::optional<std::string>("abc"));
    EXPECT_EQ(multipart_boundary("Multipart/Form-Data; charset=utf-8; boundary=\"a b\""),
              std::optional<std::string>("a b"));
    EXPECT_FALSE(multipart_boundary("multipart/form-data").has_value());
    EXPECT_FALSE(multipart_boundary("application/json; boundary=abc").has_value());
    EXPECT_FALSE(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'a')).has_value());
}

// kind is the variant's index; first and last are inclusive byte offsets.
TEST(parse_range, table) {
    struct row {
        const char* header;
        std::uint64_t size;
        int kind; // 0 whole, 1 range, 2 unsatisfiable
        std::uint64_t first, last;
    };
    // Worked examples for size 10: "-3" means the last three bytes, 7 to 9; "-30" clamps to the
    // whole file, 0 to 9; "8-100" clamps last to 9; "10-" starts past the end and is
    // unsatisfiable; a list of ranges or a unit other than bytes serves the whole file; a number
    // beyond 64 bits is unsatisfiable rather than wrapped.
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

// A generic or empty declared type is replaced by one from the extension, matched in any case; a
// declared audio type is kept; HTML, a value carrying CR LF, and an unknown extension all become
// application/octet-stream.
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

// Each address must throw a runtime_error whose message holds the given reason; plain http is
// allowed only to loopback, so the last case reaches a connect and fails naming the address.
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

namespace rizazo {
namespace {

// Builds a request header with the given fields and HTTP version (11 for 1.1, 10 for 1.0).
http::request_header<> header_with(std::initializer_list<std::pair<const char*, const char*>> fields,
                                   unsigned version = 11) {
    http::request_header<> h;
    h.version(version);
    for (const auto& [k, v] : fields)
        h.insert(k, v);
    return h;
}

// Trusted entries may be single addresses or networks, IPv4 or IPv6.
TEST(client_address, believes_forwarded_for_only_from_trusted_proxies) {
    const std::vector<std::string> trusted{"10.0.0.0/8", "192.168.1.7", "fd00::/8"};
    struct row {
        const char* peer;
        const char* forwarded; // nullptr: no header
        const char* client;
    };
    const row rows[] = {
        {"203.0.113.1", "198.51.100.2", "203.0.113.1"},         // not from a proxy of ours
        {"10.1.2.3", nullptr, "10.1.2.3"},                      // a proxy that adds nothing
        {"10.1.2.3", "198.51.100.2", "198.51.100.2"},           // one hop
        {"10.1.2.3", "1.1.1.1, 198.51.100.2", "198.51.100.2"},  // the client's own claim is ignored
        {"10.1.2.3", "198.51.100.2, 10.9.9.9", "198.51.100.2"}, // two proxies of ours
        {"192.168.1.7", " 198.51.100.2 ", "198.51.100.2"},      // spaces
        {"192.168.1.8", "198.51.100.2", "192.168.1.8"},         // one address only is trusted
        {"10.1.2.3", "garbage", "10.1.2.3"},                    // malformed: the proxy stands
        {"10.1.2.3", "198.51.100.2, not-an-ip", "10.1.2.3"},    // malformed last hop
        {"10.1.2.3", "", "10.1.2.3"},                           // empty
        {"10.1.2.3", "[2001:db8::1]", "2001:db8::1"},           // IPv6 in brackets
        {"::ffff:10.1.2.3", "198.51.100.2", "198.51.100.2"},    // a mapped IPv4 peer
        {"fd00::1", "2001:db8::2", "2001:db8::2"},              // IPv6 proxy
    };
    for (const auto& r : rows) {
        auto h = r.forwarded ? header_with({{"X-Forwarded-For", r.forwarded}}) : header_with({});
        EXPECT_EQ(client_address(r.peer, h, trusted), r.client)
            << r.peer << " / " << (r.forwarded ? r.forwarded : "-");
    }
    // With no trusted proxies the header is never believed.
    EXPECT_EQ(client_address("10.1.2.3", header_with({{"X-Forwarded-For", "198.51.100.2"}}), {}), "10.1.2.3");
    // Prefix lengths beyond 32 or 128, empty or non-numeric lengths, and negative ones are
    // refused; a bare address counts as a network, and /0 covers everything.
    for (const char* bad :
         {"", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/x", "nonsense", "fd00::/129", "1.2.3.4/-1"})
        EXPECT_FALSE(valid_network(bad)) << bad;
    for (const char* good : {"10.0.0.0/8", "127.0.0.1", "::1", "fd00::/8", "0.0.0.0/0"})
        EXPECT_TRUE(valid_network(good)) << good;
}

// A returned refusal carries the status to answer with; no refusal means the framing is
// acceptable.
TEST(framing_problem, refuses_every_transfer_encoding_but_a_single_final_chunked) {
    EXPECT_FALSE(framing_problem(header_with({})));
    EXPECT_FALSE(framing_problem(header_with({{"Transfer-Encoding", "chunked"}})));
    // chunked matches in any case and with surrounding spaces.
    EXPECT_FALSE(framing_problem(header_with({{"Transfer-Encoding", " Chunked "}})));
    for (const char* te :
         {"gzip", "identity", "chunked, identity", "chunked, chunked", "", ",", "chunked;x=1"}) {
        auto p = framing_problem(header_with({{"Transfer-Encoding", te}}));
        ASSERT_TRUE(p) << te;
        EXPECT_EQ(p->status, http::status::bad_request) << te;
    }
    // A coding before chunked is well-formed but not supported, so it is answered 501 rather than
    // 400.
    auto gzip_chunked = framing_problem(header_with({{"Transfer-Encoding", "gzip, chunked"}}));
    ASSERT_TRUE(gzip_chunked);
    EXPECT_EQ(gzip_chunked->status, http::status::not_implemented);
    // Transfer-Encoding together with Content-Length is refused, as is chunked on an HTTP/1.0
    // request.
    EXPECT_TRUE(framing_problem(header_with({{"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}})));
    EXPECT_TRUE(framing_problem(header_with({{"Transfer-Encoding", "chunked"}}, 10)));
}

// Reads raw bytes as the HTTP layer reads a request: the header stage, then the refusal
// that stage or the header's declared body earns.
std::optional<header_refusal> refusal_for_bytes(const std::string& bytes, std::uint64_t max_body) {
    // The same parser setup the server uses, so header limits apply here as they do on a socket.
    header_parser head;
    prepare_header_parser(head);
    boost::system::error_code ec;
    head.put(boost::asio::buffer(bytes), ec);
    // What a read from the socket reports when the client stops mid-header.
    if (ec == http::error::need_more)
        ec = http::error::partial_message;
    if (ec)
        return read_refusal(ec, read_stage::header);
    // true marks a route whose body is read into memory, so a declared length above max_body is
    // refused at the header; the upload check below passes false for a streamed route.
    return header_refusal_for(head, true, max_body);
}

TEST(request_reading, refusals_of_the_header_stage_and_of_declared_bodies) {
    // Every case is read with a max_body of 100: a Content-Length of exactly 100 passes and 101
    // earns 413.
    const std::tuple<std::string, std::optional<http::status>> cases[] = {
        {"GET /health HTTP/1.1\r\nHost: x\r\n\r\n", std::nullopt},
        {"PUT /playlists HTTP/1.1\r\nContent-Length: 100\r\n\r\n", std::nullopt},
        {"PUT /playlists HTTP/1.1\r\nContent-Length: 101\r\n\r\n", http::status::payload_too_large},
        {"POST /auth/login HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", http::status::bad_request},
        {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", http::status::bad_request},
        {"GET / HTTP/1.1\r\nX: " + std::string(max_request_header_bytes, 'a') + "\r\n\r\n",
         http::status::request_header_fields_too_large},
        // A client that stops mid-header gets no answer: nobody is left to read it.
        {"GET / HTTP/1.1\r\nHost:", std::nullopt},
    };
    for (const auto& [bytes, status] : cases) {
        auto refused = refusal_for_bytes(bytes, 100);
        ASSERT_EQ(refused.has_value(), status.has_value()) << bytes.substr(0, 60);
        if (status)
            EXPECT_EQ(refused->status, *status) << bytes.substr(0, 60);
    }
    // Streamed routes take bodies of any declared size; their own limits apply as they read.
    header_parser upload;
    prepare_header_parser(upload);
    boost::system::error_code ec;
    std::string big = "POST /storage/rivovad/upload HTTP/1.1\r\nContent-Length: 999999\r\n\r\n";
    upload.put(boost::asio::buffer(big), ec);
    ASSERT_FALSE(ec);
    // A streamed route ignores the declared size at this stage, even 999999 against a max_body of
    // 100.
    EXPECT_FALSE(header_refusal_for(upload, false, 100));
}

// The same body-limit error reads differently per stage; a broken chunk is 400; end of stream and
// a timeout yield no refusal, since no answer is sent for them.
TEST(request_reading, refusals_of_bodies_name_their_stage) {
    auto limit = read_refusal(http::error::body_limit, read_stage::body);
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->status, http::status::payload_too_large);
    EXPECT_EQ(limit->message, "Request body is too large");
    auto upload = read_refusal(http::error::body_limit, read_stage::upload_body);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->message, "Upload is too large");
    auto chunk = read_refusal(http::error::bad_chunk, read_stage::body);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->status, http::status::bad_request);
    EXPECT_FALSE(read_refusal(http::error::end_of_stream, read_stage::body));
    EXPECT_FALSE(read_refusal(boost::asio::error::timed_out, read_stage::upload_body));
}

TEST(portal_forms, parse_forms_and_cookies_including_malformed_ones) {
    // Worked parse: the second a overrides the first, giving "2"; + becomes a space and %21 an
    // exclamation mark; %zz is kept as written; d without = maps to empty; "=e" gives an empty
    // key.
    auto f = portal_html::parse_form("a=1&b=x+y%21&c=%zz&d&=e&a=2&%");
    EXPECT_EQ(f["a"], "2");
    EXPECT_EQ(f["b"], "x y!");
    EXPECT_EQ(f["c"], "%zz");
    EXPECT_EQ(f["d"], "");
    EXPECT_EQ(f[""], "e");
    EXPECT_TRUE(portal_html::parse_form("").empty());
    // Cookie names match exactly, so xrz_session does not count as rz_session; a string of
    // separators alone finds nothing.
    EXPECT_EQ(portal_html::cookie("a=1; rz_session=abc; b=2", "rz_session"), "abc");
    EXPECT_EQ(portal_html::cookie("xrz_session=abc", "rz_session"), std::nullopt);
    EXPECT_EQ(portal_html::cookie(";;=;", "rz_session"), std::nullopt);
    using values = std::vector<std::string>;
    // cookie_values returns every value for the name in order, a value may itself contain '=', and
    // a bare name without '=' is skipped.
    EXPECT_EQ(portal_html::cookie_values("rz_google=a; x=1; rz_google=b=c", "rz_google"),
              (values{"a", "b=c"}));
    EXPECT_EQ(portal_html::cookie_values("rz_googlex=a; xrz_google=b; rz_google", "rz_google"), values{});
    EXPECT_EQ(portal_html::cookie_values("rz_google=", "rz_google"), values{""});
    // All five HTML-special characters are escaped, the apostrophe as &#39;.
    EXPECT_EQ(portal_html::escape("<a href=\"x\">'&'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

// Unreserved characters pass through; everything else, space included, becomes %XX in uppercase
// hex, so a space is %20 and a plus sign %2B.
TEST(form_encode, escapes_everything_but_unreserved_characters) {
    EXPECT_EQ(form_encode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(form_encode("openid email+profile&x=/?#%"), "openid%20email%2Bprofile%26x%3D%2F%3F%23%25");
    EXPECT_EQ(form_encode(std::string("\0\xff", 2)), "%00%FF");
    // What the portal's form parser reads back is what went in.
    std::string odd = "s3cr&t=+ %zz\xc3\xa9";
    // The round trip covers '&', '=', '+', a literal "%zz" and UTF-8 bytes.
    EXPECT_EQ(portal_html::parse_form("v=" + form_encode(odd))["v"], odd);
}

TEST(pkce_challenge, matches_the_rfc_7636_example) {
    // S256 challenge: base64url of the verifier's SHA-256, without padding.
    EXPECT_EQ(crypto::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Puts a program name first, as argv[0] would be; the char pointers point into args, which
// outlives the parse_args call.
parsed_args parse(std::vector<std::string> args) {
    args.insert(args.begin(), "rizazo-server");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    return parse_args(static_cast<int>(argv.size()), argv.data());
}

TEST(portal_google_settings, need_a_client_id_a_secret_and_a_redirect_address) {
    // A client id alone is valid but leaves the portal's Google sign-in off.
    auto plain = parse({"--google-client-id", "id"});
    EXPECT_TRUE(plain.error.empty()) << plain.error;
    EXPECT_FALSE(portal_google_enabled(plain.config)); // the program's sign-in only

    auto full = parse({"--google-client-id", "id", "--google-client-secret", "s3cret", "--public-url",
                       "https://accounts.example.com/"});
    ASSERT_TRUE(full.error.empty()) << full.error;
    EXPECT_TRUE(portal_google_enabled(full.config));
    // The redirect address is derived from --public-url, its trailing slash joined with
    // "portal/google/callback" without a doubled slash.
    EXPECT_EQ(portal_google_redirect_uri(full.config), "https://accounts.example.com/portal/google/callback");
    EXPECT_EQ(full.config.google_auth_url, "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(full.config.google_token_url, "https://oauth2.googleapis.com/token");

    // An explicit redirect address stands in place of one derived from --public-url.
    auto explicit_uri = parse({"--google-client-id", "id", "--google-client-secret", "s3cret",
                               "--google-redirect-uri", "https://id.example.com/portal/google/callback"});
    ASSERT_TRUE(explicit_uri.error.empty()) << explicit_uri.error;
    EXPECT_EQ(portal_google_redirect_uri(explicit_uri.config),
              "https://id.example.com/portal/google/callback");

    // Each argument list must fail with an error naming the flag or requirement: a secret without
    // an id, a secret without any redirect source, an empty secret, a public URL that is not
    // absolute or has a query, user info or no host, a token URL that is not http(s), a redirect
    // address with a fragment, and an unreadable secret file.
    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {{"--google-client-secret", "s3cret", "--public-url", "https://a.example"},
         "needs --google-client-id"},
        {{"--google-client-id", "id", "--google-client-secret", "s3cret"}, "needs --public-url"},
        {{"--google-client-secret", ""}, "--google-client-secret"},
        {{"--public-url", "accounts.example.com"}, "--public-url"},
        {{"--public-url", "https://a.example/?x=1"}, "--public-url"},
        {{"--public-url", "https://user@a.example"}, "--public-url"},
        {{"--public-url", "https:///path"}, "--public-url"},
        {{"--google-token-url", "ftp://a.example/token"}, "--google-token-url"},
        {{"--google-redirect-uri", "https://a.example/cb#x"}, "--google-redirect-uri"},
        {{"--google-client-secret-file", "/nonexistent/secret"}, "--google-client-secret-file"},
    };
    for (const auto& [args, message] : refused) {
        auto r = parse(args);
        EXPECT_NE(r.error.find(message), std::string::npos) << args.front() << ": " << r.error;
        // The secret itself never shows in a message.
        EXPECT_EQ(r.error.find("s3cret"), std::string::npos) << r.error;
    }
}

TEST(portal_google_settings, the_secret_can_come_from_a_file) {
    // The pid in the name keeps parallel runs from sharing the file.
    auto file = std::filesystem::temp_directory_path() / ("rizazo-secret-" + std::to_string(::getpid()));
    std::ofstream(file) << "from-a-file\n";
    auto r = parse({"--google-client-id", "id", "--google-client-secret-file", file.string(), "--public-url",
                    "http://127.0.0.1:8080"});
    // Removed before the assertions, so a failure does not leave the secret file behind.
    std::filesystem::remove(file);
    ASSERT_TRUE(r.error.empty()) << r.error;
    // The trailing newline of the file is not part of the secret.
    EXPECT_EQ(r.config.google_client_secret, "from-a-file");
    EXPECT_TRUE(portal_google_enabled(r.config));
}

// The first line is the user and the second the password, which may contain spaces; CRLF line ends
// are accepted and the last line needs no line end; a missing or empty line fails.
TEST(mail, credentials_file_needs_a_user_and_a_password_line) {
    struct file_case {
        const char* text;
        bool ok;
        const char* user;
        const char* password;
    };
    const file_case cases[] = {
        {"relay-user\nrelay secret\n", true, "relay-user", "relay secret"},
        {"relay-user\r\nrelay secret", true, "relay-user", "relay secret"},
        {"relay-user\n", false, "", ""},
        {"\nrelay secret\n", false, "", ""},
        {"relay-user\n\n", false, "", ""},
        {"", false, "", ""},
    };
    const auto file = std::filesystem::temp_directory_path() / ("rizazo-smtp-" + std::to_string(::getpid()));
    for (const auto& c : cases) {
        // Binary mode writes the CR LF cases byte for byte.
        std::ofstream(file, std::ios::binary) << c.text;
        std::string user, password;
        EXPECT_EQ(read_mail_credentials(file, user, password), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(user, c.user);
            EXPECT_EQ(password, c.password);
        }
    }
    std::filesystem::remove(file);
    std::string user, password;
    EXPECT_FALSE(read_mail_credentials(file, user, password)); // no such file
}

// Relay settings fail at parse time: the URL needs the smtp scheme, From needs an address and may
// not contain CR LF, which would add header lines, the credentials file must be readable, and
// --max-buffered-bodies must be a number.
TEST(mail, relay_settings_are_checked_at_start) {
    auto ok = parse({"--smtp-url", "smtp://mail.example.com:587", "--smtp-from", "Accounts <a@example.com>"});
    ASSERT_TRUE(ok.error.empty()) << ok.error;
    EXPECT_EQ(ok.config.smtp_url, "smtp://mail.example.com:587");
    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {{"--smtp-url", "http://mail.example.com"}, "--smtp-url"},
        {{"--smtp-url", "mail.example.com:587"}, "--smtp-url"},
        {{"--smtp-from", "no address"}, "--smtp-from"},
        {{"--smtp-from", "a@example.com\r\nBcc: b@example.com"}, "--smtp-from"},
        {{"--smtp-credentials-file", "/nonexistent/credentials"}, "--smtp-credentials-file"},
        {{"--max-buffered-bodies", "lots"}, "--max-buffered-bodies"},
    };
    for (const auto& [args, message] : refused) {
        auto r = parse(args);
        EXPECT_NE(r.error.find(message), std::string::npos) << args.back() << ": " << r.error;
    }
}

TEST(mail, a_message_has_its_headers_and_only_crlf_line_ends) {
    // The zero time_point is the epoch, so the Date header is fixed and can be compared exactly.
    auto text = format_mail({"ada@example.com", "Confirm", "line one\nline two\r\n.\nlast"},
                            "Accounts <accounts@example.com>", std::chrono::system_clock::time_point{});
    EXPECT_EQ(text.rfind("Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("\r\nFrom: Accounts <accounts@example.com>\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nTo: <ada@example.com>\r\n"), std::string::npos);
    EXPECT_NE(text.find("@example.com>\r\nMIME-Version: 1.0\r\n"), std::string::npos);
    // Bare LFs in the body become CRLF, the lone dot line comes out as it went in, and the last
    // line gets a CRLF of its own.
    EXPECT_NE(text.find("\r\n\r\nline one\r\nline two\r\n.\r\nlast\r\n"), std::string::npos) << text;
    // No LF anywhere in the message may stand without a CR before it.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n')
            EXPECT_EQ(text[i - 1], '\r') << "bare line feed at " << i;
}

} // namespace
} // namespace rizazo
