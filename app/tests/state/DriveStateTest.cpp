// Google sign-in, the Drive connection and Drive folders as the state runs them:
// against our own account server (checking the ID token's signature) and a loopback
// Google stand-in, with libmpv streaming Drive files.

#include "PlaybackFixture.h"

#include "core/Errors.h"
#include "models/SourceTypes.h"
#include "sources/GoogleDriveSource.h"
#include "state/CloudEnrichment.h"
#include "support/FakeGoogle.h"
#include "support/LocalAccountServer.h"
#include "support/TestRsaKey.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Builds the claim set of a Google ID token for `email`: issuer, audience, a subject made from the
// email, a verified email, issued ten seconds ago and expiring `expiresIn` seconds from now. A
// negative `expiresIn` gives a token that is already expired; for example -600 puts `exp` ten
// minutes in the past, which the refusal test uses for its "expired" case.
QJsonObject claimsFor(const QString& email, const QString& audience, qint64 expiresIn = 3600) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return {{QStringLiteral("iss"), QStringLiteral("https://accounts.google.com")},
            {QStringLiteral("aud"), audience},
            {QStringLiteral("sub"), QStringLiteral("google-sub-") + email},
            {QStringLiteral("email"), email},
            {QStringLiteral("email_verified"), true},
            {QStringLiteral("iat"), now - 10},
            {QStringLiteral("exp"), now + expiresIn}};
}

// Google, its signing key, and our server trusting that key for the stand-in's client id.
struct GoogleWorld {
    FakeGoogle google;
    TestRsaKey key;
    // Holds the JWKS file the server reads. It is declared before `server`, so members are
    // destroyed in reverse order: the server goes first and the file outlives it.
    QTemporaryDir keys;
    // Held by pointer so the server can be started in the constructor body, only after the key
    // file has been written.
    std::unique_ptr<LocalAccountServer> server;

    GoogleWorld() {
        const QString jwks = keys.filePath(QStringLiteral("jwks.json"));
        QFile file(jwks);
        file.open(QIODevice::WriteOnly);
        // The kid "k1" here must match the "k1" in the header of every token signed below, or the
        // server finds no key to check against.
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("keys"), QJsonArray{key.jwk(QStringLiteral("k1"))}}})
                       .toJson());
        // Closing flushes the written JSON before the server is started and reads the file.
        file.close();
        server = std::make_unique<LocalAccountServer>(
            QStringList{QStringLiteral("--google-jwks"), jwks, QStringLiteral("--google-client-id"), google.clientId});
        // Captures `this`, so the world must outlive every sign-in that asks for a token. The
        // refusal test overwrites this per case.
        google.idTokenFor = [this](const QString& email) {
            return key.signJwt({{QStringLiteral("alg"), QStringLiteral("RS256")}, {QStringLiteral("kid"), QStringLiteral("k1")}},
                               claimsFor(email, google.clientId));
        };
    }

    std::unique_ptr<GoogleDriveSource> makeSource() {
        auto source = std::make_unique<GoogleDriveSource>(google.clientId, google.endpoints(), google.browser(), true);
        source->oauth().setRedirectPort(0);
        return source;
    }

    // Each state that the fixture builds needs its own source, so the tests call this again after
    // `f.rebuild`.
    void connect(PlaybackFixture& f) { f.s().setCloudSource(makeSource()); }
};

// The Drive id of the Music folder; folders are linked and browsed by this id, with "Music" only
// as the display name.
const QString kMusic = QStringLiteral("music-folder");

void addMusic(FakeGoogle& google) {
    // 8000 frames per second, one channel, 32000 frames: four seconds, the duration the playback
    // test checks within 0.1 s.
    const QByteArray wav = makeWav(8000, 1, 8000 * 4); // four seconds
    google.addFolder(kMusic, QStringLiteral("root"), QStringLiteral("Music"));
    google.addFolder(QStringLiteral("live"), kMusic, QStringLiteral("Live"));
    google.addFile(QStringLiteral("a"), kMusic, QStringLiteral("Alpha.wav"), QStringLiteral("audio/wav"), wav.size(),
                   false, wav);
    google.addFile(QStringLiteral("b"), kMusic, QStringLiteral("Beta.wav"), QStringLiteral("audio/wav"), wav.size(),
                   false, wav);
    google.addFile(QStringLiteral("c"), QStringLiteral("live"), QStringLiteral("Gamma.wav"), QStringLiteral("audio/wav"),
                   wav.size(), false, wav);
    // Given no content and no size; as a text/plain file it is not indexed.
    google.addFile(QStringLiteral("t"), kMusic, QStringLiteral("lyrics.txt"), QStringLiteral("text/plain"));
}

