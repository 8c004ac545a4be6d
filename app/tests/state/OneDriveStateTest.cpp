// OneDrive as the state runs it: a pasted token or "Sign in with Microsoft", against our
// own account server and a loopback Graph stand-in with the identity platform.

#include "CloudStateFixture.h"

#include "core/Errors.h"
#include "models/SourceTypes.h"
#include "sources/OneDriveSource.h"
#include "support/FakeGraph.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs the application state's OneDrive paths end to end: connecting with a pasted token or a
// browser sign-in, indexing the drive, linking and browsing a folder, playing through download
// addresses, and renewing or losing tokens. Each test starts a state signed in to the local
// account server, fills a FakeGraph with folders and files, and installs a OneDriveSource with
// setCloudSource before driving the state through runTask. This helper builds a source that holds
// no token yet, pointed at the fake's OAuth client and endpoints and opening pages through the
// fake browser. Background work such as token storage and account names is awaited with
// QTest::qWaitFor.
std::unique_ptr<OneDriveSource> unconnectedSource(FakeGraph& graph, FakeBrowser& browser) {
    auto source =
        std::make_unique<OneDriveSource>(graph.oauth().clientId, graph.endpoints(), browser.opener(), true);
    source->setRedirectPort(0);
    return source;
}

} // namespace

TEST(OneDriveState, APastedTokenIndexesTheWholeDriveOnceAndSurvivesARestart) {
    SignedInState w(QStringLiteral("olli@example.com"));
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    PlaybackFixture& f = w.f;
    FakeGraph graph;
    graph.addFolder(QStringLiteral("deep"), QStringLiteral("root"), QStringLiteral("Deep"));
    // Odd i go to the root and even i to "Deep", so each folder holds 400 of the 800 files.
    for (int i = 0; i < 800; ++i) {
        graph.addFile(QStringLiteral("f%1").arg(i), i % 2 ? QStringLiteral("root") : QStringLiteral("deep"),
                      QStringLiteral("track %1.mp3").arg(i));
    }
    FakeBrowser browser;
    f.s().setCloudSource(unconnectedSource(graph, browser));
    EXPECT_FALSE(f.s().cloudConnected(SourceType::onedrive));
    EXPECT_TRUE(f.s().microsoftSignInAvailable());

    const QString token = graph.pastedToken();
    // The surrounding spaces are stripped: the secure store below must hold the bare token.
    runTask(f.s().connectOneDriveWithToken(QStringLiteral(" ") + token + QStringLiteral(" ")));
    // Only 500 of the 800 files are indexed by this connect; the second connect further down adds
    // the other 300.
    EXPECT_EQ(f.s().statusMessage(), QStringLiteral("Synced 500 OneDrive item(s)"));
    EXPECT_TRUE(f.s().cloudConnected(SourceType::onedrive));
    EXPECT_EQ(f.state.secure.entries.value(QStringLiteral("onedriveAccessToken")), token);
    EXPECT_EQ(tracksOf(f.s(), QStringLiteral("onedrive")).size(), 500u);
    // A OneDrive track is tied to a storage account and keeps no path of its own.
    for (const Track& t : tracksOf(f.s(), QStringLiteral("onedrive"))) {
        ASSERT_TRUE(t.storageAccountId());
        EXPECT_FALSE(t.pathOrUri());
    }
    const auto& accounts = f.s().storageAccounts();
    EXPECT_TRUE(std::any_of(accounts.begin(), accounts.end(), [](const StorageAccount& a) {
        return a.type == QLatin1String("onedrive") &&
               a.externalAccountId == QStringLiteral("olli@example.com");
    }));

    // A new start restores the token and loads the account name in the background.
    f.rebuild(w.server.baseUrl());
    // The rebuilt state has no cloud source, so an unconnected one is installed again; bootstrap
    // must find the token in the secure store to report OneDrive as connected.
    f.s().setCloudSource(unconnectedSource(graph, browser));
    runTask(f.s().bootstrap());
    EXPECT_TRUE(f.s().cloudConnected(SourceType::onedrive));
    // The account name arrives after bootstrap returns, hence the wait rather than a direct check.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return f.s().clouds().oneDrive().accountName() ==
               std::optional<QString>(QStringLiteral("olli@example.com"));
    }));
    EXPECT_EQ(tracksOf(f.s(), QStringLiteral("onedrive")).size(), 500u);

    // The fragment of a redirect address works as well; an empty one connects nothing.
    const QString second = graph.pastedToken();
    // The access_token value is taken from the address's fragment; token_type and expires_in are
    // passed over.
    runTask(f.s().connectOneDriveWithToken(QStringLiteral("https://localhost/#access_token=") + second +
                                           QStringLiteral("&token_type=bearer&expires_in=3600")));
    EXPECT_EQ(f.s().clouds().oneDrive().session().accessToken(), second);
    // The walk passes over what the library holds: the rest of the drive, nothing twice.
    EXPECT_EQ(f.s().statusMessage(), QStringLiteral("Synced 300 OneDrive item(s)"));
    QSet<QString> remoteIds;
    for (const Track& t : tracksOf(f.s(), QStringLiteral("onedrive"))) {
        remoteIds.insert(t.remoteId());
    }
    // 500 + 300 = 800 tracks with 800 distinct remote ids: the second walk added nothing already
    // held.
    EXPECT_EQ(tracksOf(f.s(), QStringLiteral("onedrive")).size(), 800u);
    EXPECT_EQ(remoteIds.size(), 800);
    // An empty access_token value throws, and the status names the missing token.
    EXPECT_THROW(runTask(f.s().connectOneDriveWithToken(QStringLiteral("#access_token=&x=1"))),
                 std::exception);
    EXPECT_EQ(f.s().statusMessage(), QStringLiteral("OneDrive did not return an access token"));
}

