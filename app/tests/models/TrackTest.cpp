/*
 * Specifies how a Track decodes, encodes and derives flags. fromJson treats null like a missing
 * field, reads ids in text form and numbers and dates leniently, but throws RecordFormatError for
 * a mistyped text or boolean field. Out-of-range loudness values are dropped without failing the
 * track. decodeTrackList must yield the same tracks as parsing the whole document and calling
 * fromJson per element, and encodeTrackList must produce the same text as serialising each toJson
 * result.
 */
#include "TestJson.h"

#include "models/Track.h"

#include <boost/json.hpp>

#include <gtest/gtest.h>

namespace {

// Decodes one track from a JSON literal, which must parse to an object.
Track track(std::string_view json) {
    return Track::fromJson(obj(json));
}

// Collects keys in iteration order, which for boost::json::object is insertion order, so the
// written key order can be checked.
std::vector<std::string> keysOf(const boost::json::object& o) {
    std::vector<std::string> keys;
    for (const auto& entry : o) {
        keys.emplace_back(entry.key());
    }
    return keys;
}

} // namespace

TEST(Track, MissingFieldsTakeTheirDefaults) {
    const Track t = track(R"({"id":"t1"})");
    EXPECT_EQ(t.id(), QStringLiteral("t1"));
    EXPECT_EQ(t.title(), QStringLiteral("Unknown"));
    EXPECT_EQ(t.sourceType(), QStringLiteral("local_import"));
    EXPECT_EQ(t.mediaKind(), QStringLiteral("audio"));
    EXPECT_EQ(t.playCount(), 0);
    EXPECT_FALSE(t.isFavorite());
    EXPECT_EQ(t.remoteId(), QString());
    // Optional fields stay empty instead of taking a default.
    EXPECT_FALSE(t.artist() || t.album() || t.durationMs() || t.pathOrUri() || t.updatedAt() ||
                 t.storageAccountId());
}

TEST(Track, NullsCountAsMissing) {
    const Track t = track(R"({"id":"t1","title":null,"sourceType":null,"mediaKind":null,"isFavorite":null,
        "playCount":null,"remoteId":null,"storageAccountId":null})");
    EXPECT_EQ(t.title(), QStringLiteral("Unknown"));
    EXPECT_EQ(t.sourceType(), QStringLiteral("local_import"));
    EXPECT_EQ(t.remoteId(), QString());
    EXPECT_FALSE(t.storageAccountId());
}

TEST(Track, IdsAndRemoteIdsTakeTheTextFormOfAnyValue) {
    EXPECT_EQ(track(R"({"id":42})").id(), QStringLiteral("42"));
    // With no id at all, the id becomes the text form of a missing value, the string null.
    EXPECT_EQ(track(R"({})").id(), QStringLiteral("null"));
    // remoteId and storageAccountId take the text form of a number, so 7 and 9 become "7" and "9".
    EXPECT_EQ(track(R"({"id":"a","remoteId":7,"storageAccountId":9})").remoteId(), QStringLiteral("7"));
    EXPECT_EQ(track(R"({"id":"a","storageAccountId":9})").storageAccountId(), QStringLiteral("9"));
}

TEST(Track, DurationIsALenientInteger) {
    EXPECT_EQ(track(R"({"durationMs":183000.0})").durationMs(), 183000);
    EXPECT_EQ(track(R"({"durationMs":"183000"})").durationMs(), 183000);
    EXPECT_EQ(track(R"({"durationMs":"three minutes"})").durationMs(), std::nullopt);
    // 1e308 is outside the qint64 range, so the duration is dropped rather than wrapped. A bad
    // playCount falls back to 0 because playCount is not optional.
    EXPECT_EQ(track(R"({"durationMs":1e308})").durationMs(), std::nullopt);
    EXPECT_EQ(track(R"({"playCount":"many"})").playCount(), 0);
    // fileSizeBytes is read leniently as well, and a string value beyond 32 bits keeps its full
    // 64-bit value.
    EXPECT_EQ(track(R"({"fileSizeBytes":"12345678901"})").fileSizeBytes(), 12345678901LL);
}

