#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace rizazo {

// The boundary of a "multipart/form-data; boundary=..." content type, or nothing.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// A push parser for multipart/form-data: bytes go in as they arrive from the socket,
// part events come out, and only a small tail is ever buffered. Malformed input throws
// api_error 400.
class multipart_parser {
public:
    struct part_header {
        std::string name;
        std::optional<std::string> filename;
        std::string content_type;
    };

    explicit multipart_parser(std::string boundary);

    std::function<void(const part_header&)> on_part_begin;
    std::function<void(std::string_view)> on_part_data;
    std::function<void()> on_part_end;

    void feed(std::string_view data);
    // True once the closing boundary has been read.
    bool done() const { return state_ == state::done; }

private:
    enum class state { preamble, after_boundary, headers, body, done };
    void parse_headers(std::string_view block);

    std::string delimiter_; // CRLF "--" boundary
    std::string buf_;
    state state_ = state::preamble;
    std::size_t skipped_ = 0; // preamble and epilogue bytes, capped
    int parts_ = 0;
};

} // namespace rizazo
