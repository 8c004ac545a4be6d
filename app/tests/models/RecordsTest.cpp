/*
 * Checks how persisted and server records decode from and encode to JSON. It covers which fields
 * fall back to defaults, which mistyped fields throw RecordFormatError, how timestamps normalise
 * to UTC, and the fixed key order toJson writes. LinkedFolder lists are the exception: their
 * decoder swallows every error and returns an empty list. LibraryDelta nests the track, playlist,
 * storage and playback records, so it fails whenever one of their decoders does.
 */
#include "TestJson.h"

#include "models/Account.h"
#include "models/LibraryDelta.h"
#include "models/LinkedFolder.h"
#include "models/PlaybackSnapshot.h"
#include "models/Playlist.h"

#include <gtest/gtest.h>

using namespace std::chrono;

TEST(LinkedFolder, RoundTripsThroughItsListForm) {
    LinkedFolder a;
    a.id = QStringLiteral("f1");
    a.sourceType = QStringLiteral("gdrive");
    a.label = QStringLiteral("Music");
    a.pathOrId = QStringLiteral("drive-folder-id");
    a.remoteParentId = QStringLiteral("root");
    // parseIso8601 returns an optional; dereferencing it relies on this fixed literal parsing.
    a.linkedAt = *parseIso8601(std::string_view("2024-05-01T10:00:00.000Z"));
    LinkedFolder b;
    b.id = QStringLiteral("f2");
    b.pathOrId = QStringLiteral("/home/u/Music");
    b.linkedAt = a.linkedAt;

    // Only the start of the text is compared, covering the first folder's key order and the
    // millisecond UTC timestamp format. The whole list is then checked by decoding it back.
    const QString text = LinkedFolder::encodeList({a, b});
    EXPECT_TRUE(text.startsWith(QStringLiteral(
        R"([{"id":"f1","sourceType":"gdrive","label":"Music","pathOrId":"drive-folder-id","remoteParentId":"root","linkedAt":"2024-05-01T10:00:00.000Z"})")));
    // b leaves sourceType, label and remoteParentId at their defaults, so equality also shows that
    // defaults survive the round trip.
    EXPECT_EQ(LinkedFolder::decodeList(text), (std::vector<LinkedFolder>{a, b}));
}

TEST(LinkedFolder, DecodeListNeverThrows) {
    // A non-array document, a bad element anywhere in the array, unparsable text and a mistyped
    // field all give an empty list, never a partial one.
    for (const char* text : {"", "{}", R"({"id":"x"})", "[1]", "[{\"id\":\"a\"}, 2]", "not json", "[",
                             R"([{"label":5}])", "null"}) {
        EXPECT_TRUE(LinkedFolder::decodeList(QString::fromUtf8(text)).empty()) << text;
    }
    // Deep nesting, which makes parse throw, is likewise reduced to an empty list.
    EXPECT_TRUE(LinkedFolder::decodeList(QString(10000, QLatin1Char('[')) + QString(10000, QLatin1Char(']')))
                    .empty());
}

TEST(LinkedFolder, DefaultsAndAnUnreadableLinkTime) {
    const Timestamp before = nowUtc();
    // A numeric id is taken in text form. An unparsable linkedAt falls back to the current time,
    // so the test can only bound it from below.
    const LinkedFolder f = LinkedFolder::fromJson(obj(R"({"id":7,"linkedAt":"someday"})"));
    EXPECT_EQ(f.id, QStringLiteral("7"));
    EXPECT_EQ(f.sourceType, QStringLiteral("local_import"));
    EXPECT_EQ(f.label, QStringLiteral("Folder"));
    EXPECT_EQ(f.pathOrId, QString());
    EXPECT_FALSE(f.remoteParentId);
    EXPECT_GE(f.linkedAt, before);
    const LinkedFolder zoned =
        LinkedFolder::fromJson(obj(R"({"id":"a","linkedAt":"2024-05-01T12:00:00+02:00"})"));
    // The +02:00 offset is subtracted, so 12:00 in that zone becomes 10:00Z.
    EXPECT_EQ(formatIso8601Utc(zoned.linkedAt), "2024-05-01T10:00:00.000Z");
}

TEST(Playlist, DecodesItemsAndWritesInOrder) {
    // A null name takes the default and an unreadable updatedAt does not fail the record. An item
    // without a position gets 0.
    const Playlist p = Playlist::fromJson(obj(
        R"({"id":"p1","name":null,"updatedAt":"x","items":[{"trackId":"t1","position":0},{"trackId":"t2"}]})"));
    EXPECT_EQ(p.name, QStringLiteral("Playlist"));
    ASSERT_EQ(p.items.size(), 2u);
    EXPECT_EQ(p.items[1].position, 0);
    // updatedAt does not appear in the written form, while the defaulted position is written out
    // explicitly.
    EXPECT_EQ(
        boost::json::serialize(p.toJson()),
        R"({"id":"p1","name":"Playlist","items":[{"trackId":"t1","position":0},{"trackId":"t2","position":0}]})");
}