TEST(Track, DatesAreLenient) {
    const Track t = track(R"({"updatedAt":"2024-05-01T10:00:00+02:00","lastPlayedAt":"last week"})");
    ASSERT_TRUE(t.updatedAt());
    // 10:00+02:00 normalises to 08:00Z with milliseconds added. An unreadable lastPlayedAt and a
    // numeric updatedAt both become absent without failing the track.
    EXPECT_EQ(formatIso8601Utc(*t.updatedAt()), "2024-05-01T08:00:00.000Z");
    EXPECT_FALSE(t.lastPlayedAt());
    EXPECT_FALSE(track(R"({"updatedAt":12})").updatedAt());
}

TEST(Track, AMistypedFieldFailsTheWholeRecord) {
    // Text fields reject any non-string, and isFavorite accepts only a JSON boolean, not 1 or a
    // string.
    for (const char* json : {R"({"title":5})", R"({"artist":["a"]})", R"({"album":{}})", R"({"genre":true})",
                             R"({"pathOrUri":1})", R"({"localPath":2})", R"({"mimeType":3})",
                             R"({"mediaKind":4})", R"({"sourceType":5})", R"({"artworkUrl":6})",
                             R"({"isFavorite":"yes"})", R"({"isFavorite":1})", R"({"lyrics":7})"}) {
        EXPECT_THROW(track(json), RecordFormatError) << json;
    }
}

TEST(Track, WritesAllKeysInOrderWithNullsForAbsentValues) {
    const boost::json::object json = track(R"({"id":"t1","title":"Song","updatedAt":"2024-01-02T03:04:05Z",
        "lastPlayedAt":"2024-01-02T04:04:05+01:00","durationMs":"1000","isFavorite":true,"playCount":3})")
                                         .toJson();
    // Every key is written, in this fixed order, even when its value is absent.
    EXPECT_EQ(keysOf(json),
              (std::vector<std::string>{"id",         "storageAccountId", "sourceType",    "remoteId",
                                        "title",      "artist",           "album",         "genre",
                                        "durationMs", "pathOrUri",        "localPath",     "mimeType",
                                        "updatedAt",  "mediaKind",        "fileSizeBytes", "artworkUrl",
                                        "isFavorite", "playCount",        "lastPlayedAt",  "bitrate",
                                        "lyrics",     "trackGainDb",      "trackPeak",     "albumGainDb",
                                        "albumPeak",  "loudnessSource"}));
    EXPECT_TRUE(json.at("trackGainDb").is_null());
    EXPECT_TRUE(json.at("loudnessSource").is_null());
    EXPECT_TRUE(json.at("artist").is_null());
    EXPECT_EQ(json.at("durationMs"), 1000);
    // A duration read from the string "1000" is written back as a JSON integer.
    EXPECT_TRUE(json.at("durationMs").is_int64());
    EXPECT_EQ(json.at("isFavorite"), true);
    EXPECT_EQ(json.at("updatedAt"), "2024-01-02T03:04:05.000Z");
    // lastPlayedAt 04:04:05+01:00 equals 03:04:05Z, so both timestamps are written in the same UTC
    // form.
    EXPECT_EQ(json.at("lastPlayedAt"), "2024-01-02T03:04:05.000Z");
}

TEST(Track, LoudnessSurvivesTheRoundTripThroughBothDecoders) {
    const Track t = track(R"({"id":"t1","trackGainDb":-7.25,"trackPeak":0.98,"albumGainDb":-6,
        "albumPeak":1.02,"loudnessSource":"measured"})");
    ASSERT_TRUE(t.loudness());
    // The Loudness values are track gain, track peak, album gain and album peak, then the source;
    // the integer -6 is read as -6.0.
    EXPECT_EQ(*t.loudness(), (Loudness{-7.25, 0.98, -6.0, 1.02, Loudness::Source::Measured}));
    const boost::json::object json = t.toJson();
    EXPECT_EQ(json.at("trackGainDb"), -7.25);
    EXPECT_EQ(json.at("loudnessSource"), "measured");
    EXPECT_EQ(Track::fromJson(json).loudness(), t.loudness());
    // The list encoder and decoder are a second path, and a track without loudness fields must
    // come back without loudness.
    const std::vector<Track> streamed = decodeTrackList(encodeTrackList({t, track(R"({"id":"t2"})")}));
    ASSERT_EQ(streamed.size(), 2u);
    EXPECT_EQ(streamed[0].loudness(), t.loudness());
    EXPECT_FALSE(streamed[1].loudness());
    // A record without a source came from tags: that is what other writers put there.
    EXPECT_EQ(track(R"({"trackGainDb":1.5})").loudness()->source, Loudness::Source::Tag);
}

