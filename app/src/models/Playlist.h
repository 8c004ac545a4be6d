/*
 * Declares the playlist record and its items, each convertible to and from a JSON object.
 */
#pragma once

#include <QString>

#include <boost/json/object.hpp>

#include <vector>

struct PlaylistItem {
    QString trackId;
    // Taken from JSON as given, 0 when missing; not tied to the item's index in the list.
    qint64 position = 0;

    static PlaylistItem fromJson(const boost::json::object& json);
    boost::json::object toJson() const;

    bool operator==(const PlaylistItem&) const = default;
};

struct Playlist {
    QString id;
    QString name = QStringLiteral("Playlist");
    std::vector<PlaylistItem> items;

    // "id" must be text; the server's "updatedAt" is ignored.
    static Playlist fromJson(const boost::json::object& json);
    boost::json::object toJson() const;

    bool operator==(const Playlist&) const = default;
};
