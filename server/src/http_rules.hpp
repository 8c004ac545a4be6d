#pragma once

#include <boost/beast/http.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rizazo {

namespace http = boost::beast::http;

// Why a request's header cannot be served, before any of its body is read.
struct header_refusal {
    http::status status;
    std::string message;
};

// Message framing as HTTP/1.1 requires it: a Transfer-Encoding must end in exactly one
// "chunked" and come without Content-Length, or the body's end is ambiguous and a proxy
// in front of us may disagree on where the next request starts. The caller answers and
// closes the connection.
std::optional<header_refusal> framing_problem(const http::request_header<>& header);

// A request is read in two stages: its header, capped in size while the route (and so the
// body's limit) is still unknown, then its body under the route's limit. These are the
// decisions of both stages that do not need the socket.
using header_parser = http::request_parser<http::empty_body>;
constexpr std::uint32_t max_request_header_bytes = 16 * 1024;
void prepare_header_parser(header_parser& parser);

enum class read_stage { header, body, upload_body };
// The answer owed when a stage failed with `ec`; nothing when the client went away or fell
// silent (nobody is left to read an answer).
std::optional<header_refusal> read_refusal(const boost::system::error_code& ec, read_stage stage);

// A header that was read but will not be served: ambiguous framing, or an ordinary
// (non-streamed) request that declares a body over `max_body`.
std::optional<header_refusal> header_refusal_for(const header_parser& head, bool ordinary_route,
                                                 std::uint64_t max_body);

// "address/prefix" (IPv4 or IPv6); a bare address is a network of one.
bool valid_network(std::string_view cidr);

// The client's address: the peer's, unless the peer is one of our trusted proxies; then
// the X-Forwarded-For list is read from the right (entries our proxies appended) to the
// first address that is not a trusted proxy. Entries further left were written by the
// client and prove nothing.
std::string client_address(const std::string& peer, const http::request_header<>& header,
                           const std::vector<std::string>& trusted_networks);

// True when the address lies in one of the networks.
bool trusted_peer(const std::string& address, const std::vector<std::string>& trusted_networks);

// The methods this server implements for some resource; any other gets 501.
bool implemented_method(http::verb method);

} // namespace rizazo
