/*
 * Turns a request body into a JSON object and reads typed fields from it, reporting every
 * unacceptable input as an api_error with status 400 through bad_request. parse_object_body runs
 * first, and the field readers then work on its object. Each reader starts from present, so a
 * missing key and an explicit null both give an empty optional. Text readers check the byte length
 * against max_len before clean_text checks UTF-8 structure and control characters. lenient_integer
 * is the only reader that gives nothing instead of throwing on a value of the wrong kind.
 */
#include "json_util.hpp"

#include <charconv>
#include <cmath>

namespace rizazo {

json::object parse_object_body(std::string_view body) {
    // An empty body gets the same refusal as a non-object, instead of the parser's invalid-JSON
    // message.
    if (body.empty())
        throw bad_request("Request body must be a JSON object");
    boost::system::error_code ec;
    json::parse_options opt;
    // Nesting deeper than 32 levels makes parse set ec, which becomes the "not valid JSON" refusal
    // below.
    opt.max_depth = 32;
    auto value = json::parse(body, ec, {}, opt);
    if (ec)
        throw bad_request("Request body is not valid JSON: " + ec.message());
    if (!value.is_object())
        throw bad_request("Request body must be a JSON object");
    // Moves the object out of the local value rather than copying its members.
    return std::move(value.as_object());
}

namespace {

std::string quoted(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

// Treats a key holding JSON null exactly like a missing key, which lets every reader return
// nothing for both.
const json::value* present(const json::object& o, std::string_view key) {
    auto* v = o.if_contains(key);
    return v == nullptr || v->is_null() ? nullptr : v;
}

} // namespace

bool clean_text(std::string_view s, bool allow_line_breaks) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            // In ASCII, bytes below 0x20 and DEL are refused. Tab, LF and CR pass only when
            // allow_line_breaks is set, so "a\tb" passes with true and fails with false.
            if ((c < 0x20 && !(allow_line_breaks && (c == '\n' || c == '\r' || c == '\t'))) || c == 0x7f)
                return false;
            ++i;
            continue;
        }
        // The lead byte gives the count of continuation bytes: 110xxxxx one, 1110xxxx two,
        // 11110xxx three. A stray continuation byte (10xxxxxx), or 0xf8 and above, gives -1 and is
        // refused.
        int extra = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : -1;
        // The sequence must end inside the string. A three-byte lead at i = 4 in a 6-byte string
        // needs bytes 5 and 6, and 4 + 2 >= 6 refuses it.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

std::optional<std::string> opt_text(const json::object& o, std::string_view key, std::size_t max_len) {
    const auto* v = present(o, key);
    if (v == nullptr)
        return std::nullopt;
    if (!v->is_string())
        throw bad_request("Field " + quoted(key) + " must be text");
    std::string s(v->as_string());
    // max_len counts bytes, not characters, so a multibyte character uses up to four of the
    // budget.
    if (s.size() > max_len)
        throw bad_request("Field " + quoted(key) + " is too long");
    if (!clean_text(s, true))
        throw bad_request("Field " + quoted(key) + " holds control characters");
    return s;
}

std::string required_text(const json::object& o, std::string_view key, std::size_t max_len) {
    // Reuses opt_text, so a wrong type or bad text is refused for that reason before absence is
    // considered. An explicit null counts as missing.
    auto v = opt_text(o, key, max_len);
    if (!v)
        throw bad_request("Field " + quoted(key) + " is required");
    return *v;
}

std::optional<bool> opt_bool(const json::object& o, std::string_view key) {
    const auto* v = present(o, key);
    if (v == nullptr)
        return std::nullopt;
    if (!v->is_bool())
        throw bad_request("Field " + quoted(key) + " must be true or false");
    return v->as_bool();
}

std::optional<std::int64_t> opt_integer(const json::object& o, std::string_view key) {
    const auto* v = present(o, key);
    if (v == nullptr)
        return std::nullopt;
    if (v->is_int64())
        return v->as_int64();
    // A JSON integer above INT64_MAX is parsed as uint64 and is accepted only if it still fits in
    // int64.
    if (v->is_uint64() && v->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v->as_uint64());
    // A real is truncated toward zero, so 3.9 gives 3 and -3.9 gives -3. The 9.2e18 bound keeps
    // the cast inside the int64 range, which ends near 9.22e18.
    if (v->is_double() && std::isfinite(v->as_double()) && std::fabs(v->as_double()) < 9.2e18)
        return static_cast<std::int64_t>(v->as_double());
    throw bad_request("Field " + quoted(key) + " must be an integer");
}

std::optional<std::int64_t> lenient_integer(const json::object& o, std::string_view key) {
    const auto* v = present(o, key);
    if (v == nullptr)
        return std::nullopt;
    if (v->is_int64())
        return v->as_int64();
    if (v->is_uint64()) {
        if (v->as_uint64() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(v->as_uint64());
    }
    if (v->is_double()) {
        double d = v->as_double();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (v->is_string()) {
        std::string_view s = v->as_string();
        std::int64_t out = 0;
        // from_chars reads only an optional minus sign and decimal digits, and the whole text must
        // be consumed. So "12" gives 12, while "12a", " 12", "+12" and out-of-range values give
        // nothing.
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        if (ec != std::errc{} || end != s.data() + s.size() || s.empty())
            return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> opt_text_form(const json::object& o, std::string_view key, std::size_t max_len) {
    const auto* v = present(o, key);
    if (v == nullptr)
        return std::nullopt;
    std::string s;
    if (v->is_string())
        s = std::string(v->as_string());
    else if (v->is_number() || v->is_bool())
        s = json::serialize(*v);
    else
        throw bad_request("Field " + quoted(key) + " must be text");
    if (s.size() > max_len)
        throw bad_request("Field " + quoted(key) + " is too long");
    // Unlike opt_text, this reader refuses tabs and line breaks.
    if (!clean_text(s, false))
        throw bad_request("Field " + quoted(key) + " holds control characters");
    return s;
}

std::string to_text(const json::value& v) {
    return json::serialize(v);
}

} // namespace rizazo
