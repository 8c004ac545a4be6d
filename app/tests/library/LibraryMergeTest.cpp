#include "library/LibraryMerge.h"
#include "library/LibraryCache.h"
#include "models/JsonFields.h"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

namespace {

Track t(std::string_view json) {
    return Track::fromJson(jsonfield::parse(json).as_object());
}

std::vector<Track> merge(std::vector<Track> existing, std::vector<Track> delta, QStringList deleted = {},
                         bool full = false, QString apiBase = QStringLiteral("https://api.example.com/")) {
    return mergeAndSortLibrary(
        {std::move(existing), std::move(delta), std::move(deleted), full, std::move(apiBase)});
}

const Track* byId(const std::vector<Track>& tracks, const char* id) {
    for (const Track& track : tracks) {
        if (track.id() == QLatin1String(id)) {
            return &track;
        }
    }
    return nullptr;
}

QStringList ids(const std::vector<Track>& tracks) {
    QStringList out;
    for (const Track& track : tracks) {
        out << track.id();
    }
    return out;
}

} // namespace

TEST(LibraryMerge, NonFullMergeWithNothingNewOnlySorts) {
    const auto out = merge(
        {t(R"({"id":"1","title":"b"})"), t(R"({"id":"2","title":"A"})"), t(R"({"id":"3","title":"c"})")}, {});
    EXPECT_EQ(ids(out), (QStringList{"2", "1", "3"}));
}

TEST(LibraryMerge, SortsByLowerCasedTitleByCharacterCode) {
    const auto out = merge({t(R"({"id":"1","title":"beta"})"), t(R"({"id":"2","title":"Alpha"})"),
                            t(R"({"id":"3","title":"_x"})"), t(R"({"id":"4","title":"Zed"})"),
                            t(R"({"id":"5","title":"Élan"})"), t(R"({"id":"6","title":"10 songs"})")},
                           {});
    EXPECT_EQ(ids(out), (QStringList{"6", "3", "2", "1", "4", "5"}));
}

// Titles that share long beginnings, differ only past the first dozen characters, end
// in or hold U+0000, or need more than ASCII lower-casing, in every order: the result is
// the order of the lower-cased titles compared by character code.
TEST(LibraryMerge, SortOrderIsExactForTitlesThatShareLongBeginnings) {
    const QStringList titles = {
        QStringLiteral("Love Night Blue River"),
        QStringLiteral("love night blue"),
        QStringLiteral("LOVE NIGHT BLUE RIVER A"),
        QStringLiteral("Love Night Blue Rivet"),
        QStringLiteral("Love Night B"),
        QStringLiteral("love night b"),
        QStringLiteral("Love Night"),
        QStringLiteral("ab"),
        QString(QStringLiteral("ab")) + QChar(0),
        QString(QStringLiteral("ab")) + QChar(0) + QChar(u'c'),
        QStringLiteral("Échos du soir"),
        QStringLiteral("échos du soir, deux"),
        QStringLiteral("İstanbul nights"),
        QStringLiteral("ΣΟΦΙΑ"),
        QStringLiteral("σοφια"),
        QStringLiteral("𝄞 clef song"),
        QStringLiteral(""),
        QStringLiteral("Straße"),
        QStringLiteral("STRASSE"),
        QStringLiteral("a"),
        QStringLiteral("A"),
    };
    std::vector<int> order(static_cast<size_t>(titles.size()));
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<int>(i);
    }
    for (int round = 0; round < 6; ++round) {
        std::vector<Track> existing;
        for (int i : order) {
            TrackFields f;
            f.id = QString::number(i);
            f.title = titles[i];
            existing.emplace_back(std::move(f));
        }
        const auto out = merge(existing, {});
        ASSERT_EQ(out.size(), order.size());
        for (size_t i = 1; i < out.size(); ++i) {
            EXPECT_LE(out[i - 1].title().toLower(), out[i].title().toLower())
                << "round " << round << ": " << out[i - 1].title().toStdString() << " before "
                << out[i].title().toStdString();
        }
        std::rotate(order.begin(), order.begin() + 7, order.end());
        std::reverse(order.begin() + round, order.end());
    }
}

