// An upload's Content-Type (the input's first line) and its multipart body (the rest).
// The body is parsed twice: in one piece and cut into small pieces as a socket might
// deliver it. Both must agree on every part and on whether the body is refused: what a
// client's upload becomes must not depend on how the network split it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "json_util.hpp"
#include "multipart.hpp"

namespace {

using namespace rizazo;

struct outcome {
    std::vector<std::string> events; // part headers, data (joined per part), ends
    bool refused = false;
    bool done = false;

    bool operator==(const outcome&) const = default;
};

// Pieces are sized by the body's own bytes, so the fuzzer controls the cuts.
outcome parse(const std::string& boundary, std::string_view body, bool in_pieces) {
    outcome out;
    multipart_parser parser(boundary);
    bool in_data = false;
    parser.on_part_begin = [&](const multipart_parser::part_header& h) {
        out.events.push_back("begin " + h.name + "|" + (h.filename ? "file:" + *h.filename : "no file") +
                             "|" + h.content_type);
        in_data = false;
    };
    parser.on_part_data = [&](std::string_view d) {
        if (d.empty()) {
            std::fprintf(stderr, "empty data event\n");
            std::abort();
        }
        if (!in_data)
            out.events.emplace_back("data ");
        out.events.back().append(d);
        in_data = true;
    };
    parser.on_part_end = [&] {
        out.events.emplace_back("end");
        in_data = false;
    };
    try {
        if (!in_pieces) {
            parser.feed(body);
        } else {
            std::size_t i = 0;
            while (i < body.size()) {
                std::size_t piece = 1 + static_cast<unsigned char>(body[i]) % 13;
                parser.feed(body.substr(i, piece));
                i += piece;
            }
        }
    } catch (const api_error& e) {
        if (e.status != 400) {
            std::fprintf(stderr, "unexpected status %u: %s\n", e.status, e.what());
            std::abort();
        }
        out.refused = true;
    }
    out.done = parser.done();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto eol = input.find('\n');
    if (eol == std::string_view::npos)
        return 0;
    auto boundary = multipart_boundary(input.substr(0, eol));
    if (!boundary)
        return 0;
    if (boundary->empty() || boundary->size() > 70) {
        std::fprintf(stderr, "boundary outside its limits\n");
        std::abort();
    }
    std::string_view body = input.substr(eol + 1);
    outcome whole = parse(*boundary, body, false);
    outcome pieces = parse(*boundary, body, true);
    if (!(whole == pieces)) {
        std::fprintf(stderr,
                     "whole: refused=%d done=%d events=%zu; in pieces: refused=%d done=%d events=%zu\n",
                     whole.refused, whole.done, whole.events.size(), pieces.refused, pieces.done,
                     pieces.events.size());
        std::abort();
    }
    return 0;
}
