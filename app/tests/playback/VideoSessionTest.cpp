// The video session on a real libmpv without picture or sound device (vo=null,
// ao=null), playing small videos that ffmpeg makes for the test. Time runs as the
// player plays; the position throttle runs on a clock the test moves by hand.
#include "playback/VideoSession.h"
#include "platform/KeepAwake.h"
#include "support/AsyncTest.h"
#include "support/FakeHttpServer.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

using Duration = VideoSession::Duration;

// Counts what the session asks of the lock; can be told to refuse.
class RecordingKeepAwake : public KeepAwake {
public:
    // Counts the attempt before checking refuse, so a refused acquire still shows in acquired
    // while held stays false. The throw happens inside the coroutine, so it reaches the session
    // only when the session awaits this task.
    QCoro::Task<> acquire() override {
        ++acquired;
        if (refuse) {
            throw std::runtime_error("no screen saver here");
        }
        held = true;
        co_return;
    }
    // Clears held before it may throw, so even a refused release leaves the lock marked as not
    // held; released counts every call.
    QCoro::Task<> release() override {
        ++released;
        held = false;
        if (refuse) {
            throw std::runtime_error("no screen saver here");
        }
        co_return;
    }
    // Tests read these directly after each session call. They set refuse before opening so that
    // both acquire and release throw.
    int acquired = 0;
    int released = 0;
    bool held = false;
    bool refuse = false;
};

// Holds one call of the session's onPosition callback. Calls are stored in order so a test can
// check the latest report and how many have arrived.
struct Report {
    bool playing;
    Duration position;
    Duration duration;
};

// Three seconds of test picture and tone, with an embedded subtitle from 0.5 s to 2 s.
QString makeVideo(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("clip.mkv"));
    const QString subtitles = dir.filePath(QStringLiteral("embedded.srt"));
    // The subtitle is written as an SRT file and muxed in as a third input. Its cue runs from 0.5
    // s to 2 s, which is the text EmbeddedSubtitleTextIsOfferedNotDrawn waits for and then expects
    // to clear.
    QFile srt(subtitles);
    if (!srt.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write the subtitle input");
    }
    srt.write("1\n00:00:00,500 --> 00:00:02,000\nembedded words\n");
    srt.close();
    QProcess ffmpeg;
    // Two lavfi generators give 3 s of 160x120 picture at 25 fps and a 440 Hz tone. The subtitle
    // stream is marked default so the player picks it without being told to.
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"),
                                            QStringLiteral("error"),
                                            QStringLiteral("-y"),
                                            QStringLiteral("-f"),
                                            QStringLiteral("lavfi"),
                                            QStringLiteral("-i"),
                                            QStringLiteral("testsrc=size=160x120:rate=25:duration=3"),
                                            QStringLiteral("-f"),
                                            QStringLiteral("lavfi"),
                                            QStringLiteral("-i"),
                                            QStringLiteral("sine=frequency=440:duration=3"),
                                            QStringLiteral("-i"),
                                            subtitles,
                                            QStringLiteral("-c:v"),
                                            QStringLiteral("mpeg4"),
                                            QStringLiteral("-c:a"),
                                            QStringLiteral("aac"),
                                            QStringLiteral("-c:s"),
                                            QStringLiteral("srt"),
                                            QStringLiteral("-disposition:s:0"),
                                            QStringLiteral("default"),
                                            path});
    // Waits up to 60 s. A timeout or a nonzero exit throws with ffmpeg's stderr, and since this
    // runs in SetUpTestSuite, no test in the suite gets a clip.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    }
    return path;
}

// Builds a video Track whose pathOrUri is the given location. The id defaults to v1; tests pass
// other ids to tell which of several opens the session kept.
Track videoTrack(const QString& path, const QString& id = QStringLiteral("v1")) {
    TrackFields f;
    f.id = id;
    f.title = QStringLiteral("Clip");
    f.mediaKind = QStringLiteral("video");
    f.pathOrUri = path;
    return Track(f);
}

