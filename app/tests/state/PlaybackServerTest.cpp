// Play requests against the real account server: a hosted file streamed with the
// bearer token by libmpv, and the playback snapshot resumed on a second device.

#include "PlaybackFixture.h"

#include "support/LocalAccountServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("correct horse");

// Tones uploaded to the hosted storage of the uploader's account. A fresh sign-in
// before each one gives every upload a token of its own (for servers whose tokens
// live seconds).
std::vector<Track> uploadTones(ApiClient& uploader, const QTemporaryDir& dir, int count, int seconds) {
    std::vector<Track> tracks;
    for (int i = 0; i < count; ++i) {
        QFile file(dir.filePath(QStringLiteral("tone%1.wav").arg(i)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(makeWav(8000, 1, 8000 * seconds));
        file.close();
        runTask(uploader.login(kEmail, kPassword, QStringLiteral("upload")));
        tracks.push_back(
            runTask(uploader.uploadToRivovad(file.fileName(), QStringLiteral("Tone %1").arg(i), std::nullopt,
                                             std::nullopt, QStringLiteral("audio"))));
    }
    return tracks;
}

} // namespace

TEST(PlaybackWithServer, HostedFilePlaysWithBearerAndResumesOnAnotherDevice) {
    LocalAccountServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("tone.wav")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(makeWav(8000, 1, 8000 * 8)); // eight seconds
    file.close();
    ApiClient uploader([base = server.baseUrl()] { return base; });
    runTask(uploader.registerAccount(kEmail, kPassword, QStringLiteral("Ada"), QStringLiteral("upload")));
    const Track uploaded = runTask(uploader.uploadToRivovad(
        file.fileName(), QStringLiteral("Tone"), std::nullopt, std::nullopt, QStringLiteral("audio")));

    PlaybackFixture laptop(server.baseUrl(), /*realAudio=*/true);
    runTask(laptop.s().login(kEmail, kPassword));
    runTask(laptop.s().playTrack(uploaded));
    // The load only finishes once libmpv opened the stream, which the server refuses
    // without the bearer token.
    const HeaderMap sent = laptop.handler->trackHeaders().value(uploaded.id());
    EXPECT_EQ(sent.value(QStringLiteral("Authorization")),
              QStringLiteral("Bearer ") + *laptop.state.api->accessToken());
    ASSERT_TRUE(laptop.handler->player()->duration());
    EXPECT_NEAR(std::chrono::duration<double>(*laptop.handler->player()->duration()).count(), 8.0, 0.1);
    EXPECT_EQ(laptop.handler->currentTrack()->pathOrUri(), server.baseUrl() + *uploaded.pathOrUri());

    runTask(laptop.handler->seek(std::chrono::milliseconds(3000)));
    const Track welcome = *std::find_if(laptop.s().tracks()->begin(), laptop.s().tracks()->end(),
                                        [](const Track& t) { return t.id() == kWelcomeId; });
    // A queue addition pushes the snapshot with the current position.
    runTask(laptop.s().addToQueue(welcome));
    const bool pushed = QTest::qWaitFor(
        [&] { return laptop.s().lastPlayback() && laptop.s().lastPlayback()->positionMs >= 3000; }, 5000);
    ASSERT_TRUE(pushed);
    const PlaybackSnapshot whilePlaying = *laptop.s().lastPlayback();
    EXPECT_EQ(whilePlaying.trackId, uploaded.id());
    EXPECT_EQ(whilePlaying.queue, (QStringList{uploaded.id(), kWelcomeId}));
    EXPECT_TRUE(whilePlaying.isPlaying);
    // The laptop keeps sending snapshots while it plays; the other device continues from
    // the last one, which the pause sends.
    runTask(laptop.handler->pause());
    const bool pausedPushed = QTest::qWaitFor(
        [&] { return laptop.s().lastPlayback() && !laptop.s().lastPlayback()->isPlaying; }, 5000);
    ASSERT_TRUE(pausedPushed);
    const PlaybackSnapshot saved = *laptop.s().lastPlayback();
    EXPECT_EQ(saved.trackId, uploaded.id());

    PlaybackFixture desktop(server.baseUrl(), /*realAudio=*/true);
    runTask(desktop.s().login(kEmail, kPassword));
    ASSERT_TRUE(desktop.s().lastPlayback());
    EXPECT_EQ(desktop.s().lastPlayback()->positionMs, saved.positionMs);
    runTask(desktop.s().resumeLastPlayback(/*autoplay=*/false));
    ASSERT_TRUE(desktop.handler->currentTrack());
    EXPECT_EQ(desktop.handler->currentTrack()->id(), uploaded.id());
    // mpv reports the pause asynchronously, after the start of playback it follows.
    const bool paused = QTest::qWaitFor([&] { return !desktop.handler->player()->playing(); }, 3000);
    EXPECT_TRUE(paused);
    const double position = std::chrono::duration<double>(desktop.handler->player()->position()).count();
    EXPECT_NEAR(position, saved.positionMs / 1000.0, 0.3);
}

TEST(PlaybackWithServer, SnapshotFollowsPlaybackAndAnotherDeviceContinuesWhereThisOneStopped) {
    LocalAccountServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    QTemporaryDir dir;
    ApiClient uploader([base = server.baseUrl()] { return base; });
    runTask(uploader.registerAccount(kEmail, kPassword, QStringLiteral("Ada"), QStringLiteral("upload")));
    const std::vector<Track> queue = uploadTones(uploader, dir, 3, 20);
    QStringList queueIds = idsOf(queue);

    PlaybackFixture laptop(server.baseUrl(), /*realAudio=*/true);
    AppState& s = laptop.s();
    runTask(s.login(kEmail, kPassword));
    const auto saved = [&] { return s.lastPlayback(); };

    // The start of a track sends the snapshot with the whole queue, not the loaded window.
    runTask(s.playTrack(queue[0], queue));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved() && saved()->trackId == queue[0].id(); }, 5000));
    EXPECT_EQ(saved()->queue, queueIds);
    EXPECT_TRUE(saved()->isPlaying);

    // A pause sends where it stopped.
    runTask(laptop.handler->seek(std::chrono::milliseconds(3000)));
    runTask(laptop.handler->pause());
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved() && !saved()->isPlaying; }, 5000));
    EXPECT_NEAR(static_cast<double>(saved()->positionMs), 3000.0, 300.0);

    // While playing, the snapshot is sent again now and then.
    s.setPlaybackPushInterval(std::chrono::milliseconds(50));
    runTask(laptop.handler->play());
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved()->isPlaying && saved()->positionMs > 3000; }, 10000));

    // "Next" is a new track: counted once on the server, and the snapshot follows.
    s.setPlaybackPushInterval(std::chrono::seconds(30));
    runTask(laptop.handler->skipToNext());
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved()->trackId == queue[1].id(); }, 5000));
    runTask(laptop.handler->seek(std::chrono::milliseconds(5000)));

    // Signing out sends the last position while the session still holds.
    runTask(s.logout());

    ApiClient phone([base = server.baseUrl()] { return base; });
    runTask(phone.login(kEmail, kPassword, QStringLiteral("phone")));
    const LibraryDelta delta = runTask(phone.delta(std::nullopt));
    for (const Track& t : delta.tracks) {
        if (t.id() == queue[0].id() || t.id() == queue[1].id()) {
            EXPECT_EQ(t.playCount(), 1) << t.title().toStdString();
        } else if (t.id() == queue[2].id()) {
            EXPECT_EQ(t.playCount(), 0);
        }
    }

    PlaybackFixture desktop(server.baseUrl(), /*realAudio=*/true);
    runTask(desktop.s().login(kEmail, kPassword));
    ASSERT_TRUE(desktop.s().lastPlayback());
    const PlaybackSnapshot stopped = *desktop.s().lastPlayback();
    EXPECT_EQ(stopped.trackId, queue[1].id());
    EXPECT_EQ(stopped.queue, queueIds);
    EXPECT_NEAR(static_cast<double>(stopped.positionMs), 5000.0, 500.0);
    runTask(desktop.s().resumeLastPlayback(/*autoplay=*/false));
    ASSERT_TRUE(desktop.handler->currentTrack());
    EXPECT_EQ(desktop.handler->currentTrack()->id(), queue[1].id());
    EXPECT_EQ(idsOf(desktop.handler->catalog()), queueIds);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !desktop.handler->player()->playing(); }, 3000));
    EXPECT_NEAR(std::chrono::duration<double>(desktop.handler->player()->position()).count(),
                stopped.positionMs / 1000.0, 0.3);
}

