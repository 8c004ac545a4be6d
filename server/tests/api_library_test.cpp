// Library sync: tracks, playlists, playback and deltas between devices.
#include <set>
#include <thread>

#include "test_support.hpp"

namespace rizazo::test {
namespace {

using library_test = api_test;

// List entries may be bare id strings, as in deletedTrackIds, or records carrying an id field;
// both are reduced to the set of ids.
std::set<std::string> ids_of(const json::value& list) {
    std::set<std::string> out;
    for (const auto& v : list.as_array())
        out.insert(std::string(v.is_string() ? v.as_string() : v.at("id").as_string()));
    return out;
}

// Sends the tracks as the body's tracks array with the given access token.
http_result put_tracks(const server_process& s, const std::string& token, json::array tracks) {
    return s.json_call("PUT", "/library/tracks", json::object{{"tracks", std::move(tracks)}}, token);
}

// Three tracks go in one request: with an id, without one, and with another source. The answer
// must list them in the order sent, with ids, server timestamps and the full record shape.
TEST_P(library_test, upsert_answers_the_stored_tracks_in_order_with_server_times) {
    auto s = register_user(*server, "a@example.com");
    auto t2 = track("t2", "Second");
    t2.erase("id"); // the server assigns one
    auto r =
        put_tracks(*server, s.access, json::array{track("t1", "First"), t2, track("t3", "Third", "dropbox")});
    ASSERT_EQ(r.status, 200) << r.body;
    auto answer = r.json();
    const auto& stored = answer.at("tracks").as_array();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].at("id").as_string(), "t1");
    EXPECT_EQ(stored[1].at("title").as_string(), "Second");
    EXPECT_FALSE(stored[1].at("id").as_string().empty());
    EXPECT_EQ(stored[2].at("id").as_string(), "t3");
    EXPECT_EQ(stored[2].at("sourceType").as_string(), "dropbox");
    for (const auto& t : stored) {
        // The device's offline path stays on the device.
        EXPECT_TRUE(t.at("localPath").is_null());
        // The client's own updatedAt (2001) is replaced by the server's time.
        EXPECT_NE(t.at("updatedAt").as_string(), "2001-01-01T00:00:00Z");
        EXPECT_EQ(std::string(t.at("updatedAt").as_string()).substr(0, 2), "20");
        // Each stored track answers with exactly 26 fields, so a field added to or dropped from
        // the record changes this count.
        EXPECT_EQ(t.as_object().size(), 26u);
    }
    // Only id and title were sent for t1, so these values come from what the track helper fills
    // in, returned as stored.
    EXPECT_EQ(stored[0].at("durationMs").as_int64(), 183000);
    EXPECT_EQ(stored[0].at("bitrate").as_int64(), 320);
    EXPECT_EQ(stored[0].at("artist").as_string(), "Artist");
}

TEST_P(library_test, lenient_numbers_and_defaults_follow_the_record_rules) {
    auto s = register_user(*server, "a@example.com");
    json::array tracks{
        json::object{{"id", "n1"}, {"durationMs", "183000"}, {"playCount", 2.9}},
        json::object{{"id", 42}, {"durationMs", 183000.0}, {"fileSizeBytes", "lots"}},
        json::object{{"id", "n3"}, {"lastPlayedAt", "2026-03-04T05:06:07+02:00"}, {"isFavorite", nullptr}},
    };
    auto r = put_tracks(*server, s.access, tracks);
    ASSERT_EQ(r.status, 200) << r.body;
    auto answer = r.json();
    const auto& a = answer.at("tracks").as_array();
    EXPECT_EQ(a[0].at("durationMs").as_int64(), 183000);
    EXPECT_EQ(a[0].at("playCount").as_int64(), 2);
    EXPECT_EQ(a[0].at("title").as_string(), "Unknown");
    EXPECT_EQ(a[0].at("sourceType").as_string(), "local_import");
    EXPECT_EQ(a[0].at("mediaKind").as_string(), "audio");
    EXPECT_EQ(a[0].at("remoteId").as_string(), "");
    EXPECT_EQ(a[1].at("id").as_string(), "42");
    EXPECT_EQ(a[1].at("durationMs").as_int64(), 183000);
    EXPECT_TRUE(a[1].at("fileSizeBytes").is_null());
    // A time with a +02:00 offset is stored in UTC: 05:06:07 becomes 03:06:07, written with
    // milliseconds and Z.
    EXPECT_EQ(a[2].at("lastPlayedAt").as_string(), "2026-03-04T03:06:07.000Z");
    EXPECT_FALSE(a[2].at("isFavorite").as_bool());
}

