// The library list, its views, its cache file and its timers, without a server.

#include "StateFixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

// Four tracks cover what the searches and views need. a1 and a2 are Miles Davis songs on one
// album, and a1 has no sourceType. a2 is the only favourite and is on "gdrive". v1 is the one
// "video" kind, with an empty pathOrUri and source "rivovad". a3 has the upper-case genre "BLUES"
// and is on "dropbox". Every expected id list below keeps this order: a1, a2, v1, a3.
std::vector<Track> sampleLibrary() {
    return {
        makeTrack(
            R"({"id":"a1","title":"Blue in Green","artist":"Miles Davis","album":"Kind of Blue","genre":"Jazz","updatedAt":"2024-01-01T00:00:00Z"})"),
        makeTrack(
            R"({"id":"a2","title":"so what","artist":"Miles Davis","album":"Kind of Blue","isFavorite":true,"updatedAt":"2024-01-01T00:00:00Z","sourceType":"gdrive","remoteId":"g"})"),
        makeTrack(
            R"({"id":"v1","title":"Concert","mediaKind":"video","durationMs":100000,"sourceType":"rivovad","pathOrUri":"","updatedAt":"2024-01-01T00:00:00Z"})"),
        makeTrack(
            R"({"id":"a3","title":"Song","genre":"BLUES","sourceType":"dropbox","remoteId":"d","updatedAt":"2024-01-01T00:00:00Z"})"),
    };
}

// Builds n tracks with ids "<album>-<i>" and titles "Track <i>", all on one album. The artist
// cycles through i % 7, so seven or more tracks always give exactly seven artists. Example:
// manyTracks(3, "A") gives A-0, A-1 and A-2 by Artist 0, 1 and 2.
std::vector<Track> manyTracks(int n, const QString& album) {
    std::vector<Track> out;
    for (int i = 0; i < n; ++i) {
        TrackFields f;
        f.id = QStringLiteral("%1-%2").arg(album).arg(i);
        f.title = QStringLiteral("Track %1").arg(i);
        f.album = album;
        f.artist = QStringLiteral("Artist %1").arg(i % 7);
        f.updatedAt = nowUtc();
        out.emplace_back(std::move(f));
    }
    return out;
}

} // namespace

TEST(LibraryStore, ViewsFollowTheLibraryAndAreMemoised) {
    StateFixture f;
    AppState& s = *f.state;
    inside(s).replaceTracks(sampleLibrary(), false);
    EXPECT_EQ(idsOf(*s.audioTracks()), (QStringList{"a1", "a2", "a3"}));
    EXPECT_EQ(idsOf(*s.videoTracks()), (QStringList{"v1"}));
    EXPECT_EQ(idsOf(*s.favoriteTracks()), (QStringList{"a2"}));
    // A view is memoised: asking again without a library change returns the very same shared list,
    // compared here by pointer.
    const TrackList audio = s.audioTracks();
    EXPECT_EQ(s.audioTracks().get(), audio.get()); // the same list until the library changes
    const qint64 generation = s.libraryGeneration();

    // Dropping a3, the last sample track, is a full replacement, so the generation steps by
    // exactly one and the audio view is built anew.
    std::vector<Track> next = sampleLibrary();
    next.pop_back();
    inside(s).replaceTracks(next, false);
    EXPECT_EQ(s.libraryGeneration(), generation + 1);
    EXPECT_NE(s.audioTracks().get(), audio.get());
    EXPECT_EQ(idsOf(*s.audioTracks()), (QStringList{"a1", "a2"}));
    EXPECT_EQ(idsOf(*audio), (QStringList{"a1", "a2", "a3"})); // a handed-out list never changes
}

