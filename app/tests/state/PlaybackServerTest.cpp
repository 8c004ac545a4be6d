// Play requests against the real account server: a hosted file streamed with the
// bearer token by libmpv, and the playback snapshot resumed on a second device.

#include "PlaybackFixture.h"

#include "support/LocalAccountServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("correct horse");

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
    const PlaybackSnapshot saved = *laptop.s().lastPlayback();
    EXPECT_EQ(saved.trackId, uploaded.id());
    EXPECT_EQ(saved.queue, (QStringList{uploaded.id(), kWelcomeId}));
    EXPECT_TRUE(saved.isPlaying);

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
