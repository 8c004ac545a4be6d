// The client against our real account server on a loopback port.

#include "api/ApiClient.h"

#include "support/AsyncTest.h"
#include "support/LocalAccountServer.h"
#include "support/MediaFiles.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <boost/json.hpp>
#include <qcoro/qcoronetworkreply.h>

#include <gtest/gtest.h>

namespace {

class ApiServer : public ::testing::Test {
protected:
    // Each test gets its own server. If the server did not start, the test fails at once and
    // prints the server's output.
    void SetUp() override { ASSERT_TRUE(server.isRunning()) << server.output().toStdString(); }

    // All clients share one base URL, so several clients can act as separate devices on one
    // account.
    std::unique_ptr<ApiClient> newClient() {
        const QString base = server.baseUrl();
        return std::make_unique<ApiClient>([base] { return base; });
    }

    AuthSession signUp(ApiClient& client, const QString& email = QStringLiteral("ada@example.com")) {
        return runTask(client.registerAccount(email, QStringLiteral("correct horse"), QStringLiteral("Ada"),
                                              QStringLiteral("ada-laptop")));
    }

    static Track track(const char* json) { return Track::fromJson(boost::json::parse(json).as_object()); }

    // Sorted, so that comparisons ignore the order in which the server lists tracks.
    static QStringList ids(const std::vector<Track>& tracks) {
        QStringList out;
        for (const Track& t : tracks) {
            out << t.id();
        }
        out.sort();
        return out;
    }

    LocalAccountServer server;
};

// Runs the task to its end. An ApiException becomes its message and status, and success gives a
// marker pair that no expected value matches. Other exceptions pass through.
std::pair<QString, std::optional<int>> failureOf(auto task) {
    try {
        runTask(std::move(task));
    } catch (const ApiException& e) {
        return {e.message(), e.statusCode()};
    }
    return {QStringLiteral("<no ApiException>"), std::nullopt};
}

// Fetches a URL outside ApiClient, with a bearer token. The manager and the reply stay in the
// coroutine frame until the reply finishes.
QCoro::Task<QByteArray> download(QString url, QString token) {
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("authorization", "Bearer " + token.toUtf8());
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    co_await reply.get();
    co_return reply->readAll();
}

} // namespace

TEST_F(ApiServer, RegisterLoginAndRefusals) {
    auto client = newClient();
    // The padded, mixed-case email comes back trimmed and lowercased.
    const AuthSession session = signUp(*client, QStringLiteral("  Ada@Example.COM "));
    EXPECT_EQ(session.user.email, QStringLiteral("ada@example.com"));
    EXPECT_EQ(session.user.displayName, QStringLiteral("Ada"));
    EXPECT_FALSE(session.deviceId.isEmpty());
    EXPECT_EQ(client->accessToken(), session.accessToken);

    auto other = newClient();
    const auto duplicate =
        failureOf(other->registerAccount(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"),
                                         QStringLiteral("Ada"), QStringLiteral("pc")));
    // The server answers 409 for an email already registered, 401 for a wrong password and 400 for
    // a password that is too short. The first two carry a non-empty message.
    EXPECT_EQ(duplicate.second, 409);
    EXPECT_FALSE(duplicate.first.isEmpty());
    const auto wrong = failureOf(other->login(QStringLiteral("ada@example.com"),
                                              QStringLiteral("wrong password"), QStringLiteral("pc")));
    EXPECT_EQ(wrong.second, 401);
    EXPECT_FALSE(wrong.first.isEmpty());
    const auto tooShort = failureOf(other->registerAccount(
        QStringLiteral("b@example.com"), QStringLiteral("short"), QStringLiteral("B"), QStringLiteral("pc")));
    EXPECT_EQ(tooShort.second, 400);

    const AuthSession second = runTask(other->login(QStringLiteral("ada@example.com"),
                                                    QStringLiteral("correct horse"), QStringLiteral("pc")));
    // Signing in on another client reaches the same user.
    EXPECT_EQ(second.user.id, session.user.id);
    EXPECT_NE(second.deviceId, session.deviceId); // one device record per sign-in
}