// Each bad body pairs a valid change to the stored track "keep" with one bad track. The request
// must be refused with 400 and an error text, and "keep" must still read Original, so nothing from
// a refused request is stored.
TEST_P(library_test, wrong_types_refuse_the_whole_request_and_keep_the_data) {
    auto s = register_user(*server, "a@example.com");
    ASSERT_EQ(put_tracks(*server, s.access, json::array{track("keep", "Original")}).status, 200);
    auto changed = track("keep", "Changed");
    struct bad {
        std::string body;
        const char* why;
    };
    // Builds a body holding the change to "keep" and a track "other" whose key is set to the bad
    // value.
    auto with = [&](const char* key, json::value v) {
        auto t = track("other", "Other");
        t[key] = std::move(v);
        return json::serialize(json::object{{"tracks", json::array{changed, t}}});
    };
    const bad cases[] = {
        {with("title", 5), "title is a number"},
        {with("sourceType", true), "sourceType is a boolean"},
        {with("isFavorite", "yes"), "isFavorite is text"},
        {with("artist", json::array{"a"}), "artist is a list"},
        {with("localPath", 7), "localPath is a number"},
        {with("id", json::object{}), "id is an object"},
        {with("id", "a/b"), "id with a slash"},
        {with("id", json::value(std::string(300, 'x'))), "id too long"},
        {with("title", json::value(std::string("a\0b", 3))), "control character"},
        {R"({"tracks":{}})", "tracks is an object"},
        {R"({"tracks":[1,2]})", "track is a number"},
        {R"({"tracks":null})", "tracks is null"},
        {R"({})", "no tracks"},
        {R"({"tracks":[{"id":"x","title":"unterminated}]})", "malformed JSON"},
    };
    for (const auto& c : cases) {
        auto r = server->request("PUT", "/library/tracks", c.body, s.access);
        EXPECT_EQ(r.status, 400) << c.why << ": " << r.body;
        // The error text is read only on a 400, since other answers need not carry one.
        if (r.status == 400) {
            EXPECT_FALSE(r.error().empty()) << c.why;
        }
    }
    auto delta = server->request("GET", "/library/delta", {}, s.access).json();
    ASSERT_EQ(delta.at("tracks").as_array().size(), 1u);
    EXPECT_EQ(delta.at("tracks").at(0).at("title").as_string(), "Original");
}

// Each text is used as the id and in several text fields of a track; each track gets its own
// storageAccountId.
TEST_P(library_test, sql_metacharacters_are_stored_verbatim) {
    auto s = register_user(*server, "a@example.com");
    const std::string nasty[] = {
        "x'; DROP TABLE tracks; --",     "\" OR 1=1 --", "Robert'); DELETE FROM users;--", "%_\\", "$1 $2 ?",
        "\xe2\x80\x94 \xf0\x9f\x8e\xb5",
    };
    json::array tracks;
    int n = 0;
    for (const auto& text : nasty) {
        auto t = track(text, text, "gdrive");
        t["artist"] = text;
        t["album"] = text;
        t["lyrics"] = text;
        t["remoteId"] = text;
        t["pathOrUri"] = text;
        t["storageAccountId"] = "acc" + std::to_string(n++);
        tracks.push_back(t);
    }
    ASSERT_EQ(put_tracks(*server, s.access, tracks).status, 200);
    auto delta = server->request("GET", "/library/delta", {}, s.access).json();
    ASSERT_EQ(delta.at("tracks").as_array().size(), std::size(nasty));
    for (const auto& t : delta.at("tracks").as_array()) {
        // Id, title, lyrics and pathOrUri hold the same text, so equal values show each came back
        // byte for byte.
        EXPECT_EQ(t.at("id"), t.at("title"));
        EXPECT_EQ(t.at("id"), t.at("lyrics"));
        EXPECT_EQ(t.at("id"), t.at("pathOrUri"));
    }
    // The other account and the tables are still there.
    EXPECT_EQ(login_user(*server, "a@example.com").user_id, s.user_id);
    // Deleting by two of these texts as ids removes exactly those two records.
    auto bulk = server->json_call("POST", "/library/tracks/bulk-delete",
                                  json::object{{"trackIds", json::array{nasty[0], nasty[2]}}}, s.access);
    EXPECT_EQ(bulk.json().at("removed").as_int64(), 2);
    // A sourceType with quotes matches no source, so nothing is removed and four tracks remain.
    auto purge = server->json_call(
        "POST", "/library/tracks/purge-source",
        json::object{{"sourceType", "gdrive' OR '1'='1"}, {"disconnectStorage", true}}, s.access);
    EXPECT_EQ(purge.json().at("removedTracks").as_int64(), 0);
    EXPECT_EQ(server->request("GET", "/library/delta", {}, s.access).json().at("tracks").as_array().size(),
              std::size(nasty) - 2);
}

