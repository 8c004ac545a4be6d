// Request framing and methods as HTTP/1.1 says: no body is ever read two ways.
#include "test_support.hpp"

namespace rizazo::test {
namespace {

using protocol_test = api_test;

// Each case sends a POST whose header names a transfer coding the server must not use to frame the
// body. The message is followed by a complete PUT. Exactly one status line must come back,
// followed by a closed connection, so the trailing PUT is never run as a request of its own.
TEST_P(protocol_test, transfer_codings_other_than_a_final_chunked_are_refused_and_close) {
    auto s = register_user(*server, "te@example.com");
    // The "body" is a complete second request: a server that read it as one would run it.
    const std::string smuggled = "PUT /library/tracks HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                 s.access + "\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n";
    struct te_case {
        const char* header;
        const char* status;
    };
    // HTTP/1.1 framing allows chunked only once and only as the final coding. Lists that lack it,
    // repeat it or end in something else get 400, as does a coding paired with Content-Length.
    // "gzip, chunked" ends in chunked, so the body's end is known, but gzip is not supported,
    // hence 501.
    const te_case cases[] = {
        {"Transfer-Encoding: gzip\r\n", "400"},
        {"Transfer-Encoding: identity\r\n", "400"},
        {"Transfer-Encoding: chunked, identity\r\n", "400"},
        {"Transfer-Encoding: chunked, chunked\r\n", "400"},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "400"},
        {"Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", "400"},
        {"Transfer-Encoding: gzip, chunked\r\n", "501"},
    };
    for (const auto& c : cases) {
        auto got = server->raw("POST /auth/logout HTTP/1.1\r\nHost: x\r\n" + std::string(c.header) + "\r\n" +
                                   smuggled,
                               false, 2);
        SCOPED_TRACE(c.header);
        // rfind with position 0 only matches at the start, so this checks the first status line.
        EXPECT_EQ(got.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << got.substr(0, 200);
        // Only one answer, and the connection is closed after it.
        EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << got;
        EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
    }
    // A plain chunked body is still read as one.
    auto fine = server->raw("POST /auth/logout HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                            "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n2\r\n{}\r\n0\r\n\r\n");
    // "2\r\n{}\r\n0\r\n\r\n" is one two-byte chunk holding {} and then the last chunk. Reading it
    // correctly shows that the refusals above come from the codings, not from chunked reading
    // itself.
    EXPECT_EQ(fine.rfind("HTTP/1.1 204", 0), 0u) << fine;
}

// Methods the server does not implement get 501 even on paths that exist, such as PATCH on
// /library/tracks. A known method on a route that does not take it gets 405 and an Allow header
// listing the methods that route does take.
TEST_P(protocol_test, unknown_methods_get_501_and_known_paths_405_with_allow) {
    auto s = register_user(*server, "m@example.com");
    struct method_case {
        const char* method;
        const char* path;
        int status;
        const char* allow;
    };
    const method_case cases[] = {
        {"PROPFIND", "/library/delta", 501, ""},
        {"BREW", "/nope", 501, ""},
        {"PATCH", "/library/tracks", 501, ""},
        {"OPTIONS", "/health", 501, ""},
        {"POST", "/library/delta", 405, "GET, HEAD"},
        {"DELETE", "/library/tracks", 405, "PUT"},
        {"GET", "/library/tracks/abc", 405, "DELETE"},
        {"DELETE", "/storage/rivovad/upload", 405, "POST"},
        {"PUT", "/storage/rivovad/files/0123456789abcdef0123456789abcdef", 405, "GET, HEAD"},
    };
    for (const auto& c : cases) {
        auto got = server->raw(std::string(c.method) + " " + c.path +
                               " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + s.access +
                               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        EXPECT_EQ(got.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << got.substr(0, 200);
        // An empty allow string marks the 501 cases, which carry no Allow check.
        if (*c.allow != '\0') {
            EXPECT_NE(got.find(std::string("Allow: ") + c.allow + "\r\n"), std::string::npos) << got;
        }
        EXPECT_NE(got.find("\"error\""), std::string::npos) << got;
    }
    // HEAD works wherever GET does.
    EXPECT_EQ(server->request("HEAD", "/health").status, 200);
    // HEAD is checked on a route that needs the bearer token as well as on an open one.
    EXPECT_EQ(server->request("HEAD", "/library/delta", {}, s.access).status, 200);
}

RIZAZO_INSTANTIATE_API_SUITE(protocol_test);

} // namespace
} // namespace rizazo::test
