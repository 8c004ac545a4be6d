#pragma once

#include <string>

#include "json_util.hpp"
#include "timeutil.hpp"

namespace rizazo {

constexpr std::size_t max_id_length = 256;

// A track as the client sends it, brought into the one form the server stores and
// answers: every key present in the client's order, "localPath" always null (it only
// means something on the device that wrote it), "id" empty when the server must assign
// one and "updatedAt" filled in by the store. Wrong JSON types are refused with 400.
json::object decode_track(const json::value& v);

// {"id", "name", "items": [{"trackId", "position"}]}; "updatedAt" added by the store.
json::object decode_playlist(const json::object& o);

// {"deviceId", "trackId", "positionMs", "queue", "isPlaying"}; a missing deviceId is
// filled with the calling device by the handler.
json::object decode_playback(const json::object& o);

// Ids become URL path segments and database keys, never file names; still, refuse what
// no client produces (empty, overlong, control characters, slashes).
void check_id(const std::string& id, std::string_view what);

} // namespace rizazo