TEST(OneDriveState, ALinkedFolderIsWalkedBrowsedAndPlayedWithAFreshDownloadAddress) {
    SignedInState w(QStringLiteral("olli@example.com"), /*realAudio=*/true);
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    PlaybackFixture& f = w.f;
    AppState& s = f.s();
    FakeGraph graph;
    // With two items per page, the four entries of "Music" need two pages and the walk must follow
    // each next page.
    graph.pageSize = 2; // every listing takes several pages
    graph.addFolder(QStringLiteral("music"), QStringLiteral("root"), QStringLiteral("Music"));
    graph.addFolder(QStringLiteral("live"), QStringLiteral("music"), QStringLiteral("Live"));
    // 8000 Hz mono with 8000 * 3 samples is three seconds, the duration checked after playback
    // starts.
    const QByteArray wav = makeWav(8000, 1, 8000 * 3);
    graph.addFile(QStringLiteral("a"), QStringLiteral("music"), QStringLiteral("Alpha.wav"), wav.size(), wav);
    graph.addFile(QStringLiteral("b"), QStringLiteral("music"), QStringLiteral("Beta.mp3"));
    graph.addFile(QStringLiteral("n"), QStringLiteral("music"), QStringLiteral("notes.txt"));
    graph.addFile(QStringLiteral("c"), QStringLiteral("live"), QStringLiteral("Gamma.mp4"));
    s.setCloudSource(graph.connectedSource());

    const LinkedFolder folder =
        runTask(s.linkCloudFolder(SourceType::onedrive, QStringLiteral("music"), QStringLiteral("Music")));
    // Alpha, Beta and Gamma from the nested "Live" folder make 3; notes.txt is not media and is
    // skipped.
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Indexed 3 from Music"));
    // A refresh over the same files finds nothing new, so it reports 0.
    runTask(s.refreshLinkedFolder(folder));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Indexed 0 from Music"));

    // notes.txt is left out of the listing; the subfolder comes before the files.
    const std::vector<FolderEntry> entries = runTask(s.listFolderChildren(QStringLiteral("music"), folder));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].isFolder);
    EXPECT_EQ(entries[0].id, QStringLiteral("live"));
    EXPECT_EQ(entries[1].name, QStringLiteral("Alpha.wav"));
    EXPECT_EQ(entries[1].size, wav.size());
    EXPECT_EQ(entries[1].sourceType, QStringLiteral("onedrive"));
    EXPECT_EQ(entries[2].mediaKind, QStringLiteral("audio"));

    // Played from the listing: the library's track, through a fresh download address.
    runTask(s.playFolderEntry(entries[1], entries));
    ASSERT_TRUE(f.handler->player()->duration());
    EXPECT_NEAR(std::chrono::duration<double>(*f.handler->player()->duration()).count(), 3.0, 0.1);
    const std::vector<Track> library = tracksOf(s, QStringLiteral("onedrive"));
    const auto alpha = std::find_if(library.begin(), library.end(),
                                    [](const Track& t) { return t.title() == QLatin1String("Alpha"); });
    ASSERT_NE(alpha, library.end());
    ASSERT_TRUE(f.handler->currentTrack());
    EXPECT_EQ(f.handler->currentTrack()->id(), alpha->id());

    // Minutes later the address has run out: the next play gets another one.
    graph.expireDownloads();
    const QDateTime minutesLater = QDateTime::currentDateTimeUtc().addSecs(120);
    s.clouds().oneDrive().links().setClock([minutesLater] { return minutesLater; });
    runTask(s.playTrack(*alpha));
    ASSERT_TRUE(f.handler->player()->duration());
    EXPECT_NEAR(std::chrono::duration<double>(*f.handler->player()->duration()).count(), 3.0, 0.1);
}