TEST(Track, BadLoudnessValuesAreDroppedWithoutFailingTheTrack) {
    struct Case {
        const char* json;
        std::optional<Loudness> expected;
    };
    // A track gain of 100 or -100.5 dB is dropped while a valid album gain stays, and a
    // non-numeric gain is dropped. A zero, negative or huge peak is dropped while the gain stays.
    // A peak with no gain gives no loudness at all, and an unknown source string leaves the
    // default source.
    const Case cases[] = {
        {R"({"trackGainDb":100})", std::nullopt},
        {R"({"trackGainDb":-100.5,"albumGainDb":3})",
         Loudness{std::nullopt, std::nullopt, 3.0, std::nullopt}},
        {R"({"trackGainDb":"-6 dB"})", std::nullopt},
        {R"({"trackGainDb":[1]})", std::nullopt},
        {R"({"trackGainDb":-6,"trackPeak":0})", Loudness{-6.0, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"trackGainDb":-6,"trackPeak":-1})", Loudness{-6.0, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"trackGainDb":-6,"trackPeak":1e300})", Loudness{-6.0, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"trackPeak":0.5,"loudnessSource":"measured"})", std::nullopt},
        {R"({"trackGainDb":2,"loudnessSource":"guessed"})",
         Loudness{2.0, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"trackGainDb":null,"albumGainDb":null})", std::nullopt},
    };
    for (const Case& c : cases) {
        const Track t = track(c.json);
        EXPECT_EQ(t.loudness(), c.expected) << c.json;
        // Each row is also run through the streaming list decoder, which must apply the same
        // loudness rules.
        EXPECT_EQ(decodeTrackList(std::string("[") + c.json + "]").at(0).loudness(), c.expected) << c.json;
    }
}

TEST(Track, AMissingUpdateTimeIsWrittenAsNowAndThenKept) {
    const Timestamp before = nowUtc();
    // A missing updatedAt is written as the current time, which the test brackets between two
    // clock reads.
    const boost::json::object first = track(R"({"id":"t1"})").toJson();
    const auto written = parseIso8601(std::string_view(first.at("updatedAt").as_string()));
    ASSERT_TRUE(written);
    EXPECT_GE(*written, before);
    EXPECT_LE(*written, nowUtc());
    const boost::json::object second = Track::fromJson(first).toJson();
    EXPECT_EQ(second.at("updatedAt"), first.at("updatedAt"));
    // Decoding the written form and writing it again is then byte-for-byte stable.
    EXPECT_EQ(boost::json::serialize(second), boost::json::serialize(first));
}

TEST(Track, CopyWithReplacesOnlyGivenFields) {
    const Track t =
        track(R"({"id":"t1","title":"A","localPath":"/offline/a.mp3","playCount":2,"isFavorite":true})");
    // An empty change set yields a track equal to the original.
    const Track unchanged = t.copyWith({});
    EXPECT_EQ(unchanged, t);
    // Designated initialisers name only the fields to replace, and C++ requires them in the change
    // struct's declaration order.
    const Track changed = t.copyWith({.durationMs = 5, .playCount = 3});
    EXPECT_EQ(changed.localPath(), QStringLiteral("/offline/a.mp3"));
    EXPECT_EQ(changed.playCount(), 3);
    EXPECT_EQ(changed.durationMs(), 5);
    EXPECT_TRUE(changed.isFavorite());
    EXPECT_EQ(changed.title(), QStringLiteral("A"));
    EXPECT_EQ(t.playCount(), 2); // the original stays as it was
    // false is a real replacement value, distinct from leaving isFavorite unchanged.
    EXPECT_FALSE(t.copyWith({.isFavorite = false}).isFavorite());
    const Loudness measured{-3.0, 0.9, std::nullopt, std::nullopt, Loudness::Source::Measured};
    EXPECT_EQ(t.copyWith({.loudness = measured}).loudness(), measured);
    // A later copyWith that does not mention loudness keeps the value set earlier.
    EXPECT_EQ(t.copyWith({.loudness = measured}).copyWith({.playCount = 9}).loudness(), measured);
}