// Device B tracks A's changes with since set to the serverTime of its previous answer. Deletions
// come back as tombstone ids in a since delta, while a full sync lists only live records.
TEST_P(library_test, second_device_sees_additions_and_deletions_through_deltas) {
    auto a = register_user(*server, "multi@example.com", "correct horse", "Device A");
    auto b = login_user(*server, "multi@example.com", "correct horse", "Device B");

    // B starts with a full sync of an empty library.
    auto full = server->request("GET", "/library/delta", {}, b.access).json();
    EXPECT_TRUE(full.at("tracks").as_array().empty());
    // The serverTime of each answer is the since of the next request.
    std::string since(full.at("serverTime").as_string());

    // A uploads three tracks and a playlist.
    ASSERT_EQ(put_tracks(*server, a.access,
                         json::array{track("s1", "One"), track("s2", "Two"), track("s3", "Three")})
                  .status,
              200);
    auto pl = server->json_call(
        "PUT", "/playlists",
        json::object{{"id", "pl1"},
                     {"name", "Road trip"},
                     {"items", json::array{json::object{{"trackId", "s1"}, {"position", 0}},
                                           json::object{{"trackId", "s3"}, {"position", 1}}}}},
        a.access);
    ASSERT_EQ(pl.status, 200) << pl.body;
    EXPECT_EQ(pl.json().at("name").as_string(), "Road trip");

    auto d1 = server->request("GET", "/library/delta?since=" + since, {}, b.access).json();
    EXPECT_EQ(ids_of(d1.at("tracks")), (std::set<std::string>{"s1", "s2", "s3"}));
    ASSERT_EQ(d1.at("playlists").as_array().size(), 1u);
    EXPECT_EQ(d1.at("playlists").at(0).at("items").as_array().size(), 2u);
    EXPECT_EQ(d1.at("playlists").at(0).at("items").at(1).at("trackId").as_string(), "s3");
    EXPECT_TRUE(d1.at("deletedTrackIds").as_array().empty());
    since = std::string(d1.at("serverTime").as_string());

    // A deletes one track and the playlist.
    EXPECT_EQ(server->request("DELETE", "/library/tracks/s2", {}, a.access).status, 204);
    EXPECT_EQ(server->request("DELETE", "/playlists/pl1", {}, a.access).status, 204);

    // The delta since d1 must carry s2 and pl1 as deleted ids and no live record for s2.
    auto d2 = server->request("GET", "/library/delta?since=" + since, {}, b.access).json();
    EXPECT_EQ(ids_of(d2.at("deletedTrackIds")), (std::set<std::string>{"s2"}));
    EXPECT_EQ(ids_of(d2.at("deletedPlaylistIds")), (std::set<std::string>{"pl1"}));
    for (const auto& t : d2.at("tracks").as_array())
        EXPECT_NE(t.at("id").as_string(), "s2");

    // A full sync never lists tombstones; it simply lacks the deleted records.
    wait_for_next_millisecond();
    auto full2 = server->request("GET", "/library/delta", {}, b.access).json();
    EXPECT_EQ(ids_of(full2.at("tracks")), (std::set<std::string>{"s1", "s3"}));
    EXPECT_TRUE(full2.at("deletedTrackIds").as_array().empty());
    EXPECT_TRUE(full2.at("playlists").as_array().empty());

    // A later delta with nothing new is empty.
    since = std::string(d2.at("serverTime").as_string());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto d3 = server->request("GET", "/library/delta?since=" + since, {}, b.access).json();
    EXPECT_TRUE(d3.at("tracks").as_array().empty());
    EXPECT_TRUE(d3.at("deletedTrackIds").as_array().empty());

    // Re-adding a deleted id brings it back as a change.
    ASSERT_EQ(put_tracks(*server, a.access, json::array{track("s2", "Two again")}).status, 200);
    auto d4 = server->request("GET", "/library/delta?since=" + since, {}, b.access).json();
    EXPECT_EQ(ids_of(d4.at("tracks")), (std::set<std::string>{"s2"}));
    EXPECT_TRUE(d4.at("deletedTrackIds").as_array().empty());
}

