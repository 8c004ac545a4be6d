#include "http_rules.hpp"

#include <vector>

namespace rizazo {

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
    if (!present)
        return std::nullopt;
    const header_refusal ambiguous{http::status::bad_request, "The request body's length is ambiguous"};
    if (header.version() < 11 || header.find(http::field::content_length) != header.end())
        return ambiguous;
    std::size_t chunked = 0;
    for (const auto& c : codings)
        chunked += c == "chunked";
    if (codings.empty() || chunked != 1 || codings.back() != "chunked")
        return ambiguous;
    if (codings.size() > 1)
        return header_refusal{http::status::not_implemented, "Transfer codings other than chunked are not supported"};
    return std::nullopt;
}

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
