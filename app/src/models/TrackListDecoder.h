#pragma once

#include "models/Track.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// Decodes the JSON text of a list of track objects as it arrives, piece by piece, so a
// large list never has to sit in memory as one string. The rules are decodeTrackList's.
// Texts the stream does not take on itself (a list or object inside a track, a value of
// the wrong type, broken JSON) end it: finish() then gives nothing, and the caller
// decodes the whole text with decodeTrackList, which gives the precise error.
//
// Track lists repeat the same few values (source types, MIME types, artists, albums,
// genres, storage accounts); one string serves every track that holds the same one.
class TrackListDecoder {
public:
    TrackListDecoder();
    ~TrackListDecoder();
    TrackListDecoder(const TrackListDecoder&) = delete;
    TrackListDecoder& operator=(const TrackListDecoder&) = delete;

    // False once the stream has stopped; later pieces are ignored.
    bool write(std::string_view piece);
    // After the last piece: the tracks of a complete list, or nothing.
    std::optional<std::vector<Track>> finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