TEST(PlaybackWithServer, HostedTracksPlayOnAcrossAccessTokenExpiry) {
    // Access tokens that live two seconds: every later load meets an expired one.
    LocalAccountServer server({QStringLiteral("--access-ttl"), QStringLiteral("2")});
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    QTemporaryDir dir;
    ApiClient uploader([base = server.baseUrl()] { return base; });
    runTask(uploader.registerAccount(kEmail, kPassword, QStringLiteral("Ada"), QStringLiteral("upload")));
    const std::vector<Track> queue = uploadTones(uploader, dir, 3, 30);

    PlaybackFixture laptop(server.baseUrl(), /*realAudio=*/true);
    AppState& s = laptop.s();
    runTask(s.login(kEmail, kPassword));
    ApiClient& api = *laptop.state.api;
    const auto outlived = [&] {
        // The token in hand now is refused by the time this returns true.
        const std::optional<QDateTime> expiry = api.accessTokenExpiresAt();
        return expiry && QTest::qWaitFor(
                             [&] { return QDateTime::currentDateTimeUtc() > expiry->addMSecs(300); }, 10000);
    };

    runTask(s.playTrack(queue[0], queue));
    ASSERT_TRUE(laptop.handler->player()->duration());
    for (int next = 1; next < 3; ++next) {
        ASSERT_TRUE(outlived());
        EXPECT_NO_THROW(runTask(laptop.handler->skipToNext())) << "track " << next;
        ASSERT_TRUE(laptop.handler->currentTrack());
        EXPECT_EQ(laptop.handler->currentTrack()->id(), queue[next].id());
        EXPECT_NE(laptop.handler->playbackState().processingState, SessionProcessingState::error)
            << s.statusMessage().value_or(QString()).toStdString();
        EXPECT_TRUE(laptop.handler->player()->playing());
    }
    // Back to a track whose neighbours were loaded long ago.
    ASSERT_TRUE(outlived());
    EXPECT_NO_THROW(runTask(laptop.handler->skipToQueueItem(0)));
    EXPECT_EQ(laptop.handler->currentTrack()->id(), queue[0].id());
    EXPECT_NE(laptop.handler->playbackState().processingState, SessionProcessingState::error);
    EXPECT_FALSE(s.statusMessage() && s.statusMessage()->startsWith(QStringLiteral("Playback failed")))
        << s.statusMessage()->toStdString();
}