// A repeated id keeps the place of its first copy and the value of its last; an id the
// server deleted stays out even when the same answer sends it again.
TEST(LibraryMerge, RepeatedIdsKeepTheLastCopyAndDeletedOnesStayOut) {
    const auto out = merge({t(R"({"id":"1","title":"a","playCount":1})"), t(R"({"id":"2","title":"b"})"),
                            t(R"({"id":"1","title":"a","playCount":2})")},
                           {t(R"({"id":"3","title":"c","playCount":1})"),
                            t(R"({"id":"3","title":"c","playCount":5})"), t(R"({"id":"2","title":"b"})")},
                           {QStringLiteral("2"), QStringLiteral("unknown")});
    EXPECT_EQ(ids(out), (QStringList{"1", "3"}));
    EXPECT_EQ(byId(out, "1")->playCount(), 2);
    EXPECT_EQ(byId(out, "3")->playCount(), 5);
}

TEST(LibraryMerge, FullMergeWithNoDeltaKeepsOnlyDeviceData) {
    const auto out = merge(
        {
            t(R"({"id":"local","sourceType":"local_import","title":"L","pathOrUri":"/music/l.mp3",
                 "lastPlayedAt":"2024-01-01T00:00:00Z","playCount":4,"isFavorite":true})"),
            t(R"({"id":"icloud","sourceType":"icloud","title":"I","artworkUrl":"/art/i.jpg"})"),
            t(R"({"id":"offline","sourceType":"gdrive","title":"O","pathOrUri":"https://x/o","localPath":"/off/o.mp3"})"),
            t(R"({"id":"cloud","sourceType":"gdrive","title":"C","pathOrUri":"https://x/c"})"),
            t(R"({"id":"cloudart","sourceType":"dropbox","title":"D","artworkUrl":"/art/d.jpg"})"),
            t(R"({"id":"bare","sourceType":"local_import","title":"B","pathOrUri":"https://x/b"})"),
        },
        {}, {}, true);
    EXPECT_EQ(ids(out), (QStringList{"icloud", "local", "offline"}));
    const Track* local = byId(out, "local");
    EXPECT_FALSE(local->lastPlayedAt());
    EXPECT_EQ(local->playCount(), 4);
    EXPECT_TRUE(local->isFavorite());
    EXPECT_EQ(local->pathOrUri(), QStringLiteral("/music/l.mp3"));
    const Track* offline = byId(out, "offline");
    EXPECT_EQ(offline->localPath(), QStringLiteral("/off/o.mp3"));
    EXPECT_EQ(offline->sourceType(), QStringLiteral("gdrive"));
    EXPECT_EQ(byId(out, "icloud")->artworkUrl(), QStringLiteral("/art/i.jpg"));
}

TEST(LibraryMerge, FullMergeReplacesServerTracks) {
    const auto out = merge({t(R"({"id":"1","sourceType":"gdrive","title":"old"})"),
                            t(R"({"id":"2","sourceType":"gdrive","title":"gone"})")},
                           {t(R"({"id":"1","sourceType":"gdrive","title":"new"})"),
                            t(R"({"id":"3","sourceType":"rivovad","title":"hosted","pathOrUri":"files/3"})")},
                           {}, true);
    EXPECT_EQ(ids(out), (QStringList{"3", "1"}));
    EXPECT_EQ(byId(out, "1")->title(), QStringLiteral("new"));
}

TEST(LibraryMerge, DeletedIdsAreRemovedAndNotReAdded) {
    const auto out = merge({t(R"({"id":"1","title":"a","sourceType":"local_import","pathOrUri":"/a.mp3"})"),
                            t(R"({"id":"2","title":"b"})")},
                           {t(R"({"id":"1","title":"a2"})"), t(R"({"id":"3","title":"c"})")},
                           {QStringLiteral("1"), QStringLiteral("nope")});
    EXPECT_EQ(ids(out), (QStringList{"2", "3"}));
    // A deleted on-device track does not come back through its overlay in a full sync either.
    const auto full = merge({t(R"({"id":"1","sourceType":"local_import","pathOrUri":"/a.mp3"})")}, {},
                            {QStringLiteral("1")}, true);
    EXPECT_TRUE(full.empty());
}

TEST(LibraryMerge, HostedStoragePathsBecomeAbsolute) {
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"https://api.example.com/", "files/a.mp3", "https://api.example.com/files/a.mp3"},
        {"https://api.example.com/", "/files/a.mp3", "https://api.example.com/files/a.mp3"},
        {"https://api.example.com", "files/a.mp3", "https://api.example.com/files/a.mp3"},
        {"https://api.example.com", "https://cdn.example.com/a.mp3", "https://cdn.example.com/a.mp3"},
    };
    for (const Case& c : cases) {
        const auto out =
            merge({}, {t(std::string(R"({"id":"h","sourceType":"rivovad","pathOrUri":")") + c.path + "\"}")},
                  {}, false, QString::fromLatin1(c.base));
        EXPECT_EQ(out.at(0).pathOrUri(), QString::fromLatin1(c.expected)) << c.base << " " << c.path;
    }
    // Other sources keep server-relative paths as they are.
    const auto drive = merge({}, {t(R"({"id":"g","sourceType":"gdrive","pathOrUri":"files/a.mp3"})")});
    EXPECT_EQ(drive.at(0).pathOrUri(), QStringLiteral("files/a.mp3"));
}

