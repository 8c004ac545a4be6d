// The library: tracks, playlists, playback and the delta that syncs them.
#include "app.hpp"
#include "delta_stream.hpp"
#include "records.hpp"

namespace rizazo {
namespace {

// Cap on list length per request for both track uploads and id lists: 10000 items pass, 10001 get
// a 413.
constexpr std::size_t max_tracks_per_request = 10000;

// Items must already be serialised JSON and are joined unchanged, so an empty list gives "[]" and
// two objects give "[{...},{...}]".
std::string join_array(const std::vector<std::string>& raw_items) {
    std::string out = "[";
    for (std::size_t i = 0; i < raw_items.size(); ++i) {
        if (i != 0)
            out += ',';
        out += raw_items[i];
    }
    out += ']';
    return out;
}

// Accepts strings or integers; an integer such as 42 becomes the id "42". Every id is checked
// before the list is returned, and any other value, or a missing field, is a 400.
std::vector<std::string> read_ids(const json::object& body, std::string_view key) {
    auto* raw = body.if_contains(key);
    if (raw == nullptr || !raw->is_array())
        throw bad_request("Field \"" + std::string(key) + "\" must be a list of ids");
    if (raw->as_array().size() > max_tracks_per_request)
        throw api_error(413, "Too many ids in one request");
    std::vector<std::string> ids;
    for (const auto& v : raw->as_array()) {
        std::string id;
        if (v.is_string())
            id = std::string(v.as_string());
        else if (v.is_int64() || v.is_uint64())
            id = json::serialize(v);
        else
            throw bad_request("Field \"" + std::string(key) + "\" must be a list of ids");
        check_id(id, "Track");
        ids.push_back(std::move(id));
    }
    return ids;
}

response no_content() {
    return response{http::status::no_content, 11};
}

} // namespace

// Runs outside the per-call handler path, so api_error is caught here and turned into a response;
// a missing or empty since is passed on as no value.
std::variant<std::unique_ptr<delta_stream>, response> app::open_delta(const http::request_header<>& header) {
    try {
        std::string why;
        auto who = bearer(header, why);
        if (!who)
            throw api_error(401, why);
        auto query = parse_query(header.target());
        std::optional<epoch_ms> since;
        if (auto it = query.find("since"); it != query.end() && !it->second.empty()) {
            since = parse_iso(it->second);
            if (!since)
                throw bad_request("Query parameter \"since\" must be an ISO-8601 date-time");
        }
        return std::make_unique<delta_stream>(*db_, who->user_id, since);
    } catch (const api_error& e) {
        return error_response(static_cast<http::status>(e.status), e.what());
    }
}

// The stored rows come back serialised and are wrapped as {"tracks":[...]}; config_.max_tracks is
// passed for the store to apply.
response app::library_put(call& c) {
    auto body = parse_object_body(c.req.body());
    auto* raw = body.if_contains("tracks");
    if (raw == nullptr || !raw->is_array())
        throw bad_request("Field \"tracks\" must be a list of tracks");
    if (raw->as_array().size() > max_tracks_per_request)
        throw api_error(413, "Too many tracks in one request");
    std::vector<json::object> tracks;
    tracks.reserve(raw->as_array().size());
    // Decode everything first: one bad track refuses the whole request and stores nothing.
    for (const auto& t : raw->as_array())
        tracks.push_back(decode_track(t));
    auto stored = db_->upsert_tracks(c.who->user_id, std::move(tracks), config_.max_tracks);
    return json_response(http::status::ok, "{\"tracks\":" + join_array(stored) + "}");
}

response app::library_bulk_delete(call& c) {
    auto body = parse_object_body(c.req.body());
    auto ids = read_ids(body, "trackIds");
    // Rows are deleted first, then the hosted files whose ids the store reports are unlinked.
    auto removed = db_->delete_tracks(c.who->user_id, ids);
    unlink_hosted(c.who->user_id, removed.hosted_file_ids);
    return json_response(http::status::ok,
                         json::serialize(json::object{{"removed", removed.removed_tracks}}));
}

response app::library_delete_one(call& c, const std::string& id) {
    // Reuses the bulk delete path with a one-element list; the removed count tells found from not
    // found.
    auto removed = db_->delete_tracks(c.who->user_id, {id});
    unlink_hosted(c.who->user_id, removed.hosted_file_ids);
    // Unknown and foreign ids look the same: no way to probe other users' records.
    if (removed.removed_tracks == 0)
        return error_response(http::status::not_found, "No such track");
    return no_content();
}

response app::library_purge(call& c) {
    auto body = parse_object_body(c.req.body());
    std::string source = required_text(body, "sourceType", 64);
    if (source.empty())
        throw bad_request("Field \"sourceType\" must not be empty");
    // A missing disconnectStorage counts as false; the answer reports both the number of purged
    // tracks and whether the storage link was removed.
    bool disconnect = opt_bool(body, "disconnectStorage").value_or(false);
    auto removed = db_->purge_source(c.who->user_id, source, disconnect);
    unlink_hosted(c.who->user_id, removed.hosted_file_ids);
    return json_response(http::status::ok,
                         json::serialize(json::object{{"removedTracks", removed.removed_tracks},
                                                      {"storageRemoved", removed.storage_removed}}));
}

response app::playlists_put(call& c) {
    auto body = parse_object_body(c.req.body());
    // The stored playlist comes back as serialised text and is sent as the body unchanged.
    auto stored = db_->upsert_playlist(c.who->user_id, decode_playlist(body));
    return json_response(http::status::ok, std::move(stored));
}

response app::playlists_delete(call& c, const std::string& id) {
    if (!db_->delete_playlist(c.who->user_id, id))
        return error_response(http::status::not_found, "No such playlist");
    return no_content();
}

response app::playback_put(call& c) {
    auto body = parse_object_body(c.req.body());
    auto snapshot = decode_playback(body);
    // A null deviceId is replaced by the device of the session making the call.
    if (snapshot["deviceId"].is_null())
        snapshot["deviceId"] = c.who->device_id;
    db_->save_playback(c.who->user_id, std::move(snapshot));
    return no_content();
}

} // namespace rizazo