class VideoSessionTest : public ::testing::Test {
protected:
    // Runs once for the suite, so the clip is made a single time and shared by every test, each of
    // which only reads it. The ffmpeg check comes first so that a missing tool is the failure
    // reported.
    static void SetUpTestSuite() {
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            << "ffmpeg is missing: scripts/install-deps.sh installs it";
        // Heap-held so it outlives each test; TearDownTestSuite deletes it, and the clip inside it
        // goes with it.
        s_dir = new QTemporaryDir;
        s_video = makeVideo(*s_dir);
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    // Each test starts with a fresh session and no open track.
    void SetUp() override { makeSession(); }

    // The throttle interval defaults to 500 ms. PositionReportsAreThrottledByTheClock depends on
    // this: advancing 300 ms and then 200 ms past the last report adds up to exactly one interval.
    void makeSession(std::chrono::milliseconds interval = 500ms) {
        VideoSession::Options options;
        options.videoOutput = QStringLiteral("null");
        options.audioOutput = QStringLiteral("null");
        options.positionInterval = interval;
        // The session reads time only through this lambda, so the position throttle moves only
        // when a test advances clock, never with real time.
        options.now = [this] { return clock; };
        session = std::make_unique<VideoSession>(&keepAwake, options);
        session->onPosition = [this](bool playing, Duration position, Duration duration) {
            reports.push_back({playing, position, duration});
        };
        session->onCompleted = [this] { ++completions; };
    }

    // Drives the open through runTask. When no url is given, the track's own pathOrUri is used, so
    // the track must have one.
    void open(const Track& track, bool keep = true, HeaderMap headers = {}, std::optional<QString> url = {}) {
        runTask(session->open(track, keep, std::move(headers), url.value_or(*track.pathOrUri())));
    }

    // Waits until the player has played on by `span` from where it is now.
    bool playOn(Duration span) {
        // Captures the start position first so the wait is relative to it. Gives up after 10 s and
        // returns false; callers wrap the call in ASSERT_TRUE.
        const Duration from = session->position();
        return QTest::qWaitFor([&] { return session->position() >= from + span; }, 10000);
    }

    static QTemporaryDir* s_dir;
    static QString s_video;

    RecordingKeepAwake keepAwake;
    // A fixed steady_clock point one hour after its epoch. Tests move it only by adding durations.
    std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};
    std::vector<Report> reports;
    int completions = 0;
    // Declared last, so it is destroyed first, while the members its callbacks capture through
    // this are still alive.
    std::unique_ptr<VideoSession> session;
};

QTemporaryDir* VideoSessionTest::s_dir = nullptr;
QString VideoSessionTest::s_video;

} // namespace

TEST_F(VideoSessionTest, OpenStartsTheVideoAndReportsItsLength) {
    QSignalSpy changed(session.get(), &VideoSession::changed);
    EXPECT_FALSE(session->hasEngine());
    open(videoTrack(s_video));
    EXPECT_TRUE(session->hasEngine());
    ASSERT_TRUE(session->track().has_value());
    EXPECT_EQ(session->track()->id(), QStringLiteral("v1"));
    EXPECT_EQ(session->errorText(), std::nullopt);
    EXPECT_TRUE(session->isPlaying());
    EXPECT_NEAR(std::chrono::duration<double>(session->duration()).count(), 3.0, 0.1);
    EXPECT_GE(changed.count(), 2);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(reports.back().playing);
    // The report made during open is at zero, before playback has moved.
    EXPECT_EQ(reports.back().position, 0us);
    EXPECT_EQ(reports.back().duration, session->duration());
    EXPECT_TRUE(keepAwake.held);

    // It plays: the position moves and, once the throttle lets it, is reported with
    // the playing flag.
    ASSERT_TRUE(playOn(300ms));
    // A second past the report made while opening is more than one interval, so the throttle lets
    // the next position change through.
    clock += 1s;
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.back().position > 300ms; }, 5000));
    EXPECT_TRUE(reports.back().playing);
}

TEST_F(VideoSessionTest, CompletionIsReportedOnceAtTheEnd) {
    open(videoTrack(s_video));
    // Seeking to 2.5 s of the 3 s clip brings the end within about half a second.
    runTask(session->seek(2500ms));
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions > 0; }, 10000)) << "no completion";
    // Exactly one: completion must not repeat while the finished video rests at its end.
    EXPECT_EQ(completions, 1);
    // A finished video rests on its last frame, paused, and says so.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isPlaying(); }, 5000));
    EXPECT_FALSE(reports.back().playing);
    EXPECT_TRUE(session->track().has_value());

    // Played again, it starts over and ends a second time.
    runTask(session->play());
    // A position under 2 s shows that play started over rather than resuming at the end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->isPlaying() && session->position() < 2s; }, 5000));
    runTask(session->seek(2700ms));
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions == 2; }, 10000)) << "no second completion";
}

