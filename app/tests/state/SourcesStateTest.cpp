// Linked local folders, imports and the welcome track, signed out and against the real server.

#include "StateFixture.h"

#include "../playback/ScriptedEngine.h"
#include "core/Errors.h"
#include "playback/VideoSession.h"
#include "playback/VidovaDodozaRazaruv.h"
#include "support/LocalAccountServer.h"
#include "support/MediaFiles.h"
#include "support/ScriptedDialogs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Tests linked local folders, imports, the welcome track, cloud folders without their source,
// repair of a stale cache at start-up, playback from folder listings and sync-all summaries.
// Sources runs signed out against an address with no account server; SignedUp registers a fresh
// account on a LocalAccountServer. File picks come from ScriptedDialogs: directory answers a
// folder pick and answer a file pick, and an unset or empty value plays the part of a cancelled
// dialog. write makes parent folders, writes the bytes and returns the path, so it can build a
// dialog answer inline.
QString write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// The dialogs must be set before rebuild, because rebuild hands them to the LocalImportSource it
// builds; the StateFixture constructor already ran once with none.
struct Sources : ::testing::Test {
    QTemporaryDir outside;
    ScriptedDialogs dialogs;
    StateFixture f;

    void SetUp() override {
        f.dialogs = &dialogs;
        f.rebuild(QStringLiteral("http://127.0.0.1:9"));
    }
};

} // namespace

TEST_F(Sources, LinkingIndexesAtOnceAndTwiceIsRefused) {
    const QString music = outside.filePath(QStringLiteral("My Music"));
    // One file at the top and one in a subfolder; "Indexed 2" shows that indexing walks
    // subfolders.
    write(music + QStringLiteral("/a.wav"), makeWav(8000, 1, 8000));
    write(music + QStringLiteral("/sub/b.wav"), makeWav(8000, 1, 8000));
    dialogs.directory = music;
    AppState& s = *f.state;
    const auto first = runTask(s.linkLocalFolder());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->label, QStringLiteral("My Music"));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Indexed 2 from My Music"));
    EXPECT_EQ(s.tracks()->size(), 2u);
    // The link is counted under the local_import source type and stored as a list in the
    // linkedFolders preference.
    EXPECT_EQ(s.linkedFolderCountFor(QStringLiteral("local_import")), 1);
    EXPECT_EQ(LinkedFolder::decodeList(*f.prefs->text(QStringLiteral("linkedFolders"))).size(), 1u);

    const auto again = runTask(s.linkLocalFolder());
    // Linking the same folder again still returns a folder but adds no second link, only a status
    // message.
    EXPECT_TRUE(again);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Folder already linked"));
    EXPECT_EQ(s.linkedFolders().size(), 1u);

    s.removeLinkedFolder(first->id);
    EXPECT_TRUE(s.linkedFolders().empty());
    // Removing a link forgets the folder only; its two indexed tracks stay in the library.
    EXPECT_EQ(s.tracks()->size(), 2u); // its tracks stay

    dialogs.directory = outside.filePath(QStringLiteral("empty"));
    QDir().mkpath(*dialogs.directory);
    runTask(s.linkLocalFolder());
    // An existing folder with no media still reports by its name, here "empty".
    EXPECT_EQ(s.statusMessage(), QStringLiteral("No media in empty"));
    dialogs.directory.reset();
    // With no folder chosen the pick counts as cancelled and linking returns nothing.
    EXPECT_FALSE(runTask(s.linkLocalFolder()));
}

