// A JSON object decoded as each record the program keeps (track, playlist, playback
// state, linked folder). Decoding is lenient but typed: only RecordFormatError may come
// out. What was decoded and written again must decode to the same record.
#include "models/JsonFields.h"
#include "models/LinkedFolder.h"
#include "models/PlaybackSnapshot.h"
#include "models/Playlist.h"
#include "models/Track.h"

#include <boost/json/serialize.hpp>

#include <cstdio>
#include <cstdlib>

namespace {

template <class Record> std::optional<Record> decoded(const boost::json::object& o) {
    try {
        return Record::fromJson(o);
    } catch (const RecordFormatError&) {
        return std::nullopt;
    }
}

// Written by the program itself, a record must always decode again.
template <class Record> Record again(const Record& r, const char* what) {
    const std::string text = boost::json::serialize(r.toJson());
    try {
        return Record::fromJson(jsonfield::parse(text).as_object());
    } catch (const RecordFormatError& e) {
        std::fprintf(stderr, "%s: own form refused: %s\n%s\n", what, e.what(), text.c_str());
        std::abort();
    }
}

template <class Record> void expectSame(const Record& a, const Record& b, const char* what) {
    if (!(a == b)) {
        std::fprintf(stderr, "%s: changed by writing and reading again:\n%s\n%s\n", what,
                     boost::json::serialize(a.toJson()).c_str(), boost::json::serialize(b.toJson()).c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The list the preferences keep never throws, whatever it holds.
    (void)LinkedFolder::decodeList(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));

    boost::json::value value;
    try {
        value = jsonfield::parse(text);
    } catch (const RecordFormatError&) {
        return 0;
    }
    if (!value.is_object()) {
        return 0;
    }
    const boost::json::object& o = value.get_object();
    if (auto track = decoded<Track>(o)) {
        // A track without updatedAt is written with the current time: compare from there.
        const Track second = again(*track, "Track");
        if (track->updatedAt()) {
            expectSame(*track, second, "Track");
        }
        expectSame(second, again(second, "Track"), "Track");
    }
    if (auto playlist = decoded<Playlist>(o)) {
        expectSame(*playlist, again(*playlist, "Playlist"), "Playlist");
    }
    if (auto snapshot = decoded<PlaybackSnapshot>(o)) {
        expectSame(*snapshot, again(*snapshot, "PlaybackSnapshot"), "PlaybackSnapshot");
    }
    if (auto folder = decoded<LinkedFolder>(o)) {
        expectSame(*folder, again(*folder, "LinkedFolder"), "LinkedFolder");
    }
    return 0;
}
