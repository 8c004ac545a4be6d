// The MPRIS session as a real client sees it: playerctl on a private session bus
// (scripts/test-services.sh starts one). Without a bus these tests fail on purpose.
#include "HandlerFixture.h"
#include "app/AudioService.h"
#include "mediasession/MprisMediaSession.h"
#include "playback/DeferredEngine.h"
#include "playback/MpvEngine.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QProcess>
#include <QStandardPaths>

namespace {

// The entry has a length and artwork so that the metadata holds every field playerctl is asked
// for. durationMs of 183000 + i gives track 1 a length of 183001 ms, which MPRIS reports in
// microseconds as 183001000.
Track richTrack(int i) {
    TrackFields f = makeTrack(i).fields();
    f.durationMs = 183000 + i;
    // The index goes into the art URL, which playerctl echoes back as mpris:artUrl.
    f.artworkUrl = QStringLiteral("https://img.example/%1.jpg").arg(i);
    return Track(f);
}

// Test processes run side by side on one bus: each takes its own MPRIS instance name.
QString busName() {
    // The process id makes the name unique per test process. playerctl addresses the player by
    // this name, and the service registers under org.mpris.MediaPlayer2. followed by it.
    return QStringLiteral("rizazo_dedod_oruzor.instance%1").arg(QCoreApplication::applicationPid());
}

class MprisSessionTest : public HandlerTest {
protected:
    void SetUp() override {
        // These checks stop SetUp before any session exists, so a missing bus or a missing
        // playerctl shows as a named failure instead of a stalled test.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "no D-Bus session bus: run through scripts/test.sh or source scripts/test-services.sh";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << QDBusConnection::sessionBus().lastError().message().toStdString();
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty())
            << "playerctl is missing: scripts/install-deps.sh installs it";
        // The session is given the handler and started before any track is queued.
        session = std::make_unique<MprisMediaSession>(handler.get(), busName());
        session->start();
        std::vector<Track> catalog;
        for (int i = 0; i < 4; ++i) {
            catalog.push_back(richTrack(i));
        }
        // No extra headers, and playback starts at index 1, so every test begins on the second
        // entry, titled Track 1, playing.
        runTask(handler->playTracks(catalog, {}, 1));
    }

    // Runs playerctl while our event loop keeps answering its D-Bus calls.
    QString playerctl(const QStringList& args) {
        QProcess process;
        process.start(QStringLiteral("playerctl"), QStringList{QStringLiteral("--player=") + busName()} + args);
        // qWaitFor keeps this process's event loop running for up to 10 s. A blocking wait would
        // leave the session unable to answer playerctl's calls.
        const bool finished = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000);
        EXPECT_TRUE(finished) << "playerctl " << args.join(' ').toStdString() << " did not finish";
        // The exit code is checked even after a timeout, and playerctl's stderr goes into the
        // failure message.
        EXPECT_EQ(process.exitCode(), 0) << "playerctl " << args.join(' ').toStdString() << ": "
                                         << process.readAllStandardError().toStdString();
        // Trimmed, so the trailing newline plays no part in the comparisons.
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    std::unique_ptr<MprisMediaSession> session;
};

} // namespace

TEST_F(MprisSessionTest, ClientReadsTheCurrentTrack) {
    // The fields are joined by | so that one call checks them all at once.
    EXPECT_EQ(playerctl({QStringLiteral("metadata"), QStringLiteral("--format"),
                         QStringLiteral("{{title}}|{{artist}}|{{album}}|{{mpris:length}}|{{mpris:artUrl}}")}),
              QStringLiteral("Track 1|Artist 1|Album|183001000|https://img.example/1.jpg"));
    EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Playing"));
    EXPECT_EQ(playerctl({QStringLiteral("loop")}), QStringLiteral("None"));
    EXPECT_EQ(playerctl({QStringLiteral("shuffle")}), QStringLiteral("Off"));

    // The session follows the handler.
    runTask(handler->skipToQueueItem(3));
    EXPECT_EQ(playerctl({QStringLiteral("metadata"), QStringLiteral("title")}), QStringLiteral("Track 3"));
    // The position is set on the engine directly and the handler is then paused, so nothing moves
    // it before it is read back. playerctl prints seconds with six decimals.
    engine->setPosition(42s);
    runTask(handler->pause());
    EXPECT_EQ(playerctl({QStringLiteral("position")}), QStringLiteral("42.000000"));
}