TEST(Track, SourceLabels) {
    // Known source types map to display labels, and an unknown type such as ftp is shown as it
    // stands.
    const std::pair<const char*, const char*> cases[] = {
        {"gdrive", "Google Drive"},
        {"dropbox", "Dropbox"},
        {"onedrive", "OneDrive"},
        {"icloud", "iCloud"},
        {"rivovad", "Daduzuv Evuri"},
        {"local_import", "This device"},
        {"ftp", "ftp"},
    };
    for (const auto& [type, label] : cases) {
        TrackFields f;
        f.sourceType = QString::fromLatin1(type);
        EXPECT_EQ(Track(f).sourceLabel(), QString::fromLatin1(label));
    }
}

TEST(Track, PlayabilityOnThisDeviceAndWithProviders) {
    struct Case {
        const char* json;
        bool onDevice;
        bool withNoProviders;
    };
    // For cloud types, a remoteId or path makes a track playable only with providers, while an
    // offline localPath makes it playable without them. local_import needs a non-empty pathOrUri.
    // rivovad is satisfied by a pathOrUri, even an empty one, or by a remoteId. An icloud track
    // with nothing set is not playable.
    const Case cases[] = {
        {R"({"sourceType":"rivovad","pathOrUri":""})", true, true},
        {R"({"sourceType":"rivovad"})", false, false},
        {R"({"sourceType":"rivovad","remoteId":"r"})", true, true},
        {R"({"sourceType":"gdrive","pathOrUri":"","remoteId":""})", false, false},
        {R"({"sourceType":"gdrive","remoteId":"abc"})", true, false},
        {R"({"sourceType":"dropbox","pathOrUri":"/x.mp3"})", true, false},
        {R"({"sourceType":"onedrive","remoteId":"x"})", true, false},
        {R"({"sourceType":"onedrive","remoteId":"x","localPath":"/off/x.mp3"})", true, true},
        {R"({"sourceType":"local_import","pathOrUri":"/music/a.mp3"})", true, true},
        {R"({"sourceType":"local_import","pathOrUri":"","remoteId":"r"})", false, false},
        {R"({"sourceType":"icloud"})", false, false},
    };
    for (const Case& c : cases) {
        const Track t = track(c.json);
        EXPECT_EQ(t.playableOnThisDevice(), c.onDevice) << c.json;
        EXPECT_EQ(t.playableWithSource(false), c.withNoProviders) << c.json;
        // With providers available, playableWithSource must equal playableOnThisDevice.
        EXPECT_EQ(t.playableWithSource(true), c.onDevice) << c.json;
    }
}

TEST(Track, DerivedFlags) {
    const Track video =
        track(R"({"mediaKind":"video","sourceType":"icloud","pathOrUri":"/p","localPath":""})");
    // An icloud track counts as local here. An empty localPath is no offline copy, so
    // effectivePath falls back to pathOrUri.
    EXPECT_TRUE(video.isVideo());
    EXPECT_TRUE(video.isLocal());
    EXPECT_FALSE(video.hasOfflineCopy());
    EXPECT_EQ(video.effectivePath(), QStringLiteral("/p"));
    const Track offline =
        track(R"({"mediaKind":"Video","sourceType":"gdrive","pathOrUri":"u","localPath":"/o"})");
    // isVideo is case-sensitive, so mediaKind Video does not count.
    EXPECT_FALSE(offline.isVideo());
    EXPECT_TRUE(offline.isDrive());
    EXPECT_FALSE(offline.isLocal());
    // A non-empty localPath takes precedence over pathOrUri, and a track with neither has no
    // effectivePath.
    EXPECT_EQ(offline.effectivePath(), QStringLiteral("/o"));
    EXPECT_FALSE(track(R"({})").effectivePath());
}

namespace {

// Reference decoder: it parses the whole document and runs Track::fromJson on each element, which
// is the rule the streaming decoder must match. as_array and as_object throw on the wrong shape.
std::vector<Track> viaDocument(std::string_view text) {
    const boost::json::value document = jsonfield::parse(text);
    std::vector<Track> out;
    for (const boost::json::value& element : document.as_array()) {
        out.push_back(Track::fromJson(element.as_object()));
    }
    return out;
}

} // namespace

