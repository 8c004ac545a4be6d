// Record decoding and small helpers, without a server.
#include <gtest/gtest.h>

#include "app.hpp"
#include "records.hpp"
#include "timeutil.hpp"

namespace rizazo {
namespace {

// Parses the text and hands the whole JSON value to decode_track, not just an object, so
// non-object input such as a bare string reaches the decoder and must be refused there.
json::object decode(const char* text) {
    return decode_track(json::parse(text));
}

// Only "id" is given, so every other field shows its default: text fields fall back to fixed words
// or empty text, counters to 0, flags to false and optional fields to null.
TEST(decode_track, fills_defaults_for_missing_fields) {
    auto t = decode(R"({"id":"a"})");
    // 26 is the full field count of a track record, the same count as the order list below.
    EXPECT_EQ(t.size(), 26u);
    EXPECT_EQ(t.at("title").as_string(), "Unknown");
    EXPECT_EQ(t.at("sourceType").as_string(), "local_import");
    EXPECT_EQ(t.at("mediaKind").as_string(), "audio");
    EXPECT_EQ(t.at("remoteId").as_string(), "");
    EXPECT_EQ(t.at("playCount").as_int64(), 0);
    EXPECT_FALSE(t.at("isFavorite").as_bool());
    EXPECT_TRUE(t.at("localPath").is_null());
    // Keys come out in the record's order.
    const char* order[] = {"id",         "storageAccountId", "sourceType",    "remoteId",
                           "title",      "artist",           "album",         "genre",
                           "durationMs", "pathOrUri",        "localPath",     "mimeType",
                           "updatedAt",  "mediaKind",        "fileSizeBytes", "artworkUrl",
                           "isFavorite", "playCount",        "lastPlayedAt",  "bitrate",
                           "lyrics",     "trackGainDb",      "trackPeak",     "albumGainDb",
                           "albumPeak",  "loudnessSource"};
    // Keys are compared position by position, so a reordered, renamed or extra key fails at its
    // index.
    std::size_t i = 0;
    for (const auto& kv : t)
        EXPECT_EQ(kv.key(), order[i++]);
}

// Each row names one field and its expected value after decoding, or nullopt when it must become
// null. Whole-valued doubles and digit strings become integers, and fractions truncate toward zero
// (-5.9 gives -5). Non-numeric text and values beyond int64, such as 1e300 or
// 18446744073709551615, become null, but playCount falls back to 0 for an array.
TEST(decode_track, lenient_integers_and_text_forms) {
    struct row {
        const char* json;
        const char* key;
        std::optional<std::int64_t> want;
    };
    const row rows[] = {
        {R"({"durationMs":183000.0})", "durationMs", 183000},
        {R"({"durationMs":"183000"})", "durationMs", 183000},
        {R"({"durationMs":"three minutes"})", "durationMs", std::nullopt},
        {R"({"durationMs":-5.9})", "durationMs", -5},
        {R"({"playCount":"7"})", "playCount", 7},
        {R"({"playCount":[1]})", "playCount", 0},
        {R"({"bitrate":1e300})", "bitrate", std::nullopt},
        {R"({"fileSizeBytes":18446744073709551615})", "fileSizeBytes", std::nullopt},
    };
    for (const auto& r : rows) {
        auto t = decode(r.json);
        if (r.want) {
            EXPECT_EQ(t.at(r.key).as_int64(), *r.want) << r.json;
        } else
            EXPECT_TRUE(t.at(r.key).is_null()) << r.json;
    }
    // Identifiers accept numbers and store them as their text, and a null id becomes empty text
    // rather than null.
    EXPECT_EQ(decode(R"({"id":42})").at("id").as_string(), "42");
    EXPECT_EQ(decode(R"({"id":null})").at("id").as_string(), "");
    EXPECT_EQ(decode(R"({"remoteId":12})").at("remoteId").as_string(), "12");
}

// Each input has a field of the wrong JSON type, is not an object at all, or has an id containing
// a slash. Each must throw api_error with status 400, and being accepted is itself a failure.
TEST(decode_track, wrong_types_are_refused_with_400) {
    const char* bad[] = {
        R"({"title":1})",        R"({"sourceType":false})", R"({"artist":{}})", R"({"isFavorite":"true"})",
        R"({"pathOrUri":[]})",   R"({"lyrics":2})",         R"({"id":[1]})",    R"({"mediaKind":0})",
        R"({"localPath":true})", R"("just text")",          R"({"id":"a/b"})",
    };
    for (const char* text : bad) {
        try {
            decode(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const api_error& e) {
            EXPECT_EQ(e.status, 400u) << text;
        }
    }
}

// Gains and peaks pass through as doubles; the integer gain -6 is read with to_number because it
// stays stored as an integer.
TEST(decode_track, loudness_is_kept_when_sane_and_dropped_otherwise) {
    auto t = decode(R"({"trackGainDb":-7.5,"trackPeak":0.95,"albumGainDb":-6,"albumPeak":1.1,
                        "loudnessSource":"measured"})");
    EXPECT_DOUBLE_EQ(t.at("trackGainDb").as_double(), -7.5);
    EXPECT_DOUBLE_EQ(t.at("trackPeak").as_double(), 0.95);
    EXPECT_EQ(t.at("albumGainDb").to_number<double>(), -6.0);
    EXPECT_DOUBLE_EQ(t.at("albumPeak").as_double(), 1.1);
    EXPECT_EQ(t.at("loudnessSource").as_string(), "measured");
    struct row {
        const char* json;
        const char* key;
        bool kept;
    };
    // A gain of 100 dB is dropped while -60 is kept, and text or arrays are dropped rather than
    // refused. A peak must be positive and finite and is kept only beside a gain. loudnessSource
    // refuses "guessed" and survives only when some gain survives, as the albumGainDb row shows.
    const row rows[] = {
        {R"({"trackGainDb":100})", "trackGainDb", false},
        {R"({"trackGainDb":-60})", "trackGainDb", true},
        {R"({"trackGainDb":"-6 dB"})", "trackGainDb", false},
        {R"({"trackGainDb":[1]})", "trackGainDb", false},
        {R"({"trackGainDb":-6,"trackPeak":0})", "trackPeak", false},
        {R"({"trackGainDb":-6,"trackPeak":1e300})", "trackPeak", false},
        {R"({"trackGainDb":-6,"trackPeak":-0.5})", "trackPeak", false},
        {R"({"trackPeak":0.5})", "trackPeak", false}, // a peak without a gain levels nothing
        {R"({"trackGainDb":-6,"loudnessSource":"guessed"})", "loudnessSource", false},
        {R"({"loudnessSource":"tag"})", "loudnessSource", false},
        {R"({"albumGainDb":3,"loudnessSource":"tag"})", "loudnessSource", true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(!decode(r.json).at(r.key).is_null(), r.kept) << r.json;
}

// The +01:00 offset puts local time one hour ahead, so 03:04:05 local is 02:04:05 UTC. Output
// always carries milliseconds and Z, and unparseable text becomes null instead of an error.
TEST(decode_track, dates_are_normalised_to_utc) {
    EXPECT_EQ(decode(R"({"lastPlayedAt":"2026-01-02T03:04:05+01:00"})").at("lastPlayedAt").as_string(),
              "2026-01-02T02:04:05.000Z");
    EXPECT_TRUE(decode(R"({"lastPlayedAt":"soon"})").at("lastPlayedAt").is_null());
}

// Playlists and playback follow the same lenient rules: a missing name becomes "Playlist", a null
// position becomes 0, and numeric or boolean queue entries become text. Unlike a track id, a
// numeric playlist id is refused, and so is an object in the queue.
TEST(decode_playlist_and_playback, follow_their_records) {
    auto p =
        decode_playlist(json::parse(R"({"id":"p","items":[{"trackId":"t","position":null}]})").as_object());
    EXPECT_EQ(p.at("name").as_string(), "Playlist");
    EXPECT_EQ(p.at("items").at(0).at("position").as_int64(), 0);
    EXPECT_THROW(decode_playlist(json::parse(R"({"id":1})").as_object()), api_error);
    auto s = decode_playback(json::parse(R"({"queue":["a",2,true]})").as_object());
    EXPECT_EQ(s.at("queue").at(1).as_string(), "2");
    EXPECT_EQ(s.at("queue").at(2).as_string(), "true");
    EXPECT_EQ(s.at("positionMs").as_int64(), 0);
    EXPECT_THROW(decode_playback(json::parse(R"({"queue":[{}]})").as_object()), api_error);
}

TEST(time_text, parses_iso_forms_and_round_trips) {
    // Digits beyond milliseconds are cut, not rounded (.123456 gives 123). The -0030 offset puts
    // local time 30 minutes behind UTC, so midnight local is 1800000 ms. A bare date means
    // midnight, and a space separator with minutes only is accepted.
    const std::pair<const char*, epoch_ms> good[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:01.5Z", 1500},
        {"1970-01-01T00:00:00.123456Z", 123},
        {"1970-01-01T01:00:00+01:00", 0},
        {"1970-01-01T00:00:00-0030", 30 * 60 * 1000},
        {"1970-01-02", 86400000},
        {"1970-01-01 00:01", 60000},
    };
    for (const auto& [text, ms] : good)
        EXPECT_EQ(parse_iso(text), std::optional<epoch_ms>(ms)) << text;
    // Refused inputs: too short, an impossible day or hour, a dangling sign, leading junk, a dot
    // with no digits, and trailing space.
    for (const char* bad :
         {"", "1970", "1970-02-30T00:00:00Z", "1970-01-01T25:00:00Z", "1970-01-01T00:00:00+", "x1970-01-01",
          "1970-01-01T00:00:00.Z", "1970-01-01T00:00:00Z "})
        EXPECT_FALSE(parse_iso(bad).has_value()) << bad;
    // The round trip holds only because format_iso keeps full milliseconds.
    epoch_ms now = now_ms();
    EXPECT_EQ(parse_iso(format_iso(now)), std::optional<epoch_ms>(now));
    EXPECT_EQ(format_iso(0), "1970-01-01T00:00:00.000Z");
}

// Normalising trims surrounding whitespace, tabs included, and lowercases. Validation wants a
// single @ with a non-empty local part and a dotted domain without empty labels, and refuses
// spaces, angle brackets and control characters.
TEST(email, normalises_and_validates) {
    EXPECT_EQ(normalise_email("  Mixed.Case@Example.COM\t"), "mixed.case@example.com");
    for (const char* ok : {"a@b.c", "first.last+tag@sub.example.org"})
        EXPECT_TRUE(valid_email(ok)) << ok;
    for (const char* bad :
         {"", "@example.com", "a@", "a@@b.c", "a b@c.d", "a@.c", "a@c.", "a@b..c", "a<b>@c.d", "a\x01@b.c"})
        EXPECT_FALSE(valid_email(bad)) << bad;
}

} // namespace
} // namespace rizazo
