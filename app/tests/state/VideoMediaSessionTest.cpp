// A video in the system media session, as playerctl reads it on the private session
// bus of scripts/test-services.sh: the real video session (libmpv without picture or
// sound device) mirrored by the application state into the audio handler.

#include "PlaybackFixture.h"

#include "mediasession/MprisMediaSession.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

QString busName() {
    return QStringLiteral("rizazo_dedod_oruzor.video%1").arg(QCoreApplication::applicationPid());
}

class VideoMediaSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "no D-Bus session bus: run through scripts/test.sh or source scripts/test-services.sh";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << QDBusConnection::sessionBus().lastError().message().toStdString();
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty());
        session = std::make_unique<MprisMediaSession>(f.handler.get(), busName());
        session->start();
    }

    QString playerctl(const QStringList& args) {
        QProcess process;
        process.start(QStringLiteral("playerctl"),
                      QStringList{QStringLiteral("--player=") + busName()} + args);
        const bool finished = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000);
        EXPECT_TRUE(finished);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    double position() { return playerctl({QStringLiteral("position")}).toDouble(); }
    double length() {
        return playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:length")}).toDouble() / 1e6;
    }

    PlaybackFixture f;
    std::unique_ptr<MprisMediaSession> session;
};

} // namespace

TEST_F(VideoMediaSession, TheClockStopsAtTheEndOfTheVideo) {
    const QString clip = makeVideo(f.state.dir.filePath(QStringLiteral("media/short.mkv")),
                                   QStringLiteral("testsrc=size=160x120:rate=25"), 2);
    const Track video = f.localTrack(QStringLiteral("short"), clip, QStringLiteral("video"));
    AppState& s = f.s();
    runTask(s.playTrack(video, {video}));
    VideoSession& player = *s.videoSession();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.isPlaying(); }, 10000));
    EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Playing"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return length() > 1.5; }, 5000))
        << "the session never learnt the length";
    const double end = length();
    EXPECT_NEAR(end, 2.0, 0.2);

    // Played to its end: the session says so, and its clock stands at the end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.isPlaying() && player.position() > 1500ms; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return playerctl({QStringLiteral("status")}) == QLatin1String("Paused"); }, 5000));
    EXPECT_NEAR(position(), end, 0.05);
    // However long one waits, it never runs past the end.
    EXPECT_FALSE(QTest::qWaitFor([&] { return position() > end + 0.01; }, 2500))
        << "position " << position() << " s of a " << end << " s video";
    EXPECT_FALSE(f.handler->playbackState().playing);
}
