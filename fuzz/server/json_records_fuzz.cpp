// Request bodies of the record routes: parsed as the handlers parse them, then validated
// as a track, a playlist and a playback state. Whatever a validator accepts is in the
// server's own form, so validating that form again must give it back unchanged.
#include <cstdio>
#include <cstdlib>

#include "json_util.hpp"
#include "records.hpp"

namespace {

using namespace rizazo;

// Any refusal must carry 400 or 413; any other status aborts, so the fuzzer reports it as a crash.
void expect_refusal(const api_error& e) {
    if (e.status != 400 && e.status != 413) {
        std::fprintf(stderr, "unexpected status %u: %s\n", e.status, e.what());
        std::abort();
    }
}

// Wraps the accepted object back into a json::value and decodes it again. A refusal of that form,
// or a result that differs from first, aborts with both forms printed.
template <class Decode> void check_stable(const json::object& first, Decode decode, const char* what) {
    json::object again;
    try {
        again = decode(json::value(first));
    } catch (const api_error& e) {
        std::fprintf(stderr, "%s: the server's own form is refused: %s\n%s\n", what, e.what(),
                     json::serialize(first).c_str());
        std::abort();
    }
    if (again != first) {
        std::fprintf(stderr, "%s: not stable:\n%s\n%s\n", what, json::serialize(first).c_str(),
                     json::serialize(again).c_str());
        std::abort();
    }
}

// A refusal here ends the check for this decoder. An accepted object is serialized once and then
// checked for stability.
template <class Decode> void validate(const json::value& v, Decode decode, const char* what) {
    json::object first;
    try {
        first = decode(v);
    } catch (const api_error& e) {
        expect_refusal(e);
        return;
    }
    (void)json::serialize(first);
    check_stable(first, decode, what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    json::object body;
    try {
        // If the body itself is refused, no validator runs for this input.
        body = parse_object_body(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const api_error& e) {
        expect_refusal(e);
        return 0;
    }
    const json::value whole(body);
    // The same body goes through all three decoders. Each one either accepts it or refuses it with
    // an allowed status, independently of the others.
    validate(
        whole, [](const json::value& v) { return decode_track(v); }, "track");
    validate(
        whole, [](const json::value& v) { return decode_playlist(v.as_object()); }, "playlist");
    validate(
        whole, [](const json::value& v) { return decode_playback(v.as_object()); }, "playback");
    // The list forms: {"tracks": [...]} and {"trackIds": [...]}.
    if (auto* tracks = body.if_contains("tracks"); tracks && tracks->is_array())
        for (const auto& t : tracks->as_array())
            validate(
                t, [](const json::value& v) { return decode_track(v); }, "track in list");
    // Only string elements are checked. A refusal from check_id must also be 400 or 413.
    if (auto* ids = body.if_contains("trackIds"); ids && ids->is_array())
        for (const auto& id : ids->as_array())
            if (id.is_string()) {
                try {
                    check_id(std::string(id.as_string()), "Track");
                } catch (const api_error& e) {
                    expect_refusal(e);
                }
            }
    return 0;
}
