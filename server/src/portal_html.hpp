#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rizazo::portal_html {

// Text for HTML element content and quoted attribute values.
std::string escape(std::string_view s);
std::string human_bytes(std::uint64_t n);

// application/x-www-form-urlencoded: the last value of each name.
std::map<std::string, std::string> parse_form(std::string_view body);
// One cookie's value from a Cookie header.
std::optional<std::string> cookie(std::string_view header, std::string_view name);
// Every value of one cookie in a Cookie header (a name can come more than once, for
// example when a neighbouring site planted one for a wider path or domain).
std::vector<std::string> cookie_values(std::string_view header, std::string_view name);

// The page around a body: title, style sheet (no inline script or style anywhere).
std::string page(std::string_view title, std::string_view body);
// A POST form with its CSRF token; `inner` is already HTML.
std::string form(std::string_view action, std::string_view csrf, std::string_view inner,
                 std::string_view css_class = "");

extern const char* const style_sheet;

} // namespace rizazo::portal_html
