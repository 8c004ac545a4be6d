// Dropbox as the state runs it: against our own account server and a loopback Dropbox
// stand-in, with libmpv playing the temporary links.

#include "CloudStateFixture.h"

#include "core/Errors.h"
#include "models/SourceTypes.h"
#include "sources/DropboxSource.h"
#include "sources/OneDriveSource.h"
#include "state/CloudEnrichment.h"
#include "support/FakeDropbox.h"
#include "support/FakeGraph.h"

#include <QTest>

#include <gtest/gtest.h>

TEST(DropboxState, AFolderIsIndexedInBatchesOfLinkedFilesBrowsedAndPlayedHoursLater) {
    // Real audio, so libmpv must actually open the renewed link later in this test.
    SignedInState w(QStringLiteral("dora@example.com"), /*realAudio=*/true);
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    PlaybackFixture& f = w.f;
    AppState& s = f.s();
    FakeDropbox dropbox;
    // One real four-second WAV, then 349 files without content spread over Disc 0, 1 and 2 by `i %
    // 3`, each named with a three-digit number. For example, i = 7 gives "/Music/Disc 1/007
    // song.mp3". With the PDF added below, the folder holds 350 media files.
    dropbox.addFile(QStringLiteral("/Music/000 first.wav"), std::nullopt, makeWav(8000, 1, 8000 * 4));
    for (int i = 1; i < 350; ++i) {
        dropbox.addFile(
            QStringLiteral("/Music/Disc %1/%2 song.mp3").arg(i % 3).arg(i, 3, 10, QLatin1Char('0')));
    }
    dropbox.addFile(QStringLiteral("/Music/booklet.pdf"));
    s.setCloudSource(dropbox.connectedSource());
    // Loads the Dropbox account, whose email becomes the external id of the storage account
    // registered below.
    runTask(s.clouds().dropbox().loadAccount());
    EXPECT_TRUE(s.cloudConnected(SourceType::dropbox));

    const LinkedFolder folder =
        runTask(s.linkCloudFolder(SourceType::dropbox, QStringLiteral("/Music"), QStringLiteral("Music")));
    EXPECT_EQ(folder.sourceType, QStringLiteral("dropbox"));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Indexed 200 from Music"));
    std::vector<Track> tracks = tracksOf(s, QStringLiteral("dropbox"));
    ASSERT_EQ(tracks.size(), 200u);
    EXPECT_EQ(dropbox.linksIssued(), 200);
    const QString links = dropbox.http().url(QStringLiteral("/link/")).toString();
    for (const Track& t : tracks) {
        EXPECT_TRUE(t.pathOrUri().value_or(QString()).startsWith(links)) << t.title().toStdString();
        // `remoteId` holds Dropbox's "id:" identifier, not the file path.
        EXPECT_TRUE(t.remoteId().startsWith(QStringLiteral("id:")));
        EXPECT_TRUE(t.storageAccountId()) << "registered on the server";
    }
    const auto& accounts = s.storageAccounts();
    EXPECT_TRUE(std::any_of(accounts.begin(), accounts.end(), [](const StorageAccount& a) {
        return a.type == QLatin1String("dropbox") &&
               a.externalAccountId == QStringLiteral("dora@example.com");
    }));

    // The next runs index the rest, and then nothing twice.
    runTask(s.refreshLinkedFolder(folder));
    // 150 = 350 − 200, the files the first run left.
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Indexed 150 from Music"));
    runTask(s.syncAll());
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Synced: Music (nothing new)"));
    EXPECT_EQ(tracksOf(s, QStringLiteral("dropbox")).size(), 350u);

    // Browsing lists only the direct children of /Music: the WAV and the three Disc folders.
    // Entries are identified by path, while tracks use the "id:" form.
    const std::vector<FolderEntry> entries = runTask(s.listFolderChildren(QStringLiteral("/Music"), folder));
    ASSERT_EQ(entries.size(), 4u); // the first file and three discs; no booklet
    EXPECT_EQ(entries[0].id, QStringLiteral("/Music/000 first.wav"));
    EXPECT_EQ(entries[0].sourceType, QStringLiteral("dropbox"));
    EXPECT_EQ(entries[0].mediaKind, QStringLiteral("audio"));
    EXPECT_TRUE(entries[1].isFolder);
    EXPECT_FALSE(entries[1].mediaKind);

    // Hours later the stored link has run out: the play asks for a fresh one and libmpv
    // opens it (the stand-in serves only links that are still good).
    // (once the tags of the files have been read after indexing)
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.cloudEnrichment().running(); }, 20000));
    // Taken again from the library as it stands after tag reading.
    tracks = tracksOf(s, QStringLiteral("dropbox"));
    const Track first = *std::find_if(tracks.begin(), tracks.end(),
                                      [](const Track& t) { return t.title() == QLatin1String("000 first"); });
    dropbox.expireLinks();
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(5 * 3600);
    s.clouds().dropbox().links().setClock([later] { return later; });
    const int issued = dropbox.linksIssued();
    runTask(s.playTrack(first, {first}));
    // Exactly one new link, for the played track only.
    EXPECT_EQ(dropbox.linksIssued(), issued + 1);
    ASSERT_TRUE(f.handler->player()->duration());
    EXPECT_NEAR(std::chrono::duration<double>(*f.handler->player()->duration()).count(), 4.0, 0.1);
    // The library keeps its entry; the fresh link lives with the source.
    EXPECT_EQ(tracksOf(s, QStringLiteral("dropbox")).size(), 350u);
}

