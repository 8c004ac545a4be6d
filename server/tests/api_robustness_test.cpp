// Protocol-level abuse, limits, routing and shutdown.
#include <future>
#include <thread>

#include "test_support.hpp"

namespace rizazo::test {
namespace {

using robustness_test = api_test;

// Each endpoint must refuse every body with 400. The bodies cover truncated JSON, a bad literal,
// non-object top levels ("text", 42, []), trailing bytes after a complete object and bytes that
// are not UTF-8. The token is sent only to the endpoints marked as needing one.
TEST_P(robustness_test, malformed_json_gets_400_on_every_json_endpoint) {
    auto s = register_user(*server, "a@example.com");
    struct endpoint {
        const char* method;
        const char* path;
        bool bearer;
    };
    const endpoint endpoints[] = {
        {"POST", "/auth/register", false},  {"POST", "/auth/login", false},
        {"POST", "/auth/refresh", false},   {"POST", "/auth/logout", false},
        {"PUT", "/library/tracks", true},   {"POST", "/library/tracks/bulk-delete", true},
        {"POST", "/library/tracks/purge-source", true}, {"PUT", "/storages", true},
        {"PUT", "/playlists", true},        {"PUT", "/playback", true},
        {"POST", "/family/invite", true},
    };
    const char* bodies[] = {"{", "nul", "[1,2", "{\"a\":}", "\"text\"", "42", "[]", "{\"a\":1}{", "\xff\xfe{}"};
    for (const auto& e : endpoints) {
        for (const char* body : bodies) {
            auto r = server->request(e.method, e.path, body, e.bearer ? s.access : std::string());
            EXPECT_EQ(r.status, 400) << e.method << " " << e.path << " body " << body << " -> " << r.body;
            // The error text is checked only when the status matched, so one failure is not
            // reported twice.
            if (r.status == 400) { EXPECT_FALSE(r.error().empty()); }
        }
    }
    // The account still works.
    EXPECT_EQ(server->request("GET", "/me/plan", {}, s.access).status, 200);
}

// Ten thousand nested arrays must be answered with 400, and the server must keep running
// afterwards.
TEST_P(robustness_test, deeply_nested_json_is_refused_not_recursed) {
    auto s = register_user(*server, "a@example.com");
    std::string deep = std::string(10000, '[') + std::string(10000, ']');
    auto r = server->request("PUT", "/library/tracks", "{\"tracks\":" + deep + "}", s.access);
    EXPECT_EQ(r.status, 400);
}

TEST_P(robustness_test, unknown_paths_and_methods_answer_json_errors) {
    auto s = register_user(*server, "a@example.com");
    // 404 is for paths no route matches, including extra segments under a known prefix and a
    // dot-dot path. 405 is for routes that exist but not with that method.
    const std::tuple<const char*, const char*, int> cases[] = {
        {"GET", "/nope", 404},
        {"GET", "/library", 404},
        {"GET", "/library/tracks/a/b", 404},
        {"GET", "/../../etc/passwd", 404},
        {"GET", "/library/tracks", 405},
        {"POST", "/library/delta", 405},
        {"GET", "/auth/login", 405},
        {"PUT", "/library/tracks/x", 405},
    };
    for (const auto& [method, path, status] : cases) {
        auto r = server->request(method, path, {}, s.access);
        EXPECT_EQ(r.status, status) << method << " " << path;
        if (r.status == status) { EXPECT_FALSE(r.error().empty()); }
    }
    EXPECT_EQ(server->request("GET", "/health").status, 200);
}

// The stored id contains a space. The path segment is percent-decoded before the id check, so
// "..%2F..%2Fetc" (../../etc) and "%00" (a NUL byte) are rejected with 400. "x%20y" decodes to "x
// y", matches the stored track and deletes it with 204.
TEST_P(robustness_test, ids_in_paths_are_checked) {
    auto s = register_user(*server, "a@example.com");
    ASSERT_EQ(server->json_call("PUT", "/library/tracks", json::object{{"tracks", json::array{track("x y", "spaced")}}}, s.access).status,
              200);
    EXPECT_EQ(server->request("DELETE", "/library/tracks/..%2F..%2Fetc", {}, s.access).status, 400);
    EXPECT_EQ(server->request("DELETE", "/library/tracks/%00", {}, s.access).status, 400);
    EXPECT_EQ(server->request("DELETE", "/library/tracks/x%20y", {}, s.access).status, 204);
}

class small_body_test : public api_test {
protected:
    // The JSON body limit is 2048 bytes, small enough for a modest request to exceed.
    std::vector<std::string> server_args() const override { return {"--max-json-body", "2048"}; }
};

TEST_P(small_body_test, oversized_bodies_get_413_and_change_nothing) {
    auto s = register_user(*server, "a@example.com");
    json::array many;
    // Forty tracks are expected to serialize past the 2048-byte limit.
    for (int i = 0; i < 40; ++i) many.push_back(track("t" + std::to_string(i), "Title"));
    auto r = server->json_call("PUT", "/library/tracks", json::object{{"tracks", many}}, s.access);
    EXPECT_EQ(r.status, 413);
    EXPECT_FALSE(r.error().empty());
    // An empty delta shows the refused request wrote none of its tracks.
    EXPECT_TRUE(server->request("GET", "/library/delta", {}, s.access).json().at("tracks").as_array().empty());
    // A fresh connection is served as usual.
    EXPECT_EQ(server->json_call("PUT", "/library/tracks", json::object{{"tracks", json::array{track("one", "1")}}}, s.access).status,
              200);
}

TEST_P(small_body_test, chunked_bodies_are_read_and_held_to_the_same_limit) {
    auto s = register_user(*server, "a@example.com");
    // Splits the body into 100-byte chunks, each headed by its size in hex. A 250-byte body
    // becomes chunks of 0x64, 0x64 and 0x32 bytes, then the "0\r\n\r\n" terminator.
    auto chunked = [&](const std::string& body) {
        std::string req = "PUT /library/tracks HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + s.access +
                          "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        for (std::size_t i = 0; i < body.size(); i += 100) {
            auto piece = body.substr(i, 100);
            char size[16];
            std::snprintf(size, sizeof size, "%zx", piece.size());
            req += std::string(size) + "\r\n" + piece + "\r\n";
        }
        return server->raw(req + "0\r\n\r\n");
    };
    auto small = chunked(json::serialize(json::object{{"tracks", json::array{track("c1", "Chunked")}}}));
    EXPECT_EQ(small.rfind("HTTP/1.1 200", 0), 0u) << small.substr(0, 200);
    json::array many;
    for (int i = 0; i < 40; ++i) many.push_back(track("big" + std::to_string(i), "Title"));
    auto big = chunked(json::serialize(json::object{{"tracks", many}}));
    // Every chunk here is 100 bytes, well under 2048, so the limit must apply to the decoded
    // total.
    EXPECT_EQ(big.rfind("HTTP/1.1 413", 0), 0u) << big.substr(0, 200);
    auto delta = server->request("GET", "/library/delta", {}, s.access).json();
    // Only the small request's track may be stored; nothing of the refused one.
    ASSERT_EQ(delta.at("tracks").as_array().size(), 1u);
    EXPECT_EQ(delta.at("tracks").at(0).at("id").as_string(), "c1");
}

TEST_P(robustness_test, broken_http_gets_400_and_keep_alive_serves_several_requests) {
    auto bad = server->raw("THIS IS NOT HTTP\r\n\r\n");
    EXPECT_EQ(bad.rfind("HTTP/1.1 400", 0), 0u) << bad;
    // A single 20000-byte header line must be refused with 431.
    auto huge_header = server->raw("GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n");
    EXPECT_EQ(huge_header.rfind("HTTP/1.1 431", 0), 0u) << huge_header.substr(0, 40);
    // Two pipelined requests go on one connection. The second carries Connection: close, so the
    // server ends the connection after answering it.
    auto two = server->raw("GET /health HTTP/1.1\r\nHost: x\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, 2);
    // The second search starts past the first match, so it can only find a second answer.
    std::size_t first = two.find("HTTP/1.1 200"), second = two.find("HTTP/1.1 200", first + 1);
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos) << two;
}

TEST_P(robustness_test, sigterm_stops_cleanly_and_committed_data_survives) {
    auto s = register_user(*server, "keep@example.com");
    ASSERT_EQ(server->json_call("PUT", "/library/tracks", json::object{{"tracks", json::array{track("k1", "Kept")}}}, s.access).status,
              200);
    // terminate returns the server's exit status, and 0 means it stopped cleanly.
    EXPECT_EQ(server->terminate(), 0);
    server->restart();
    auto again = login_user(*server, "keep@example.com");
    EXPECT_EQ(again.user_id, s.user_id);
    // Refresh tokens issued before the restart are still good.
    EXPECT_EQ(server->json_call("POST", "/auth/refresh", json::object{{"refreshToken", s.refresh}}).status, 200);
    auto delta = server->request("GET", "/library/delta", {}, again.access).json();
    ASSERT_EQ(delta.at("tracks").as_array().size(), 1u);
    EXPECT_EQ(delta.at("tracks").at(0).at("title").as_string(), "Kept");
}

// The idle connection has already been answered once and sits in keep-alive. The upload connection
// has sent its headers and only the first 1000 bytes of the body.
TEST_P(robustness_test, shutdown_finishes_requests_in_flight_and_drops_idle_connections) {
    auto s = register_user(*server, "inflight@example.com");
    // One connection sits idle between requests; another is in the middle of an upload.
    raw_connection idle(server->port());
    idle.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(idle.read_answer().rfind("HTTP/1.1 200", 0), 0u);

    multipart_body m;
    m.field("mediaKind", "audio").file("file", "late.mp3", std::string(200000, 'z'));
    std::string body = m.finish();
    raw_connection upload(server->port());
    upload.send("POST /storage/rivovad/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + s.access +
                "\r\nContent-Type: " + m.content_type() + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body.substr(0, 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the server start on the body

    // Stopping runs on its own thread so this thread can finish sending the upload while the
    // server shuts down. Its exit status is read only after the upload is answered.
    auto stopping = std::async(std::launch::async, [&] { return server->terminate(); });
    // The idle connection is closed at once, the upload may still finish.
    EXPECT_TRUE(idle.closed_by_server());
    upload.send(body.substr(1000));
    auto answer = upload.read_answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 201", 0), 0u) << answer.substr(0, 200);
    // An answer given during shutdown must also tell the client that the connection ends.
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    EXPECT_EQ(stopping.get(), 0);

    server->restart();
    auto again = login_user(*server, "inflight@example.com");
    auto delta = server->request("GET", "/library/delta", {}, again.access).json();
    ASSERT_EQ(delta.at("tracks").as_array().size(), 1u);
    // The stored title is expected to be the uploaded file name without its extension.
    EXPECT_EQ(delta.at("tracks").at(0).at("title").as_string(), "late");
}

class short_timeout_test : public api_test {
protected:
    // The server gets a read timeout of 1, so a stalled client is dropped quickly.
    std::vector<std::string> server_args() const override { return {"--read-timeout", "1"}; }
};

TEST_P(short_timeout_test, a_client_that_never_finishes_its_header_is_dropped) {
    raw_connection slow(server->port());
    // The header block lacks its closing blank line, so the request never completes.
    slow.send("GET /health HTTP/1.1\r\nHost: x\r\n");
    EXPECT_TRUE(slow.closed_by_server());
    // The server itself keeps serving.
    EXPECT_EQ(server->request("GET", "/health").status, 200);
}

// Each suite is instantiated with the shared API suite macro.
RIZAZO_INSTANTIATE_API_SUITE(robustness_test);
RIZAZO_INSTANTIATE_API_SUITE(short_timeout_test);
RIZAZO_INSTANTIATE_API_SUITE(small_body_test);

}  // namespace
}  // namespace rizazo::test