TEST(LibraryStore, SearchRules) {
    StateFixture f;
    AppState& s = *f.state;
    inside(s).replaceTracks(sampleLibrary(), false);
    // Each case pairs a query with the ids expected, in library order.
    struct Case {
        const char* query;
        QStringList ids;
    };
    // Matching ignores letter case ("MILES") and surrounding blanks (" so WHAT "), and a blank
    // query lists every track. "kind of" matches across a space in the album, and "blues" finds
    // the genre "BLUES". Source queries read a source name, not the sourceType string: "google
    // drive" finds a2, typed "gdrive", and "this device" finds a1, the one track without a
    // sourceType. "daduzuv" finds v1, the "rivovad" track. A query holding the 0x1F character
    // finds nothing, although "davis" and "kind" each match a1 and a2.
    const Case cases[] = {
        {"MILES", {"a1", "a2"}},  {"   ", {"a1", "a2", "v1", "a3"}}, {"this device", {"a1"}},
        {"blues", {"a3"}},        {"kind of", {"a1", "a2"}},         {"daduzuv", {"v1"}},
        {"google drive", {"a2"}}, {"nothing like it", {}},           {" so WHAT ", {"a2"}},
        {"davis\x1fkind", {}},
    };
    for (const Case& c : cases) {
        s.setSearch(QString::fromUtf8(c.query));
        EXPECT_EQ(idsOf(*s.filteredTracks()), c.ids) << c.query;
        // The Audio and Video tabs see the same result split by kind (v1 is the video).
        QStringList songs = c.ids;
        songs.removeAll(QStringLiteral("v1"));
        // v1 is the only video, so a result's video rows are either just v1 or nothing.
        const QStringList videos =
            c.ids.contains(QStringLiteral("v1")) ? QStringList{QStringLiteral("v1")} : QStringList();
        EXPECT_EQ(idsOf(s.filteredRowsOfKind(false)), songs) << c.query;
        EXPECT_EQ(idsOf(s.filteredRowsOfKind(true)), videos) << c.query;
    }
    // The same query asked twice returns the same memoised result list.
    s.setSearch(QStringLiteral("miles"));
    const TrackList first = s.filteredTracks();
    EXPECT_EQ(s.filteredTracks().get(), first.get());
    // An empty search filters nothing: the result is the library list itself, not a copy of it.
    s.setSearch(QString());
    EXPECT_EQ(s.filteredTracks().get(), s.tracks().get());
}

// Letter case is ignored in every script, also where a text is plain ASCII up to a point.
TEST(LibraryStore, SearchIgnoresLetterCaseBeyondAscii) {
    StateFixture f;
    AppState& s = *f.state;
    inside(s).replaceTracks(
        {
            makeTrack(
                R"({"id":"e1","title":"DÉJÀ VU","artist":"ÉDITH","album":"ΑΘΗΝΑ","updatedAt":"2024-01-01T00:00:00Z"})"),
            makeTrack(
                R"({"id":"e2","title":"Plain ASCII","artist":"ZZ TOP","updatedAt":"2024-01-01T00:00:00Z"})"),
            makeTrack(R"({"id":"e3","title":"ДОЖДЬ","genre":"Rock","updatedAt":"2024-01-01T00:00:00Z"})"),
        },
        false);
    struct Case {
        const char* query;
        QStringList ids;
    };
    // Each query differs from its track's text only in letter case. The cases cover accented
    // Latin, Greek and Cyrillic. "zz top" and "plain ascii" keep the plain ASCII path covered, and
    // "ROCK" finds a genre on a track whose title is Cyrillic.
    const Case cases[] = {
        {"déjà vu", {"e1"}}, {"DÉJÀ", {"e1"}},        {"édith", {"e1"}}, {"αθηνα", {"e1"}},
        {"zz top", {"e2"}},  {"plain ascii", {"e2"}}, {"дождь", {"e3"}}, {"ROCK", {"e3"}},
    };
    for (const Case& c : cases) {
        s.setSearch(QString::fromUtf8(c.query));
        EXPECT_EQ(idsOf(*s.filteredTracks()), c.ids) << c.query;
    }
}

