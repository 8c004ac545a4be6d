// Screenshots of the home, library and now-playing screens on a real X display
// (Xvfb from scripts/test-services.sh), kept as build artefacts.

#include "ScreenshotSupport.h"
#include "UiFixture.h"

#include "support/MediaFiles.h"
#include "ui/player/NowPlayingScreen.h"
#include "ui/player/Transports.h"
#include "ui/shell/HomeShell.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/VedavaRaderOvavivIdu.h"
#include "ui/theme/AppTheme.h"
#include "ui/widgets/Sheet.h"

#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QWindow>

#include <gtest/gtest.h>

#include <clocale>

namespace {

TEST(Screenshots, HomeLibraryAndNowPlaying) {
    // Only the xcb platform gives a real X window whose contents grabWindow can read. main falls
    // back to offscreen when no test display is set, and in that case the test is skipped rather
    // than saving images of nothing.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs the X display of scripts/test-services.sh (RIZAZO_TEST_DISPLAY)";
    }
    LocalAccountServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    UiFixture ui(server.baseUrl());
    ui.bootstrap();
    ui.signIn(server);

    // A small library: a few played songs, favourites and a video.
    const QString wav = ui.f->dir.filePath(QStringLiteral("tone.wav"));
    {
        QFile file(wav);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(makeWav(8000, 1, 16000));
    }
    // Starts from the tracks the signed-in state already holds and appends the made-up ones, so
    // replaceTracks below keeps them alongside the new songs.
    std::vector<Track> library = *ui.s().tracks();
    const char* titles[] = {"Blue in Green",      "So What", "Flamenco Sketches", "All Blues",
                            "Freddie Freeloader", "Naima",   "Giant Steps",       "Cousin Mary"};
    for (int i = 0; i < 8; ++i) {
        // Songs 0–4 share one artist and album and 5–7 another. Every third song (0, 3, 6) is a
        // favourite. Only 0–3 get a play time, one minute apart, so the home screen has four
        // recently played songs in a known order. All eight songs point at the same generated WAV.
        library.push_back(withFields(uiTrack(QStringLiteral("song%1").arg(i)), [&, i](TrackFields& f) {
            f.title = QString::fromLatin1(titles[i]);
            f.artist = i < 5 ? QStringLiteral("Miles Davis") : QStringLiteral("John Coltrane");
            f.album = i < 5 ? QStringLiteral("Kind of Blue") : QStringLiteral("Giant Steps");
            f.pathOrUri = wav;
            f.isFavorite = i % 3 == 0;
            if (i < 4) {
                f.lastPlayedAt = Timestamp(std::chrono::milliseconds(1700000000000LL + i * 60000LL));
            }
        }));
    }
    // The single video goes last, so the queue slice further down can leave it out by stopping one
    // element short of the end.
    library.push_back(withFields(uiTrack(QStringLiteral("film"), QStringLiteral("video")),
                                 [](TrackFields& f) { f.title = QStringLiteral("Concert film"); }));
    inside(ui.s()).replaceTracks(library);

    // A fixed logical size keeps the saved screenshots the same size from run to run.
    const QSize size(1100, 720);
    VedavaRaderOvavivIdu root(ui.s());
    root.resize(size);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    // Screenshots of the shell only make sense after sign-in, so the root must already show the
    // shell rather than another content.
    ASSERT_EQ(root.content(), VedavaRaderOvavivIdu::Content::shell);
    auto* shell = qobject_cast<HomeShell*>(root.navigator()->base());
    ASSERT_NE(shell, nullptr);

    const qreal ratio = root.devicePixelRatioF();
    // grabWindow returns device pixels, so the expected image is the logical size scaled by the
    // pixel ratio. For example, at ratio 2 the 1100×720 window gives a 2200×1440 image.
    const QSize expected(static_cast<int>(size.width() * ratio), static_cast<int>(size.height() * ratio));

    const QImage home = capture(root);
    EXPECT_EQ(home.size(), expected);
    expectDrawn(home, "home");
    save(home, QStringLiteral("home"));

    shell->setTab(1);
    const QImage libraryShot = capture(root);
    EXPECT_EQ(libraryShot.size(), expected);
    expectDrawn(libraryShot, "library");
    save(libraryShot, QStringLiteral("library"));

    // end() - 9 up to end() - 1 takes the eight appended songs and excludes the video that sits at
    // the end.
    std::vector<Track> queue(library.end() - 9, library.end() - 1);
    QHash<QString, HeaderMap> headers;
    runTask(ui.handler->playTracks(queue, headers, 1));
    // Reports a two-second duration from the scripted player, so the now-playing screen has a
    // length to show in the capture.
    ui.scripted->reportDuration(std::chrono::seconds(2));
    openNowPlaying(shell, ui.s());
    const QImage playing = capture(root);
    EXPECT_EQ(playing.size(), expected);
    expectDrawn(playing, "now playing");
    save(playing, QStringLiteral("now-playing"));

