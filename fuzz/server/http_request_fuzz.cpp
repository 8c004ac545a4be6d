// Raw bytes as they would arrive on one connection: read with the parser, limits and
// refusals of the HTTP layer, then served by the app (routing, query, handlers, uploads
// and downloads) on a real SQLite store, for up to a few pipelined requests.
//
// The literal @TOKEN@ in an input stands for a valid access token of a signed-in user,
// so that the routes behind a bearer token are reached too. A 500 answer counts as a
// crash: it means a handler threw something no rule of ours expected.
#include <boost/beast/core/flat_buffer.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "app.hpp"
#include "hosted_files.hpp"
#include "http_rules.hpp"
#include "schema.hpp"

namespace {

using namespace rizazo;
namespace beast = boost::beast;
namespace asio = boost::asio;

// The input as a socket would hand it out: in segments (their size follows from the
// input's length, so both whole and split arrivals are tried), then end of stream.
class byte_stream {
public:
    byte_stream(std::string_view bytes, std::size_t segment) : rest_(bytes), segment_(segment) {}

    template <class Buffers> std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        if (rest_.empty()) {
            ec = asio::error::eof;
            return 0;
        }
        std::size_t n =
            asio::buffer_copy(buffers, asio::buffer(rest_.data(), std::min(segment_, rest_.size())));
        rest_.remove_prefix(n);
        return n;
    }
    template <class Buffers> std::size_t read_some(const Buffers& buffers) {
        boost::system::error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }

private:
    std::string_view rest_;
    std::size_t segment_;
};

constexpr const char* remote = "192.0.2.10";

struct server_under_test {
    std::filesystem::path dir;
    std::unique_ptr<app> application;
    std::string token;
    int users = 0;

    server_under_test() {
        crypto::initialize();
        dir = std::filesystem::temp_directory_path() / ("rizazo-fuzz-http-" + crypto::random_id());
        std::filesystem::create_directories(dir);
        server_config config;
        config.data_dir = dir;
        config.pwhash_ops = 1;
        config.pwhash_mem_kib = 64;
        config.access_token_ttl = std::chrono::hours(24 * 365);
        // The forwarded-for chain is read only from trusted proxies: make the peer one.
        config.trusted_proxies = {"192.0.2.0/24"};
        // Small limits keep the store and the hosted files from growing without end.
        config.quota_bytes = 256 * 1024;
        config.max_upload_body = 256 * 1024;
        config.max_json_body = 256 * 1024;
        config.max_tracks = 2000;
        auto pool = db::open_sqlite((dir / "db.sqlite3").string(), 1);
        migrate(*pool);
        application = std::make_unique<app>(config, make_sql_store(std::move(pool)));
        sign_in();
    }
    ~server_under_test() {
        application.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    response plain(http::verb method, const std::string& target, const std::string& body,
                   const std::string& bearer = {}) {
        request req{method, target, 11};
        req.set(http::field::content_type, "application/json");
        if (!bearer.empty())
            req.set(http::field::authorization, "Bearer " + bearer);
        req.body() = body;
        req.prepare_payload();
        // Registrations are limited per address: each one comes from another.
        return application->handle(req, "198.51.100." + std::to_string(users % 250));
    }

    // A new user whose token @TOKEN@ stands for (an input may have signed the old one out).
    void sign_in() {
        ++users;
        auto res = plain(http::verb::post, "/auth/register",
                         R"({"email":"fuzz)" + std::to_string(users) +
                             R"(@example.test","password":"fuzz password","deviceName":"fuzz"})");
        if (res.result() != http::status::created) {
            std::fprintf(stderr, "fuzz set-up: registration refused: %s\n", res.body().c_str());
            std::abort();
        }
        token = std::string(json::parse(res.body()).at("accessToken").as_string());
    }

    void keep_token_valid() {
        if (plain(http::verb::get, "/me/plan", {}, token).result() == http::status::unauthorized)
            sign_in();
    }
};

server_under_test& server() {
    static server_under_test s;
    return s;
}