// A Dropbox and a OneDrive source are connected together, so the test can show that losing Dropbox
// leaves OneDrive, the account and the library as they were.
TEST(DropboxState, ARefusedRefreshEndsOnlyDropboxAndRemovingItKeepsOtherSources) {
    SignedInState w(QStringLiteral("dora@example.com"));
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    PlaybackFixture& f = w.f;
    AppState& s = f.s();
    FakeDropbox dropbox;
    dropbox.addFile(QStringLiteral("/Songs/a.mp3"));
    dropbox.addFile(QStringLiteral("/Songs/b.mp3"));
    FakeGraph graph;
    graph.addFolder(QStringLiteral("tunes"), QStringLiteral("root"), QStringLiteral("Tunes"));
    graph.addFile(QStringLiteral("o1"), QStringLiteral("tunes"), QStringLiteral("one.mp3"));
    s.setCloudSource(dropbox.connectedSource());
    s.setCloudSource(graph.connectedSource());
    const LinkedFolder songs =
        runTask(s.linkCloudFolder(SourceType::dropbox, QStringLiteral("/Songs"), QStringLiteral("Songs")));
    runTask(s.linkCloudFolder(SourceType::onedrive, QStringLiteral("tunes"), QStringLiteral("Tunes")));
    // The status reports the last folder linked, Tunes, with its one file.
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Indexed 1 from Tunes"));
    const size_t libraryBefore = s.tracks()->size();

    // A renewal while indexing stores the new token.
    dropbox.oauth().expireAccessTokens();
    runTask(s.refreshLinkedFolder(songs));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return f.state.secure.entries.value(QStringLiteral("dropboxAccessToken")) ==
               dropbox.oauth().lastIssuedAccessToken();
    }));
    EXPECT_EQ(f.state.secure.entries.value(QStringLiteral("dropboxRefreshToken")),
              QStringLiteral("rt-dropbox-1"));
    // The renewed token's expiry time is kept in the preferences.
    EXPECT_TRUE(f.state.prefs->text(QStringLiteral("dropboxAccessTokenExpiresAt")));

    // Dropbox cannot be reached for the refresh: nothing changes.
    dropbox.oauth().expireAccessTokens();
    // An unreachable token endpoint makes the refresh throw but keeps Dropbox connected with its
    // refresh token.
    dropbox.oauth().tokenEndpointDown = true;
    EXPECT_ANY_THROW(runTask(s.refreshLinkedFolder(songs)));
    EXPECT_TRUE(s.cloudConnected(SourceType::dropbox));
    EXPECT_TRUE(f.state.secure.entries.contains(QStringLiteral("dropboxRefreshToken")));

    // Dropbox refuses the refresh token: Dropbox ends, OneDrive and the account stay.
    dropbox.oauth().tokenEndpointDown = false;
    // A refused refresh token is what disconnects Dropbox.
    dropbox.oauth().revokeRefreshToken();
    EXPECT_ANY_THROW(runTask(s.refreshLinkedFolder(songs)));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !f.state.secure.entries.contains(QStringLiteral("dropboxRefreshToken")); }));
    EXPECT_FALSE(s.cloudConnected(SourceType::dropbox));
    EXPECT_EQ(s.statusMessage(), DropboxSource::kReconnect);
    EXPECT_FALSE(f.state.secure.entries.contains(QStringLiteral("dropboxAccessToken")));
    EXPECT_FALSE(f.state.prefs->text(QStringLiteral("dropboxAccessTokenExpiresAt")));
    EXPECT_TRUE(s.cloudConnected(SourceType::onedrive));
    EXPECT_TRUE(s.session());
    // Both linked folders and every track stay.
    EXPECT_EQ(s.linkedFolders().size(), 2u);
    EXPECT_EQ(s.tracks()->size(), libraryBefore);
    // The disconnected folder is skipped by a sync and refused when browsed; tracks wait.
    runTask(s.syncAll());
    // Only Tunes is synced; Songs is skipped.
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Synced: Tunes (nothing new)"));
    try {
        runTask(s.listFolderChildren(QStringLiteral("/Songs"), songs));
        FAIL() << "browsing a disconnected Dropbox folder must fail";
    } catch (const std::exception& e) {
        EXPECT_EQ(errorText(e), QStringLiteral("Bad state: Connect Dropbox first"));
    }
    const Track a = tracksOf(s, QStringLiteral("dropbox")).front();
    // A track of the disconnected source stays in the library but cannot be played.
    EXPECT_FALSE(s.isPlayable(a));

    // Removes the two Dropbox tracks and disconnects Dropbox; the OneDrive track stays.
    runTask(s.removeCloudFromLibrary(false, true, QStringLiteral("dropbox")));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Removed 2 Dropbox item(s) · disconnected"));
    EXPECT_TRUE(tracksOf(s, QStringLiteral("dropbox")).empty());
    EXPECT_EQ(tracksOf(s, QStringLiteral("onedrive")).size(), 1u);
    EXPECT_EQ(s.tracks()->size(), libraryBefore - 2);
    // A full sync from the server brings back no Dropbox tracks and keeps the OneDrive one.
    runTask(s.syncLibrary(true));
    EXPECT_TRUE(tracksOf(s, QStringLiteral("dropbox")).empty());
    EXPECT_EQ(tracksOf(s, QStringLiteral("onedrive")).size(), 1u);
}