// The library's tracks whose source type is "gdrive", in library order.
std::vector<Track> driveTracks(AppState& s) {
    std::vector<Track> out;
    for (const Track& t : *s.tracks()) {
        if (t.sourceType() == QLatin1String("gdrive")) {
            out.push_back(t);
        }
    }
    return out;
}

} // namespace

TEST(DriveState, GoogleSignInOpensTheAccountConnectsDriveAndSurvivesARestart) {
    GoogleWorld w;
    // The server's output is printed on failure to show why it did not start.
    ASSERT_TRUE(w.server->isRunning()) << w.server->output().toStdString();
    PlaybackFixture f(w.server->baseUrl());
    // Once a Drive source is set, Google sign-in is offered even though Drive itself is not yet
    // connected.
    w.connect(f);
    EXPECT_TRUE(f.s().googleSignInAvailable());
    EXPECT_FALSE(f.s().cloudConnected(SourceType::gdrive));

    // One sign-in gives both the account session and the Drive connection: the token pair goes to
    // the secure store under the Drive keys and the email to the preferences.
    runTask(f.s().signInWithGoogle());
    ASSERT_TRUE(f.s().session());
    EXPECT_EQ(f.s().session()->user.email, QStringLiteral("gina@example.com"));
    EXPECT_TRUE(f.s().cloudConnected(SourceType::gdrive));
    EXPECT_FALSE(f.s().busy());
    const auto& secrets = f.state.secure.entries;
    EXPECT_EQ(secrets.value(QStringLiteral("gdriveAccessToken")), w.google.lastIssuedAccessToken());
    EXPECT_EQ(secrets.value(QStringLiteral("gdriveRefreshToken")), QStringLiteral("rt-google-1"));
    EXPECT_EQ(f.state.prefs->text(QStringLiteral("gdriveEmail")), QStringLiteral("gina@example.com"));
    // The Drive account is on the server: the full sync after sign-in brought it back.
    const auto& accounts = f.s().storageAccounts();
    ASSERT_TRUE(std::any_of(accounts.begin(), accounts.end(), [](const StorageAccount& a) {
        return a.type == QLatin1String("gdrive") && a.externalAccountId == QStringLiteral("gina@example.com");
    }));

    // A new start of the program restores both sessions from the stores.
    f.rebuild(w.server->baseUrl());
    w.connect(f);
    // `bootstrap` reads the stored session and Drive tokens back; the refresh token must be the
    // one stored at sign-in.
    runTask(f.s().bootstrap());
    EXPECT_TRUE(f.s().session());
    EXPECT_TRUE(f.s().cloudConnected(SourceType::gdrive));
    EXPECT_EQ(f.s().clouds().drive().email(), QStringLiteral("gina@example.com"));
    EXPECT_EQ(f.s().clouds().drive().session().refreshToken(), QStringLiteral("rt-google-1"));

    // Logging out of the account also ends Drive and removes both Drive tokens from the secure
    // store.
    runTask(f.s().logout());
    EXPECT_FALSE(f.s().cloudConnected(SourceType::gdrive));
    EXPECT_FALSE(f.state.secure.entries.contains(QStringLiteral("gdriveAccessToken")));
    EXPECT_FALSE(f.state.secure.entries.contains(QStringLiteral("gdriveRefreshToken")));
}

TEST(DriveState, TheServerRefusesIdTokensItCannotTrustAndNothingIsKept) {
    GoogleWorld w;
    ASSERT_TRUE(w.server->isRunning()) << w.server->output().toStdString();
    // A key the server never saw. Its tokens still name kid "k1", so the server finds a key but
    // the signature does not verify.
    TestRsaKey stranger;
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("RS256")}, {QStringLiteral("kid"), QStringLiteral("k1")}};
    struct Case {
        const char* name;
        std::function<QByteArray(const QString&)> token;
    };
    const Case cases[] = {
        {"forged", [&](const QString& e) { return stranger.signJwt(header, claimsFor(e, w.google.clientId)); }},
        {"expired", [&](const QString& e) { return w.key.signJwt(header, claimsFor(e, w.google.clientId, -600)); }},
        {"other audience", [&](const QString& e) { return w.key.signJwt(header, claimsFor(e, QStringLiteral("other"))); }},
    };
    for (const Case& c : cases) {
        // A fresh fixture per case, so nothing kept by one refused attempt can affect the next.
        PlaybackFixture f(w.server->baseUrl());
        w.connect(f);
        // Replaces the token maker set by `GoogleWorld` for this case only; each case sets its
        // own.
        w.google.idTokenFor = c.token;
        EXPECT_ANY_THROW(runTask(f.s().signInWithGoogle())) << c.name;
        EXPECT_FALSE(f.s().session()) << c.name;
        // A refused sign-in leaves a non-empty status message for the user.
        EXPECT_TRUE(f.s().statusMessage() && !f.s().statusMessage()->isEmpty()) << c.name;
        // Neither the account's access token nor Drive's is kept after the refusal.
        EXPECT_FALSE(f.state.secure.entries.contains(QStringLiteral("accessToken"))) << c.name;
        EXPECT_FALSE(f.state.secure.entries.contains(QStringLiteral("gdriveAccessToken"))) << c.name;
        // `busy` is cleared even though the sign-in threw.
        EXPECT_FALSE(f.s().busy());
    }
}

