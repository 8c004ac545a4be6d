#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace rizazo {

// GETs `url` and returns the body of a 200 answer. https is checked against the
// system's trusted certificates and the host name; plain http is refused except to a
// loopback address (tests, a local mirror). Throws std::runtime_error with a readable
// reason on anything else, also when the whole exchange takes longer than `timeout` or
// the body exceeds `max_body`.
std::string http_get(const std::string& url, std::chrono::milliseconds timeout, std::size_t max_body);

} // namespace rizazo