TEST(DropboxState, TheBrowserConnectsDropboxStartUpRestoresItAndSignOutForgetsIt) {
    SignedInState w(QStringLiteral("dora@example.com"));
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    PlaybackFixture& f = w.f;
    FakeDropbox dropbox;
    // The desktop hands the answer on the program's scheme to the running program.
    AppState* current = &f.s();
    // Routes the browser's redirect to whichever state `current` points at; it is moved to the
    // rebuilt state below so the answer reaches the running program.
    FakeBrowser browser([&current](const QUrl& address) { current->handleRedirectAddress(address); });
    // Makes a new browser-connected source each time, since every rebuilt state needs its own.
    const auto source = [&] {
        return std::make_unique<DropboxSource>(dropbox.oauth().clientId, dropbox.endpoints(),
                                               browser.opener(), true);
    };
    f.s().setCloudSource(source());
    EXPECT_TRUE(f.s().dropboxSignInAvailable());
    EXPECT_FALSE(f.s().cloudConnected(SourceType::dropbox));

    runTask(f.s().connectDropbox());
    EXPECT_EQ(f.s().statusMessage(), QStringLiteral("Dropbox connected (dora@example.com)"));
    EXPECT_TRUE(f.s().cloudConnected(SourceType::dropbox));
    EXPECT_FALSE(f.s().busy());
    EXPECT_EQ(f.state.secure.entries.value(QStringLiteral("dropboxAccessToken")),
              dropbox.oauth().lastIssuedAccessToken());
    EXPECT_EQ(f.state.secure.entries.value(QStringLiteral("dropboxRefreshToken")),
              QStringLiteral("rt-dropbox-1"));

    // A new start of the program restores the connection and loads the e-mail again.
    f.rebuild(w.server.baseUrl());
    // Points the redirect at the rebuilt state before it is used.
    current = &f.s();
    f.s().setCloudSource(source());
    runTask(f.s().bootstrap());
    EXPECT_TRUE(f.s().cloudConnected(SourceType::dropbox));
    EXPECT_EQ(f.s().clouds().dropbox().session().refreshToken(), QStringLiteral("rt-dropbox-1"));
    EXPECT_TRUE(f.s().clouds().dropbox().session().expiresAt());
    // The email is loaded again after `bootstrap` returns, so the test waits for it.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return f.s().clouds().dropbox().email() == std::optional<QString>(QStringLiteral("dora@example.com"));
    }));

    // A refused sign-in leaves the stored connection as it was.
    dropbox.oauth().consent = FakeOAuth::Consent::deny;
    EXPECT_ANY_THROW(runTask(f.s().connectDropbox()));
    EXPECT_TRUE(f.s().statusMessage()->contains(QStringLiteral("access_denied")));
    EXPECT_TRUE(f.s().cloudConnected(SourceType::dropbox));

    // Logging out of the account also ends Dropbox and removes its tokens.
    runTask(f.s().logout());
    EXPECT_FALSE(f.s().cloudConnected(SourceType::dropbox));
    EXPECT_FALSE(f.state.secure.entries.contains(QStringLiteral("dropboxAccessToken")));
    EXPECT_FALSE(f.state.secure.entries.contains(QStringLiteral("dropboxRefreshToken")));
}