TEST(DriveState, ALinkedDriveFolderIsIndexedOnceBrowsedAndPlayedWithARenewedToken) {
    GoogleWorld w;
    ASSERT_TRUE(w.server->isRunning()) << w.server->output().toStdString();
    addMusic(w.google);
    // With real audio, libmpv actually opens the Drive stream, so the duration check below can
    // pass only if the content was served.
    PlaybackFixture f(w.server->baseUrl(), /*realAudio=*/true);
    w.connect(f);
    runTask(f.s().signInWithGoogle());

    const LinkedFolder folder =
        runTask(f.s().linkCloudFolder(SourceType::gdrive, kMusic, QStringLiteral("Music")));
    // 3 is Alpha, Beta and Gamma from the Live subfolder; lyrics.txt is not counted.
    EXPECT_EQ(f.s().statusMessage(), QStringLiteral("Indexed 3 from Music"));
    std::vector<Track> tracks = driveTracks(f.s());
    ASSERT_EQ(tracks.size(), 3u);
    for (const Track& t : tracks) {
        // Each indexed track is tied to the Drive storage account registered on the server.
        EXPECT_TRUE(t.storageAccountId()) << "registered on the server: " << t.title().toStdString();
        EXPECT_FALSE(t.id().isEmpty());
    }
    // Indexing again adds nothing twice.
    runTask(f.s().refreshLinkedFolder(folder));
    EXPECT_EQ(f.s().statusMessage(), QStringLiteral("Indexed 0 from Music"));
    EXPECT_EQ(driveTracks(f.s()).size(), 3u);
    runTask(f.s().syncAll());
    EXPECT_EQ(f.s().statusMessage(), QStringLiteral("Synced: Music (nothing new)"));

    // Browsing lists only the direct children of Music: the Live folder, Alpha and Beta; Gamma
    // sits inside Live and the text file is left out.
    const std::vector<FolderEntry> entries = runTask(f.s().listFolderChildren(kMusic, folder));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, QStringLiteral("Live"));
    EXPECT_TRUE(entries[0].isFolder);
    EXPECT_FALSE(entries[0].mediaKind);
    EXPECT_EQ(entries[1].name, QStringLiteral("Alpha.wav"));
    EXPECT_EQ(entries[1].mediaKind, QStringLiteral("audio"));
    EXPECT_EQ(entries[1].sourceType, QStringLiteral("gdrive"));

    // The token ran out while the program sat idle (the tags of the files read by then);
    // the play renews it first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.s().cloudEnrichment().running(); }, 20000));
    // Requests before this point are skipped when checking which token Alpha's content carried.
    const qsizetype before = w.google.http().requests().size();
    const QString stale = *f.s().clouds().drive().session().accessToken();
    f.s().clouds().drive().session().setAccessToken(stale, QDateTime::currentDateTimeUtc().addSecs(-5));
    w.google.expireAccessTokens();
    const Track alpha = *std::find_if(tracks.begin(), tracks.end(),
                                      [](const Track& t) { return t.title() == QLatin1String("Alpha"); });
    runTask(f.s().playTrack(alpha, tracks));
    const QString renewed = w.google.lastIssuedAccessToken();
    EXPECT_NE(renewed, stale);
    // Every request for Alpha's content carried the renewed token.
    int mediaRequests = 0;
    // `mid(before)` keeps only the requests made by this play.
    for (const FakeHttpServer::Request& r : w.google.http().requests().mid(before)) {
        if (r.target.startsWith("/drive/v3/files/a?alt=media")) {
            ++mediaRequests;
            EXPECT_EQ(r.header("authorization"), "Bearer " + renewed.toLatin1());
        }
    }
    EXPECT_GE(mediaRequests, 1);
    // libmpv opened the stream, which the stand-in serves only with a valid token.
    ASSERT_TRUE(f.handler->player()->duration());
    EXPECT_NEAR(std::chrono::duration<double>(*f.handler->player()->duration()).count(), 4.0, 0.1);
    // The renewed token is also written back to the secure store.
    EXPECT_EQ(f.state.secure.entries.value(QStringLiteral("gdriveAccessToken")), renewed);
}