TEST_F(ApiServer, TwoDevicesShareTheLibrary) {
    auto a = newClient();
    signUp(*a);
    auto b = newClient();
    runTask(b->login(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"),
                     QStringLiteral("desktop")));

    // t1 carries a localPath, which the server must not pass on to another device; this is checked
    // below.
    const std::vector<Track> saved = runTask(a->upsertTracks(
        {track(
             R"({"id":"t1","sourceType":"gdrive","remoteId":"drive-1","title":"One","durationMs":1000,"localPath":"/offline/t1.mp3"})"),
         track(R"({"id":"t2","sourceType":"local_import","title":"Two","pathOrUri":"/home/ada/two.mp3"})")}));
    EXPECT_EQ(ids(saved), (QStringList{"t1", "t2"}));
    Playlist playlist;
    playlist.id = QStringLiteral("p1");
    playlist.name = QStringLiteral("Road trip");
    playlist.items = {{QStringLiteral("t1"), 0}, {QStringLiteral("t2"), 1}};
    EXPECT_EQ(runTask(a->upsertPlaylist(playlist)).items.size(), 2u);
    PlaybackSnapshot snapshot;
    snapshot.trackId = QStringLiteral("t1");
    snapshot.positionMs = 42000;
    snapshot.queue = {QStringLiteral("t1"), QStringLiteral("t2")};
    snapshot.isPlaying = true;
    runTask(a->savePlayback(snapshot));
    // This call also passes a cloud refresh token, as its fifth argument.
    const StorageAccount storage = runTask(
        a->upsertStorage(QStringLiteral("gdrive"), QStringLiteral("Drive"), QStringLiteral("g-account"),
                         QStringLiteral("cloud-access"), QStringLiteral("cloud-refresh")));
    EXPECT_EQ(storage.type, QStringLiteral("gdrive"));

    // The second device's first full delta sees everything the first device saved.
    const LibraryDelta full = runTask(b->delta(std::nullopt));
    EXPECT_EQ(ids(full.tracks), (QStringList{"t1", "t2"}));
    for (const Track& t : full.tracks) {
        EXPECT_FALSE(t.localPath()) << "device-only data reached another device";
        // Every track comes back with an updatedAt that the server has stamped.
        EXPECT_TRUE(t.updatedAt());
    }
    ASSERT_EQ(full.playlists.size(), 1u);
    EXPECT_EQ(full.playlists[0].name, QStringLiteral("Road trip"));
    ASSERT_TRUE(full.playback);
    EXPECT_EQ(full.playback->positionMs, 42000);
    EXPECT_EQ(full.playback->queue, snapshot.queue);
    ASSERT_EQ(full.storages.size(), 1u);

    runTask(a->deleteTrack(QStringLiteral("t1")));
    // Only ids that existed are counted, so the unknown id adds nothing.
    EXPECT_EQ(runTask(a->bulkDeleteTracks({QStringLiteral("t2"), QStringLiteral("no-such-track")})), 1);
    runTask(a->deletePlaylist(QStringLiteral("p1")));
    // Asking since the first delta's server time returns only the deletions, as id lists, with no
    // tracks.
    const LibraryDelta changes = runTask(b->delta(full.serverTime));
    EXPECT_TRUE(changes.tracks.empty());
    QStringList deleted = changes.deletedTrackIds;
    deleted.sort();
    EXPECT_EQ(deleted, (QStringList{"t1", "t2"}));
    EXPECT_EQ(changes.deletedPlaylistIds, QStringList{"p1"});
}