TEST_F(VideoSessionTest, PausePlaySeekAndToggle) {
    open(videoTrack(s_video));
    runTask(session->pause());
    EXPECT_FALSE(session->isPlaying());
    EXPECT_FALSE(reports.back().playing);
    // Paused, the position stands still (after the player's last in-flight report).
    QTest::qWait(150);
    const Duration held = session->position();
    QTest::qWait(300);
    EXPECT_LT(session->position() - held, 50ms);

    runTask(session->seek(1500ms));
    // The seek counts as landed anywhere within 50 ms either side of 1.5 s.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return session->position() >= 1450ms && session->position() <= 1550ms; }, 5000));
    runTask(session->togglePlay());
    EXPECT_TRUE(session->isPlaying());
    EXPECT_TRUE(reports.back().playing);
    ASSERT_TRUE(playOn(200ms));
    runTask(session->togglePlay());
    EXPECT_FALSE(session->isPlaying());
    EXPECT_FALSE(reports.back().playing);
}

TEST_F(VideoSessionTest, StopKeepsOrReleasesTheEngine) {
    QSignalSpy started(session.get(), &VideoSession::engineStarted);
    QSignalSpy stopping(session.get(), &VideoSession::engineStopping);
    open(videoTrack(s_video));
    ASSERT_TRUE(playOn(200ms));

    // stop(false) clears the track, the position and the keep-awake lock, but keeps the engine, so
    // engineStopping is not emitted.
    runTask(session->stop(false));
    EXPECT_EQ(session->track(), std::nullopt);
    EXPECT_TRUE(session->hasEngine());
    EXPECT_FALSE(session->isPlaying());
    EXPECT_EQ(session->position(), 0us);
    EXPECT_FALSE(keepAwake.held);
    EXPECT_EQ(stopping.count(), 0);
    // Between videos there is nothing to seek in, and nothing fails.
    EXPECT_NO_THROW(runTask(session->seek(1s)));

    // The next open reuses the engine.
    open(videoTrack(s_video, QStringLiteral("v2")));
    // started is still 1, so the engine was reused rather than started again.
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(session->track()->id(), QStringLiteral("v2"));
    EXPECT_TRUE(session->isPlaying());

    // With its default argument, stop releases the engine and emits engineStopping once.
    runTask(session->stop());
    EXPECT_FALSE(session->hasEngine());
    EXPECT_EQ(stopping.count(), 1);
    EXPECT_EQ(session->track(), std::nullopt);
    EXPECT_FALSE(keepAwake.held);
    // Without a player the transport does nothing.
    runTask(session->play());
    runTask(session->seek(1s));
    runTask(session->togglePlay());
    EXPECT_FALSE(session->isPlaying());
    EXPECT_EQ(session->position(), 0us);
    EXPECT_EQ(session->duration(), 0us);

    // And the open after that makes a new one.
    open(videoTrack(s_video));
    EXPECT_EQ(started.count(), 2);
    EXPECT_TRUE(session->isPlaying());
}

TEST_F(VideoSessionTest, MediaThatCannotBeOpenedFailsTheOpen) {
    // A 2048-byte file of 'x' bytes with a video extension: it exists on disk but holds no media.
    const QString notMedia = s_dir->filePath(QStringLiteral("notes.mkv"));
    {
        QFile file(notMedia);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2048, 'x'));
    }
    const std::vector<std::pair<const char*, QString>> cases{
        {"missing file", s_dir->filePath(QStringLiteral("gone.mkv"))},
        {"not media", notMedia},
    };
    // Each case must throw; ADD_FAILURE records an open that returned normally.
    for (const auto& [name, location] : cases) {
        try {
            open(videoTrack(location));
            ADD_FAILURE() << name << ": opened";
        } catch (const std::exception& error) {
            const QString text = QString::fromUtf8(error.what());
            EXPECT_TRUE(text.startsWith(QStringLiteral("Could not open"))) << name << ": " << error.what();
            // errorText must hold the same message the caller caught.
            EXPECT_EQ(session->errorText(), text) << name;
        }
        // A failed open still leaves the track set, and nothing plays.
        EXPECT_TRUE(session->track().has_value()) << name;
        EXPECT_FALSE(session->isPlaying()) << name;
    }
    // The session still opens what it can.
    open(videoTrack(s_video));
    EXPECT_EQ(session->errorText(), std::nullopt);
    EXPECT_TRUE(session->isPlaying());
}

