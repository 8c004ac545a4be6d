#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace rizazo {

// GETs `url` and returns the body of a 200 answer. https is checked against the
// system's trusted certificates and the host name; plain http is refused except to a
// loopback address (tests, a local mirror). Throws std::runtime_error with a readable
// reason on anything else, also when the whole exchange takes longer than `timeout` or
// the body exceeds `max_body`.
std::string http_get(const std::string& url, std::chrono::milliseconds timeout, std::size_t max_body);

struct http_answer {
    int status = 0;
    std::string body;
};

// POSTs an application/x-www-form-urlencoded body to `url` under the same rules as
// http_get, and returns the answer whatever its status: an OAuth token endpoint explains
// a refusal in its body. The body sent never appears in an exception's text.
http_answer http_post_form(const std::string& url, const std::string& form_body,
                           std::chrono::milliseconds timeout, std::size_t max_body);

// application/x-www-form-urlencoded (and query string) escaping of one name or value.
std::string form_encode(std::string_view text);

} // namespace rizazo