TEST_F(Sources, ImportWhileSignedOutKeepsTracksOnTheDevice) {
    dialogs.answer = {write(outside.filePath(QStringLiteral("x.wav")), makeWav(8000, 1, 8000)),
                      write(outside.filePath(QStringLiteral("y.wav")), makeWav(8000, 1, 8000))};
    AppState& s = *f.state;
    runTask(s.importLocalMedia());
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Added 2 item(s) to this device library"));
    ASSERT_EQ(s.tracks()->size(), 2u);
    // The title is the file name without its extension: "x.wav" gives "x".
    EXPECT_EQ(s.tracks()->at(0).title(), QStringLiteral("x"));
    EXPECT_TRUE(s.tracks()->at(0).updatedAt());
    EXPECT_EQ(runTask(LibraryCache(f.cachePath()).load()).size(), 2u); // written at once

    dialogs.answer = {};
    runTask(s.importLocalMedia());
    EXPECT_EQ(s.statusMessage(), QStringLiteral("No files selected"));

    // Signed out, the welcome track is added to the device library only, which brings it to three
    // tracks.
    runTask(inside(s).ensureWelcomeTrack());
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Saved on this device (sign in to sync to cloud)"));
    EXPECT_EQ(s.tracks()->size(), 3u);
}

// Each cloud source type without a connection must fail both when refreshing a folder and when
// listing one, with a StateError and a message naming the service.
TEST_F(Sources, CloudFoldersNeedTheirSourceConnected) {
    struct Case {
        const char* type;
        const char* message;
    };
    for (const Case c : {Case{"gdrive", "Bad state: Connect Google Drive first"},
                         Case{"dropbox", "Bad state: Connect Dropbox first"},
                         Case{"onedrive", "Bad state: Connect OneDrive first"}}) {
        LinkedFolder folder;
        folder.sourceType = QString::fromLatin1(c.type);
        folder.pathOrId = QStringLiteral("remote-folder");
        EXPECT_THROW(runTask(f.state->refreshLinkedFolder(folder)), StateError);
        EXPECT_EQ(f.state->statusMessage(), QString::fromUtf8(c.message));
        EXPECT_THROW(runTask(f.state->listFolderChildren(QStringLiteral("x"), folder)), StateError);
    }
}

TEST_F(Sources, ALostCacheAndAMovedLibraryAreMendedAtStartUp) {
    dialogs.answer = {write(outside.filePath(QStringLiteral("keep.wav")), makeWav(8000, 1, 8000)),
                      write(outside.filePath(QStringLiteral("lost.wav")), makeWav(8000, 1, 8000))};
    runTask(f.state->importLocalMedia());
    ASSERT_EQ(f.state->tracks()->size(), 2u);
    const Track keep = f.state->tracks()->at(0);
    // The cache remembers one track under a path from before the library folder moved.
    runTask(LibraryCache(f.cachePath())
                .save({keep.copyWith({.pathOrUri = QStringLiteral("/old/home/library/x.wav")})}));
    f.rebuild(QStringLiteral("http://127.0.0.1:9"));
    runTask(f.state->bootstrap());
    const TrackList tracks = f.state->tracks();
    ASSERT_EQ(tracks->size(), 2u);
    // The order after start-up is not fixed, so each track is found by id.
    const bool keepFirst = tracks->at(0).id() == keep.id();
    const Track& repaired = tracks->at(keepFirst ? 0 : 1);
    const Track& found = tracks->at(keepFirst ? 1 : 0);
    EXPECT_EQ(repaired.id(), keep.id());
    // The stale cached path is replaced by the track's current path in the library folder.
    EXPECT_EQ(repaired.pathOrUri(), keep.pathOrUri()); // repaired
    // The track missing from the cache is found again in the library folder and, with nothing else
    // known of it, titled by its id.
    EXPECT_EQ(found.title(), found.id());              // found again, named by its id
    EXPECT_TRUE(LocalImportSource::localFileExists(found.pathOrUri()));
    EXPECT_EQ(runTask(LibraryCache(f.cachePath()).load()).size(), 2u);
}