TEST_F(VideoSessionTest, StreamsCarryTheirHeaders) {
    QFile file(s_video);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Serves the clip's bytes only for targets starting with /media/clip.mkv and answers 404 to
    // everything else, which the missing-stream case below relies on.
    FakeHttpServer server([&](const FakeHttpServer::Request& request) {
        FakeHttpServer::Response response;
        if (!request.target.startsWith("/media/clip.mkv")) {
            response.status = 404;
            return response;
        }
        response.body = bytes;
        response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "video/x-matroska"));
        return response;
    });
    // The value containing a comma checks that the header arrives as one value, not split into
    // two.
    const HeaderMap headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer drive-token")},
                            {QStringLiteral("X-Note"), QStringLiteral("a, b")}};
    const QString url = server.url(QStringLiteral("/media/clip.mkv?alt=media")).toString();
    open(videoTrack(url), false, headers, url);
    EXPECT_TRUE(session->isPlaying());
    ASSERT_FALSE(server.requests().isEmpty());
    // Every request the server saw for this open must carry both headers, matched
    // case-insensitively by name.
    for (const FakeHttpServer::Request& request : server.requests()) {
        EXPECT_EQ(request.header("authorization"), QByteArray("Bearer drive-token"));
        EXPECT_EQ(request.header("x-note"), QByteArray("a, b"));
    }
    // With keep false, the lock is not held once open returns, and release has been called at
    // least once.
    EXPECT_FALSE(keepAwake.held);
    EXPECT_GE(keepAwake.released, 1);

    // The headers belonged to that video only.
    const int before = static_cast<int>(server.requests().size());
    const QString missing = server.url(QStringLiteral("/media/missing.mkv")).toString();
    EXPECT_THROW(open(videoTrack(missing), false, {}, missing), std::runtime_error);
    ASSERT_GT(server.requests().size(), before);
    // The last request is for the missing stream. It must carry no Authorization header, so
    // headers from the earlier open did not carry over.
    EXPECT_TRUE(server.requests().last().header("authorization").isEmpty());
    ASSERT_TRUE(session->errorText().has_value());
    // The error names where the stream was, not the whole address.
    EXPECT_FALSE(session->errorText()->contains(QStringLiteral("missing.mkv")))
        << session->errorText()->toStdString();
}

TEST_F(VideoSessionTest, OnlyAllowedProtocolsAreOpened) {
    // ffmpeg's own protocols, reached through libmpv's lavf:// prefix: "file" is on
    // the allow-list, "concat" is not.
    const QString allowed = QStringLiteral("lavf://file:") + s_video;
    open(videoTrack(allowed), false, {}, allowed);
    EXPECT_TRUE(session->isPlaying());
    const QString refused = QStringLiteral("lavf://concat:") + s_video;
    // concat is refused by the allow-list, so the open throws, sets errorText and leaves nothing
    // playing.
    EXPECT_THROW(open(videoTrack(refused), false, {}, refused), std::runtime_error);
    EXPECT_TRUE(session->errorText().has_value());
    EXPECT_FALSE(session->isPlaying());
}

TEST_F(VideoSessionTest, PositionReportsAreThrottledByTheClock) {
    open(videoTrack(s_video));
    // A second after whatever was reported while opening: the next change is reported.
    clock += 1s;
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.back().position > 0us; }, 5000));
    // first counts every report up to and including the one the clock advance let through.
    const std::size_t first = reports.size();

    // Many position changes later, with the clock standing still: no report.
    ASSERT_TRUE(playOn(300ms));
    // The clock has not moved since that report, so no interval has passed however far the video
    // plays.
    EXPECT_EQ(reports.size(), first);
    // 300 ms on: still none.
    clock += 300ms;
    ASSERT_TRUE(playOn(200ms));
    EXPECT_EQ(reports.size(), first);
    // 500 ms after the last report: the next change is reported, and only that one.
    clock += 200ms;
    // Waits for exactly one new report. The next interval is then measured from this one, so
    // further playback stays silent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() == first + 1; }, 5000));
    ASSERT_TRUE(playOn(300ms));
    EXPECT_EQ(reports.size(), first + 1);
    EXPECT_TRUE(reports.back().playing);
    EXPECT_GT(reports.back().position, 0us);
    EXPECT_EQ(reports.back().duration, session->duration());

    // Playing-flag changes are reported at once, whatever the clock says.
    runTask(session->pause());
    // Two more than first: the throttled position report and this immediate one for the pause.
    EXPECT_EQ(reports.size(), first + 2);
    EXPECT_FALSE(reports.back().playing);
}