TEST(LibraryStore, SearchResultIsThereAtOnceButListenersHearAfterTheDebounce) {
    StateFixture f;
    AppState& s = *f.state;
    inside(s).replaceTracks(sampleLibrary(), false);
    // With a 100 ms debounce, the two setSearch calls that follow fall into one window.
    s.setSearchDebounce(100ms);
    QSignalSpy changed(&s, &AppState::changed);
    s.setSearch(QStringLiteral("so"));
    s.setSearch(QStringLiteral("song"));
    // The filter itself runs at once: "song" already matches only a3, titled "Song", though no
    // listener has been told yet.
    EXPECT_EQ(idsOf(*s.filteredTracks()), (QStringList{"a3"}));
    EXPECT_EQ(changed.count(), 0);
    // After the first notification, a further 150 ms wait, longer than the debounce, shows that
    // the burst of two calls gave exactly one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed.count() == 1; }, 2000));
    QTest::qWait(150);
    EXPECT_EQ(changed.count(), 1); // one notification for the burst
}

TEST(LibraryStore, RecentlyPlayedAndContinueWatching) {
    StateFixture f;
    AppState& s = *f.state;
    std::vector<Track> played;
    // 25 tracks are played a minute apart, p0 the oldest and p24 the newest. The track "never" has
    // no lastPlayedAt.
    for (int i = 0; i < 25; ++i) {
        TrackFields t;
        t.id = QStringLiteral("p%1").arg(i);
        t.lastPlayedAt = *parseIso8601(std::string_view("2024-01-01T00:00:00Z")) + std::chrono::minutes(i);
        played.emplace_back(std::move(t));
    }
    played.push_back(makeTrack(R"({"id":"never"})"));
    inside(s).replaceTracks(played, false);
    const std::vector<Track> recent = s.recentlyPlayed();
    // The list is capped at 20 and ordered newest first, so p24 down to p5 remain and p0 to p4
    // fall off.
    ASSERT_EQ(recent.size(), 20u);
    EXPECT_EQ(recent.front().id(), QStringLiteral("p24"));
    EXPECT_EQ(recent.back().id(), QStringLiteral("p5"));
    // The last played track is the newest play, p24.
    EXPECT_EQ(s.lastPlayedTrack()->id(), QStringLiteral("p24"));
}

TEST(LibraryStore, ContinueWatchingBounds) {
    struct Case {
        qint64 position;
        bool listed;
    };
    // v1 lasts 100000 ms, so the cases fix both edges. 5000 is out and 5001 is in. 95000 and 96000
    // are out, and 50000 in the middle is in. For this length, the video is listed only while its
    // saved position lies strictly between 5000 and 95000.
    for (const Case c :
         {Case{96000, false}, Case{5000, false}, Case{50000, true}, Case{5001, true}, Case{95000, false}}) {
        // A fresh fixture per case, so no snapshot from an earlier case is left over.
        StateFixture f;
        inside(*f.state).replaceTracks(sampleLibrary(), false);
        // A snapshot arrives with a sync; here it is put in place through the server's answer form.
        PlaybackSnapshot snapshot;
        snapshot.trackId = QStringLiteral("v1");
        snapshot.positionMs = c.position;
        f.state->setLastPlayback(snapshot);
        EXPECT_EQ(f.state->continueWatching().size(), c.listed ? 1u : 0u) << c.position;
    }
}