TEST(DropboxState, AQueueReachesATrackWhoseStoredLinkRanOutWithARenewedLink) {
    SignedInState w(QStringLiteral("dora@example.com"), /*realAudio=*/true);
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    PlaybackFixture& f = w.f;
    AppState& s = f.s();
    FakeDropbox dropbox;
    // A one-second first track (8000 frames at 8000 per second) and a three-second second one.
    dropbox.addFile(QStringLiteral("/Queue/1 first.wav"), std::nullopt, makeWav(8000, 1, 8000));
    dropbox.addFile(QStringLiteral("/Queue/2 second.wav"), std::nullopt, makeWav(8000, 1, 8000 * 3, 660.0));
    s.setCloudSource(dropbox.connectedSource());
    runTask(s.linkCloudFolder(SourceType::dropbox, QStringLiteral("/Queue"), QStringLiteral("Queue")));
    std::vector<Track> tracks = tracksOf(s, QStringLiteral("dropbox"));
    ASSERT_EQ(tracks.size(), 2u);
    // Sorting by title makes [0] "1 first" and [1] "2 second", the order of the queue.
    std::sort(tracks.begin(), tracks.end(),
              [](const Track& a, const Track& b) { return a.title() < b.title(); });

    // Hours later every link stored at indexing has run out. The tapped track renews
    // its own; the next one, preloaded and then reached by the player itself, must too.
    dropbox.expireLinks();
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(5 * 3600);
    s.clouds().dropbox().links().setClock([later] { return later; });
    // Plays the first track with both in the queue; the second is reached by the player without
    // another tap.
    runTask(s.playTrack(tracks[0], tracks));
    // True once the second track is current, playing and past 300 ms, which shows that its renewed
    // link really opened.
    const auto secondPlays = [&] {
        const std::optional<Track> current = f.handler->currentTrack();
        return current && current->id() == tracks[1].id() && f.handler->player()->playing() &&
               f.handler->player()->position() > std::chrono::milliseconds(300);
    };
    ASSERT_TRUE(QTest::qWaitFor(secondPlays, 20000))
        << "status: " << s.statusMessage().value_or(QString()).toStdString();
    // Two links from indexing plus at least one renewal for each track.
    EXPECT_GE(dropbox.linksIssued(), 2 + 2) << "both tracks got a fresh link";
}