TEST_F(Sources, PlayingFromAListingUsesLibraryTracksAndOneKindOfMedia) {
    // A scripted engine lets the test see which locations were loaded without playing anything.
    auto* engine = new ScriptedEngine;
    VidovaDodozaRazaruv handler(engine);
    f.state->attachPlayback(&handler, nullptr);
    const QString dir = outside.filePath(QStringLiteral("listing"));
    write(dir + QStringLiteral("/a.wav"), makeWav(8000, 1, 8000));
    write(dir + QStringLiteral("/b.mkv"), "video");
    write(dir + QStringLiteral("/c.mp3"), "ID3");
    QDir().mkpath(dir + QStringLiteral("/folder"));
    LinkedFolder folder;
    folder.pathOrId = dir;
    // The listing puts the subfolder first and the three files after it, which the indexes below
    // rely on.
    const std::vector<FolderEntry> entries = runTask(f.state->listFolderChildren(dir, folder));
    ASSERT_EQ(entries.size(), 4u);
    runTask(f.state->playFolderEntry(entries[1], entries)); // a.wav
    const QString a = QStringLiteral("folder:local_import:") + dir + QStringLiteral("/a.wav");
    const QString c = QStringLiteral("folder:local_import:") + dir + QStringLiteral("/c.mp3");
    // Only the audio files are queued: the folder and the video file b.mkv are left out, and each
    // queued track's id is "folder:local_import:" followed by its path.
    EXPECT_EQ(idsOf(handler.catalog()), (QStringList{a, c}));
    EXPECT_EQ(handler.currentAbsoluteIndex(), 0);
    EXPECT_EQ(engine->loadedLocations().first(), dir + QStringLiteral("/a.wav"));
    const Track transient = f.state->trackFromFolderEntry(entries[1]);
    EXPECT_EQ(transient.title(), QStringLiteral("a"));
    EXPECT_EQ(transient.pathOrUri(), dir + QStringLiteral("/a.wav"));
    EXPECT_TRUE(f.state->tracks()->empty()); // transient tracks are not added

    // A file the library already holds plays as the library track.
    runTask(inside(*f.state).saveImported({transient.copyWith({.isFavorite = true})},
                                          QStringLiteral("This device"), QStringLiteral("local_import")));
    EXPECT_TRUE(f.state->trackFromFolderEntry(entries[1]).isFavorite());
    // Playing a folder entry loads nothing, so the count of loads stays at one.
    runTask(f.state->playFolderEntry(entries[0], entries)); // a folder: nothing
    EXPECT_EQ(engine->loads.size(), 1u);
}

namespace {

// A new account on our own server, signed up from a state that picks files with
// scripted dialogs.
struct SignedUp : ::testing::Test {
    LocalAccountServer server;
    QTemporaryDir outside;
    ScriptedDialogs dialogs;
    // Built against the server before SetUp runs; SetUp rebuilds it so that the dialogs set there
    // reach LocalImportSource.
    StateFixture f{server.baseUrl()};

    void SetUp() override {
        ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
        f.dialogs = &dialogs;
        f.rebuild(server.baseUrl());
        runTask(f.state->registerAccount(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"),
                                         QStringLiteral("Ada")));
    }
};

} // namespace

TEST_F(SignedUp, ImportsReachTheServerAndTheWelcomeTrackIsSavedOnce) {
    AppState& s = *f.state;
    // A new account's library holds only the welcome track, and saving it made the one storage
    // account.
    ASSERT_EQ(idsOf(*s.tracks()), QStringList{kWelcomeId});
    ASSERT_EQ(s.storageAccounts().size(), 1u);
    // This device's storage account is named after the installation, which outlives
    // sessions, so that other devices can tell this device's files from their own.
    EXPECT_EQ(s.storageAccounts()[0].externalAccountId, f.prefs->text(QStringLiteral("installationId")));
    EXPECT_NE(s.storageAccounts()[0].externalAccountId, s.session()->deviceId);

    dialogs.answer = {write(outside.filePath(QStringLiteral("Tune.wav")), makeWav(8000, 1, 8000))};
    runTask(s.importLocalMedia());
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Added 1 item(s) to this device library"));
    ASSERT_EQ(s.tracks()->size(), 2u);
    const Track tune = s.tracks()->at(0);
    // The import reuses the storage account made for the welcome track instead of making a second.
    EXPECT_EQ(tune.storageAccountId(), s.storageAccounts()[0].id); // the account made for the welcome track
    EXPECT_TRUE(tune.pathOrUri()->startsWith(f.dir.path())); // the device path survives the server's answer
    EXPECT_EQ(s.storageAccounts().size(), 1u);

    // A second call finds the welcome track already present and adds nothing.
    runTask(inside(s).ensureWelcomeTrack());
    EXPECT_EQ(s.tracks()->size(), 2u);

    ApiClient other([base = server.baseUrl()] { return base; });
    runTask(other.login(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"),
                        QStringLiteral("phone")));
    // A second client's full delta (no since-time) holds both the welcome track and the import, so
    // the import was uploaded.
    const LibraryDelta delta = runTask(other.delta(std::nullopt));
    EXPECT_EQ(delta.tracks.size(), 2u);
}