TEST(LibraryStore, GroupingOfTheLatestLibraryWinsOverAnEarlierBackgroundRun) {
    StateFixture f;
    AppState& s = *f.state;
    // 500 tracks give a grouping large enough to run on the worker, and the next replacement comes
    // before it is waited for.
    inside(s).replaceTracks(manyTracks(500, QStringLiteral("First")), false);
    // Replaced while the first grouping may still run on the worker.
    inside(s).replaceTracks(manyTracks(300, QStringLiteral("Second")), false);
    // Once no grouping runs, only the latest library's result must be in place. That means one
    // album, "Second", with all 300 tracks and seven artists from i % 7, and none of the 500
    // "First" tracks.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !s.groupingInFlight(); }, 10000));
    ASSERT_EQ(s.albums().size(), 1u);
    EXPECT_EQ(s.albums().groups()[0].name, QStringLiteral("Second"));
    EXPECT_EQ(s.albums().groups()[0].tracks.size(), 300u);
    EXPECT_EQ(s.artists().size(), 7u);

    // Read while a build runs: the index is built on the spot and is already right.
    inside(s).replaceTracks(manyTracks(200, QStringLiteral("Third")), false);
    // There is no wait before this read, and the albums already name "Third".
    EXPECT_EQ(s.albums().groups().at(0).name, QStringLiteral("Third"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !s.groupingInFlight(); }, 10000));
    // After the worker finishes, the group still holds all 200 tracks, so its late result did not
    // undo the index built on the spot.
    EXPECT_EQ(s.albums().groups().at(0).tracks.size(), 200u);

    // An empty library leaves no albums at all.
    inside(s).replaceTracks({}, false);
    EXPECT_TRUE(s.albums().isEmpty());
}

TEST(LibraryStore, CacheRoundTripAndDamagedFiles) {
    QTemporaryDir dir;
    // The cache file sits under "sub", which does not exist in the fresh temporary directory, so
    // the first save has to create it.
    const LibraryCache cache(dir.filePath(QStringLiteral("sub/library_tracks_cache.json")));
    // A small and a larger library must each load back equal, track by track, to what was saved.
    for (size_t n : {size_t(3), size_t(200)}) {
        std::vector<Track> tracks = manyTracks(static_cast<int>(n), QStringLiteral("A"));
        // One track gets a localPath, so the equality also shows that the offline path is kept in
        // the cache file.
        tracks[0] = tracks[0].copyWith({.localPath = QStringLiteral("/offline/x.mp3")});
        runTask(cache.save(tracks));
        EXPECT_EQ(runTask(cache.load()), tracks) << n;
    }
    // After two saves, the folder holds only the cache file: no temporary or backup file is left
    // beside it.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("sub"))).entryList(QDir::Files),
              QStringList{"library_tracks_cache.json"});

    // Each damaged content must make load return an empty library instead of throwing. The cases
    // are a lone object instead of an array, an unfinished array, an empty file, stray bytes, and
    // a title that is a number.
    for (const QByteArray& damaged :
         {QByteArray(R"({"id":"a"})"), QByteArray("[{\"id\":\"a\"},"), QByteArray(""),
          QByteArray("\xff\xfe garbage"), QByteArray(R"([{"title":5}])")}) {
        QFile file(cache.filePath());
        // Truncate, so nothing of the earlier valid cache survives behind the damaged content.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        EXPECT_TRUE(runTask(cache.load()).empty()) << damaged.toStdString();
    }
    // Clearing removes the file, and a load afterwards finds nothing and returns an empty library.
    cache.clear();
    EXPECT_FALSE(QFile::exists(cache.filePath()));
    EXPECT_TRUE(runTask(cache.load()).empty());
    cache.clear(); // nothing to delete is fine
}

TEST(LibraryStore, RestoringTheCacheInstallsIt) {
    StateFixture f;
    // The cache is written first at the fixture's cache path. Restoring then installs it in
    // library order with exactly one changed signal.
    runTask(LibraryCache(f.cachePath()).save(sampleLibrary()));
    QSignalSpy changed(f.state.get(), &AppState::changed);
    runTask(inside(*f.state).restoreLibraryCache());
    EXPECT_EQ(idsOf(*f.state->tracks()), (QStringList{"a1", "a2", "v1", "a3"}));
    EXPECT_EQ(changed.count(), 1);
}