template <class Message> void check_answer(const Message& res, std::string_view input) {
    if (res.result() == http::status::internal_server_error) {
        std::fprintf(stderr, "500 answer to:\n%.*s\n", static_cast<int>(input.size()), input.data());
        std::abort();
    }
    // The answer must also be writable as it stands (header values, lengths).
    std::ostringstream out;
    out << res;
}

void check_plan(const download_plan& plan) {
    if (plan.length > plan.total || plan.offset > plan.total - plan.length ||
        (!plan.partial && (plan.offset != 0 || plan.length != plan.total))) {
        std::fprintf(stderr, "download plan outside its file\n");
        std::abort();
    }
}

// Reads the upload's body into its job as the HTTP layer does; false when the
// connection cannot carry another request.
bool serve_upload(byte_stream& s, beast::flat_buffer& buffer, header_parser& head, std::string_view input) {
    auto& a = *server().application;
    auto begun = a.begin_upload(head.get());
    if (auto* refused = std::get_if<response>(&begun)) {
        check_answer(*refused, input);
        return false;
    }
    auto job = std::move(std::get<std::unique_ptr<upload_job>>(begun));
    const std::string reservation = job->reservation_id;
    http::request_parser<http::buffer_body> parser{std::move(head)};
    parser.body_limit(a.config().max_upload_body);
    std::vector<char> chunk(4096);
    bool failed = false;
    while (!parser.is_done()) {
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        boost::system::error_code ec;
        http::read(s, buffer, parser, ec);
        if (ec == http::error::need_buffer)
            ec = {};
        if (ec) {
            failed = true;
            break;
        }
        try {
            job->feed(std::string_view(chunk.data(), chunk.size() - parser.get().body().size));
        } catch (const api_error& e) {
            if (e.status == 500)
                std::abort();
            failed = true;
            break;
        }
    }
    if (!failed)
        check_answer(a.finish_upload(*job), input);
    job.reset();
    a.end_upload(reservation);
    return !failed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& srv = server();
    std::string input(reinterpret_cast<const char*>(data), size);
    const bool with_token = input.find("@TOKEN@") != std::string::npos;
    for (auto at = input.find("@TOKEN@"); at != std::string::npos; at = input.find("@TOKEN@", at))
        input.replace(at, 7, srv.token);

    byte_stream stream(input, size % 4 == 0 ? input.size() + 1 : 1 + size % 61);
    beast::flat_buffer buffer;
    auto& a = *srv.application;
    for (int n = 0; n < 4; ++n) {
        header_parser head;
        prepare_header_parser(head);
        boost::system::error_code ec;
        http::read_header(stream, buffer, head, ec);
        if (ec) {
            if (auto refused = read_refusal(ec, read_stage::header))
                check_answer(error_response(refused->status, refused->message), input);
            break;
        }
        const auto route = app::classify(head.get().method(), head.get().target());
        if (auto refused =
                header_refusal_for(head, route == app::route::ordinary, a.config().max_json_body)) {
            check_answer(error_response(refused->status, refused->message), input);
            break;
        }
        const bool keep_alive = head.get().keep_alive();
        if (route == app::route::upload) {
            if (!serve_upload(stream, buffer, head, input))
                break;
        } else if (route == app::route::download) {
            if (!head.is_done())
                break; // refused by the HTTP layer: a download request has no body
            auto opened = a.open_download(head.get());
            if (auto* plan = std::get_if<download_plan>(&opened))
                check_plan(*plan);
            else
                check_answer(std::get<response>(opened), input);
        } else {
            http::request_parser<http::string_body> parser{std::move(head)};
            parser.body_limit(a.config().max_json_body);
            http::read(stream, buffer, parser, ec);
            if (ec) {
                if (auto refused = read_refusal(ec, read_stage::body))
                    check_answer(error_response(refused->status, refused->message), input);
                break;
            }
            check_answer(a.handle(parser.release(), remote), input);
        }
        if (!keep_alive)
            break;
    }
    if (with_token)
        srv.keep_token_valid();
    return 0;
}
