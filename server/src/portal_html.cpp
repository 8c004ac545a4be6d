/*
 * HTML and HTTP text helpers for the portal: escaping, byte sizes, form-body and Cookie-header
 * parsing, and wrappers for a page and a POST form. page and form escape their title and attribute
 * arguments but insert body and inner as given, so text inside those must go through escape first.
 * cookie is the first result of cookie_values, and parse_form decodes with form_decode.
 */
#include "portal_html.hpp"

#include <cstdio>

namespace rizazo::portal_html {

// Replaces the five characters that can end text or a quoted attribute; every other byte,
// including non-ASCII, is copied unchanged.
std::string escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

// Divides by 1024 until below 1024 or at TiB: 1023 gives "1023 B", 1536 gives "1.5 KiB"; whole
// bytes show no decimal.
std::string human_bytes(std::uint64_t n) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(n);
    int u = 0;
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
    return buf;
}

namespace {

// "+" becomes a space and "%XX" with two hex digits becomes that byte; a "%" without two hex
// digits after it stays as it is, so "%4" and "%zz" pass through literally.
std::string form_decode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+')
            out += ' ';
        else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else
            out += s[i];
    }
    return out;
}

} // namespace

// Splits on "&", then at the first "=": a name without "=" gets an empty value, empty pairs such
// as in "a&&b" are skipped, and a repeated name keeps its last value.
std::map<std::string, std::string> parse_form(std::string_view body) {
    std::map<std::string, std::string> out;
    while (!body.empty()) {
        auto amp = body.find('&');
        auto pair = body.substr(0, amp);
        auto eq = pair.find('=');
        if (!pair.empty())
            out[form_decode(pair.substr(0, eq))] =
                eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    }
    return out;
}

// Splits on ";" and drops leading spaces only; names must match exactly, and each match adds its
// value, trailing spaces included.
std::vector<std::string> cookie_values(std::string_view header, std::string_view name) {
    std::vector<std::string> out;
    while (!header.empty()) {
        auto semi = header.find(';');
        auto item = header.substr(0, semi);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        auto eq = item.find('=');
        if (eq != std::string_view::npos && item.substr(0, eq) == name)
            out.emplace_back(item.substr(eq + 1));
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    }
    return out;
}

std::optional<std::string> cookie(std::string_view header, std::string_view name) {
    auto values = cookie_values(header, name);
    if (values.empty())
        return std::nullopt;
    return values.front();
}

// The title is escaped; body is inserted unchanged.
std::string page(std::string_view title, std::string_view body) {
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>";
    html += escape(title);
    html += "</title><link rel=\"stylesheet\" href=\"/portal/style.css\"></head><body>"
            "<header><h1>Rizazo Dedod Oruzor</h1></header><main>";
    html += body;
    html += "</main></body></html>\n";
    return html;
}

// action, csrf and css_class are escaped; inner is inserted unchanged after the hidden csrf field.
std::string form(std::string_view action, std::string_view csrf, std::string_view inner,
                 std::string_view css_class) {
    std::string html = "<form method=\"post\" action=\"";
    html += escape(action);
    html += "\"";
    if (!css_class.empty()) {
        html += " class=\"";
        html += escape(css_class);
        html += "\"";
    }
    html += "><input type=\"hidden\" name=\"csrf\" value=\"";
    html += escape(csrf);
    html += "\">";
    html += inner;
    html += "</form>";
    return html;
}

// The sheet behind /portal/style.css that page links to; form.inline and button.danger style forms
// made with those classes.
const char* const style_sheet =
    "body{font-family:'DejaVu Sans',sans-serif;background:#071019;color:#e8f0f6;max-width:56em;margin:0 auto;"
    "padding:0 1em 2em}\n"
    "h1,h2{color:#3DDBA0}h1{font-size:1.5em}h2{font-size:1.15em;margin-top:0}form+h2{margin-top:1.5em}\n"
    "section{background:#162636;border-radius:8px;padding:1em;margin:1em 0}\n"
    "table{border-collapse:collapse;width:100%}td,th{padding:.35em .6em;text-align:left;"
    "border-bottom:1px solid #24394d}\n"
    "label{display:block;margin:.5em 0 .2em}input[type=text],input[type=email],input[type=password]{"
    "width:100%;max-width:24em;padding:.4em;border-radius:4px;border:1px solid #3b5670;background:#0d1b27;"
    "color:#e8f0f6}\n"
    "button{margin-top:.6em;padding:.4em 1em;border-radius:4px;border:0;background:#3DDBA0;color:#071019;"
    "font-weight:bold;cursor:pointer}button.danger{background:#e0626a;color:#fff}\n"
    "form.inline{display:inline}form.inline button{margin-top:0}\n"
    ":focus-visible{outline:3px solid #f2c14e;outline-offset:2px}\n"
    ".muted{color:#9BB0C3}.notice{background:#17432f;padding:.6em 1em;border-radius:6px}\n"
    ".error{background:#4a1c22;padding:.6em 1em;border-radius:6px}\n"
    "meter{width:100%;max-width:24em;height:1em}\n"
    "header{display:flex;justify-content:space-between;align-items:center}\n"
    "a.button{display:inline-block;padding:.4em 1em;border-radius:4px;background:#e8f0f6;color:#071019;"
    "font-weight:bold;text-decoration:none}\n";

} // namespace rizazo::portal_html