TEST(LibraryStore, PersistTimersWriteOnceAfterTheLastChange) {
    StateFixture f;
    AppState& s = *f.state;
    // Replacements wait for the first delay, 80 ms. A play-count patch waits longer: the check
    // after 120 ms, past 80 but short of 200, still finds the old count on disk.
    s.setPersistDelays(80ms, 200ms);
    // Reads the file through a fresh LibraryCache, so each check sees what is on disk, not the
    // state's memory.
    const auto written = [&] { return runTask(LibraryCache(f.cachePath()).load()); };

    // These calls leave out the false argument. Two replacements within the delay give one write
    // of the last library: no file right after, then four tracks.
    inside(s).replaceTracks(manyTracks(3, QStringLiteral("A")));
    inside(s).replaceTracks(manyTracks(4, QStringLiteral("B")));
    EXPECT_FALSE(QFile::exists(f.cachePath()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return written().size() == 4; }, 3000));

    // A play-count patch waits longer; a patch of an unknown track writes nothing.
    const Track played = s.tracks()->at(0).copyWith({.playCount = 9});
    inside(s).patchTrackMetadata(played);
    // 120 ms passes the 80 ms delay but not the 200 ms one, so the file still has play count 0.
    QTest::qWait(120);
    EXPECT_EQ(written().at(0).playCount(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return written().at(0).playCount() == 9; }, 3000));
    // Patching an id the library does not hold changes nothing: the generation and the four tracks
    // stay as they were.
    const qint64 generation = s.libraryGeneration();
    inside(s).patchTrackMetadata(makeTrack(R"({"id":"unknown","playCount":5})"));
    EXPECT_EQ(s.libraryGeneration(), generation);
    EXPECT_EQ(s.tracks()->size(), 4u);

    // Writing now cancels the pending write.
    inside(s).replaceTracks(manyTracks(2, QStringLiteral("C")));
    // The immediate write stores the two-track library before any timer fires.
    runTask(inside(s).persistLibraryNow());
    EXPECT_EQ(written().size(), 2u);
    // The file is removed, and 150 ms pass, longer than the 80 ms delay, without it coming back.
    // So the pending timed write was cancelled.
    QFile::remove(f.cachePath());
    QTest::qWait(150);
    EXPECT_FALSE(QFile::exists(f.cachePath()));
}

TEST(LibraryStore, PatchKeepsViewsInPlace) {
    StateFixture f;
    AppState& s = *f.state;
    inside(s).replaceTracks(sampleLibrary(), false);
    // The handed-out views and the generation are kept to compare against after the patch.
    const TrackList audio = s.audioTracks();
    const TrackList favorites = s.favoriteTracks();
    const qint64 generation = s.libraryGeneration();
    // A play-count patch edits one track without a new generation. The current audio view shows 3,
    // while the list handed out before still shows 0.
    inside(s).patchTrackMetadata(s.tracks()->at(0).copyWith({.playCount = 3}));
    EXPECT_EQ(s.libraryGeneration(), generation);
    EXPECT_EQ(s.audioTracks()->at(0).playCount(), 3);
    EXPECT_EQ(audio->at(0).playCount(), 0);
    EXPECT_EQ(s.favoriteTracks().get(), favorites.get()); // not a favourite: that view is untouched
    // Making a1 a favourite does change that view, which keeps library order: a1 before a2.
    inside(s).patchTrackMetadata(s.tracks()->at(0).copyWith({.isFavorite = true}));
    EXPECT_EQ(idsOf(*s.favoriteTracks()), (QStringList{"a1", "a2"}));
}

