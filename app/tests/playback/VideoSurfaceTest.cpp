// The video surface drawing a session's video through libmpv's OpenGL renderer, in
// a real window on the Xvfb display of scripts/test-services.sh. Skipped where no
// OpenGL context can be made.
#include "ui/player/VideoSurface.h"
#include "playback/VideoSession.h"
#include "support/AsyncTest.h"
#include "support/MediaFiles.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

bool openGlAvailable() {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    return context.create() && context.makeCurrent(&surface);
}

QString makeVideo(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("bars.mkv"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=size=160x120:rate=25:duration=4"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:duration=4"), QStringLiteral("-c:v"),
                  QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("aac"), path});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    }
    return path;
}

Track videoTrack(const QString& path) {
    TrackFields f;
    f.id = QStringLiteral("bars");
    f.title = QStringLiteral("Bars");
    f.mediaKind = QStringLiteral("video");
    f.pathOrUri = path;
    return Track(f);
}

// The share of pixels that are not black.
double litShare(const QImage& image) {
    qsizetype lit = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) > 24) {
                ++lit;
            }
        }
    }
    return image.isNull() ? 0.0 : static_cast<double>(lit) / (image.width() * image.height());
}

class VideoSurfaceTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!openGlAvailable()) {
            GTEST_SKIP() << "no OpenGL context on this display; the surface cannot be drawn here";
        }
        video = makeVideo(dir);
        VideoSession::Options options;
        options.audioOutput = QStringLiteral("null"); // the picture goes through the renderer
        session = std::make_unique<VideoSession>(nullptr, options);
    }

    QTemporaryDir dir;
    QString video;
    std::unique_ptr<VideoSession> session;
};

} // namespace

// Either order: the surface shown before the first open (true), or a video that
// started before any surface existed.
TEST_P(VideoSurfaceTest, DrawsTheVideo) {
    const bool surfaceFirst = GetParam();
    std::unique_ptr<VideoSurface> surface;
    const auto show = [&] {
        surface = std::make_unique<VideoSurface>(session.get());
        surface->resize(320, 240);
        surface->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(surface.get()));
    };
    if (surfaceFirst) {
        show();
    }
    runTask(session->open(videoTrack(video), false, {}, video));
    if (!surfaceFirst) {
        show();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface->framesRendered() >= 5; }, 10000))
        << "frames drawn: " << surface->framesRendered();
    // The test picture is colour bars, letter-boxed: far from black.
    EXPECT_GT(litShare(surface->grabFramebuffer()), 0.5);

    // The engine goes away under the surface, which then shows black.
    runTask(session->stop());
    surface->update();
    QTest::qWait(100);
    EXPECT_LT(litShare(surface->grabFramebuffer()), 0.01);
    // A new engine is drawn again.
    runTask(session->open(videoTrack(video), false, {}, video));
    const long long before = surface->framesRendered();
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface->framesRendered() >= before + 5; }, 10000));
    EXPECT_GT(litShare(surface->grabFramebuffer()), 0.5);
}

// The full player's surface gives way to another one (and back) while the video
// plays on.
// The first surface destroyed (true) or hidden.
TEST_P(VideoSurfaceTest, ThePictureMovesBetweenSurfaces) {
    const bool destroyFirst = GetParam();
    auto first = std::make_unique<VideoSurface>(session.get());
    first->resize(320, 240);
    first->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first.get()));
    runTask(session->open(videoTrack(video), false, {}, video));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->framesRendered() >= 3; }, 10000));

    if (destroyFirst) {
        first.reset();
    } else {
        first->hide();
    }
    const auto position = session->position();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->position() > position + 200ms; }, 5000))
        << "the video stopped with its surface";
    EXPECT_TRUE(session->isPlaying());

    VideoSurface second(session.get());
    second.resize(200, 150);
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.framesRendered() >= 3; }, 10000))
        << "frames drawn: " << second.framesRendered();
    EXPECT_GT(litShare(second.grabFramebuffer()), 0.5);

    if (!destroyFirst) {
        second.hide();
        const long long before = first->framesRendered();
        first->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return first->framesRendered() >= before + 3; }, 10000));
    }
}

// Red in the top-left quarter, green in the bottom-right one, blue elsewhere: the
// picture must reach the screen the way up it was filmed.
TEST_P(VideoSurfaceTest, ThePictureStandsTheRightWayUp) {
    const QString quarters = makeVideo(
        dir.filePath(QStringLiteral("quarters.mkv")),
        QStringLiteral("color=c=blue:size=320x240:rate=25,drawbox=x=0:y=0:w=160:h=120:color=red:t=fill,"
                       "drawbox=x=160:y=120:w=160:h=120:color=lime:t=fill"),
        4);
    VideoSurface surface(session.get());
    surface.resize(320, 240);
    const bool surfaceFirst = GetParam();
    if (surfaceFirst) {
        surface.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
    }
    runTask(session->open(videoTrack(quarters), false, {}, quarters));
    if (!surfaceFirst) {
        surface.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return surface.framesRendered() >= 5; }, 10000));
    const QImage image = surface.grabFramebuffer();
    ASSERT_FALSE(image.isNull());
    const auto colourAt = [&](double x, double y) {
        return QColor(image.pixel(static_cast<int>(x * image.width()), static_cast<int>(y * image.height())));
    };
    const auto isRed = [](QColor c) { return c.red() > 170 && c.green() < 90 && c.blue() < 90; };
    const auto isGreen = [](QColor c) { return c.green() > 170 && c.red() < 90 && c.blue() < 90; };
    const auto isBlue = [](QColor c) { return c.blue() > 170 && c.red() < 90 && c.green() < 90; };
    EXPECT_TRUE(isRed(colourAt(0.125, 0.125))) << "top left: " << colourAt(0.125, 0.125).name().toStdString();
    EXPECT_TRUE(isGreen(colourAt(0.875, 0.875)))
        << "bottom right: " << colourAt(0.875, 0.875).name().toStdString();
    EXPECT_TRUE(isBlue(colourAt(0.875, 0.125)))
        << "top right: " << colourAt(0.875, 0.125).name().toStdString();
    EXPECT_TRUE(isBlue(colourAt(0.125, 0.875)))
        << "bottom left: " << colourAt(0.125, 0.875).name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Order, VideoSurfaceTest, ::testing::Values(true, false));

int main(int argc, char** argv) {
    // A real display when the test services provide one; OpenGL needs it.
    if (!qEnvironmentVariableIsEmpty("RIZAZO_TEST_DISPLAY")) {
        qputenv("DISPLAY", qgetenv("RIZAZO_TEST_DISPLAY"));
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        // Listing the tests at build time needs no window system at all.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
