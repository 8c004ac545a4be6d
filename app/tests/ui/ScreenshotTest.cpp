// Screenshots of the home, library and now-playing screens on a real X display
// (Xvfb from scripts/test-services.sh), kept as build artefacts.

#include "ScreenshotSupport.h"
#include "UiFixture.h"

#include "support/MediaFiles.h"
#include "ui/player/NowPlayingScreen.h"
#include "ui/shell/HomeShell.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/VedavaRaderOvavivIdu.h"
#include "ui/theme/AppTheme.h"

#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>

#include <gtest/gtest.h>

#include <clocale>

namespace {

TEST(Screenshots, HomeLibraryAndNowPlaying) {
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
    std::vector<Track> library = *ui.s().tracks();
    const char* titles[] = {"Blue in Green",      "So What", "Flamenco Sketches", "All Blues",
                            "Freddie Freeloader", "Naima",   "Giant Steps",       "Cousin Mary"};
    for (int i = 0; i < 8; ++i) {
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
    library.push_back(withFields(uiTrack(QStringLiteral("film"), QStringLiteral("video")),
                                 [](TrackFields& f) { f.title = QStringLiteral("Concert film"); }));
    ui.s()._replaceTracks(library);

    const QSize size(1100, 720);
    VedavaRaderOvavivIdu root(ui.s());
    root.resize(size);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    ASSERT_EQ(root.content(), VedavaRaderOvavivIdu::Content::shell);
    auto* shell = qobject_cast<HomeShell*>(root.navigator()->base());
    ASSERT_NE(shell, nullptr);

    const qreal ratio = root.devicePixelRatioF();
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

    std::vector<Track> queue(library.end() - 9, library.end() - 1);
    QHash<QString, HeaderMap> headers;
    runTask(ui.handler->playTracks(queue, headers, 1));
    ui.scripted->reportDuration(std::chrono::seconds(2));
    openNowPlaying(shell, ui.s());
    const QImage playing = capture(root);
    EXPECT_EQ(playing.size(), expected);
    expectDrawn(playing, "now playing");
    save(playing, QStringLiteral("now-playing"));

    // The library in the smallest window the program allows.
    root.navigator()->popAll();
    root.resize(root.minimumSize());
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.size() == root.minimumSize(); }, 5000));
    shell->setTab(1);
    const QImage narrow = capture(root);
    EXPECT_EQ(narrow.size(), root.minimumSize() * ratio);
    expectDrawn(narrow, "library at the smallest size");
    save(narrow, QStringLiteral("library-smallest"));
}

} // namespace

int main(int argc, char** argv) {
    QStandardPaths::setTestModeEnabled(true);
    // The display comes from the test services; without it the test is skipped.
    const QByteArray display = qgetenv("RIZAZO_TEST_DISPLAY");
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    AppTheme::apply(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