TEST_F(ApiServer, LoudnessMeasuredOnOneDeviceReachesTheOther) {
    auto a = newClient();
    signUp(*a);
    auto b = newClient();
    runTask(b->login(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"),
                     QStringLiteral("desktop")));
    const Track tagged =
        track(R"({"id":"t1","sourceType":"gdrive","remoteId":"drive-1","title":"Tagged","trackGainDb":-8.31,
                  "trackPeak":0.988,"albumGainDb":-7.9,"albumPeak":1.0,"loudnessSource":"tag"})");
    const Track plain = track(R"({"id":"t2","sourceType":"gdrive","remoteId":"drive-2","title":"Untagged"})");
    runTask(a->upsertTracks({tagged, plain}));
    const LibraryDelta first = runTask(b->delta(std::nullopt));
    ASSERT_EQ(first.tracks.size(), 2u);
    for (const Track& t : first.tracks) {
        // Only the tagged track has loudness. The plain one must come back with none.
        EXPECT_EQ(t.loudness(), t.id() == QLatin1String("t1") ? tagged.loudness() : std::nullopt)
            << t.id().toStdString();
    }

    // Device A measures the untagged track; B gets the result with the next changes.
    const Loudness measured{-2.5, 0.5012, std::nullopt, std::nullopt, Loudness::Source::Measured};
    // copyWith changes only the loudness, so the track's other fields are sent again unchanged.
    runTask(a->upsertTracks({plain.copyWith({.loudness = measured})}));
    const LibraryDelta changes = runTask(b->delta(first.serverTime));
    // Only the changed track is in the delta.
    ASSERT_EQ(changes.tracks.size(), 1u);
    EXPECT_EQ(changes.tracks[0].id(), QStringLiteral("t2"));
    EXPECT_EQ(changes.tracks[0].loudness(), measured);
}

TEST_F(ApiServer, PurgePlanAndHousehold) {
    auto client = newClient();
    signUp(*client);
    runTask(
        client->upsertStorage(QStringLiteral("dropbox"), QStringLiteral("Dropbox"), QStringLiteral("dbx")));
    runTask(client->upsertTracks(
        {track(R"({"id":"d1","sourceType":"dropbox","remoteId":"id:1","title":"D"})"),
         track(R"({"id":"l1","sourceType":"local_import","title":"L","pathOrUri":"/x.mp3"})")}));
    // Purging the source removes its one track and the storage account, and the other source's
    // track stays.
    const auto purged = runTask(client->purgeSource(QStringLiteral("dropbox"), true));
    EXPECT_EQ(purged.removedTracks, 1);
    EXPECT_TRUE(purged.storageRemoved);
    EXPECT_EQ(ids(runTask(client->delta(std::nullopt)).tracks), QStringList{"l1"});

    const PlanInfo plan = runTask(client->plan());
    // Nothing has been uploaded yet, so no storage is in use.
    EXPECT_EQ(plan.usedBytes, 0);
    EXPECT_GT(plan.quotaBytes, 0);
    runTask(client->inviteFamily(QStringLiteral("bea@example.com")));
    const auto members = runTask(client->familyMembers());
    ASSERT_FALSE(members.empty());
    bool invited = false;
    for (const FamilyMember& m : members) {
        // The invited address must appear among the listed members.
        invited = invited || m.email == QLatin1String("bea@example.com");
    }
    EXPECT_TRUE(invited);
}