TEST_F(VideoSessionTest, NewerOpenOvertakesAnOlderOne) {
    open(videoTrack(s_video, QStringLiteral("first")));
    std::optional<QString> olderError;
    bool olderDone = false;
    auto older = [&]() -> QCoro::Task<> {
        try {
            // Arguments built first: GCC 12 cannot keep temporaries alive across co_await.
            Track track = videoTrack(s_video, QStringLiteral("older"));
            HeaderMap none;
            QCoro::Task<> opening = session->open(track, true, none, s_video);
            co_await std::move(opening);
        } catch (const std::exception& error) {
            olderError = QString::fromUtf8(error.what());
        }
        olderDone = true;
    };
    // Started but not awaited. The task runs until it suspends inside open, and the newer open
    // below then begins while it is still in flight. running keeps the task object alive until the
    // test ends.
    [[maybe_unused]] auto running = older();
    open(videoTrack(s_video, QStringLiteral("newer")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return olderDone; }, 5000));
    // The overtaken open must end by throwing, not by quietly finishing.
    EXPECT_TRUE(olderError.has_value()) << "the older open should have given way";
    EXPECT_EQ(session->track()->id(), QStringLiteral("newer"));
    EXPECT_EQ(session->errorText(), std::nullopt);
    EXPECT_TRUE(session->isPlaying());
}

TEST_F(VideoSessionTest, RefusedKeepAwakeDoesNotStopTheVideo) {
    // refuse makes acquire throw. The session must absorb that: no error text, the video still
    // playing, and stop still tearing the engine down.
    keepAwake.refuse = true;
    open(videoTrack(s_video));
    // Counts the single attempt even though it threw.
    EXPECT_EQ(keepAwake.acquired, 1);
    EXPECT_EQ(session->errorText(), std::nullopt);
    EXPECT_TRUE(session->isPlaying());
    runTask(session->stop());
    EXPECT_FALSE(session->hasEngine());
}

TEST_F(VideoSessionTest, EmbeddedSubtitleTextIsOfferedNotDrawn) {
    open(videoTrack(s_video));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return session->subtitleText() == QStringLiteral("embedded words"); }, 5000))
        << session->subtitleText().toStdString();
    // 2.5 s is past the cue's 2 s end, so the text must clear.
    runTask(session->seek(2500ms));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->subtitleText().isEmpty(); }, 5000));
}

TEST_F(VideoSessionTest, FullscreenIsOnlyPassedOn) {
    QSignalSpy changed(session.get(), &VideoSession::changed);
    QSignalSpy fullscreen(session.get(), &VideoSession::fullscreenChanged);
    // No track is opened. Each call only emits fullscreenChanged with the flag, plus changed, and
    // starts no engine.
    session->notifyFullscreen(true);
    session->notifyFullscreen(false);
    ASSERT_EQ(fullscreen.count(), 2);
    EXPECT_TRUE(fullscreen.at(0).at(0).toBool());
    EXPECT_FALSE(fullscreen.at(1).at(0).toBool());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(session->hasEngine());
}

TEST(VideoSessionUrl, WhereATrackIsOpened) {
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("here.mp4"));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    const QString gone = dir.filePath(QStringLiteral("gone.mp4"));
    struct Case {
        const char* name;
        std::optional<QString> pathOrUri;
        std::optional<QString> localPath;
        std::optional<QString> expected;
    };
    // Together the cases show the order resolveUrl follows. A non-empty localPath wins but must
    // name an existing file, and an empty one falls back to pathOrUri. http and https locations
    // come back unchanged, query included. A local path must be an existing file, not a folder,
    // and a missing or empty path gives nullopt.
    const std::vector<Case> cases{
        {"existing file", existing, std::nullopt, existing},
        {"missing file", gone, std::nullopt, std::nullopt},
        {"folder is no file", dir.path(), std::nullopt, std::nullopt},
        {"https as it is", QStringLiteral("https://cdn.example/v.mp4?sig=1"), std::nullopt,
         QStringLiteral("https://cdn.example/v.mp4?sig=1")},
        {"http as it is", QStringLiteral("http://127.0.0.1:9/v.mp4"), std::nullopt,
         QStringLiteral("http://127.0.0.1:9/v.mp4")},
        {"offline copy first", QStringLiteral("https://cdn.example/v.mp4"), existing, existing},
        {"missing offline copy", QStringLiteral("https://cdn.example/v.mp4"), gone, std::nullopt},
        {"empty offline path falls back", QStringLiteral("https://cdn.example/v.mp4"), QString(),
         QStringLiteral("https://cdn.example/v.mp4")},
        {"no path", std::nullopt, std::nullopt, std::nullopt},
        {"empty path", QString(), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        TrackFields f;
        f.id = QStringLiteral("v");
        f.mediaKind = QStringLiteral("video");
        f.pathOrUri = c.pathOrUri;
        f.localPath = c.localPath;
        // Each Track carries only id, kind and the two paths. c.name labels the failing case.
        EXPECT_EQ(VideoSession::resolveUrl(Track(f)), c.expected) << c.name;
    }
}