TEST(LibraryStore, SearchOnALargeLibraryFollowsPatches) {
    StateFixture f;
    AppState& s = *f.state;
    // 300 tracks, so the prepared search text comes from the worker.
    inside(s).replaceTracks(manyTracks(300, QStringLiteral("Big")), false);
    s.setSearch(QStringLiteral("track 29"));
    // Before and after the worker's prepared search text lands, the answer is the same.
    const QStringList early = idsOf(*s.filteredTracks());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !s.groupingInFlight(); }, 10000));
    // After the worker is done, the upper-case query gives the same ids as the query before it.
    s.setSearch(QStringLiteral("TRACK 29"));
    EXPECT_EQ(idsOf(*s.filteredTracks()), early);
    EXPECT_EQ(early.size(), 11); // 29 and 290..299

    // Big-5 is renamed through a patch that carries all its other fields unchanged.
    TrackFields renamed = s.tracks()->at(5).fields();
    renamed.title = QStringLiteral("Renamed Song");
    inside(s).patchTrackMetadata(Track(renamed));
    s.setSearch(QStringLiteral("renamed"));
    EXPECT_EQ(idsOf(*s.filteredTracks()), QStringList{QStringLiteral("Big-5")});
    // The Audio and Video tabs' searches follow the patch too.
    EXPECT_EQ(idsOf(s.filteredRowsOfKind(false)), QStringList{QStringLiteral("Big-5")});
    EXPECT_TRUE(s.filteredRowsOfKind(true).empty());
    // The old title is gone from the search as well.
    s.setSearch(QStringLiteral("track 5"));
    const QStringList fives = idsOf(*s.filteredTracks());
    EXPECT_FALSE(fives.contains(QStringLiteral("Big-5")));
    EXPECT_TRUE(fives.contains(QStringLiteral("Big-50")));
}

// A search result is rows of the library; a patched track moves them over to the patched
// library, and a result handed out before still reads the library it was made from.
TEST(LibraryStore, SearchRowsFollowAPatchedTrack) {
    struct Case {
        const char* what;
        int patched; // place in sampleLibrary()
        std::function<void(TrackFields&)> change;
        QStringList all; // the result for "miles" afterwards, all kinds
    };
    // The cases patch four different tracks. A play count leaves the ids alone, and a1 losing its
    // artist drops out. a3 starts to match as a song. v1 starts to match as a video, so it must
    // appear in the video rows too.
    const Case cases[] = {
        {"a play count", 1, [](TrackFields& f) { f.playCount = 5; }, {"a1", "a2"}},
        {"a shown track no longer matches",
         0,
         [](TrackFields& f) { f.artist = QStringLiteral("Someone"); },
         {"a2"}},
        {"a song now matches",
         3,
         [](TrackFields& f) { f.artist = QStringLiteral("Miles Ahead"); },
         {"a1", "a2", "a3"}},
        {"a video now matches",
         2,
         [](TrackFields& f) { f.artist = QStringLiteral("Miles"); },
         {"a1", "a2", "v1"}},
    };
    for (const Case& c : cases) {
        StateFixture f;
        AppState& s = *f.state;
        inside(s).replaceTracks(sampleLibrary(), false);
        s.setSearch(QStringLiteral("miles"));
        // The library list and three row sets are taken before the patch, to check that they do
        // not move.
        const TrackList library = s.tracks();
        const TrackRows allBefore = s.filteredRows();
        const TrackRows songsBefore = s.filteredRowsOfKind(false);
        const TrackRows kindBefore = s.tracksOfKind(false);
        ASSERT_EQ(idsOf(allBefore), (QStringList{"a1", "a2"})) << c.what;

        TrackFields fields = library->at(static_cast<size_t>(c.patched)).fields();
        c.change(fields);
        const Track patched(fields);
        inside(s).patchTrackMetadata(patched);
        // A patch installs a new library list instead of editing the one handed out.
        ASSERT_NE(s.tracks().get(), library.get()) << c.what;

        // What was handed out still shows the tracks it was made from.
        EXPECT_EQ(idsOf(allBefore), (QStringList{"a1", "a2"})) << c.what;
        // The old rows still point at the old list, whose a2 keeps play count 0 even in the
        // play-count case.
        EXPECT_EQ(allBefore.list().get(), library.get()) << c.what;
        EXPECT_EQ(allBefore[1].playCount(), 0) << c.what;
        EXPECT_EQ(idsOf(songsBefore), (QStringList{"a1", "a2"})) << c.what;
        EXPECT_EQ(songsBefore.list().get(), library.get()) << c.what;

        QStringList songs = c.all;
        songs.removeAll(QStringLiteral("v1"));
        const QStringList videos =
            c.all.contains(QStringLiteral("v1")) ? QStringList{QStringLiteral("v1")} : QStringList();
        const TrackRows all = s.filteredRows();
        EXPECT_EQ(idsOf(all), c.all) << c.what;
        EXPECT_EQ(idsOf(s.filteredRowsOfKind(false)), songs) << c.what;
        EXPECT_EQ(idsOf(s.filteredRowsOfKind(true)), videos) << c.what;
        EXPECT_EQ(idsOf(*s.filteredTracks()), c.all) << c.what;
        // Every result reads the patched library, and shows the patched track as patched.
        for (const TrackRows& rows : {all, s.filteredRowsOfKind(false), s.filteredRowsOfKind(true),
                                      s.tracksOfKind(false), s.tracksOfKind(true)}) {
            EXPECT_EQ(rows.list().get(), s.tracks().get()) << c.what;
            for (const Track& t : rows) {
                if (t.id() == patched.id()) {
                    EXPECT_EQ(t.fields(), patched.fields()) << c.what;
                }
            }
        }
        EXPECT_EQ(idsOf(s.tracksOfKind(false)), (QStringList{"a1", "a2", "a3"})) << c.what;
        EXPECT_EQ(idsOf(s.tracksOfKind(true)), (QStringList{"v1"})) << c.what;
        // Rows whose places did not change are the same rows, so a list repaints in place.
        EXPECT_EQ(all.samePlacesAs(allBefore), c.all == idsOf(allBefore)) << c.what;
        EXPECT_TRUE(s.tracksOfKind(false).samePlacesAs(kindBefore)) << c.what;
        // And a search run afresh agrees.
        s.setSearch(QStringLiteral("x"));
        s.setSearch(QStringLiteral("miles"));
        EXPECT_EQ(idsOf(s.filteredRows()), c.all) << c.what;
        EXPECT_EQ(idsOf(s.filteredRowsOfKind(false)), songs) << c.what;
        EXPECT_EQ(idsOf(s.filteredRowsOfKind(true)), videos) << c.what;
    }
}

