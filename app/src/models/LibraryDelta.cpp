/*
 * Turns the server's library answer into a LibraryDelta. Each list key is decoded element by
 * element with the record's own fromJson, id lists are taken as text, and the playback object is
 * decoded only when present. Missing or null keys leave empty lists, while a wrongly typed field
 * or element throws RecordFormatError, which is not caught here.
 */
#include "LibraryDelta.h"

#include "JsonFields.h"

namespace {

constexpr const char* kRecord = "LibraryDelta";

// A missing or null key gives an empty vector; a non-list value is reported under LibraryDelta, a
// non-object element under elementName.
template <typename Record>
std::vector<Record> records(const boost::json::object& json, std::string_view key, const char* elementName) {
    std::vector<Record> out;
    if (const boost::json::array* array = jsonfield::list(json, key, kRecord)) {
        out.reserve(array->size());
        for (const boost::json::value& element : *array) {
            out.push_back(Record::fromJson(jsonfield::elementObject(element, elementName)));
        }
    }
    return out;
}

QStringList texts(const boost::json::object& json, std::string_view key) {
    QStringList out;
    if (const boost::json::array* array = jsonfield::list(json, key, kRecord)) {
        out.reserve(static_cast<qsizetype>(array->size()));
        for (const boost::json::value& element : *array) {
            out.append(jsonfield::textForm(&element));
        }
    }
    return out;
}

} // namespace

LibraryDelta LibraryDelta::fromJson(const boost::json::object& json) {
    LibraryDelta d;
    const auto serverTime = jsonfield::text(json, "serverTime", kRecord);
    // An unreadable serverTime falls back to the time of decoding, just like a missing one.
    d.serverTime = (serverTime ? parseIso8601(*serverTime) : std::nullopt).value_or(nowUtc());
    d.tracks = records<Track>(json, "tracks", "Track");
    d.playlists = records<Playlist>(json, "playlists", "Playlist");
    d.deletedTrackIds = texts(json, "deletedTrackIds");
    d.deletedPlaylistIds = texts(json, "deletedPlaylistIds");
    d.storages = records<StorageAccount>(json, "storages", "StorageAccount");
    if (const boost::json::object* playback = jsonfield::object(json, "playback", kRecord)) {
        d.playback = PlaybackSnapshot::fromJson(*playback);
    }
    return d;
}
