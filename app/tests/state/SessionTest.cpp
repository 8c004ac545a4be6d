// Sign-in, sync, session expiry, sign-out and start-up against the real account server.

#include "StateFixture.h"

#include "support/LocalAccountServer.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Drives AppState through sign-in, incremental sync, session expiry, sign-out, start-up and
// invites against a LocalAccountServer, on a StateFixture with an in-memory secure store, INI
// preferences and a cache file. Each test seeds the server through its own ApiClient in
// signUpOnServer, then signs the state in. otherDevice logs a second client into the same account
// so that changes made elsewhere must reach the state by sync. A restart is simulated with
// rebuild, which keeps the stores and the cache file but builds a new ApiClient and AppState, so
// bootstrap has only what was stored to restore the session from.
const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("correct horse");

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        // Fails the test with the server's own output when it did not start; the fixture is built
        // only after, so every test talks to a live server.
        ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
        f = std::make_unique<StateFixture>(server.baseUrl());
    }

    // Another device of the same account.
    std::unique_ptr<ApiClient> otherDevice() {
        const QString base = server.baseUrl();
        auto client = std::make_unique<ApiClient>([base] { return base; });
        // The device name differs from the one the state signs in with, so the server sees two
        // devices of one account.
        runTask(client->login(kEmail, kPassword, QStringLiteral("phone")));
        return client;
    }

    // Creates the account and seeds it: t1 as a Google Drive track with a remote id, t2 as a
    // hosted-storage track with a server-relative path, and playlist p1 holding t1. Its client is
    // discarded afterwards, so the state under test still starts signed out.
    void signUpOnServer() {
        ApiClient client([base = server.baseUrl()] { return base; });
        runTask(client.registerAccount(kEmail, kPassword, QStringLiteral("Ada"), QStringLiteral("laptop")));
        runTask(client.upsertTracks(
            {makeTrack(R"({"id":"t1","title":"One","sourceType":"gdrive","remoteId":"g1"})"),
             makeTrack(
                 R"({"id":"t2","title":"Two","sourceType":"rivovad","pathOrUri":"/storage/rivovad/files/x"})")}));
        runTask(client.upsertPlaylist(
            Playlist{QStringLiteral("p1"), QStringLiteral("Mix"), {{QStringLiteral("t1"), 0}}}));
    }

    LocalAccountServer server;
    std::unique_ptr<StateFixture> f;
};

} // namespace

TEST_F(Session, SignInPersistsTheSessionAndSyncsEverything) {
    signUpOnServer();
    AppState& s = *f->state;
    // The address is padded with spaces; the session's email equal to kEmail shows that login
    // trims it.
    runTask(s.login(QStringLiteral("  ") + kEmail + QStringLiteral(" "), kPassword));
    ASSERT_TRUE(s.session());
    EXPECT_EQ(s.session()->user.email, kEmail);
    EXPECT_FALSE(s.busy());
    EXPECT_FALSE(s.statusMessage());
    // Both tokens go to the secure store, while the preferences get only the email and the device
    // id.
    EXPECT_EQ(f->secure.entries.value(QStringLiteral("accessToken")), s.session()->accessToken);
    EXPECT_EQ(f->secure.entries.value(QStringLiteral("refreshToken")), s.session()->refreshToken);
    EXPECT_EQ(f->prefs->text(QStringLiteral("userEmail")), kEmail);
    EXPECT_EQ(f->prefs->text(QStringLiteral("deviceId")), s.session()->deviceId);
    EXPECT_FALSE(f->prefs->text(QStringLiteral("accessToken"))); // never in the clear

    // The two server tracks come first and the welcome track is added last, giving three ids.
    EXPECT_EQ(idsOf(*s.tracks()), (QStringList{"t1", "t2", kWelcomeId}));
    // Hosted-storage paths become absolute against the server.
    EXPECT_EQ(s.tracks()->at(1).pathOrUri(), server.baseUrl() + QStringLiteral("/storage/rivovad/files/x"));
    ASSERT_EQ(s.playlists().size(), 1u);
    EXPECT_TRUE(s.lastSyncAt());
    EXPECT_EQ(f->prefs->text(QStringLiteral("lastSyncAt")), formatIso8601UtcQ(*s.lastSyncAt()));
    ASSERT_TRUE(s.storageUsage());
    EXPECT_GT(s.storageUsage()->quotaBytes, 0);
    // The cache file is written during sign-in with the same three tracks.
    EXPECT_EQ(runTask(LibraryCache(f->cachePath()).load()).size(), 3u);
}