TEST(OneDriveState, SignInWithMicrosoftKeepsRenewedTokensAndARefusalEndsOnlyOneDrive) {
    SignedInState w(QStringLiteral("olli@example.com"));
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    PlaybackFixture& f = w.f;
    FakeGraph graph;
    graph.addFile(QStringLiteral("a"), QStringLiteral("root"), QStringLiteral("a.mp3"));
    FakeBrowser browser;
    f.s().setCloudSource(unconnectedSource(graph, browser));

    // The sign-in runs through the fake browser and loopback redirect, then syncs the drive.
    runTask(f.s().signInWithMicrosoft());
    EXPECT_EQ(f.s().statusMessage(), QStringLiteral("Synced 1 OneDrive item(s)"));
    // The first refresh token issued by the fake is kept in the secure store, the expiry in
    // preferences.
    EXPECT_EQ(f.state.secure.entries.value(QStringLiteral("onedriveRefreshToken")),
              QStringLiteral("M.R3_rt-1"));
    EXPECT_TRUE(f.state.prefs->text(QStringLiteral("onedriveAccessTokenExpiresAt")));

    // Microsoft rotates the refresh token at each renewal; the stored one follows.
    graph.oauth().expireAccessTokens();
    const LinkedFolder root = runTask(
        f.s().linkCloudFolder(SourceType::onedrive, QStringLiteral("root"), QStringLiteral("OneDrive")));
    EXPECT_EQ(f.s().statusMessage(), QStringLiteral("Indexed 0 from OneDrive"));
    // The rotated refresh token is written in the background, so the test waits for the store to
    // match the fake.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return f.state.secure.entries.value(QStringLiteral("onedriveRefreshToken")) ==
               graph.oauth().refreshToken();
    }));
    EXPECT_NE(graph.oauth().refreshToken(), QStringLiteral("M.R3_rt-1"));

    // Expired access token plus revoked refresh token: the renewal fails and the refresh throws.
    graph.oauth().expireAccessTokens();
    graph.oauth().revokeRefreshToken();
    EXPECT_ANY_THROW(runTask(f.s().refreshLinkedFolder(root)));
    // Every OneDrive credential is cleared, but the account session and the indexed track stay.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !f.state.secure.entries.contains(QStringLiteral("onedriveRefreshToken")); }));
    EXPECT_FALSE(f.s().cloudConnected(SourceType::onedrive));
    EXPECT_EQ(f.s().statusMessage(), OneDriveSource::kReconnect);
    EXPECT_FALSE(f.state.secure.entries.contains(QStringLiteral("onedriveAccessToken")));
    EXPECT_FALSE(f.state.prefs->text(QStringLiteral("onedriveAccessTokenExpiresAt")));
    EXPECT_TRUE(f.s().session());
    EXPECT_EQ(tracksOf(f.s(), QStringLiteral("onedrive")).size(), 1u);
}

TEST(OneDriveState, ATokenMicrosoftRefusesLeavesOneDriveDisconnected) {
    SignedInState w(QStringLiteral("olli@example.com"));
    ASSERT_TRUE(w.server.isRunning()) << w.server.output().toStdString();
    PlaybackFixture& f = w.f;
    FakeGraph graph;
    graph.addFile(QStringLiteral("f1"), QStringLiteral("root"), QStringLiteral("track.mp3"));
    FakeBrowser browser;
    f.s().setCloudSource(unconnectedSource(graph, browser));
    // Both a plain non-token and a forged fragment must be refused by Microsoft's side, not just
    // by parsing.
    for (const QString& pasted :
         {QStringLiteral("not-a-token"),
          QStringLiteral("https://x.example/#access_token=forged&token_type=bearer")}) {
        // After each refusal nothing is stored, no track is added, and the state is no longer
        // busy.
        EXPECT_THROW(runTask(f.s().connectOneDriveWithToken(pasted)), std::exception) << pasted.toStdString();
        EXPECT_FALSE(f.s().cloudConnected(SourceType::onedrive)) << pasted.toStdString();
        EXPECT_FALSE(f.state.secure.entries.contains(QStringLiteral("onedriveAccessToken")))
            << pasted.toStdString();
        EXPECT_TRUE(tracksOf(f.s(), QStringLiteral("onedrive")).empty());
        EXPECT_FALSE(f.s().busy());
    }
    // A good token afterwards connects as usual.
    runTask(f.s().connectOneDriveWithToken(graph.pastedToken()));
    EXPECT_TRUE(f.s().cloudConnected(SourceType::onedrive));
    EXPECT_EQ(tracksOf(f.s(), QStringLiteral("onedrive")).size(), 1u);
}