TEST_F(ApiServer, UploadsARealFileAndPlaysItBack) {
    auto client = newClient();
    signUp(*client);
    QTemporaryDir dir;
    const QByteArray wav = makeWav(44100, 2, 44100); // one second
    QFile file(dir.filePath(QStringLiteral("tone.wav")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(wav);
    file.close();

    const Track uploaded =
        runTask(client->uploadToRivovad(file.fileName(), QStringLiteral("Tone"), QStringLiteral("Ada"),
                                        QStringLiteral("Tests"), QStringLiteral("audio")));
    EXPECT_EQ(uploaded.sourceType(), QStringLiteral("rivovad"));
    EXPECT_EQ(uploaded.title(), QStringLiteral("Tone"));
    ASSERT_TRUE(uploaded.pathOrUri());
    // pathOrUri is a server path, so it is joined to the base URL.
    const QString url = server.baseUrl() + *uploaded.pathOrUri();
    EXPECT_EQ(runTask(download(url, *client->accessToken())), wav);
    // The used bytes equal the uploaded file's size exactly.
    EXPECT_EQ(runTask(client->plan()).usedBytes, wav.size());
}

TEST_F(ApiServer, AStaleAccessTokenIsRefreshedTransparently) {
    auto client = newClient();
    const AuthSession first = signUp(*client);
    int sessions = 0;
    client->setOnSession([&](const AuthSession&) -> QCoro::Task<> {
        ++sessions;
        co_return;
    });
    // An access token the server does not know, paired with the real refresh token: the first call
    // is refused, the client refreshes, and the call is retried.
    client->setTokens(QStringLiteral("stale-token"), first.refreshToken);
    EXPECT_GT(runTask(client->plan()).quotaBytes, 0);
    // The transparent refresh reports exactly one new session.
    EXPECT_EQ(sessions, 1);
    EXPECT_NE(client->refreshToken(), first.refreshToken); // rotated

    // Once the rotated pair is in use, the old refresh token is used up: presenting it
    // again ends that session. (A retry before that would get the same pair back.)
    runTask(client->refresh());
    // The explicit refresh with the rotated token reports a second session.
    EXPECT_EQ(sessions, 2);
    auto thief = newClient();
    // A separate client presents only the first refresh token, which is now used up.
    thief->setTokens(std::nullopt, first.refreshToken);
    EXPECT_EQ(
        failureOf(thief->refresh()),
        std::make_pair(QStringLiteral("Session expired — please sign in again"), std::optional<int>(401)));
    // After a refused refresh, the client no longer holds a refresh token.
    EXPECT_FALSE(thief->refreshToken());
}

TEST_F(ApiServer, LogoutEndsTheSessionOnTheServer) {
    auto client = newClient();
    const AuthSession session = signUp(*client);
    runTask(client->logout());
    EXPECT_FALSE(client->accessToken());
    auto again = newClient();
    again->setTokens(session.accessToken, session.refreshToken);
    // The server refuses the old pair after logout, even when it is used from another client.
    EXPECT_EQ(failureOf(again->plan()).first, QStringLiteral("Session expired — please sign in again"));
}

TEST(ApiServerTokens, AFreshTokenIsOneThatOutlivesTheAskedTime) {
    // This server issues access tokens that last 120 seconds.
    LocalAccountServer server({QStringLiteral("--access-ttl"), QStringLiteral("120")});
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    ApiClient client([base = server.baseUrl()] { return base; });
    // While signed out there is no token to return.
    EXPECT_EQ(runTask(client.freshAccessToken(std::chrono::seconds(60))), std::nullopt) << "signed out";
    const QDateTime before = QDateTime::currentDateTimeUtc();
    runTask(client.registerAccount(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"),
                                   QStringLiteral("Ada"), QStringLiteral("laptop")));
    ASSERT_TRUE(client.accessTokenExpiresAt());
    // The bounds of 119 and 121 seconds allow for rounding to whole seconds on either side of the
    // call.
    EXPECT_GE(*client.accessTokenExpiresAt(), before.addSecs(119));
    EXPECT_LE(*client.accessTokenExpiresAt(), QDateTime::currentDateTimeUtc().addSecs(121));
    const QString first = *client.accessToken();

    // Valid for the next minute: kept.
    EXPECT_EQ(runTask(client.freshAccessToken(std::chrono::seconds(60))), first);
    // Not valid for the next three minutes: a new one, which the server accepts.
    const std::optional<QString> renewed = runTask(client.freshAccessToken(std::chrono::seconds(180)));
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, first);
    EXPECT_EQ(client.accessToken(), renewed);
    EXPECT_NO_THROW(runTask(client.plan()));
    // Refused by a stream: renewed whatever its age.
    const std::optional<QString> again = runTask(client.freshAccessToken(std::chrono::seconds(0), true));
    // The second argument, true, forces renewal even when 0 seconds are asked for.
    EXPECT_NE(again, renewed);
    // Storing the same token keeps its known age; another token's age is unknown.
    client.setTokens(again, client.refreshToken());
    EXPECT_TRUE(client.accessTokenExpiresAt());
    // An unknown token is stored with an unknown age, so there is no expiry.
    client.setTokens(QStringLiteral("restored"), client.refreshToken());
    EXPECT_FALSE(client.accessTokenExpiresAt());
}
