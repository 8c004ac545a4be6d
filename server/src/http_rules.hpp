#pragma once

#include <boost/beast/http.hpp>

#include <optional>
#include <string>
#include <string_view>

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

// The methods this server implements for some resource; any other gets 501.
bool implemented_method(http::verb method);

} // namespace rizazo