TEST(DriveState, ARefusedRefreshEndsOnlyTheDriveConnectionAndAnOutageChangesNothing) {
    GoogleWorld w;
    ASSERT_TRUE(w.server->isRunning()) << w.server->output().toStdString();
    addMusic(w.google);
    PlaybackFixture f(w.server->baseUrl());
    w.connect(f);
    runTask(f.s().signInWithGoogle());
    const LinkedFolder folder =
        runTask(f.s().linkCloudFolder(SourceType::gdrive, kMusic, QStringLiteral("Music")));
    // The library size, checked after the refused refresh to show that no track was dropped.
    const size_t libraryBefore = f.s().tracks()->size();

    // Google cannot be reached for the refresh: everything stays as it is.
    w.google.expireAccessTokens();
    // With the token endpoint down, the refresh fails, but the Drive connection, its refresh token
    // and the account session all stay.
    w.google.tokenEndpointDown = true;
    EXPECT_ANY_THROW(runTask(f.s().refreshLinkedFolder(folder)));
    EXPECT_TRUE(f.s().cloudConnected(SourceType::gdrive));
    EXPECT_TRUE(f.state.secure.entries.contains(QStringLiteral("gdriveRefreshToken")));
    EXPECT_TRUE(f.s().session());

    // Google refuses the refresh token: Drive is disconnected, the account is not.
    w.google.tokenEndpointDown = false;
    // Now the endpoint answers but refuses the refresh token, which is what ends the Drive
    // connection.
    w.google.revokeRefreshToken();
    EXPECT_ANY_THROW(runTask(f.s().refreshLinkedFolder(folder)));
    // The Drive tokens leave the store after the failure is reported, so the test waits up to 5 s
    // for that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.state.secure.entries.contains(QStringLiteral("gdriveRefreshToken")); }, 5000));
    EXPECT_FALSE(f.s().cloudConnected(SourceType::gdrive));
    EXPECT_EQ(f.s().statusMessage(), GoogleDriveSource::kReconnect);
    EXPECT_FALSE(f.state.secure.entries.contains(QStringLiteral("gdriveAccessToken")));
    EXPECT_FALSE(f.state.prefs->text(QStringLiteral("gdriveEmail")));
    EXPECT_TRUE(f.s().session());
    // The account's own access token is kept; only Drive's entries are cleared.
    EXPECT_TRUE(f.state.secure.entries.contains(QStringLiteral("accessToken")));
    // The linked folder and its tracks stay in the library while Drive is disconnected.
    EXPECT_EQ(f.s().linkedFolders().size(), 1u);
    EXPECT_EQ(f.s().tracks()->size(), libraryBefore);
    // The disconnected folder is skipped by a sync and refused when browsed.
    runTask(f.s().syncAll());
    try {
        runTask(f.s().listFolderChildren(kMusic, folder));
        FAIL() << "browsing a disconnected Drive folder must fail";
    } catch (const std::exception& e) {
        // `errorText` renders the thrown error as the user sees it.
        EXPECT_EQ(errorText(e), QStringLiteral("Bad state: Connect Google Drive first"));
    }
}

TEST(DriveState, RemovingDriveFromTheLibraryKeepsOtherSources) {
    GoogleWorld w;
    ASSERT_TRUE(w.server->isRunning()) << w.server->output().toStdString();
    addMusic(w.google);
    PlaybackFixture f(w.server->baseUrl());
    w.connect(f);
    runTask(f.s().signInWithGoogle());
    runTask(f.s().linkCloudFolder(SourceType::gdrive, kMusic, QStringLiteral("Music")));
    // Three of the library's tracks are the Drive files just indexed.
    const size_t others = f.s().tracks()->size() - 3; // the welcome track

    // With these arguments the Drive tracks are removed and Drive is disconnected, as the status
    // message shows.
    runTask(f.s().removeCloudFromLibrary(false, true, QStringLiteral("gdrive")));
    EXPECT_EQ(f.s().statusMessage(), QStringLiteral("Removed 3 Google Drive item(s) · disconnected"));
    EXPECT_TRUE(driveTracks(f.s()).empty());
    EXPECT_EQ(f.s().tracks()->size(), others);
    EXPECT_FALSE(f.s().cloudConnected(SourceType::gdrive));
    EXPECT_FALSE(f.state.secure.entries.contains(QStringLiteral("gdriveAccessToken")));
    // The server forgot them too: a full sync on a new start brings none back.
    runTask(f.s().syncLibrary(true));
    EXPECT_TRUE(driveTracks(f.s()).empty());
}
