/*
 * Decodes client JSON for tracks, playlists and playback state into the objects the server stores,
 * throwing bad_request for wrong types or ids and api_error 413 for overlong lists. Each decoder
 * builds a new object field by field, with length caps and defaults, so keys it does not name are
 * left out of the result. check_id is shared by the track and playlist decoders.
 */
#include "records.hpp"

#include <cmath>

namespace rizazo {
namespace {

// Length caps for free text, URLs and paths, and lyrics (4 KiB, 8 KiB, 200 KiB).
constexpr std::size_t max_text = 4096;
constexpr std::size_t max_url = 8192;
constexpr std::size_t max_lyrics = 200 * 1024;

json::value or_null(const std::optional<std::string>& v) {
    return v ? json::value(*v) : json::value(nullptr);
}
json::value or_null(const std::optional<std::int64_t>& v) {
    return v ? json::value(*v) : json::value(nullptr);
}

// A string, or any other JSON value serialised to text, is reparsed and written back through
// format_iso, so the stored date has one format; an absent key, null or unparseable text gives
// null.
json::value lenient_date(const json::object& o, std::string_view key) {
    auto* v = o.if_contains(key);
    if (v == nullptr || v->is_null())
        return nullptr;
    std::string text = v->is_string() ? std::string(v->as_string()) : json::serialize(*v);
    auto ms = parse_iso(text);
    return ms ? json::value(format_iso(*ms)) : json::value(nullptr);
}

// Loudness values (ReplayGain 2.0: gain in dB, peak as linear amplitude) are kept only
// when they are numbers a real recording can give; anything else is stored as null,
// so one device's corrupt tag never reaches another device's player.
json::value bounded_real(const json::object& o, std::string_view key, double low, double high) {
    auto* v = o.if_contains(key);
    if (v == nullptr || !v->is_number())
        return nullptr;
    // Numbers that are not finite or fall outside [low, high] become null, as do non-numbers.
    const double d = v->to_number<double>();
    if (!std::isfinite(d) || d < low || d > high)
        return nullptr;
    return d;
}

// Peaks and the source only mean something beside a gain: with both gains null, the peaks and
// source are nulled too. Example: trackGainDb "abc", no albumGainDb and trackPeak 0.9 store all
// five fields as null. The source survives only as "tag" or "measured".
void decode_loudness(const json::object& o, json::object& t) {
    t["trackGainDb"] = bounded_real(o, "trackGainDb", -60.0, 60.0);
    t["trackPeak"] = bounded_real(o, "trackPeak", 1e-9, 64.0);
    t["albumGainDb"] = bounded_real(o, "albumGainDb", -60.0, 60.0);
    t["albumPeak"] = bounded_real(o, "albumPeak", 1e-9, 64.0);
    json::value source = nullptr;
    if (auto* v = o.if_contains("loudnessSource");
        v != nullptr && v->is_string() && (v->as_string() == "tag" || v->as_string() == "measured"))
        source = *v;
    if (t["trackGainDb"].is_null() && t["albumGainDb"].is_null()) {
        t["trackPeak"] = nullptr;
        t["albumPeak"] = nullptr;
        source = nullptr;
    }
    t["loudnessSource"] = source;
}

} // namespace

// Refuses empty ids, ids over max_id_length characters, ids failing clean_text and ids containing
// "/"; the message starts with what.
void check_id(const std::string& id, std::string_view what) {
    if (id.empty() || id.size() > max_id_length || !clean_text(id, false) ||
        id.find('/') != std::string::npos)
        throw bad_request(std::string(what) + " id is not valid");
}

json::object decode_track(const json::value& v) {
    if (!v.is_object())
        throw bad_request("Each track must be a JSON object");
    const auto& o = v.as_object();
    json::object t;
    // The text "null" is treated like an absent id, so both store an empty id; only a non-empty,
    // non-"null" id is checked.
    auto id = opt_text_form(o, "id", max_id_length);
    if (id && *id != "null" && !id->empty())
        check_id(*id, "Track");
    t["id"] = id && *id != "null" ? *id : std::string();
    t["storageAccountId"] = or_null(opt_text_form(o, "storageAccountId", max_id_length));
    // A missing or empty sourceType both become "local_import".
    auto source = opt_text(o, "sourceType", 64).value_or("local_import");
    if (source.empty())
        source = "local_import";
    t["sourceType"] = source;
    t["remoteId"] = opt_text_form(o, "remoteId", max_url).value_or("");
    t["title"] = opt_text(o, "title", max_text).value_or("Unknown");
    t["artist"] = or_null(opt_text(o, "artist", max_text));
    t["album"] = or_null(opt_text(o, "album", max_text));
    t["genre"] = or_null(opt_text(o, "genre", max_text));
    t["durationMs"] = or_null(lenient_integer(o, "durationMs"));
    t["pathOrUri"] = or_null(opt_text(o, "pathOrUri", max_url));
    // Type-check localPath like every other field, then drop it: it is device-only.
    (void)opt_text(o, "localPath", max_url);
    t["localPath"] = nullptr;
    t["mimeType"] = or_null(opt_text(o, "mimeType", 255));
    t["updatedAt"] = nullptr;
    t["mediaKind"] = opt_text(o, "mediaKind", 32).value_or("audio");
    t["fileSizeBytes"] = or_null(lenient_integer(o, "fileSizeBytes"));
    t["artworkUrl"] = or_null(opt_text(o, "artworkUrl", max_url));
    t["isFavorite"] = opt_bool(o, "isFavorite").value_or(false);
    // Unlike the other counts, a missing playCount is stored as 0 rather than null.
    t["playCount"] = lenient_integer(o, "playCount").value_or(0);
    t["lastPlayedAt"] = lenient_date(o, "lastPlayedAt");
    t["bitrate"] = or_null(lenient_integer(o, "bitrate"));
    t["lyrics"] = or_null(opt_text(o, "lyrics", max_lyrics));
    decode_loudness(o, t);
    return t;
}

// Unlike tracks, a playlist id must be a JSON string and always passes check_id. Absent or null
// items give an empty list; more than 50000 answer 413 before any entry is read. Entries keep the
// order sent and a missing position becomes 0.
json::object decode_playlist(const json::object& o) {
    json::object p;
    auto* id = o.if_contains("id");
    if (id == nullptr || !id->is_string())
        throw bad_request("Field \"id\" must be text");
    std::string id_text(id->as_string());
    check_id(id_text, "Playlist");
    p["id"] = id_text;
    p["name"] = opt_text(o, "name", max_text).value_or("Playlist");
    json::array items;
    if (auto* raw = o.if_contains("items"); raw != nullptr && !raw->is_null()) {
        if (!raw->is_array())
            throw bad_request("Field \"items\" must be a list");
        if (raw->as_array().size() > 50000)
            throw api_error(413, "A playlist holds at most 50000 items");
        for (const auto& e : raw->as_array()) {
            if (!e.is_object())
                throw bad_request("Each playlist item must be a JSON object");
            const auto& item = e.as_object();
            auto* track = item.if_contains("trackId");
            if (track == nullptr || !track->is_string())
                throw bad_request("Field \"trackId\" must be text");
            std::string track_id(track->as_string());
            check_id(track_id, "Track");
            items.push_back(
                json::object{{"trackId", track_id}, {"position", opt_integer(item, "position").value_or(0)}});
        }
    }
    p["items"] = std::move(items);
    return p;
}

// deviceId and trackId are only length-capped here, not passed to check_id; positionMs defaults to
// 0 and isPlaying to false.
json::object decode_playback(const json::object& o) {
    json::object s;
    s["deviceId"] = or_null(opt_text(o, "deviceId", max_id_length));
    s["trackId"] = or_null(opt_text(o, "trackId", max_id_length));
    s["positionMs"] = opt_integer(o, "positionMs").value_or(0);
    json::array queue;
    if (auto* raw = o.if_contains("queue"); raw != nullptr && !raw->is_null()) {
        if (!raw->is_array())
            throw bad_request("Field \"queue\" must be a list");
        if (raw->as_array().size() > 50000)
            throw api_error(413, "A queue holds at most 50000 entries");
        // Queue entries are stored as text: strings unchanged, other scalars serialised (42
        // becomes "42", null becomes "null"), and objects or arrays refused.
        for (const auto& e : raw->as_array()) {
            if (e.is_string())
                queue.push_back(e);
            else if (e.is_object() || e.is_array())
                throw bad_request("Queue entries must be track ids");
            else
                queue.push_back(json::value(json::serialize(e)));
        }
    }
    s["queue"] = std::move(queue);
    s["isPlaying"] = opt_bool(o, "isPlaying").value_or(false);
    return s;
}

} // namespace rizazo
