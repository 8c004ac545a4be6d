#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rizazo {

namespace json = boost::json;

// A refusal that reaches the client as {"error": message} with this status.
struct api_error : std::runtime_error {
    api_error(unsigned status, const std::string& message) : std::runtime_error(message), status(status) {}
    unsigned status;
};

inline api_error bad_request(const std::string& message) {
    return api_error(400, message);
}

// Parses a request body that must be one JSON object.
json::object parse_object_body(std::string_view body);

// Typed fields: missing or null gives nothing; any other JSON type than the expected
// one is refused with 400 naming the field. Text longer than max_len is refused too.
std::optional<std::string> opt_text(const json::object& o, std::string_view key, std::size_t max_len);
std::string required_text(const json::object& o, std::string_view key, std::size_t max_len);
std::optional<bool> opt_bool(const json::object& o, std::string_view key);
std::optional<std::int64_t> opt_integer(const json::object& o, std::string_view key);
// Lenient integer: numbers (reals truncated) or text holding a decimal integer; anything
// unreadable gives nothing rather than a refusal.
std::optional<std::int64_t> lenient_integer(const json::object& o, std::string_view key);
// Text form of a scalar: text as is, numbers and booleans as their JSON text; null or
// missing gives nothing; objects and arrays are refused.
std::optional<std::string> opt_text_form(const json::object& o, std::string_view key, std::size_t max_len);

// Valid UTF-8 without control characters other than tab and line breaks.
bool clean_text(std::string_view s, bool allow_line_breaks);

std::string to_text(const json::value& v);

} // namespace rizazo
