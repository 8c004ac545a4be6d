/*
 * Makes one blocking HTTP/1.1 request per call: parse_url splits the address, fetch refuses plain
 * http except to loopback hosts, then runs a private io_context on the calling thread whose
 * coroutine resolves, connects, performs a verified TLS handshake when needed and calls exchange.
 * The coroutine's outcome comes back through captured locals, and run_for bounds the whole
 * exchange by the timeout.
 */
#include "http_fetch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <stdexcept>

namespace rizazo {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using net::ip::tcp;

namespace {

struct address {
    bool tls = false;
    std::string host;
    std::string port;
    std::string target;
};

address parse_url(const std::string& url) {
    address a;
    std::string rest;
    if (url.starts_with("https://")) {
        a.tls = true;
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else {
        throw std::runtime_error("not an http(s) address: " + url);
    }
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    a.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (authority.empty() || authority.find('@') != std::string::npos)
        throw std::runtime_error("unusable host in " + url);
    auto colon = authority.rfind(':');
    // A port is split off at the last colon only when no ']' appears, so "[::1]" keeps the
    // brackets in its host and takes the scheme's default port.
    if (colon != std::string::npos && authority.find(']') == std::string::npos) {
        a.host = authority.substr(0, colon);
        a.port = authority.substr(colon + 1);
    } else {
        a.host = authority;
        a.port = a.tls ? "443" : "80";
    }
    return a;
}

// Only the name localhost or a literal loopback address counts. Other names are not resolved here.
bool is_loopback_host(const std::string& host) {
    if (host == "localhost")
        return true;
    boost::system::error_code ec;
    auto ip = net::ip::make_address(host, ec);
    return !ec && ip.is_loopback();
}

// This works for both the plain and the TLS stream. A POST gets the form content type and a
// Content-Length from prepare_payload. body_limit makes async_read throw once the answer's body
// passes max_body.
template <class Stream>
net::awaitable<http_answer> exchange(Stream& stream, const address& a, http::verb method,
                                     const std::string& body, std::size_t max_body) {
    http::request<http::string_body> request{method, a.target, 11};
    request.set(http::field::host, a.host);
    request.set(http::field::user_agent, "rizazo-server");
    request.set(http::field::accept, "application/json");
    if (method == http::verb::post) {
        request.set(http::field::content_type, "application/x-www-form-urlencoded");
        request.body() = body;
        request.prepare_payload();
    }
    co_await http::async_write(stream, request, net::use_awaitable);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(max_body);
    co_await http::async_read(stream, buffer, parser, net::use_awaitable);
    co_return http_answer{static_cast<int>(parser.get().result_int()), std::move(parser.get().body())};
}

http_answer fetch(const std::string& url, http::verb method, const std::string& body,
                  std::chrono::milliseconds timeout, std::size_t max_body) {
    const address a = parse_url(url);
    if (!a.tls && !is_loopback_host(a.host))
        throw std::runtime_error("refusing plain http to " + a.host + ": use https");
    net::io_context io;
    ssl::context tls(ssl::context::tls_client);
    tls.set_default_verify_paths();
    // The certificate is checked against the system trust store; the host name check and SNI are
    // added per connection below.
    tls.set_verify_mode(ssl::verify_peer);
    http_answer answer;
    std::exception_ptr failure;
    bool done = false;
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
            tcp::resolver resolver(io);
            auto endpoints = co_await resolver.async_resolve(a.host, a.port, net::use_awaitable);
            if (a.tls) {
                beast::ssl_stream<beast::tcp_stream> stream(io, tls);
                if (!SSL_set_tlsext_host_name(stream.native_handle(), a.host.c_str()))
                    throw std::runtime_error("cannot set the TLS server name");
                stream.set_verify_callback(ssl::host_name_verification(a.host));
                co_await beast::get_lowest_layer(stream).async_connect(endpoints, net::use_awaitable);
                co_await stream.async_handshake(ssl::stream_base::client, net::use_awaitable);
                answer = co_await exchange(stream, a, method, body, max_body);
            } else {
                beast::tcp_stream stream(io);
                co_await stream.async_connect(endpoints, net::use_awaitable);
                answer = co_await exchange(stream, a, method, body, max_body);
            }
        },
        [&](std::exception_ptr e) {
            failure = e;
            done = true;
        });
    // The timeout covers resolve, connect, handshake, write and read together.
    io.run_for(timeout);
    if (!done)
        throw std::runtime_error("no answer from " + a.host + " within " + std::to_string(timeout.count()) + " ms");
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            throw std::runtime_error(a.host + ": " + e.what());
        }
    }
    return answer;
}

} // namespace

std::string http_get(const std::string& url, std::chrono::milliseconds timeout, std::size_t max_body) {
    auto answer = fetch(url, http::verb::get, {}, timeout, max_body);
    if (answer.status != 200)
        throw std::runtime_error(parse_url(url).host + ": answered with status " +
                                 std::to_string(answer.status));
    return std::move(answer.body);
}

http_answer http_post_form(const std::string& url, const std::string& form_body,
                           std::chrono::milliseconds timeout, std::size_t max_body) {
    return fetch(url, http::verb::post, form_body, timeout, max_body);
}

// Only ASCII letters, digits and -._~ pass through; every other byte becomes %XX in upper-case
// hex, so "a b&c" becomes "a%20b%26c".
std::string form_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace rizazo
