/*
 * Declares the decoded form of one server library answer: changed tracks, playlists and storages,
 * ids to delete and an optional playback state, filled by fromJson.
 */
#pragma once

#include "Account.h"
#include "PlaybackSnapshot.h"
#include "Playlist.h"
#include "Track.h"
#include "core/Timestamp.h"

#include <QStringList>

#include <boost/json/object.hpp>

#include <optional>
#include <vector>

// The server's answer to an incremental (or full) library request.
struct LibraryDelta {
    // Falls back to the decoding time when the server sends none or an unreadable one.
    Timestamp serverTime;
    std::vector<Track> tracks;
    std::vector<Playlist> playlists;
    QStringList deletedTrackIds;
    QStringList deletedPlaylistIds;
    std::vector<StorageAccount> storages;
    std::optional<PlaybackSnapshot> playback;

    static LibraryDelta fromJson(const boost::json::object& json);
};
