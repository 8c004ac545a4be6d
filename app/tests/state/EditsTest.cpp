// Favourites, deletions, play history and playlists, sent to the real account server.

#include "StateFixture.h"

#include "../playback/ScriptedEngine.h"
#include "core/Errors.h"
#include "playback/VideoSession.h"
#include "playback/VidovaDodozaRazaruv.h"
#include "support/FakeDropbox.h"
#include "support/LocalAccountServer.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Gtest builds a fresh fixture for each test, so each test runs against its own LocalAccountServer
// and account. f is created in SetUp rather than as an initialised member because it needs the
// server's base URL.
class Edits : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion in SetUp skips the test body, and the server's captured output is
        // printed as the reason.
        ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
        f = std::make_unique<StateFixture>(server.baseUrl());
        // A separate ApiClient registers the account and uploads the library. The state under test
        // sees these tracks only through its own login below.
        ApiClient client([base = server.baseUrl()] { return base; });
        runTask(client.registerAccount(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"),
                                       QStringLiteral("Ada"), QStringLiteral("laptop")));
        // Five tracks over gdrive, rivovad and dropbox sources, two of them videos. These ids (a1,
        // a2, v1, v2, d1) are the ones every test looks up.
        runTask(client.upsertTracks({
            makeTrack(R"({"id":"a1","title":"A1","sourceType":"gdrive","remoteId":"g1"})"),
            makeTrack(
                R"({"id":"a2","title":"A2","sourceType":"rivovad","pathOrUri":"/storage/rivovad/files/a2"})"),
            makeTrack(
                R"({"id":"v1","title":"V1","mediaKind":"video","sourceType":"rivovad","pathOrUri":"/storage/rivovad/files/v1"})"),
            makeTrack(
                R"({"id":"v2","title":"V2","mediaKind":"video","sourceType":"rivovad","pathOrUri":"/storage/rivovad/files/v2"})"),
            makeTrack(R"({"id":"d1","title":"D1","sourceType":"dropbox","remoteId":"id:1"})"),
        }));
        runTask(f->state->login(QStringLiteral("ada@example.com"), QStringLiteral("correct horse")));
        // Login fetches the account's library, so this count also shows that the upload above
        // reached the server.
        ASSERT_EQ(f->state->tracks()->size(), 6u); // with the welcome track
    }

    // What another device sees now.
    std::vector<Track> serverTracks() {
        // A fresh client with its own login as device "check" asks for the full delta (no cursor).
        // The result therefore reflects only the server, never the state's cached library.
        ApiClient client([base = server.baseUrl()] { return base; });
        runTask(client.login(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"),
                             QStringLiteral("check")));
        return runTask(client.delta(std::nullopt)).tracks;
    }

    // Linear search by id that returns nullptr when the id is absent. The pointer points into the
    // given vector. Callers here pass the temporary from serverTracks() and use the pointer only
    // within the same full expression, while that temporary still lives.
    static const Track* find(const std::vector<Track>& tracks, const char* id) {
        for (const Track& t : tracks) {
            if (t.id() == QLatin1String(id)) {
                return &t;
            }
        }
        return nullptr;
    }

    LocalAccountServer server;
    std::unique_ptr<StateFixture> f;
};

} // namespace

// Each toggle flips the flag and the status text, and each change is confirmed on the server side
// through serverTracks().
TEST_F(Edits, FavouritesToggleAndBulk) {
    AppState& s = *f->state;
    runTask(s.toggleFavorite(QStringLiteral("a1")));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Added to favorites"));
    EXPECT_EQ(idsOf(*s.favoriteTracks()), QStringList{"a1"});
    EXPECT_TRUE(find(serverTracks(), "a1")->isFavorite());
    runTask(s.toggleFavorite(QStringLiteral("a1")));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Removed from favorites"));
    EXPECT_TRUE(s.favoriteTracks()->empty());
    EXPECT_FALSE(find(serverTracks(), "a1")->isFavorite());

    runTask(s.toggleFavorite(QStringLiteral("a2")));
    // a2 is already a favourite when this call runs. The message still says 2: of the three ids
    // only the unknown one is dropped, and a2 is counted along with v1.
    runTask(
        s.setFavoriteBulk({QStringLiteral("a2"), QStringLiteral("v1"), QStringLiteral("not-in-library")}));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Added 2 to favorites"));
    EXPECT_EQ(idsOf(*s.favoriteTracks()), (QStringList{"a2", "v1"}));
    EXPECT_TRUE(find(serverTracks(), "v1")->isFavorite());
}

