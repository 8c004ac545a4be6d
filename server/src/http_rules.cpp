/*
 * Judges requests without touching the socket. It decides whether a freshly read header can be
 * served, maps a failed read to the answer owed, and works out the client's address. parse_address
 * normalises every address it reads, so in_network and client_address compare addresses in one
 * form.
 */
#include "http_rules.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include <vector>

namespace rizazo {

// Codings from every Transfer-Encoding header are split on commas, trimmed and lower-cased before
// judging, so "gzip" and " Chunked" in two headers read as gzip, chunked.
std::optional<header_refusal> framing_problem(const http::request_header<>& header) {
    std::vector<std::string> codings;
    bool present = false;
    for (auto [it, end] = header.equal_range(http::field::transfer_encoding); it != end; ++it) {
        present = true;
        std::string_view rest = it->value();
        while (!rest.empty()) {
            auto comma = rest.find(',');
            std::string_view token = rest.substr(0, comma);
            while (!token.empty() && (token.front() == ' ' || token.front() == '\t'))
                token.remove_prefix(1);
            while (!token.empty() && (token.back() == ' ' || token.back() == '\t'))
                token.remove_suffix(1);
            if (!token.empty()) {
                std::string lower(token);
                for (auto& ch : lower)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                codings.push_back(std::move(lower));
            }
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    // Without Transfer-Encoding, framing is left to Content-Length and the parser.
    if (!present)
        return std::nullopt;
    const header_refusal ambiguous{http::status::bad_request, "The request body's length is ambiguous"};
    if (header.version() < 11 || header.find(http::field::content_length) != header.end())
        return ambiguous;
    std::size_t chunked = 0;
    for (const auto& c : codings)
        chunked += c == "chunked";
    // "chunked" passes. "chunked, chunked", "chunked, gzip" or a value of only commas gets 400.
    // "gzip, chunked" is framed correctly but gets 501.
    if (codings.empty() || chunked != 1 || codings.back() != "chunked")
        return ambiguous;
    if (codings.size() > 1)
        return header_refusal{http::status::not_implemented,
                              "Transfer codings other than chunked are not supported"};
    return std::nullopt;
}

void prepare_header_parser(header_parser& parser) {
    parser.header_limit(max_request_header_bytes);
    // Limits depend on the route, which is known only after the header.
    parser.body_limit(boost::none);
}

// Errors from any other category, such as timeouts, resets or TLS failures, get no answer.
std::optional<header_refusal> read_refusal(const boost::system::error_code& ec, read_stage stage) {
    // Only what the client sent that is not HTTP deserves an answer, as opposed to the
    // client going away or timing out.
    const bool protocol_error = ec.category() == http::make_error_code(http::error::bad_target).category() &&
                                ec != http::error::end_of_stream && ec != http::error::partial_message;
    if (!protocol_error)
        return std::nullopt;
    // header_limit is the 16 KiB cap set by prepare_header_parser and gets 431. body_limit gets
    // 413 with a message naming the stage. Any other parse error gets 400.
    switch (stage) {
    case read_stage::header:
        if (ec == http::error::header_limit)
            return header_refusal{http::status::request_header_fields_too_large, "Malformed HTTP request"};
        return header_refusal{http::status::bad_request, "Malformed HTTP request"};
    case read_stage::body:
        if (ec == http::error::body_limit)
            return header_refusal{http::status::payload_too_large, "Request body is too large"};
        break;
    case read_stage::upload_body:
        if (ec == http::error::body_limit)
            return header_refusal{http::status::payload_too_large, "Upload is too large"};
        break;
    }
    return header_refusal{http::status::bad_request, "Malformed HTTP request body"};
}

std::optional<header_refusal> header_refusal_for(const header_parser& head, bool ordinary_route,
                                                 std::uint64_t max_body) {
    if (auto refused = framing_problem(head.get()))
        return refused;
    // Only a declared Content-Length on an ordinary route is checked here; chunked bodies are
    // capped while they are read.
    if (ordinary_route && head.content_length() && *head.content_length() > max_body)
        return header_refusal{http::status::payload_too_large, "Request body is too large"};
    return std::nullopt;
}

namespace {

namespace ip = boost::asio::ip;

std::optional<ip::address> parse_address(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    boost::system::error_code ec;
    auto a = ip::make_address(std::string(text), ec);
    if (ec)
        return std::nullopt;
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return ip::address(ip::make_address_v4(ip::v4_mapped, a.to_v6()));
    return a;
}

bool in_network(const ip::address& a, std::string_view cidr) {
    auto slash = cidr.find('/');
    auto base = parse_address(cidr.substr(0, slash));
    if (!base || base->is_v4() != a.is_v4())
        return false;
    unsigned max = a.is_v4() ? 32 : 128;
    unsigned prefix = max;
    if (slash != std::string_view::npos) {
        std::string digits(cidr.substr(slash + 1));
        if (digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        prefix = static_cast<unsigned>(std::stoul(digits));
        if (prefix > max)
            return false;
    }
    std::vector<unsigned char> x, y;
    if (a.is_v4()) {
        auto p = a.to_v4().to_bytes(), q = base->to_v4().to_bytes();
        x.assign(p.begin(), p.end());
        y.assign(q.begin(), q.end());
    } else {
        auto p = a.to_v6().to_bytes(), q = base->to_v6().to_bytes();
        x.assign(p.begin(), p.end());
        y.assign(q.begin(), q.end());
    }
    // With prefix 12, all of byte 0 and the masks 0x80 to 0x10 of byte 1 are compared.
    for (unsigned bit = 0; bit < prefix; ++bit) {
        unsigned char m = static_cast<unsigned char>(0x80 >> (bit % 8));
        if ((x[bit / 8] & m) != (y[bit / 8] & m))
            return false;
    }
    return true;
}

bool trusted(const ip::address& a, const std::vector<std::string>& networks) {
    for (const auto& n : networks)
        if (in_network(a, n))
            return true;
    return false;
}

} // namespace

bool trusted_peer(const std::string& address, const std::vector<std::string>& trusted_networks) {
    auto a = parse_address(address);
    return a && trusted(*a, trusted_networks);
}

// A base always lies in its own network, so this fails only on an unparsable base or a malformed
// prefix.
bool valid_network(std::string_view cidr) {
    auto base = parse_address(cidr.substr(0, cidr.find('/')));
    return base && in_network(*base, cidr);
}

// An unparsable or untrusted peer, or an empty list, gets the peer string back unchanged.
std::string client_address(const std::string& peer, const http::request_header<>& header,
                           const std::vector<std::string>& trusted_networks) {
    auto peer_address = parse_address(peer);
    if (!peer_address || trusted_networks.empty() || !trusted(*peer_address, trusted_networks))
        return peer;
    std::vector<std::string_view> hops;
    // Several X-Forwarded-For headers are read as one list, joined in order.
    for (auto [it, end] = header.equal_range("X-Forwarded-For"); it != end; ++it) {
        std::string_view rest = it->value();
        while (!rest.empty()) {
            auto comma = rest.find(',');
            hops.push_back(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    std::string client = peer_address->to_string();
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        auto a = parse_address(*hop);
        if (!a)
            break; // not written by a proxy of ours: the last address we can vouch for stands
        client = a->to_string();
        if (!trusted(*a, trusted_networks))
            break;
    }
    return client;
}

// Every other verb, including OPTIONS, PATCH and unknown ones, gives false.
bool implemented_method(http::verb method) {
    switch (method) {
    case http::verb::get:
    case http::verb::head:
    case http::verb::post:
    case http::verb::put:
    case http::verb::delete_:
        return true;
    default:
        return false;
    }
}

} // namespace rizazo