TEST(Playlist, MistypedRecordsFail) {
    // Unlike a Track id, a Playlist id is required and must be a string. Item positions must be
    // true integers, so a numeric string or 1.5 fails.
    for (const char* json : {R"({"id":5})", R"({})", R"({"id":"p","name":3})", R"({"id":"p","items":{}})",
                             R"({"id":"p","items":[1]})", R"({"id":"p","items":[{"trackId":1}]})",
                             R"({"id":"p","items":[{"trackId":"t","position":"1"}]})",
                             R"({"id":"p","items":[{"trackId":"t","position":1.5}]})"}) {
        EXPECT_THROW(Playlist::fromJson(obj(json)), RecordFormatError) << json;
    }
}

TEST(PlaybackSnapshot, DecodesLenientQueueAndWritesInOrder) {
    const PlaybackSnapshot s = PlaybackSnapshot::fromJson(
        obj(R"({"trackId":"t1","positionMs":1500,"queue":["t1",2,null],"isPlaying":true})"));
    // Queue entries are taken in text form, so the number 2 becomes "2" and null becomes the
    // string "null".
    EXPECT_EQ(s.queue, (QStringList{QStringLiteral("t1"), QStringLiteral("2"), QStringLiteral("null")}));
    EXPECT_EQ(
        boost::json::serialize(s.toJson()),
        R"({"deviceId":null,"trackId":"t1","positionMs":1500,"queue":["t1","2","null"],"isPlaying":true})");
    const PlaybackSnapshot empty = PlaybackSnapshot::fromJson(obj("{}"));
    EXPECT_EQ(empty.positionMs, 0);
    EXPECT_FALSE(empty.isPlaying);
    // Unlike lenientInt, positionMs is strict, so a string or a fractional value throws; isPlaying
    // and deviceId must have their exact types too.
    for (const char* json : {R"({"positionMs":"5"})", R"({"positionMs":1.5})", R"({"queue":"t1"})",
                             R"({"isPlaying":1})", R"({"deviceId":3})"}) {
        EXPECT_THROW(PlaybackSnapshot::fromJson(obj(json)), RecordFormatError) << json;
    }
}

TEST(LibraryDelta, DecodesEveryPart) {
    const LibraryDelta d = LibraryDelta::fromJson(obj(R"({
        "serverTime":"2024-05-01T10:00:00Z",
        "tracks":[{"id":"t1","title":"A"}],
        "playlists":[{"id":"p1","name":"Mix","items":[]}],
        "deletedTrackIds":["t9",10],
        "deletedPlaylistIds":["p9"],
        "storages":[{"id":"s1","type":"gdrive"}],
        "playback":{"trackId":"t1","positionMs":10}})"));
    // A serverTime without fractional seconds is written back with .000 milliseconds.
    EXPECT_EQ(formatIso8601Utc(d.serverTime), "2024-05-01T10:00:00.000Z");
    ASSERT_EQ(d.tracks.size(), 1u);
    EXPECT_EQ(d.tracks[0].title(), QStringLiteral("A"));
    EXPECT_EQ(d.playlists.at(0).name, QStringLiteral("Mix"));
    // Deleted ids are taken in text form, so 10 becomes "10".
    EXPECT_EQ(d.deletedTrackIds, (QStringList{QStringLiteral("t9"), QStringLiteral("10")}));
    // A storage without a label uses its type as the label.
    EXPECT_EQ(d.storages.at(0).label, QStringLiteral("gdrive"));
    ASSERT_TRUE(d.playback);
    EXPECT_EQ(d.playback->positionMs, 10);
}

TEST(LibraryDelta, MissingPartsAndAnUnreadableServerTime) {
    const Timestamp before = nowUtc();
    // A null playback counts as absent, and an unreadable serverTime falls back to the current
    // time.
    const LibraryDelta d = LibraryDelta::fromJson(obj(R"({"serverTime":"soon","playback":null})"));
    EXPECT_GE(d.serverTime, before);
    EXPECT_TRUE(d.tracks.empty() && d.playlists.empty() && d.storages.empty());
    EXPECT_FALSE(d.playback);
    // Each case breaks one part. The storage case lacks its required type, and the nested track
    // case shows a Track field error propagating out of the delta.
    for (const char* json :
         {R"({"serverTime":5})", R"({"tracks":{}})", R"({"tracks":[1]})", R"({"tracks":[{"title":3}]})",
          R"({"storages":[{"id":"s"}]})", R"({"playback":[]})", R"({"deletedTrackIds":"t1"})"}) {
        EXPECT_THROW(LibraryDelta::fromJson(obj(json)), RecordFormatError) << json;
    }
}