// The desktop's volume for this player: read as a fraction, set from the client (a
// level above nothing unmutes), and 0 while muted.
TEST_F(MprisSessionTest, ClientReadsAndSetsTheVolume) {
    // The volume reads as the handler's percent over 100: full at the start, 40 as 0.4, and 0
    // while muted, whatever the level.
    EXPECT_EQ(playerctl({QStringLiteral("volume")}), QStringLiteral("1.000000"));
    handler->setVolume(40, false);
    EXPECT_EQ(playerctl({QStringLiteral("volume")}), QStringLiteral("0.400000"));
    handler->setVolume(40, true);
    EXPECT_EQ(playerctl({QStringLiteral("volume")}), QStringLiteral("0.000000"));

    // A set from the client reaches the handler over D-Bus later, so the test waits on the engine.
    // Here 0.25 becomes 25 percent and clears mute.
    playerctl({QStringLiteral("volume"), QStringLiteral("0.25")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->volume == 25; }, 5000));
    EXPECT_FALSE(engine->muted);
    EXPECT_EQ(handler->volume(), 25);
    // Beyond the ends: full, and nothing.
    playerctl({QStringLiteral("volume"), QStringLiteral("1.7")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->volume == 100; }, 5000));
    playerctl({QStringLiteral("volume"), QStringLiteral("0")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->volume == 0; }, 5000));
}

TEST_F(MprisSessionTest, ClientDrivesTheTransport) {
    playerctl({QStringLiteral("pause")});
    // Each command only sends a D-Bus call that this process handles afterwards, so every effect
    // is polled for with qWaitFor.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine->playing(); }, 5000));
    EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Paused"));

    playerctl({QStringLiteral("play-pause")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->playing(); }, 5000));

    playerctl({QStringLiteral("next")});
    // Playback started on t1, so next moves to t2 and previous back to t1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return currentId() == QStringLiteral("t2"); }, 5000));
    playerctl({QStringLiteral("previous")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return currentId() == QStringLiteral("t1"); }, 5000));

    // playerctl takes the position in seconds, and the engine records every seek; the last one
    // must be 5 s.
    playerctl({QStringLiteral("position"), QStringLiteral("5")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine->seeks.empty(); }, 5000));
    EXPECT_EQ(engine->seeks.back(), 5s);

    playerctl({QStringLiteral("shuffle"), QStringLiteral("On")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return handler->shuffleEnabled(); }, 5000));
    // The MPRIS loop status Track maps to PlaybackRepeatMode::one and reads back as Track.
    playerctl({QStringLiteral("loop"), QStringLiteral("Track")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return handler->repeatMode() == PlaybackRepeatMode::one; }, 5000));
    EXPECT_EQ(playerctl({QStringLiteral("loop")}), QStringLiteral("Track"));

    playerctl({QStringLiteral("stop")});
    // stops counts the engine's stop calls: exactly one shows that the command reached the engine
    // once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->stops == 1; }, 5000));
    EXPECT_EQ(playerctl({QStringLiteral("status")}), QStringLiteral("Stopped"));
}

TEST(AudioService, OneHandlerWithItsSessionOnTheBus) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
        << "no D-Bus session bus: run through scripts/test.sh or source scripts/test-services.sh";
    QObject owner;
    // start returns the process-wide handler, and a second call with the same owner returns that
    // same handler instead of making another.
    VidovaDodozaRazaruv* handler = AudioService::start(&owner, busName());
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(AudioService::handler(), handler);
    EXPECT_EQ(AudioService::start(&owner), handler) << "one handler per process";
    ASSERT_NE(AudioService::session(), nullptr);
    EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.mpris.MediaPlayer2.") + busName()));
    // The libmpv player is made on a warm-up (or the first call that needs it), not at start.
    auto* deferred = dynamic_cast<DeferredEngine*>(handler->player());
    ASSERT_NE(deferred, nullptr);
    AudioService::warmUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return deferred->engine() != nullptr; }, 10'000));
    EXPECT_NE(dynamic_cast<MpvEngine*>(deferred->engine()), nullptr);
}
