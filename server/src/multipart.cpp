/*
 * Parses a multipart/form-data request body as it arrives. multipart_boundary checks a
 * Content-Type value and pulls out its boundary. multipart_parser::feed appends each chunk to one
 * buffer and runs a state machine: preamble, then the boundary line, then part headers, then part
 * body, and back to the boundary line until the closing "--". parse_headers turns each header
 * block into a part_header for on_part_begin, body bytes go to on_part_data, and on_part_end marks
 * the end of each part. Size and count limits throw bad_request, so a caller must be ready for
 * feed to throw on any chunk.
 */
#include "multipart.hpp"

#include <algorithm>
#include <cctype>

#include "json_util.hpp"

namespace rizazo {
namespace {

// Limit on one part's header block, counted without its closing blank line.
constexpr std::size_t max_header_block = 8 * 1024;
// Preamble and epilogue bytes share this one limit through skipped_.
constexpr std::size_t max_skipped = 64 * 1024;
// Limit on the number of parts whose headers are accepted; the count grows as each header block
// completes.
constexpr int max_parts = 16;

// ASCII case-insensitive comparison; the cast to unsigned char keeps std::tolower defined for
// bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips only spaces and tabs; CR and LF are left in place.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Splits `type; a=b; c="d"` and finds one parameter (case-insensitive name).
std::optional<std::string> header_param(std::string_view value, std::string_view wanted) {
    // The search starts after the first ';', so the type before it (for example "form-data") is
    // never taken for a parameter.
    std::size_t pos = value.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = trim(value.substr(pos + 1));
        auto eq = rest.find('=');
        // A segment with no '=' ends the search with nothing, even if the wanted parameter comes
        // later.
        if (eq == std::string_view::npos)
            return std::nullopt;
        std::string_view name = trim(rest.substr(0, eq));
        std::string_view after = trim(rest.substr(eq + 1));
        std::string v;
        std::size_t consumed = 0;
        // In a quoted value, a backslash keeps the next character literally: "a\"b" yields a"b.
        // Any text between the closing quote and the next ';' is ignored.
        if (!after.empty() && after.front() == '"') {
            std::size_t i = 1;
            for (; i < after.size() && after[i] != '"'; ++i) {
                if (after[i] == '\\' && i + 1 < after.size())
                    ++i;
                v.push_back(after[i]);
            }
            // An unterminated quote throws; multipart_boundary catches this, but parse_headers
            // lets it reach the caller.
            if (i >= after.size())
                throw bad_request("Malformed multipart header");
            consumed = i + 1;
        } else {
            // find returns npos when there is no ';', and min turns that into the full length, so
            // the value runs to the end.
            consumed = std::min(after.find(';'), after.size());
            v = std::string(trim(after.substr(0, consumed)));
        }
        if (iequals(name, wanted))
            return v;
        // The next ';' is searched only after the value, so a ';' inside quotes is never taken for
        // a separator.
        auto next = after.find(';', consumed);
        if (next == std::string_view::npos)
            return std::nullopt;
        // after and value view the same characters, so the pointer difference gives the offset of
        // that ';' within value.
        pos = static_cast<std::size_t>(after.data() + next - value.data());
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    auto semi = content_type.find(';');
    // With no ';', substr(0, npos) takes the whole string as the media type.
    if (!iequals(trim(content_type.substr(0, semi)), "multipart/form-data"))
        return std::nullopt;
    std::optional<std::string> b;
    try {
        b = header_param(content_type, "boundary");
    } catch (const api_error&) {
        return std::nullopt;
    }
    // The boundary must be 1 to 70 characters, the limit RFC 2046 sets.
    if (!b || b->empty() || b->size() > 70)
        return std::nullopt;
    return b;
}

// The buffer is seeded with CRLF so that a body opening directly with "--boundary" matches the
// same delimiter as every later boundary, with no preamble counted.
multipart_parser::multipart_parser(std::string boundary) : delimiter_("\r\n--" + boundary), buf_("\r\n") {}

void multipart_parser::feed(std::string_view data) {
    buf_.append(data.data(), data.size());
    for (;;) {
        switch (state_) {
        case state::preamble: {
            auto at = buf_.find(delimiter_);
            if (at == std::string::npos) {
                // The last delimiter_.size() - 1 bytes are kept in case a delimiter is split
                // across chunks. With a 10-byte delimiter and 100 unmatched bytes, 9 are kept and
                // skipped_ grows by 91.
                std::size_t keep = std::min(buf_.size(), delimiter_.size() - 1);
                skipped_ += buf_.size() - keep;
                buf_.erase(0, buf_.size() - keep);
                if (skipped_ > max_skipped)
                    throw bad_request("Multipart body has no boundary");
                return;
            }
            skipped_ += at;
            // Checked here too, so that a preamble that came in one piece meets the limit.
            if (skipped_ > max_skipped)
                throw bad_request("Multipart body has no boundary");
            buf_.erase(0, at + delimiter_.size());
            state_ = state::after_boundary;
            break;
        }
        case state::after_boundary: {
            std::size_t i = 0;
            while (i < buf_.size() && (buf_[i] == ' ' || buf_[i] == '\t'))
                ++i;
            // Padding after the boundary is capped whether or not its line end has come in yet.
            if (i > 256)
                throw bad_request("Malformed multipart boundary");
            // Waits until the two bytes after any padding have arrived.
            if (buf_.size() < i + 2)
                return;
            if (buf_.compare(i, 2, "--") == 0) {
                // Whatever follows the closing "--" in this chunk is dropped. Later chunks are
                // counted as epilogue in the done state.
                buf_.clear();
                state_ = state::done;
                return;
            }
            if (buf_.compare(i, 2, "\r\n") != 0)
                throw bad_request("Malformed multipart boundary");
            buf_.erase(0, i + 2);
            state_ = state::headers;
            break;
        }
        case state::headers: {
            auto end = buf_.find("\r\n\r\n");
            // The same limit on the block whether it came whole or in pieces: without its
            // blank line yet, the block is at least three bytes shorter than the buffer.
            if (end == std::string::npos ? buf_.size() > max_header_block + 3 : end > max_header_block)
                throw bad_request("Multipart part headers are too long");
            if (end == std::string::npos)
                return;
            // Parts are counted before their headers are parsed, so the seventeenth header block
            // throws even if it is malformed.
            if (++parts_ > max_parts)
                throw bad_request("Too many parts in the upload");
            parse_headers(std::string_view(buf_).substr(0, end));
            buf_.erase(0, end + 4);
            state_ = state::body;
            break;
        }
        case state::body: {
            auto at = buf_.find(delimiter_);
            if (at == std::string::npos) {
                if (buf_.size() >= delimiter_.size()) {
                    // Holds back delimiter_.size() - 1 bytes that could begin a delimiter. With a
                    // 12-byte delimiter and 50 buffered bytes, 39 are emitted and 11 kept. A
                    // buffer shorter than the delimiter emits nothing.
                    std::size_t safe = buf_.size() - (delimiter_.size() - 1);
                    if (on_part_data)
                        on_part_data(std::string_view(buf_).substr(0, safe));
                    buf_.erase(0, safe);
                }
                return;
            }
            // An empty part body produces no data call, but on_part_end still fires. Each callback
            // is optional.
            if (at > 0 && on_part_data)
                on_part_data(std::string_view(buf_).substr(0, at));
            if (on_part_end)
                on_part_end();
            buf_.erase(0, at + delimiter_.size());
            state_ = state::after_boundary;
            break;
        }
        case state::done:
            // Epilogue: allowed, ignored, but not unlimited.
            skipped_ += buf_.size();
            buf_.clear();
            if (skipped_ > max_skipped)
                throw bad_request("Multipart body goes on after its end");
            return;
        }
    }
}

// The block excludes the blank line, so its last header line has no trailing CRLF and is taken up
// to the end.
void multipart_parser::parse_headers(std::string_view block) {
    part_header h;
    bool disposition = false;
    while (!block.empty()) {
        auto eol = block.find("\r\n");
        std::string_view line = block.substr(0, eol);
        block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
        auto colon = line.find(':');
        // Every line needs a colon, so folded continuation lines are rejected.
        if (colon == std::string_view::npos)
            throw bad_request("Malformed multipart header");
        std::string_view name = trim(line.substr(0, colon));
        std::string_view value = trim(line.substr(colon + 1));
        // A repeated Content-Disposition overwrites the earlier values.
        if (iequals(name, "Content-Disposition")) {
            auto semi = value.find(';');
            if (!iequals(trim(value.substr(0, semi)), "form-data"))
                throw bad_request("Multipart part is not form data");
            auto n = header_param(value, "name");
            if (!n)
                throw bad_request("Multipart part has no name");
            h.name = *n;
            // A missing filename stays nullopt, while filename="" gives an empty string. The two
            // are told apart.
            h.filename = header_param(value, "filename");
            disposition = true;
        } else if (iequals(name, "Content-Type")) {
            h.content_type = std::string(value);
        }
    }
    if (!disposition)
        throw bad_request("Multipart part has no Content-Disposition");
    // on_part_begin fires only after every header line of the block has been checked.
    if (on_part_begin)
        on_part_begin(h);
}

} // namespace rizazo