TEST_F(Session, IncrementalSyncSeesAnotherDevicesChangesAndDeletions) {
    signUpOnServer();
    AppState& s = *f->state;
    runTask(s.login(kEmail, kPassword));
    auto phone = otherDevice();
    // Retitles t1 and adds t3 from the phone, so the sync has to apply an update, an addition and
    // deletions in one delta.
    runTask(phone->upsertTracks(
        {makeTrack(R"j({"id":"t1","title":"One (live)","sourceType":"gdrive","remoteId":"g1"})j"),
         makeTrack(R"({"id":"t3","title":"Three","sourceType":"gdrive","remoteId":"g3"})")}));
    runTask(phone->deleteTrack(QStringLiteral("t2")));
    runTask(phone->deletePlaylist(QStringLiteral("p1")));
    runTask(phone->upsertPlaylist(Playlist{QStringLiteral("p2"), QStringLiteral("New"), {}}));

    runTask(s.syncLibrary());
    EXPECT_EQ(idsOf(*s.tracks()), (QStringList{"t1", "t3", kWelcomeId}));
    EXPECT_EQ(s.tracks()->at(0).title(), QStringLiteral("One (live)"));
    ASSERT_EQ(s.playlists().size(), 1u);
    EXPECT_EQ(s.playlists()[0].id, QStringLiteral("p2"));
}

TEST_F(Session, AnExpiredSessionClearsEverythingLocal) {
    signUpOnServer();
    AppState& s = *f->state;
    runTask(s.login(kEmail, kPassword));
    // A device setting unrelated to the account, set to prove that an expiry wipes preferences as
    // well.
    f->prefs->setText(QStringLiteral("eqPreset"), QStringLiteral("Rock"));
    // The server no longer knows these tokens.
    f->api->setTokens(QStringLiteral("revoked"), QStringLiteral("revoked-too"));
    // Any authenticated call now fails; the state rethrows the ApiException after signing itself
    // out.
    EXPECT_THROW(runTask(s.toggleFavorite(QStringLiteral("t1"))), ApiException);
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Session expired — please sign in again"));
    EXPECT_FALSE(s.session());
    EXPECT_FALSE(s.busy());
    // Tracks, playlists, secrets, the preference set above and the cache file are all gone, so the
    // next account cannot see this one's library.
    EXPECT_TRUE(s.tracks()->empty());
    EXPECT_TRUE(s.playlists().empty());
    EXPECT_TRUE(f->secure.entries.isEmpty());
    EXPECT_FALSE(f->prefs->text(QStringLiteral("eqPreset")));
    EXPECT_FALSE(QFile::exists(f->cachePath()));
}

TEST_F(Session, SignOutWipesEveryPreferenceAndSecret) {
    signUpOnServer();
    AppState& s = *f->state;
    runTask(s.login(kEmail, kPassword));
    // Extra secrets and preferences beyond those sign-in writes, to show that sign-out clears the
    // whole stores and not only the session keys.
    f->secure.entries.insert(QStringLiteral("dropboxAccessToken"), QStringLiteral("dbx"));
    f->secure.entries.insert(QStringLiteral("lastfmSessionKey"), QStringLiteral("fm"));
    s.preferences().setBackgroundVideoPlayback(false);
    f->prefs->setText(QStringLiteral("linkedFolders"), QStringLiteral("[]"));
    // Kept before logout so the server side of the sign-out can be checked afterwards.
    const QString refresh = s.session()->refreshToken;
    runTask(s.logout());
    EXPECT_FALSE(s.session());
    EXPECT_TRUE(f->secure.entries.isEmpty());
    for (const char* key : {"userId", "userEmail", "displayName", "deviceId", "backgroundVideoPlayback",
                            "linkedFolders", "lastSyncAt"}) {
        EXPECT_FALSE(f->prefs->text(QString::fromLatin1(key))) << key;
    }
    // The server forgot the session too.
    ApiClient old([base = server.baseUrl()] { return base; });
    // A fresh client holding only the old refresh token; its refresh failing shows logout revoked
    // the session on the server.
    old.setTokens(std::nullopt, refresh);
    EXPECT_THROW(runTask(old.refresh()), ApiException);
}

