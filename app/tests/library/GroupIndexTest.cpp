#include "library/GroupIndex.h"
#include "models/JsonFields.h"

#include <boost/json.hpp>

#include <gtest/gtest.h>

namespace {

Track t(std::string_view json) {
    return Track::fromJson(jsonfield::parse(json).as_object());
}

QStringList names(const GroupIndex& index) {
    QStringList out;
    for (const auto& group : index.groups()) {
        out << group.name;
    }
    return out;
}

} // namespace

TEST(GroupIndex, GroupsByTrimmedNamesInFirstMetOrder) {
    const std::vector<Track> tracks = {
        t(R"({"id":"1","album":"  Blue  ","artist":"Miles"})"),
        t(R"({"id":"2","album":"   ","artist":null})"),
        t(R"({"id":"3","album":"Blue","artist":"miles"})"),
        t(R"({"id":"4","album":"Film","artist":"Miles","mediaKind":"video"})"),
        t(R"({"id":"5","artist":"Miles"})"),
    };
    const AlbumArtistIndexes indexes = buildAlbumArtistIndexes(tracks);
    EXPECT_EQ(names(indexes.albums), (QStringList{"Blue", "Unknown Album"}));
    EXPECT_EQ(names(indexes.artists), (QStringList{"Miles", "Unknown Artist", "miles"}));
    ASSERT_TRUE(indexes.albums.find(QStringLiteral("Blue")));
    EXPECT_EQ(indexes.albums.find(QStringLiteral("Blue"))->size(), 2u);
    EXPECT_EQ(indexes.albums.find(QStringLiteral("Unknown Album"))->size(), 2u);
    const auto* miles = indexes.artists.find(QStringLiteral("Miles"));
    ASSERT_TRUE(miles);
    ASSERT_EQ(miles->size(), 2u);
    EXPECT_EQ((*miles)[0].id(), QStringLiteral("1"));
    EXPECT_EQ((*miles)[1].id(), QStringLiteral("5"));
    EXPECT_FALSE(indexes.albums.find(QStringLiteral("Film")));
}

TEST(GroupIndex, JsonFormReadsBackToTheSameIndex) {
    const std::vector<Track> tracks = {
        t(R"({"id":"1","album":"B","artist":"X","updatedAt":"2024-01-01T00:00:00Z"})"),
        t(R"({"id":"2","album":"A","artist":"X","updatedAt":"2024-01-01T00:00:00Z"})"),
    };
    const AlbumArtistIndexes indexes = buildAlbumArtistIndexes(tracks);
    const boost::json::object json = indexes.toJson();
    EXPECT_EQ(groupMapsFromJson(json.at("albums").as_object()), indexes.albums);
    EXPECT_EQ(groupMapsFromJson(json.at("artists").as_object()), indexes.artists);
}

TEST(GroupIndex, ReadingKeepsEmptyGroupsAndRejectsMalformedValues) {
    const GroupIndex empty = groupMapsFromJson(jsonfield::parse(R"({"A":[],"B":[{"id":"1"}]})").as_object());
    EXPECT_EQ(names(empty), (QStringList{"A", "B"}));
    EXPECT_TRUE(empty.find(QStringLiteral("A"))->empty());
    for (const char* json : {R"({"A":{}})", R"({"A":[1]})", R"({"A":"x"})", R"({"A":[{"title":2}]})"}) {
        EXPECT_THROW(groupMapsFromJson(jsonfield::parse(json).as_object()), RecordFormatError) << json;
    }
}
