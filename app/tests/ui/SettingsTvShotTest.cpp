// Screenshots of the settings tab and the television layout on a real X display, kept
// as build artefacts.

#include "ScreenshotSupport.h"
#include "SourcesUiFixture.h"

#include "ui/library/TrackListView.h"
#include "ui/settings/SettingsPage.h"
#include "ui/shell/HomeShell.h"
#include "ui/shell/VedavaRaderOvavivIdu.h"
#include "ui/tv/AlbumGrid.h"
#include "ui/tv/AndroidTvShell.h"

#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// Qt reports the platform name "xcb" when it draws on an X11 display; under any other platform
// both screenshot tests skip instead of failing.
bool onXDisplay() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Builds 11 albums of 4 tracks each, 44 tracks in all, all by the same artist, with one album name
// much longer than the others.
std::vector<Track> someAlbums() {
    std::vector<Track> tracks;
    const QStringList albums{"Blue Train",
                             "Kind of Blue",
                             "A Love Supreme",
                             "Head Hunters",
                             "Mingus Ah Um",
                             "Time Out",
                             "Moanin'",
                             "Speak No Evil",
                             "Maiden Voyage",
                             "Somethin' Else",
                             "Saxophone Colossus and a name that runs on for a while"};
    // n runs across all albums, so the ids stay unique from t0 to t43 and do not restart for each
    // album.
    int n = 0;
    for (const QString& album : albums) {
        for (int i = 0; i < 4; ++i, ++n) {
            tracks.push_back(withFields(uiTrack(QStringLiteral("t%1").arg(n)), [&](TrackFields& f) {
                f.album = album;
                f.title =
                    QStringLiteral("%1 — part %2").arg(album.section(QLatin1Char(' '), 0, 1)).arg(i + 1);
                f.artist = QStringLiteral("Quartet");
            }));
        }
    }
    return tracks;
}

} // namespace

TEST(Screenshots, SettingsTab) {
    if (!onXDisplay()) {
        GTEST_SKIP() << "needs the X display of scripts/test-services.sh (RIZAZO_TEST_DISPLAY)";
    }
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    // The tracks go into the state and the refresh task finishes before the window exists, so the
    // first pages are built over the full library.
    inside(ui.s()).replaceTracks(someAlbums());
    runTask(ui.s().refreshPlan());
    VedavaRaderOvavivIdu root(ui.s());
    root.resize(1100, 720);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    auto* shell = qobject_cast<HomeShell*>(root.navigator()->base());
    ASSERT_NE(shell, nullptr);
    // Tab 4 is the one that holds the SettingsPage; the page is only looked up after the switch.
    shell->setTab(4);
    auto* page = shell->findChild<SettingsPage*>();
    ASSERT_NE(page, nullptr);
    // The page can become visible some time after setTab, so the capture waits for it for up to 5
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isVisible(); }, 5000));
    QImage top = capture(root);
    expectDrawn(top, "settings");
    save(top, QStringLiteral("settings"));

    auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The capture is taken again at the scroll maximum; the inequality below holds only if
    // scrolling changed what is drawn, which needs a page taller than the 720-pixel window.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QImage bottom = capture(root);
    expectDrawn(bottom, "settings-end");
    save(bottom, QStringLiteral("settings-end"));
    EXPECT_NE(top, bottom);
}

TEST(Screenshots, TelevisionLayoutAtFullHd) {
    if (!onXDisplay()) {
        GTEST_SKIP() << "needs the X display of scripts/test-services.sh (RIZAZO_TEST_DISPLAY)";
    }
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    inside(ui.s()).replaceTracks(someAlbums());
    // looksLikeTv is static and shared by every test in the process, so its value is kept here and
    // put back once the window is gone.
    const bool before = AndroidTvShell::looksLikeTv;
    AndroidTvShell::looksLikeTv = true;
    {
        // The root lives in the inner block so it is destroyed before the flag is restored.
        VedavaRaderOvavivIdu root(ui.s());
        root.resize(1920, 1080);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        // The key clicks below need an active window, so the test waits for activation as well as
        // exposure.
        root.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
        auto* tv = qobject_cast<AndroidTvShell*>(root.navigator()->base());
        ASSERT_NE(tv, nullptr);
        QTest::keyClick(tv->albumGrid(), Qt::Key_Right);
        QTest::keyClick(tv->albumGrid(), Qt::Key_Down);
        // Right then Down moves the focus to album 6; its focus amount reaches 1.0 only once the
        // move has finished, and the capture waits for that.
        ASSERT_TRUE(QTest::qWaitFor([&] { return tv->albumGrid()->focusAmount(6) >= 1.0; }, 2000));
        const QImage image = capture(root);
        // The capture is in device pixels, so at a ratio of 2 the 1920×1080 window gives a
        // 3840×2160 image.
        EXPECT_EQ(image.size(), QSize(1920, 1080) * root.devicePixelRatio());
        expectDrawn(image, "tv");
        save(image, QStringLiteral("tv"));

        // Down from the last row of albums: the focus moves into the track row.
        QTest::keyClick(tv->albumGrid(), Qt::Key_Down);
        QTest::keyClick(tv->albumGrid(), Qt::Key_Down);
        // The focus change into the track row can lag behind the key clicks, so the test waits for
        // it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return tv->trackRow()->hasFocus(); }, 2000));
        QTest::keyClick(tv->trackRow(), Qt::Key_Right);
        const QImage row = capture(root);
        expectDrawn(row, "tv-track-row");
        save(row, QStringLiteral("tv-track-row"));
    }
    AndroidTvShell::looksLikeTv = before;
}
