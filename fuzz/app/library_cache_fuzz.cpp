// The library cache file as it is read at start-up. The fast streaming decoder must
// agree with the plain document decoder on every file (same tracks, or both refuse with
// RecordFormatError), and a decoded library written and read again stays the same.
#include "library/LibraryCache.h"
#include "models/JsonFields.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The reference: the whole document parsed, then each element decoded as one record.
std::optional<std::vector<Track>> byDocument(std::string_view text) {
    try {
        const boost::json::value document = jsonfield::parse(text);
        if (!document.is_array()) {
            return std::nullopt;
        }
        std::vector<Track> out;
        for (const boost::json::value& element : document.get_array()) {
            out.push_back(Track::fromJson(jsonfield::elementObject(element, "Track")));
        }
        return out;
    } catch (const RecordFormatError&) {
        return std::nullopt;
    }
}

std::optional<std::vector<Track>> byCache(std::string_view text) {
    try {
        return LibraryCache::decodeOnTwoThreads(text);
    } catch (const RecordFormatError&) {
        return std::nullopt;
    }
}

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto cached = byCache(text);
    const auto reference = byDocument(text);
    if (cached.has_value() != reference.has_value()) {
        fail(cached ? "the cache decoder accepts what the document decoder refuses"
                    : "the cache decoder refuses what the document decoder accepts",
             text);
    }
    if (!cached) {
        return 0;
    }
    if (*cached != *reference) {
        fail("the two decoders disagree", text);
    }
    // Tracks without updatedAt are written with the current time: compare from the
    // first written form on.
    const std::string first = encodeTrackList(*cached);
    const auto reread = byCache(first);
    if (!reread) {
        fail("the cache's own file is refused", first);
    }
    const std::string second = encodeTrackList(*reread);
    if (second != first) {
        fail("the cache file changes when read and written again", second);
    }
    return 0;
}