// Accepted: UTC with and without milliseconds, an offset whose + is written %2B in the query, and
// a date alone. Refused with 400 and an error text: words, month 13, trailing text after Z and
// encoded quoted text.
TEST_P(library_test, delta_since_accepts_iso_forms_and_refuses_others) {
    auto s = register_user(*server, "a@example.com");
    for (const char* ok :
         {"2020-01-01T00:00:00Z", "2020-01-01T00:00:00.123Z", "2020-01-01T02:00:00%2B02:00", "2020-01-01"}) {
        auto r = server->request("GET", std::string("/library/delta?since=") + ok, {}, s.access);
        EXPECT_EQ(r.status, 200) << ok << ": " << r.body;
    }
    for (const char* bad :
         {"yesterday", "2020-13-01T00:00:00Z", "2020-01-01T00:00:00Zjunk", "%27%20OR%201%3D1"}) {
        auto r = server->request("GET", std::string("/library/delta?since=") + bad, {}, s.access);
        EXPECT_EQ(r.status, 400) << bad;
        if (r.status == 400) {
            EXPECT_FALSE(r.error().empty());
        }
    }
}

// Of b1, b3 and missing only the two stored tracks are counted, 2. Deleting b1 again counts 0, and
// a single DELETE of it answers 404.
TEST_P(library_test, bulk_delete_counts_only_what_it_removed) {
    auto s = register_user(*server, "a@example.com");
    ASSERT_EQ(put_tracks(*server, s.access, json::array{track("b1", "1"), track("b2", "2"), track("b3", "3")})
                  .status,
              200);
    auto r = server->json_call("POST", "/library/tracks/bulk-delete",
                               json::object{{"trackIds", json::array{"b1", "b3", "missing"}}}, s.access);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().at("removed").as_int64(), 2);
    auto again = server->json_call("POST", "/library/tracks/bulk-delete",
                                   json::object{{"trackIds", json::array{"b1"}}}, s.access);
    EXPECT_EQ(again.json().at("removed").as_int64(), 0);
    EXPECT_EQ(server->request("DELETE", "/library/tracks/b1", {}, s.access).status, 404);
    EXPECT_EQ(ids_of(server->request("GET", "/library/delta", {}, s.access).json().at("tracks")),
              (std::set<std::string>{"b2"}));
    // Refused shapes: trackIds as a single string, an object or a boolean in the list, and no
    // trackIds at all.
    for (const char* bad :
         {R"({"trackIds":"b2"})", R"({"trackIds":[{}]})", R"({"trackIds":[true]})", R"({})"}) {
        EXPECT_EQ(server->request("POST", "/library/tracks/bulk-delete", bad, s.access).status, 400) << bad;
    }
}

// Four tracks from three sources, plus a storage for gdrive and one for dropbox. Purging dropbox
// without disconnecting removes 1 track and keeps its storage; purging gdrive with disconnecting
// removes 2 tracks and the storage, leaving o1 and the dropbox storage.
TEST_P(library_test, purge_source_removes_one_source_and_optionally_its_storage) {
    auto s = register_user(*server, "a@example.com");
    ASSERT_EQ(put_tracks(*server, s.access,
                         json::array{track("g1", "1", "gdrive"), track("g2", "2", "gdrive"),
                                     track("d1", "3", "dropbox"), track("o1", "4", "onedrive")})
                  .status,
              200);
    for (const char* type : {"gdrive", "dropbox"})
        ASSERT_EQ(server
                      ->json_call("PUT", "/storages",
                                  json::object{{"id", nullptr},
                                               {"type", type},
                                               {"label", type},
                                               {"externalAccountId", "ext"},
                                               {"refreshToken", nullptr},
                                               {"accessToken", nullptr}},
                                  s.access)
                      .status,
                  200);
    auto keep =
        server->json_call("POST", "/library/tracks/purge-source",
                          json::object{{"sourceType", "dropbox"}, {"disconnectStorage", false}}, s.access);
    ASSERT_EQ(keep.status, 200) << keep.body;
    EXPECT_EQ(keep.json().at("removedTracks").as_int64(), 1);
    EXPECT_FALSE(keep.json().at("storageRemoved").as_bool());

    auto drop =
        server->json_call("POST", "/library/tracks/purge-source",
                          json::object{{"sourceType", "gdrive"}, {"disconnectStorage", true}}, s.access);
    EXPECT_EQ(drop.json().at("removedTracks").as_int64(), 2);
    EXPECT_TRUE(drop.json().at("storageRemoved").as_bool());

    auto delta = server->request("GET", "/library/delta", {}, s.access).json();
    EXPECT_EQ(ids_of(delta.at("tracks")), (std::set<std::string>{"o1"}));
    ASSERT_EQ(delta.at("storages").as_array().size(), 1u);
    EXPECT_EQ(delta.at("storages").at(0).at("type").as_string(), "dropbox");
    // A numeric sourceType and a text disconnectStorage are each refused with 400.
    EXPECT_EQ(
        server->json_call("POST", "/library/tracks/purge-source", json::object{{"sourceType", 3}}, s.access)
            .status,
        400);
    EXPECT_EQ(server
                  ->json_call("POST", "/library/tracks/purge-source",
                              json::object{{"sourceType", "gdrive"}, {"disconnectStorage", "yes"}}, s.access)
                  .status,
              400);
}

