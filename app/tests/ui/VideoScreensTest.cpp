// The video on a real X display (Xvfb from scripts/test-services.sh) through libmpv's
// OpenGL renderer: the full player's clock and captions follow the video, the picture
// moves between the full player and the mini player's tile, both ways, and
// screenshots of both are kept as build artefacts.

#include "UiFixture.h"

#include "support/MediaFiles.h"
#include "ui/player/MiniPlayer.h"
#include "ui/player/NowPlayingScreen.h"
#include "ui/player/SessionVideoPort.h"
#include "ui/player/Transports.h"
#include "ui/player/VideoSurface.h"
#include "ui/shell/HomeShell.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/VedavaRaderOvavivIdu.h"
#include "ui/widgets/BufferedSeekBar.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <gtest/gtest.h>

#ifndef RIZAZO_SCREENSHOT_DIR
#error "RIZAZO_SCREENSHOT_DIR names the folder the screenshots go to"
#endif

namespace {

bool openGlAvailable() {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    return context.create() && context.makeCurrent(&surface);
}

// The share of pixels that are not black.
double litShare(const QImage& image) {
    if (image.isNull()) {
        return 0.0;
    }
    qsizetype lit = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) > 24) {
                ++lit;
            }
        }
    }
    return static_cast<double>(lit) / (static_cast<double>(image.width()) * image.height());
}

// The window as the program draws it, video surfaces included. Not a grab of the X
// screen: tests run side by side on one display, and another test's window may lie on
// top of this one.
QImage capture(QWidget& window) {
    return window.grab().toImage();
}

void save(const QImage& image, const QString& name) {
    const QString dir = QStringLiteral(RIZAZO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
}

// The surface of the screen on top, once it has drawn frames of the video.
VideoSurface* surfaceOf(QWidget* screen) {
    return screen ? screen->findChild<VideoSurface*>() : nullptr;
}

// The application state with the real video session (drawing through the surfaces'
// renderers, no sound device) and the port the screens use.
void attachVideo(UiFixture& ui) {
    VideoSession::Options options;
    options.audioOutput = QStringLiteral("null");
    ui.s().attachPlayback(ui.handler.get(), std::make_unique<VideoSession>(nullptr, options));
    VideoPort::attach(ui.s(), new SessionVideoPort(ui.s().videoSession()));
}

Track videoTrack(const QString& path) {
    return withFields(uiTrack(QStringLiteral("talk"), QStringLiteral("video")), [&](TrackFields& f) {
        f.title = QStringLiteral("Talk");
        f.pathOrUri = path;
        f.durationMs.reset();
    });
}

} // namespace

TEST(VideoScreens, ThePictureMovesBetweenTheFullAndTheMiniPlayer) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs the X display of scripts/test-services.sh (RIZAZO_TEST_DISPLAY)";
    }
    if (!openGlAvailable()) {
        GTEST_SKIP() << "no OpenGL context on this display";
    }
    LocalAccountServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    UiFixture ui(server.baseUrl());
    ui.bootstrap();
    ui.signIn(server);
    attachVideo(ui);

    const QString path = makeVideo(ui.f->dir.filePath(QStringLiteral("Harbour at dusk.mkv")),
                                   QStringLiteral("testsrc2=size=640x360:rate=25"), 30);
    writeText(ui.f->dir.filePath(QStringLiteral("Harbour at dusk.srt")),
              "1\n00:00:00,000 --> 00:00:30,000\nThe boats come home as the lights go on\n");
    const Track film =
        withFields(uiTrack(QStringLiteral("harbour"), QStringLiteral("video")), [&](TrackFields& f) {
            f.title = QStringLiteral("Harbour at dusk");
            f.artist = QStringLiteral("Ada Lovelace");
            f.pathOrUri = path;
        });
    std::vector<Track> library = *ui.s().tracks();
    library.push_back(film);
    inside(ui.s()).replaceTracks(library);

    VedavaRaderOvavivIdu root(ui.s());
    root.resize(1100, 720);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    Navigator* nav = root.navigator();
    auto* shell = qobject_cast<HomeShell*>(nav->base());
    ASSERT_NE(shell, nullptr);
    auto* mini = shell->findChild<MiniPlayer*>();
    ASSERT_NE(mini, nullptr);
    VideoSurface* tile = surfaceOf(mini);
    ASSERT_NE(tile, nullptr);

    // Played from a list: the full player opens over the shell and shows the picture.
    openNowPlaying(shell, ui.s());
    runTask(ui.s().playTrack(film, {film}));
    auto* screen = qobject_cast<NowPlayingScreen*>(nav->top());
    ASSERT_NE(screen, nullptr);
    VideoSurface* full = surfaceOf(screen);
    ASSERT_NE(full, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return full->framesRendered() >= 5; }, 10000))
        << "frames drawn: " << full->framesRendered();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->captionText().isEmpty(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.s().videoSession()->position() > 1500ms; }, 10000));
    EXPECT_GT(litShare(full->grabFramebuffer()), 0.5);
    save(capture(root), QStringLiteral("now-playing-video"));

    // Back to the library: the mini player's tile takes the picture up.
    nav->pop();
    ASSERT_TRUE(mini->isVisible());
    ASSERT_TRUE(tile->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->framesRendered() >= 5; }, 10000))
        << "the mini player's tile drew " << tile->framesRendered() << " frames";
    EXPECT_GT(litShare(tile->grabFramebuffer()), 0.5);
    save(capture(root), QStringLiteral("mini-player-video"));

    // And back again, twice over: each surface takes the picture when it is shown.
    for (int round = 0; round < 2; ++round) {
        openNowPlaying(shell, ui.s());
        auto* again = qobject_cast<NowPlayingScreen*>(nav->top());
        ASSERT_NE(again, nullptr);
        VideoSurface* big = surfaceOf(again);
        ASSERT_NE(big, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return big->framesRendered() >= 5; }, 10000))
            << "round " << round << ": the full player drew " << big->framesRendered() << " frames";
        EXPECT_GT(litShare(big->grabFramebuffer()), 0.5);
        nav->pop();
        const long long before = tile->framesRendered();
        ASSERT_TRUE(QTest::qWaitFor([&] { return tile->framesRendered() >= before + 5; }, 10000))
            << "round " << round << ": the tile drew " << tile->framesRendered() - before << " frames";
    }
    EXPECT_TRUE(ui.s().videoSession()->isPlaying());
}