TEST(AccountRecords, StorageAndUser) {
    const StorageAccount s =
        StorageAccount::fromJson(obj(R"({"id":"s1","type":"dropbox","externalAccountId":"d-1"})"));
    EXPECT_EQ(s.label, QStringLiteral("dropbox"));
    EXPECT_EQ(s.externalAccountId, QStringLiteral("d-1"));
    // type is required for a storage account, and its id must be text.
    EXPECT_THROW(StorageAccount::fromJson(obj(R"({"id":"s1"})")), RecordFormatError);
    EXPECT_THROW(StorageAccount::fromJson(obj(R"({"id":1,"type":"x"})")), RecordFormatError);

    const UserAccount u = UserAccount::fromJson(obj(R"({"id":"u1","email":"a@b.c"})"));
    // displayName is optional and defaults to empty, while email is required.
    EXPECT_EQ(u.displayName, QString());
    EXPECT_THROW(UserAccount::fromJson(obj(R"({"id":"u1"})")), RecordFormatError);
}

TEST(AccountRecords, AuthSessionNeedsAllFourFields) {
    const AuthSession s = AuthSession::fromJson(obj(
        R"({"accessToken":"a","refreshToken":"r","user":{"id":"u","email":"e@x","displayName":"E"},"deviceId":"d"})"));
    EXPECT_EQ(s.user.displayName, QStringLiteral("E"));
    // Each of the first four cases drops one required field. The last two give the wrong type to a
    // token or to the nested user object.
    for (const char* json :
         {R"({"refreshToken":"r","user":{"id":"u","email":"e"},"deviceId":"d"})",
          R"({"accessToken":"a","user":{"id":"u","email":"e"},"deviceId":"d"})",
          R"({"accessToken":"a","refreshToken":"r","deviceId":"d"})",
          R"({"accessToken":"a","refreshToken":"r","user":{"id":"u","email":"e"}})",
          R"({"accessToken":1,"refreshToken":"r","user":{"id":"u","email":"e"},"deviceId":"d"})",
          R"({"accessToken":"a","refreshToken":"r","user":"u","deviceId":"d"})"}) {
        EXPECT_THROW(AuthSession::fromJson(obj(json)), RecordFormatError) << json;
    }
}

TEST(AccountRecords, FamilyMemberFallbacks) {
    const FamilyMember a =
        FamilyMember::fromJson(obj(R"({"id":1,"memberEmail":"m@x","email":"e@x","memberUserId":5})"));
    EXPECT_EQ(a.id, QStringLiteral("1"));
    EXPECT_EQ(a.email, QStringLiteral("m@x"));
    EXPECT_EQ(a.displayName, QStringLiteral("m@x"));
    EXPECT_EQ(a.memberUserId, QStringLiteral("5"));
    const FamilyMember b =
        FamilyMember::fromJson(obj(R"({"id":"2","email":"e@x","displayName":"Eve","role":"member"})"));
    EXPECT_EQ(b.email, QStringLiteral("e@x"));
    EXPECT_EQ(b.displayName, QStringLiteral("Eve"));
    EXPECT_EQ(b.role, QStringLiteral("member"));
    EXPECT_FALSE(b.memberUserId);
    // With nothing given, email and displayName are empty rather than failing the record.
    const FamilyMember c = FamilyMember::fromJson(obj("{}"));
    EXPECT_EQ(c.email, QString());
    EXPECT_EQ(c.displayName, QString());
}

TEST(AccountRecords, PlanUsedRatio) {
    struct Case {
        const char* json;
        double ratio;
    };
    // usedRatio is used over quota, clamped into [0,1]. A zero quota gives 0 instead of dividing
    // by zero, 150/100 clamps to 1, and a negative used value clamps to 0. Numeric strings are
    // read leniently (50/200 is 0.25), and an unreadable value counts as 0.
    const Case cases[] = {
        {R"({"usedBytes":50,"quotaBytes":0})", 0.0},        {R"({"usedBytes":150,"quotaBytes":100})", 1.0},
        {R"({"usedBytes":25,"quotaBytes":100})", 0.25},     {R"({"usedBytes":-5,"quotaBytes":100})", 0.0},
        {R"({"usedBytes":"50","quotaBytes":"200"})", 0.25}, {R"({})", 0.0},
        {R"({"usedBytes":"lots","quotaBytes":100})", 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(PlanInfo::fromJson(obj(c.json)).usedRatio(), c.ratio) << c.json;
    }
}