// A patch that turns a song into a video moves it between the kinds' rows.
TEST(LibraryStore, KindRowsFollowAPatchedKind) {
    StateFixture f;
    AppState& s = *f.state;
    inside(s).replaceTracks(sampleLibrary(), false);
    s.setSearch(QStringLiteral("e")); // every track holds an "e" somewhere
    ASSERT_EQ(idsOf(s.filteredRowsOfKind(true)), (QStringList{"v1"}));
    ASSERT_EQ(idsOf(s.filteredRowsOfKind(false)), (QStringList{"a1", "a2", "a3"}));
    ASSERT_EQ(idsOf(s.tracksOfKind(true)), (QStringList{"v1"}));
    // a1 becomes a video through a patch of its full fields.
    TrackFields video = s.tracks()->at(0).fields();
    video.mediaKind = QStringLiteral("video");
    inside(s).patchTrackMetadata(Track(video));
    // a1 moves into the video rows ahead of v1, in library order, and leaves both the audio rows
    // and the audio view.
    EXPECT_EQ(idsOf(s.filteredRowsOfKind(true)), (QStringList{"a1", "v1"}));
    EXPECT_EQ(idsOf(s.filteredRowsOfKind(false)), (QStringList{"a2", "a3"}));
    EXPECT_EQ(idsOf(s.tracksOfKind(true)), (QStringList{"a1", "v1"}));
    EXPECT_EQ(idsOf(s.tracksOfKind(false)), (QStringList{"a2", "a3"}));
    EXPECT_EQ(idsOf(*s.audioTracks()), (QStringList{"a2", "a3"}));
}