// The first sign-in replaces the sign-in screen by the shell, whose mini player holds
// a video surface: the window on screen stays the same window (rebuilding it shows
// black for a moment).
TEST(VideoScreens, SigningInKeepsTheWindowOnScreen) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs the X display of scripts/test-services.sh (RIZAZO_TEST_DISPLAY)";
    }
    if (!openGlAvailable()) {
        GTEST_SKIP() << "no OpenGL context on this display";
    }
    LocalAccountServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    UiFixture ui(server.baseUrl());
    attachVideo(ui);
    ui.bootstrap();

    VedavaRaderOvavivIdu root(ui.s());
    root.resize(1100, 720);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    ASSERT_EQ(root.content(), VedavaRaderOvavivIdu::Content::auth);
    const QWindow* window = root.windowHandle();
    const WId id = root.winId();

    ui.signIn(server);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return root.content() == VedavaRaderOvavivIdu::Content::shell; }, 10000));
    auto* shell = qobject_cast<HomeShell*>(root.navigator()->base());
    ASSERT_NE(shell, nullptr);
    ASSERT_NE(shell->findChild<VideoSurface*>(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    EXPECT_FALSE(QTest::qWaitFor([&] { return root.windowHandle() != window; }, 500))
        << "the window was built afresh on sign-in";
    EXPECT_EQ(root.windowHandle(), window);
    EXPECT_EQ(root.winId(), id);
    EXPECT_TRUE(root.isVisible());
}

// The full player following a playing video through the real session: its clock and
// the sidecar captions move on their own, nobody pressing play or pause.
TEST(VideoScreens, TheClockAndTheCaptionsMoveWhileTheVideoPlays) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs the X display of scripts/test-services.sh (RIZAZO_TEST_DISPLAY)";
    }
    if (!openGlAvailable()) {
        GTEST_SKIP() << "no OpenGL context on this display";
    }
    UiFixture ui;
    attachVideo(ui);
    const QString video = makeVideo(ui.f->dir.filePath(QStringLiteral("talk.mkv")),
                                    QStringLiteral("testsrc=size=160x120:rate=25"), 5);
    writeText(ui.f->dir.filePath(QStringLiteral("talk.srt")),
              "1\n00:00:00,000 --> 00:00:01,200\nGood evening\n\n"
              "2\n00:00:01,800 --> 00:00:05,000\nWelcome to the talk\n");
    const Track talk = videoTrack(video);

    QWidget window;
    window.resize(900, 700);
    auto* nav = new Navigator(&window);
    nav->resize(900, 700);
    nav->setBase(new QWidget);
    window.show();
    auto* screen = new NowPlayingScreen(ui.s());
    nav->push(screen);
    runTask(ui.s().playTrack(talk, {talk}));
    ASSERT_TRUE(screen->videoMode());
    VideoTransport* transport = screen->videoTransport();
    ASSERT_NE(transport, nullptr);

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return screen->captionText() == QLatin1String("Good evening"); }, 10000))
        << "caption: " << screen->captionText().toStdString();
    // Nobody touches anything: the video plays on and the screen follows it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return transport->slider()->value() >= 1000; }, 10000))
        << "the seek bar stands at " << transport->slider()->value() << " ms while the video is at "
        << ui.s().videoSession()->position().count() / 1000 << " ms";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return screen->captionText() == QLatin1String("Welcome to the talk"); }, 10000))
        << "caption: " << screen->captionText().toStdString();
    // The caption sits in a box with rounded corners.
    auto* caption = screen->findChild<QLabel*>(QStringLiteral("caption"));
    ASSERT_NE(caption, nullptr);
    // What the caption paints itself, over nothing (a grab would add a backdrop).
    QImage box(caption->size(), QImage::Format_ARGB32_Premultiplied);
    box.fill(Qt::transparent);
    caption->render(&box, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_LT(box.pixelColor(0, 0).alpha(), 40) << "square corner";
    EXPECT_LT(box.pixelColor(box.width() - 1, box.height() - 1).alpha(), 40) << "square corner";
    EXPECT_GT(box.pixelColor(box.width() / 2, 2).alpha(), 100) << "no box behind the words";
    const QLabel* clock = transport->findChild<QLabel*>(QStringLiteral("videoPosition"));
    ASSERT_NE(clock, nullptr);
    EXPECT_NE(clock->text(), QStringLiteral("00:00"));
    EXPECT_EQ(transport->slider()->maximum(), ui.s().videoSession()->duration().count() / 1000);
    // The clock never stood still for more than a report interval or so.
    const qint64 shown = transport->slider()->value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return transport->slider()->value() > shown; }, 3000));
}