TEST_F(SignedUp, ADeletedImportStaysGoneAfterARestartAndASync) {
    const QString original = write(outside.filePath(QStringLiteral("Gone.wav")), makeWav(8000, 1, 8000));
    dialogs.answer = {original, write(outside.filePath(QStringLiteral("Kept.wav")), makeWav(8000, 1, 8000))};
    runTask(f.state->importLocalMedia());
    // Two imports plus the welcome track.
    ASSERT_EQ(f.state->tracks()->size(), 3u);
    const auto gone = std::find_if(f.state->tracks()->begin(), f.state->tracks()->end(),
                                   [](const Track& t) { return t.title() == QStringLiteral("Gone"); });
    ASSERT_NE(gone, f.state->tracks()->end());
    const Track deleted = *gone;
    // The library's copy of the file, not the picked original, which is checked separately below.
    const QString copy = deleted.pathOrUri().value_or(QString());
    ASSERT_TRUE(QFile::exists(copy));

    runTask(f.state->deleteTrack(deleted.id()));
    EXPECT_FALSE(QFile::exists(copy)) << "the library's copy goes with the track";
    EXPECT_TRUE(QFile::exists(original)) << "the user's own file stays";

    // A restart rebuilds the library from the library folder, then syncs in full.
    f.rebuild(server.baseUrl());
    runTask(f.state->bootstrap());
    ASSERT_TRUE(f.state->session());
    // The full sync after the restart must not bring the deleted track back from the server or
    // from the library folder, under its own id or another.
    runTask(f.state->syncLibrary(true));
    const TrackList after = f.state->tracks();
    EXPECT_EQ(after->size(), 2u);
    for (const Track& t : *after) {
        EXPECT_NE(t.id(), deleted.id());
        EXPECT_NE(t.title(), QStringLiteral("Gone"));
        EXPECT_NE(t.pathOrUri(), copy) << "found again under another id";
    }
}

TEST_F(Sources, SyncAllReindexesEveryLinkedFolderAndSumsUp) {
    AppState& s = *f.state;
    runTask(s.syncAll());
    // With no linked folders the sync still completes and points the user to linking.
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Library synced — link folders in Folders to index media"));

    const QString music = outside.filePath(QStringLiteral("Music"));
    const QString films = outside.filePath(QStringLiteral("Films"));
    write(music + QStringLiteral("/a.wav"), makeWav(8000, 1, 8000));
    // Films holds no media file; it is still linked, but it never shows in the summaries below.
    write(films + QStringLiteral("/notes.txt"), "not media");
    for (const QString& dir : {music, films}) {
        dialogs.directory = dir;
        ASSERT_TRUE(runTask(s.linkLocalFolder()));
    }
    // Found after linking: a second file in one folder, nothing in the other. Files
    // indexed before are not copied in a second time.
    write(music + QStringLiteral("/sub/b.wav"), makeWav(8000, 1, 8000));
    // Only b.wav is new; a.wav, indexed at linking, is not counted again.
    runTask(s.syncAll());
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Synced: Music (1 new)"));
    EXPECT_EQ(s.tracks()->size(), 2u);
    EXPECT_FALSE(s.busy());
    runTask(s.syncAll());
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Synced: Music (nothing new)"));
    EXPECT_EQ(s.tracks()->size(), 2u);

    // A track gone from the library comes back with the next index of its folder.
    inside(s).replaceTracks({s.tracks()->begin() + 1, s.tracks()->end()});
    runTask(s.syncAll());
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Synced: Music (1 new)"));
    EXPECT_EQ(s.tracks()->size(), 2u);
}
