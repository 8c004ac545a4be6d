/*
 * Decodes and encodes playlists and their items; Playlist::fromJson decodes each item through
 * PlaylistItem::fromJson, and toJson writes items in vector order.
 */
#include "Playlist.h"

#include "JsonFields.h"

PlaylistItem PlaylistItem::fromJson(const boost::json::object& json) {
    using namespace jsonfield;
    PlaylistItem item;
    // A missing, null or non-text trackId throws RecordFormatError, which aborts decoding of the
    // whole playlist.
    item.trackId = requiredText(json, "trackId", "PlaylistItem");
    item.position = integer(json, "position", "PlaylistItem").value_or(0);
    return item;
}

boost::json::object PlaylistItem::toJson() const {
    boost::json::object o(2);
    o.emplace("trackId", jsonfield::toJson(trackId));
    // The stored position is written back unchanged; nothing renumbers items to match their order.
    o.emplace("position", static_cast<std::int64_t>(position));
    return o;
}

Playlist Playlist::fromJson(const boost::json::object& json) {
    using namespace jsonfield;
    Playlist playlist;
    playlist.id = requiredText(json, "id", "Playlist");
    playlist.name = text(json, "name", "Playlist").value_or(QStringLiteral("Playlist"));
    if (const boost::json::array* items = list(json, "items", "Playlist")) {
        playlist.items.reserve(items->size());
        for (const boost::json::value& element : *items) {
            // A list element that is not an object throws, naming PlaylistItem in the error.
            playlist.items.push_back(PlaylistItem::fromJson(elementObject(element, "PlaylistItem")));
        }
    }
    return playlist;
}

boost::json::object Playlist::toJson() const {
    boost::json::array array;
    array.reserve(items.size());
    for (const PlaylistItem& item : items) {
        array.push_back(item.toJson());
    }
    boost::json::object o(3);
    o.emplace("id", jsonfield::toJson(id));
    o.emplace("name", jsonfield::toJson(name));
    o.emplace("items", std::move(array));
    return o;
}