    // The library in the smallest window the program allows.
    root.navigator()->popAll();
    // Before this line, popAll has removed the now-playing screen. Resizing goes through the X
    // server and takes effect later, so the next line polls for up to 5 s until the window really
    // has its minimum size.
    root.resize(root.minimumSize());
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.size() == root.minimumSize(); }, 5000));
    // Selects the library tab again after the pop, before the narrow capture.
    shell->setTab(1);
    const QImage narrow = capture(root);
    // QSize times a qreal scales and rounds each side, matching how the capture is measured in
    // device pixels.
    EXPECT_EQ(narrow.size(), root.minimumSize() * ratio);
    expectDrawn(narrow, "library at the smallest size");
    save(narrow, QStringLiteral("library-smallest"));
}

TEST(Screenshots, LyricsOverNowPlaying) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs the X display of scripts/test-services.sh (RIZAZO_TEST_DISPLAY)";
    }
    LocalAccountServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    UiFixture ui(server.baseUrl());
    ui.bootstrap();
    ui.signIn(server);

    const QString wav = ui.f->dir.filePath(QStringLiteral("naima.wav"));
    {
        QFile file(wav);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(makeWav(8000, 1, 16000));
    }
    // The .lrc file has the same base name as the WAV and lies beside it. The check on the sheet's
    // text below shows that these lines are what the lyrics sheet displays.
    writeText(ui.f->dir.filePath(QStringLiteral("naima.lrc")),
              "[00:00.50]Soft light over the harbour\n[00:04.10]a slow tune carries home\n"
              "[00:08.00]Naima, Naima\n[00:11.60]the night is long and kind\n\n"
              "[00:16.20]Every step a quiet promise\n[00:20.00]every breath a line\n");
    const Track song = withFields(uiTrack(QStringLiteral("naima")), [&](TrackFields& f) {
        f.title = QStringLiteral("Naima");
        f.artist = QStringLiteral("John Coltrane");
        f.album = QStringLiteral("Giant Steps");
        f.pathOrUri = wav;
    });
    inside(ui.s()).replaceTracks({song});

    VedavaRaderOvavivIdu root(ui.s());
    root.resize(1100, 720);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    auto* shell = qobject_cast<HomeShell*>(root.navigator()->base());
    ASSERT_NE(shell, nullptr);
    runTask(ui.handler->playTracks({song}, {}, 0));
    ui.scripted->reportDuration(std::chrono::seconds(2));
    openNowPlaying(shell, ui.s());
    // The now-playing screen is looked up as a child of the root and polled for, rather than
    // assumed to exist as soon as openNowPlaying returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.findChild<NowPlayingScreen*>() != nullptr; }, 3000));
    AudioTransport* transport = root.findChild<NowPlayingScreen*>()->audioTransport();
    ASSERT_NE(transport, nullptr);
    // Clicking is pointless until the lyrics button is enabled, so it is polled for up to 3 s
    // first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return transport->lyricsButton()->isEnabled(); }, 3000));
    QTest::mouseClick(transport->lyricsButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Sheet::current(&root) != nullptr; }, 3000));
    auto* text = Sheet::current(&root)->findChild<QTextBrowser*>();
    ASSERT_NE(text, nullptr);
    // The sheet shows the raw LRC text, with the timestamps still in place.
    EXPECT_TRUE(text->toPlainText().startsWith(QStringLiteral("[00:00.50]Soft light")));
    const QImage shot = capture(root);
    expectDrawn(shot, "lyrics");
    save(shot, QStringLiteral("lyrics-sheet"));
}

} // namespace

int main(int argc, char** argv) {
    // Qt's test mode sends QStandardPaths to test-only locations, so the runs never touch the
    // user's real data or settings.
    QStandardPaths::setTestModeEnabled(true);
    // The display comes from the test services; without it the test is skipped.
    const QByteArray display = qgetenv("RIZAZO_TEST_DISPLAY");
    // DISPLAY and QT_QPA_PLATFORM are read when the QApplication is constructed, so both must be
    // set before the construction a few lines below.
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // QApplication can set the C locale from the environment. Resetting LC_NUMERIC to "C"
    // afterwards keeps '.' as the decimal point for number formatting and parsing.
    std::setlocale(LC_NUMERIC, "C");
    AppTheme::apply(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