// a1 gets a real file in the offline directory and, with v2, a missing-source mark; the marks are
// stored in preferences as ids joined by '|', and the rebuild plus bootstrap must read them back,
// which the size of 2 checks.
TEST_F(Edits, DeletingTracksRemovesOfflineCopiesAndMissingMarks) {
    AppState& s = *f->state;
    // In the offline folder: a path a record names anywhere else is never deleted.
    const QString offline = QDir(s.localImport().offlineDirectory()).filePath(QStringLiteral("a1.mp3"));
    QFile file(offline);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ID3");
    file.close();
    // at(0) is a1, the first track of the library. The patch points its localPath at the offline
    // copy.
    inside(s).patchTrackMetadata(s.tracks()->at(0).copyWith({.localPath = offline}));
    ASSERT_EQ(s.tracks()->at(0).localPath(), offline);
    f->prefs->setText(QStringLiteral("missingSourceTrackIds"), QStringLiteral("a1|v2"));
    f->rebuild(server.baseUrl());
    runTask(f->state->bootstrap());
    AppState& r = *f->state;
    ASSERT_EQ(r.missingSourceTrackIds().size(), 2);
    // The rebuilt state gets the localPath again, so a1 names the offline copy when it is deleted.
    inside(r).patchTrackMetadata(r.tracks()->at(0).copyWith({.localPath = offline}));

    // Two ids are in the library and "gone" is not, hence "2 item(s)". The call removes the
    // offline file, removes a1 and a2 locally and on the server, drops a1's mark, and rewrites the
    // stored marks to just "v2".
    runTask(r.deleteTracks({QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("gone")}, true));
    EXPECT_EQ(r.statusMessage(), QStringLiteral("Removed 2 item(s) from library"));
    EXPECT_FALSE(QFile::exists(offline));
    EXPECT_EQ(idsOf(*r.tracks()), (QStringList{"d1", "v1", "v2", kWelcomeId}));
    EXPECT_EQ(r.missingSourceTrackIds(), QSet<QString>{QStringLiteral("v2")});
    EXPECT_EQ(f->prefs->text(QStringLiteral("missingSourceTrackIds")), QStringLiteral("v2"));
    EXPECT_FALSE(find(serverTracks(), "a1"));

    // Deleting the last marked track empties the set and clears the stored marks text as well.
    runTask(r.deleteTrack(QStringLiteral("v2")));
    EXPECT_EQ(r.statusMessage(), QStringLiteral("Removed from library"));
    EXPECT_TRUE(r.missingSourceTrackIds().isEmpty());
    EXPECT_EQ(f->prefs->text(QStringLiteral("missingSourceTrackIds")), QString());

    runTask(r.deleteTracks({}, true)); // nothing to do, nothing sent
    // Three remain: d1, v1 and the welcome track.
    EXPECT_EQ(r.tracks()->size(), 3u);
}

TEST_F(Edits, RecordingAPlayPatchesAndUploads) {
    AppState& s = *f->state;
    const Timestamp before = nowUtc();
    // recordPlay on a1 raises the play count from 0 to 1 and stamps lastPlayedAt no earlier than
    // `before`. It also sends the count to the server and puts a1 first in recentlyPlayed.
    runTask(inside(s).recordPlay(s.tracks()->at(0)));
    const Track& played = s.tracks()->at(0);
    EXPECT_EQ(played.playCount(), 1);
    ASSERT_TRUE(played.lastPlayedAt());
    EXPECT_GE(*played.lastPlayedAt(), before);
    EXPECT_EQ(find(serverTracks(), "a1")->playCount(), 1);
    EXPECT_EQ(s.recentlyPlayed().at(0).id(), QStringLiteral("a1"));
    // A play of a track that is not in the library adds nothing to it.
    runTask(inside(s).recordPlay(makeTrack(R"({"id":"unknown"})")));
    EXPECT_EQ(s.tracks()->size(), 6u);
}