// Refused: a numeric id, no id, a numeric name, items as an object, a numeric trackId, a text
// position and a bare number as an item. Null name and items fall back to Playlist and an empty
// list.
TEST_P(library_test, playlists_validate_their_shape) {
    auto s = register_user(*server, "a@example.com");
    const char* bad[] = {
        R"({"id":5,"name":"n"})",
        R"({"name":"no id"})",
        R"({"id":"p","name":3})",
        R"({"id":"p","items":{}})",
        R"({"id":"p","items":[{"trackId":1}]})",
        R"({"id":"p","items":[{"trackId":"t","position":"first"}]})",
        R"({"id":"p","items":[7]})",
    };
    for (const char* body : bad) {
        auto r = server->request("PUT", "/playlists", body, s.access);
        EXPECT_EQ(r.status, 400) << body << " -> " << r.body;
    }
    auto ok = server->request("PUT", "/playlists", R"({"id":"p","name":null,"items":null})", s.access);
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json().at("name").as_string(), "Playlist");
    EXPECT_TRUE(ok.json().at("items").as_array().empty());
    EXPECT_EQ(server->request("DELETE", "/playlists/none", {}, s.access).status, 404);
}

TEST_P(library_test, playback_snapshot_travels_in_the_delta) {
    auto a = register_user(*server, "a@example.com");
    auto b = login_user(*server, "a@example.com");
    // A 204 and then device B's full delta carrying the snapshot with device A's id shows the
    // snapshot is stored per user and tagged with the writing device.
    auto r = server->json_call("PUT", "/playback",
                               json::object{{"trackId", "t9"},
                                            {"positionMs", 61000},
                                            {"queue", json::array{"t9", "t10", 11}},
                                            {"isPlaying", true}},
                               a.access);
    EXPECT_EQ(r.status, 204) << r.body;
    auto playback = server->request("GET", "/library/delta", {}, b.access).json().at("playback");
    ASSERT_TRUE(playback.is_object());
    EXPECT_EQ(playback.at("deviceId").as_string(), a.device_id);
    EXPECT_EQ(playback.at("trackId").as_string(), "t9");
    EXPECT_EQ(playback.at("positionMs").as_int64(), 61000);
    EXPECT_EQ(playback.at("queue").as_array().size(), 3u);
    // The number 11 in the queue comes back as the text "11".
    EXPECT_EQ(playback.at("queue").at(2).as_string(), "11");
    EXPECT_TRUE(playback.at("isPlaying").as_bool());
    for (const char* bad :
         {R"({"positionMs":"late"})", R"({"isPlaying":1})", R"({"queue":"t1"})", R"({"trackId":[]})"})
        EXPECT_EQ(server->request("PUT", "/playback", bad, a.access).status, 400) << bad;
}

// Runs the library tests with a limit of 5 tracks per library.
class library_cap_test : public api_test {
protected:
    std::vector<std::string> server_args() const override { return {"--max-tracks", "5"}; }
};

