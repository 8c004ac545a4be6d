// Signing out ends playback: sound and picture stop, and the queue, the item the mini
// player and the media session show are emptied. Real libmpv players without sound
// or picture devices, our own account server, media made by ffmpeg.

#include "PlaybackFixture.h"

#include "support/LocalAccountServer.h"

#include <gtest/gtest.h>

namespace {

const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("correct horse");

// What plays when the user signs out.
enum class Playing { audio, video, videoPaused };

class SignOutStopsPlayback : public ::testing::TestWithParam<Playing> {};

} // namespace

TEST_P(SignOutStopsPlayback, AndEmptiesTheQueueAndTheSession) {
    LocalAccountServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    PlaybackFixture f(server.baseUrl(), /*realAudio=*/true);
    ApiClient client([base = server.baseUrl()] { return base; });
    runTask(client.registerAccount(kEmail, kPassword, QStringLiteral("Ada"), QStringLiteral("phone")));
    AppState& s = f.s();
    runTask(s.login(kEmail, kPassword));
    ASSERT_TRUE(s.session());

    const QString tone = f.file(QStringLiteral("tone.wav"), makeWav(8000, 1, 8000 * 20));
    const QString clip = makeVideo(f.state.dir.filePath(QStringLiteral("media/clip.mkv")),
                                   QStringLiteral("testsrc=size=160x120:rate=25"), 20);
    const std::vector<Track> songs{f.localTrack(QStringLiteral("a1"), tone),
                                   f.localTrack(QStringLiteral("a2"), tone)};
    const std::vector<Track> videos{f.localTrack(QStringLiteral("v1"), clip, QStringLiteral("video")),
                                    f.localTrack(QStringLiteral("v2"), clip, QStringLiteral("video"))};
    VideoSession& video = *s.videoSession();
    PlayerEngine& audio = *f.handler->player();
    if (GetParam() == Playing::audio) {
        runTask(s.playTrack(songs[0], songs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return audio.playing() && audio.position() > 100ms; }, 10000));
    } else {
        runTask(s.playTrack(videos[0], videos));
        ASSERT_TRUE(QTest::qWaitFor([&] { return video.isPlaying() && video.position() > 100ms; }, 10000));
        if (GetParam() == Playing::videoPaused) {
            runTask(f.handler->pause());
            ASSERT_TRUE(QTest::qWaitFor([&] { return !video.isPlaying(); }, 5000));
        }
    }
    ASSERT_EQ(f.handler->catalog().size(), 2u);
    ASSERT_TRUE(f.handler->mediaItem());

    runTask(s.logout());
    EXPECT_FALSE(s.session());
    // Nothing plays, nothing is open, and nothing is left to resume.
    EXPECT_FALSE(video.track());
    EXPECT_FALSE(video.isPlaying());
    EXPECT_FALSE(audio.playing());
    EXPECT_FALSE(f.handler->externalActive());
    EXPECT_TRUE(f.handler->catalog().empty());
    EXPECT_TRUE(f.handler->queue().empty());
    EXPECT_FALSE(f.handler->mediaItem()) << "the mini player and the media session still show an item";
    EXPECT_FALSE(f.handler->playbackState().playing);
    EXPECT_EQ(f.handler->playbackState().processingState, SessionProcessingState::idle);
    // And it stays so: the players do not start again on their own.
    EXPECT_FALSE(QTest::qWaitFor([&] { return audio.playing() || video.isPlaying(); }, 1000));

    // The next account starts from silence and can play at once.
    runTask(s.login(kEmail, kPassword));
    runTask(s.playTrack(songs[1], songs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return audio.playing(); }, 10000));
}

INSTANTIATE_TEST_SUITE_P(WhatPlays, SignOutStopsPlayback,
                         ::testing::Values(Playing::audio, Playing::video, Playing::videoPaused),
                         [](const ::testing::TestParamInfo<Playing>& info) {
                             switch (info.param) {
                             case Playing::audio:
                                 return std::string("Audio");
                             case Playing::video:
                                 return std::string("Video");
                             case Playing::videoPaused:
                                 return std::string("PausedVideo");
                             }
                             return std::string();
                         });