TEST(TrackList, StreamingDecodeMatchesTheDocumentRules) {
    // The lists cover coercions, nulls, unknown keys with nested values, arrays and objects in
    // text-form fields, escapes, a duplicate key and out-of-range numbers.
    const char* lists[] = {
        R"([])",
        R"([{"id":"a","title":"A","durationMs":"183000","isFavorite":true,"updatedAt":"2024-01-01T00:00:00Z"}])",
        R"([{"id":1.0,"remoteId":12,"storageAccountId":false,"playCount":2.9,"fileSizeBytes":"x"},{}])",
        R"([{"id":"a","title":null,"sourceType":null,"mediaKind":null,"remoteId":null,"extra":1}])",
        R"([{"id":"a","extra":{"nested":[1,2]},"remoteId":[1,"x"],"storageAccountId":{"k":1}}])",
        R"([{"id":"a","durationMs":[1],"updatedAt":{"at":1},"title":"T\u00e9l\u00e9 \"q\""}])",
        R"([{"id":"dup","title":"first","title":"second"}])",
        R"([{"id":"big","durationMs":18446744073709551615,"bitrate":-1e300,"playCount":"  12 "}])",
    };
    for (const char* text : lists) {
        // Stored updatedAt values keep the comparison exact.
        EXPECT_EQ(decodeTrackList(text), viaDocument(text)) << text;
    }
}

TEST(TrackList, MalformedListsFailClearly) {
    // Failures of every kind must surface as RecordFormatError: a wrong top-level shape, a
    // non-object element, a mistyped field, truncation, empty text and invalid UTF-8.
    for (const char* text :
         {R"({"id":"a"})", R"([1])", R"([{"id":"a"},"b"])", R"([{"title":5}])", R"([{"isFavorite":"yes"}])",
          R"([{"id":"a"})", "", "not json", R"([[{"id":"a"}]])", "[{\"title\":\"\xc3\x28\"}]"}) {
        EXPECT_THROW(decodeTrackList(text), RecordFormatError) << text;
    }
}

TEST(TrackList, EncodedListsDecodeToTheSameTracks) {
    // Non-ASCII text, quotes, backslashes, newlines and a timestamp with sub-millisecond digits
    // must survive encoding and then decoding.
    const std::vector<Track> tracks = viaDocument(
        R"([{"id":"a","title":"Ünïcode \"quoted\" \\ back","artist":"A","durationMs":5,"updatedAt":"2024-01-01T00:00:00Z",
             "lastPlayedAt":"2024-02-01T00:00:00.123456Z","isFavorite":true,"playCount":3,"lyrics":"line\nline"},
            {"id":"b","updatedAt":"2024-01-01T00:00:00Z"}])");
    const std::string text = encodeTrackList(tracks);
    EXPECT_EQ(decodeTrackList(text), tracks);
    // An empty list encodes to [].
    EXPECT_EQ(encodeTrackList({}), "[]");
}

TEST(TrackList, ListTextIsWhatTheDocumentFormSerialisesTo) {
    // Control characters, NUL, a surrogate pair, a forward slash and DEL check that the list
    // encoder escapes exactly as boost::json::serialize does.
    const std::vector<Track> tracks = viaDocument(
        R"([{"id":"a","title":"tab\tcr\rnul\u0000bell\u0007 \u00e9\u4e2d\ud83c\udfb5 /slash \u007f","artist":"A",
             "durationMs":-5,"fileSizeBytes":9223372036854775807,"updatedAt":"2024-01-01T00:00:00Z",
             "lastPlayedAt":"2024-02-01T00:00:00.123456Z","isFavorite":true,"playCount":3,"lyrics":"\"q\" \\"},
            {"id":"b","updatedAt":"2024-01-01T00:00:00Z","remoteId":"","pathOrUri":""}])");
    boost::json::array array;
    for (const Track& t : tracks) {
        array.push_back(t.toJson());
    }
    // The comparison is on text, so escaping and number formatting must match exactly, including
    // INT64_MAX and a negative duration.
    EXPECT_EQ(encodeTrackList(tracks), boost::json::serialize(array));
}