TEST(LibraryMerge, DevicePathsWinOverTheServersValues) {
    const auto out = merge(
        {
            t(R"({"id":"off","sourceType":"gdrive","localPath":"/offline/off.mp3","pathOrUri":"https://drive/x"})"),
            t(R"({"id":"loc","sourceType":"local_import","pathOrUri":"/home/u/library/a.mp3"})"),
            t(R"({"id":"drv","sourceType":"gdrive","pathOrUri":"/home/u/stale.mp3"})"),
            t(R"({"id":"rel","sourceType":"local_import","pathOrUri":"/home/u/music/b.mp3"})"),
        },
        {
            t(R"({"id":"off","sourceType":"gdrive","localPath":null,"pathOrUri":"https://drive/y"})"),
            t(R"({"id":"loc","sourceType":"local_import","pathOrUri":"https://api.example.com/files/a"})"),
            t(R"({"id":"drv","sourceType":"gdrive","pathOrUri":"https://drive/z"})"),
            t(R"({"id":"rel","sourceType":"local_import","pathOrUri":"b.mp3"})"),
        });
    EXPECT_EQ(byId(out, "off")->localPath(), QStringLiteral("/offline/off.mp3"));
    EXPECT_EQ(byId(out, "off")->pathOrUri(), QStringLiteral("https://drive/y"));
    EXPECT_EQ(byId(out, "loc")->pathOrUri(), QStringLiteral("/home/u/library/a.mp3"));
    EXPECT_EQ(byId(out, "drv")->pathOrUri(), QStringLiteral("https://drive/z"));
    EXPECT_EQ(byId(out, "rel")->pathOrUri(), QStringLiteral("/home/u/music/b.mp3"));
}

TEST(LibraryMerge, EmptyServerPathTakesTheDevicesPath) {
    const auto out = merge({t(R"({"id":"d","sourceType":"dropbox","pathOrUri":"/Music/d.mp3"})")},
                           {t(R"({"id":"d","sourceType":"dropbox","pathOrUri":""})")});
    EXPECT_EQ(out.at(0).pathOrUri(), QStringLiteral("/Music/d.mp3"));
}

TEST(LibraryMerge, MissingMetadataIsFilledFromTheDevice) {
    const auto out =
        merge({t(R"({"id":"1","title":"x","artist":"Device Artist","album":"Device Album","durationMs":5,
                                "genre":"Jazz","lyrics":"la","artworkUrl":"https://art/1"})")},
              {t(R"({"id":"1","title":"x","artist":null,"album":"Server Album","genre":null})")});
    const Track& m = out.at(0);
    EXPECT_EQ(m.artist(), QStringLiteral("Device Artist"));
    EXPECT_EQ(m.album(), QStringLiteral("Server Album"));
    EXPECT_EQ(m.durationMs(), 5);
    EXPECT_EQ(m.genre(), QStringLiteral("Jazz"));
    EXPECT_EQ(m.lyrics(), QStringLiteral("la"));
    EXPECT_EQ(m.artworkUrl(), QStringLiteral("https://art/1"));
}

TEST(LibraryMerge, LoudnessComesFromTheServerAndElseStaysFromTheDevice) {
    const auto out =
        merge({t(R"({"id":"1","trackGainDb":-4,"loudnessSource":"measured"})"),
               t(R"({"id":"2","trackGainDb":-4,"loudnessSource":"measured"})")},
              {t(R"({"id":"1"})"), t(R"({"id":"2","trackGainDb":-9.5,"loudnessSource":"tag"})")});
    ASSERT_TRUE(byId(out, "1")->loudness());
    EXPECT_EQ(byId(out, "1")->loudness()->trackGainDb, -4.0);
    ASSERT_TRUE(byId(out, "2")->loudness());
    EXPECT_EQ(byId(out, "2")->loudness()->trackGainDb, -9.5);
    EXPECT_EQ(byId(out, "2")->loudness()->source, Loudness::Source::Tag);
}

TEST(LibraryMerge, NewIdsAreAppendedAndServerFieldsKept) {
    const auto out = merge(
        {t(R"({"id":"1","title":"a","playCount":1,"isFavorite":false})")},
        {t(R"({"id":"1","title":"a","playCount":7,"isFavorite":true})"), t(R"({"id":"2","title":"a"})")});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(byId(out, "1")->playCount(), 7);
    EXPECT_TRUE(byId(out, "1")->isFavorite());
}

TEST(LibraryMerge, ArgumentsRoundTripThroughTheirMapForm) {
    LibraryMergeArgs args{{t(R"({"id":"1","title":"a","updatedAt":"2024-01-01T00:00:00Z"})")},
                          {t(R"({"id":"2","title":"b","updatedAt":"2024-01-01T00:00:00Z"})")},
                          {QStringLiteral("9")},
                          true,
                          QStringLiteral("https://api.example.com")};
    const boost::json::object map = args.toMap();
    std::vector<std::string> keys;
    for (const auto& e : map) {
        keys.emplace_back(e.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"existing", "delta", "deleted", "full", "apiBase"}));
    const LibraryMergeArgs back = LibraryMergeArgs::fromMap(map);
    EXPECT_EQ(back.existing, args.existing);
    EXPECT_EQ(back.delta, args.delta);
    EXPECT_EQ(back.deleted, args.deleted);
    EXPECT_TRUE(back.full);
    EXPECT_EQ(back.apiBase, args.apiBase);
}

TEST(LibraryMerge, MalformedMapsAreClearErrors) {
    for (const char* json :
         {R"({})", R"({"existing":[],"delta":[]})", R"({"existing":{},"delta":[],"deleted":[]})",
          R"({"existing":[1],"delta":[],"deleted":[]})",
          R"({"existing":[],"delta":[{"title":1}],"deleted":[]})",
          R"({"existing":[],"delta":[],"deleted":[],"full":"yes"})",
          R"({"existing":[],"delta":[],"deleted":[],"apiBase":3})"}) {
        EXPECT_THROW(LibraryMergeArgs::fromMap(jsonfield::parse(json).as_object()), RecordFormatError)
            << json;
    }
    const auto ok = LibraryMergeArgs::fromMap(
        jsonfield::parse(R"({"existing":[],"delta":[],"deleted":[1,null]})").as_object());
    EXPECT_EQ(ok.deleted, (QStringList{"1", "null"}));
    EXPECT_FALSE(ok.full);
}

TEST(LibraryMerge, TracksFromJsonListNeedsObjects) {
    EXPECT_EQ(tracksFromJsonList(jsonfield::parse(R"([{"id":"a"},{"id":"b"}])").as_array()).size(), 2u);
    EXPECT_THROW(tracksFromJsonList(jsonfield::parse(R"([{"id":"a"},"b"])").as_array()), RecordFormatError);
}

TEST(LibraryMerge, EveryMergedTrackCarriesAnUpdateTime) {
    const auto out = merge({t(R"({"id":"1"})")}, {t(R"({"id":"2"})")});
    for (const Track& track : out) {
        EXPECT_TRUE(track.updatedAt()) << track.id().toStdString();
    }
}

TEST(LibraryMerge, WorkerThreadGivesTheSameResultAsTheCallingThread) {
    std::vector<Track> existing;
    std::vector<Track> delta;
    for (int i = 0; i < 500; ++i) {
        existing.push_back(t("{\"id\":\"" + std::to_string(i) + "\",\"title\":\"t" + std::to_string(i % 37) +
                             "\",\"sourceType\":\"local_import\",\"pathOrUri\":\"/m/" + std::to_string(i) +
                             ".mp3\",\"updatedAt\":\"2024-01-01T00:00:00Z\"}"));
        if (i % 3 == 0) {
            delta.push_back(t("{\"id\":\"" + std::to_string(i) + "\",\"title\":\"u" + std::to_string(i % 11) +
                              "\",\"updatedAt\":\"2024-02-01T00:00:00Z\"}"));
        }
    }
    const LibraryMergeArgs args{existing, delta, {QStringLiteral("4")}, false, QStringLiteral("https://a")};
    const std::vector<Track> here = mergeAndSortLibrary(args);
    // Plain values cross to the worker; the input stays usable on this thread meanwhile.
    auto there = std::async(std::launch::async, [args] { return mergeAndSortLibrary(args); });
    const std::vector<Track> again = mergeAndSortLibrary(args);
    const std::vector<Track> worker = there.get();
    ASSERT_EQ(worker.size(), here.size());
    // Equal titles have no fixed order, so compare as sets of ids with their titles.
    auto key = [](const std::vector<Track>& tracks) {
        QStringList out;
        for (const Track& track : tracks) {
            out << track.title() + QLatin1Char('/') + track.id() + QLatin1Char('/') +
                       track.pathOrUri().value_or(QString());
        }
        out.sort();
        return out;
    };
    EXPECT_EQ(key(worker), key(here));
    EXPECT_EQ(key(again), key(here));
    EXPECT_EQ(here.size(), 499u);
}

TEST(CacheDecoding, LargeListsDecodeOnTwoThreadsToTheSameTracks) {
    std::vector<Track> tracks;
    for (int i = 0; i < 6000; ++i) {
        TrackFields f;
        f.id = QStringLiteral("id-%1").arg(i);
        f.title = QStringLiteral("Title %1 with a long enough name to fill the file").arg(i);
        f.sourceType = QStringLiteral("local_import");
        f.pathOrUri = QStringLiteral("/music/%1.flac").arg(i);
        tracks.push_back(Track(std::move(f)));
    }
    const std::string plain = encodeTrackList(tracks);
    ASSERT_GT(plain.size(), 1u << 20);
    EXPECT_EQ(LibraryCache::decodeOnTwoThreads(plain), decodeTrackList(plain));
    EXPECT_EQ(LibraryCache::decodeOnTwoThreads(plain).size(), tracks.size());

    // A title holding the separator just after the middle of the text: the halves do
    // not parse, and the list is decoded in one go.
    std::vector<Track> tricky(tracks.begin(), tracks.begin() + 10);
    TrackFields big = tracks[10].fields();
    big.title = QString(2'000'000, QLatin1Char('a')) + QStringLiteral("},{zz");
    tricky.push_back(Track(std::move(big)));
    tricky.insert(tricky.end(), tracks.begin() + 11, tracks.begin() + 21);
    const std::string trickyText = encodeTrackList(tricky);
    const std::size_t split = trickyText.find("},{", trickyText.size() / 2);
    ASSERT_EQ(trickyText.substr(split - 1, 6), "a},{zz"); // the split falls into the title
    EXPECT_EQ(LibraryCache::decodeOnTwoThreads(trickyText), decodeTrackList(trickyText));
    EXPECT_EQ(LibraryCache::decodeOnTwoThreads(trickyText).size(), tricky.size());

    // Broken in the second half: the same precise error as the plain decoder.
    std::string broken = plain;
    broken[broken.size() * 3 / 4] = '"';
    EXPECT_THROW(LibraryCache::decodeOnTwoThreads(broken), RecordFormatError);
}