TEST_F(Edits, PlaylistLifecycle) {
    AppState& s = *f->state;
    // Duplicate ids in a new playlist are kept, so a1, a1, v1 makes three items. The playlist id
    // is a generated UUID.
    runTask(s.createPlaylist(QStringLiteral("Road trip"),
                             {QStringLiteral("a1"), QStringLiteral("a1"), QStringLiteral("v1")}));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Playlist \"Road trip\" saved"));
    ASSERT_EQ(s.playlists().size(), 1u);
    const Playlist created = s.playlists().back();
    EXPECT_FALSE(QUuid::fromString(created.id).isNull());
    EXPECT_EQ(created.items.size(), 3u);

    // v1 is already in the playlist and is not added again, but a2, given twice, is added twice.
    // The result is a1, a1, v1, a2, a2.
    runTask(s.addTracksToPlaylist(created.id,
                                  {QStringLiteral("v1"), QStringLiteral("a2"), QStringLiteral("a2")}));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Added to Road trip"));
    const Playlist grown = s.playlists().back();
    QStringList ids;
    for (const PlaylistItem& item : grown.items) {
        ids << item.trackId;
        // ids.size() - 1 is the index just appended, so positions must run 0 to 4 in list order.
        EXPECT_EQ(item.position, ids.size() - 1);
    }
    EXPECT_EQ(ids, (QStringList{"a1", "a1", "v1", "a2", "a2"}));

    // The new name is trimmed of surrounding spaces and the items stay untouched.
    runTask(s.renamePlaylist(created.id, QStringLiteral("  Holiday  ")));
    EXPECT_EQ(s.playlists().back().name, QStringLiteral("Holiday"));
    EXPECT_EQ(s.playlists().back().items.size(), 5u);

    // An unknown playlist id throws StateError and also leaves the error text in the status
    // message.
    EXPECT_THROW(runTask(s.addTracksToPlaylist(QStringLiteral("nope"), {QStringLiteral("a1")})), StateError);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Bad state: Playlist not found"));
    EXPECT_THROW(runTask(s.renamePlaylist(QStringLiteral("nope"), QStringLiteral("x"))), StateError);

    runTask(s.deletePlaylist(created.id));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Playlist deleted"));
    EXPECT_TRUE(s.playlists().empty());
}

TEST_F(Edits, PlayingAPlaylistPicksThePlayableTracksOfOneKind) {
    AppState& s = *f->state;
    auto* engine = new ScriptedEngine;
    VidovaDodozaRazaruv handler(engine);
    VideoSession::Options videoOptions;
    videoOptions.videoOutput = QStringLiteral("null");
    videoOptions.audioOutput = QStringLiteral("null");
    s.attachPlayback(&handler, std::make_unique<VideoSession>(nullptr, videoOptions));
    // Builds a playlist with id "p" and name "P", whose items get positions 0, 1, 2 in the order
    // given.
    auto playlist = [](QStringList ids) {
        Playlist p{QStringLiteral("p"), QStringLiteral("P"), {}};
        for (const QString& id : ids) {
            p.items.push_back({id, static_cast<qint64>(p.items.size())});
        }
        return p;
    };
    // The hosted files were never uploaded: the video is refused by the server, but
    // the queue is in place by then.
    EXPECT_THROW(runTask(s.playPlaylist(playlist({QStringLiteral("v2"), QStringLiteral("v1")}))),
                 std::exception);
    // The playlist lists v2 before v1, yet the catalog follows the library's order. Playback
    // starts at index 0 and fails there, after the queue is set.
    EXPECT_EQ(idsOf(handler.catalog()), (QStringList{"v1", "v2"})); // library order
    EXPECT_EQ(handler.currentAbsoluteIndex(), 0);
    EXPECT_TRUE(s.statusMessage()->startsWith(QStringLiteral("Could not play video: ")));

    // Videos and a song mixed: only a2 reaches the catalog, and the engine loads exactly once.
    runTask(s.playPlaylist(playlist({QStringLiteral("v1"), QStringLiteral("a2"), QStringLiteral("v2")})));
    EXPECT_EQ(idsOf(handler.catalog()), QStringList{"a2"});
    EXPECT_EQ(engine->loads.size(), 1u);

    // Dropbox is not connected on this device; with it connected the track plays.
    runTask(s.playPlaylist(playlist({QStringLiteral("d1")})));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Playlist has no playable items on this device"));
    // Without a connected Dropbox, d1 is skipped, so the load count stays at 1.
    EXPECT_EQ(engine->loads.size(), 1u);
    FakeDropbox dropbox;
    dropbox.addFile(QStringLiteral("/d1.mp3")); // its id is "id:1"
    s.setCloudSource(dropbox.connectedSource());
    runTask(s.playPlaylist(playlist({QStringLiteral("d1")})));
    EXPECT_EQ(idsOf(handler.catalog()), QStringList{"d1"});
    // The engine is handed the link the fake Dropbox serves, not the track's remote id.
    EXPECT_EQ(engine->loadedLocations(), QStringList{dropbox.http().url(QStringLiteral("/link/t1")).toString()});
}