TEST_F(Session, StartUpRestoresTheSessionAndTheLibrary) {
    signUpOnServer();
    runTask(f->state->login(kEmail, kPassword));
    const QString oldRefresh = f->state->session()->refreshToken;
    f->rebuild(server.baseUrl());
    AppState& s = *f->state;
    // Counts AppState::changed signals from the rebuilt state, so at least one must be emitted
    // during bootstrap.
    QSignalSpy changed(&s, &AppState::changed);
    runTask(s.bootstrap());
    EXPECT_TRUE(s.ready());
    ASSERT_TRUE(s.session());
    EXPECT_EQ(s.session()->user.email, kEmail);
    // Bootstrap exchanges the stored refresh token for a new one and stores the new one in place
    // of it.
    EXPECT_NE(f->secure.entries.value(QStringLiteral("refreshToken")), oldRefresh); // refreshed and stored
    EXPECT_EQ(idsOf(*s.tracks()), (QStringList{"t1", "t2", kWelcomeId}));
    EXPECT_FALSE(s.statusMessage());
    EXPECT_GE(changed.count(), 1);
}

TEST_F(Session, StartUpWithARevokedSessionEndsSignedOut) {
    signUpOnServer();
    runTask(f->state->login(kEmail, kPassword));
    // Replacing the stored refresh token makes the refresh at start-up fail as an expired session
    // would.
    f->secure.entries.insert(QStringLiteral("refreshToken"), QStringLiteral("no-longer-valid"));
    f->rebuild(server.baseUrl());
    runTask(f->state->bootstrap());
    EXPECT_TRUE(f->state->ready());
    EXPECT_FALSE(f->state->session());
    EXPECT_EQ(f->state->statusMessage(), QStringLiteral("Session expired — please sign in again"));
    EXPECT_TRUE(f->secure.entries.isEmpty());
}

TEST_F(Session, InviteSendsTheTrimmedAddress) {
    signUpOnServer();
    AppState& s = *f->state;
    runTask(s.login(kEmail, kPassword));
    runTask(s.inviteFamily(QStringLiteral("  bea@example.com ")));
    // The status echoes the address as typed, spaces included, while the family list below holds
    // the trimmed address.
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Invited   bea@example.com "));
    bool found = false;
    for (const FamilyMember& m : s.familyMembers()) {
        found = found || m.email == QLatin1String("bea@example.com");
    }
    EXPECT_TRUE(found);
}

TEST_F(Session, AWrongPasswordIsNotASessionExpiry) {
    signUpOnServer();
    AppState& s = *f->state;
    s.preferences().setContinueVideoWhileBrowsing(false);
    // Local state set before a failed sign-in: a preference and a cache file with one on-device
    // track, both checked afterwards.
    runTask(
        LibraryCache(f->cachePath()).save({makeTrack(R"({"id":"on-device","pathOrUri":"/music/a.mp3"})")}));
    EXPECT_THROW(runTask(s.login(kEmail, QStringLiteral("wrong password"))), ApiException);
    ASSERT_TRUE(s.statusMessage());
    EXPECT_FALSE(s.statusMessage()->isEmpty());
    EXPECT_NE(s.statusMessage(), QStringLiteral("Session expired — please sign in again"));
    EXPECT_FALSE(s.session());
    EXPECT_FALSE(s.busy());
    // Nothing on this device is wiped for a typing mistake.
    EXPECT_EQ(f->prefs->boolean(QStringLiteral("continueVideoWhileBrowsing")), false);
    EXPECT_TRUE(QFile::exists(f->cachePath()));
}

TEST_F(Session, WithoutAKeychainTheProgramStaysSignedOut) {
    signUpOnServer();
    // Every write to the secure store now fails; the flag lives on the fixture's store, so it
    // still holds after rebuild.
    f->secure.unavailable = true;
    AppState& s = *f->state;
    EXPECT_THROW(runTask(s.login(kEmail, kPassword)), SecureStoreUnavailable);
    EXPECT_FALSE(s.session());
    // No token is left on the client, so a sign-in whose tokens could not be stored is not half
    // done.
    EXPECT_FALSE(f->api->accessToken());
    EXPECT_TRUE(s.statusMessage()->startsWith(QStringLiteral("No system keychain is available")));
    f->rebuild(server.baseUrl());
    // With no keychain, start-up ends ready but signed out and reports the same keychain message.
    runTask(f->state->bootstrap());
    EXPECT_TRUE(f->state->ready());
    EXPECT_FALSE(f->state->session());
    EXPECT_TRUE(f->state->statusMessage()->startsWith(QStringLiteral("No system keychain is available")));
}