// Four tracks stored. a, e, f would add e and f, making 6 > 5, so the whole request answers 413
// naming the limit and stores nothing, e included. a, b, e adds one, making 5; f would make 6;
// deleting a leaves 4, so f fits.
TEST_P(library_cap_test, a_library_stops_growing_at_its_cap_with_a_clear_413) {
    auto s = register_user(*server, "cap@example.com");
    auto put = [&](std::initializer_list<const char*> ids) {
        json::array tracks;
        for (const char* id : ids)
            tracks.push_back(track(id, "T"));
        return server->json_call("PUT", "/library/tracks", json::object{{"tracks", tracks}}, s.access);
    };
    ASSERT_EQ(put({"a", "b", "c", "d"}).status, 200);
    // Two new tracks would make six: the whole request is refused and stores nothing.
    auto over = put({"a", "e", "f"});
    EXPECT_EQ(over.status, 413);
    EXPECT_NE(over.error().find("5"), std::string::npos) << over.body;
    EXPECT_EQ(server->request("GET", "/library/delta", {}, s.access).json().at("tracks").as_array().size(),
              4u);
    // Changing tracks already there is fine; deleted tracks free their place.
    EXPECT_EQ(put({"a", "b", "e"}).status, 200);
    EXPECT_EQ(put({"f"}).status, 413);
    EXPECT_EQ(server->request("DELETE", "/library/tracks/a", {}, s.access).status, 204);
    EXPECT_EQ(put({"f"}).status, 200);
    EXPECT_EQ(server->request("GET", "/library/delta", {}, s.access).json().at("tracks").as_array().size(),
              5u);
}

// B, a second user, sees none of A's tracks, playlists, storages or playback, and cannot delete or
// purge them: 404, a count of 0 or false. Ids B writes with the same names are B's own records and
// leave A's unchanged.
TEST_P(library_test, users_never_see_or_touch_each_others_records) {
    auto a = register_user(*server, "owner@example.com");
    auto b = register_user(*server, "intruder@example.com");
    ASSERT_EQ(
        put_tracks(*server, a.access, json::array{track("shared-id", "Mine"), track("only-a", "A")}).status,
        200);
    ASSERT_EQ(server->json_call("PUT", "/playlists", json::object{{"id", "pa"}, {"name", "A list"}}, a.access)
                  .status,
              200);
    ASSERT_EQ(server->json_call("PUT", "/playback", json::object{{"trackId", "only-a"}}, a.access).status,
              204);
    ASSERT_EQ(server
                  ->json_call("PUT", "/storages",
                              json::object{{"type", "gdrive"}, {"externalAccountId", "a-drive"}}, a.access)
                  .status,
              200);

    auto bd = server->request("GET", "/library/delta", {}, b.access).json();
    EXPECT_TRUE(bd.at("tracks").as_array().empty());
    EXPECT_TRUE(bd.at("playlists").as_array().empty());
    EXPECT_TRUE(bd.at("storages").as_array().empty());
    EXPECT_TRUE(bd.at("playback").is_null());

    EXPECT_EQ(server->request("DELETE", "/library/tracks/only-a", {}, b.access).status, 404);
    EXPECT_EQ(server->request("DELETE", "/playlists/pa", {}, b.access).status, 404);
    EXPECT_EQ(server
                  ->json_call("POST", "/library/tracks/bulk-delete",
                              json::object{{"trackIds", json::array{"only-a", "shared-id"}}}, b.access)
                  .json()
                  .at("removed")
                  .as_int64(),
              0);
    EXPECT_EQ(server
                  ->json_call("POST", "/library/tracks/purge-source",
                              json::object{{"sourceType", "gdrive"}, {"disconnectStorage", true}}, b.access)
                  .json()
                  .at("storageRemoved")
                  .as_bool(),
              false);
    // The same track id in B's library is B's own record.
    ASSERT_EQ(put_tracks(*server, b.access, json::array{track("shared-id", "Theirs")}).status, 200);
    ASSERT_EQ(server->json_call("PUT", "/playlists", json::object{{"id", "pa"}, {"name", "B list"}}, b.access)
                  .status,
              200);

    auto ad = server->request("GET", "/library/delta", {}, a.access).json();
    EXPECT_EQ(ids_of(ad.at("tracks")), (std::set<std::string>{"shared-id", "only-a"}));
    for (const auto& t : ad.at("tracks").as_array())
        if (t.at("id").as_string() == "shared-id") {
            EXPECT_EQ(t.at("title").as_string(), "Mine");
        }
    EXPECT_EQ(ad.at("playlists").at(0).at("name").as_string(), "A list");
    EXPECT_EQ(ad.at("storages").as_array().size(), 1u);
    EXPECT_EQ(ad.at("playback").at("trackId").as_string(), "only-a");
}

// TEST_P tests run only for suites instantiated here, once for each of the two fixtures.
RIZAZO_INSTANTIATE_API_SUITE(library_test);
RIZAZO_INSTANTIATE_API_SUITE(library_cap_test);

} // namespace
} // namespace rizazo::test
