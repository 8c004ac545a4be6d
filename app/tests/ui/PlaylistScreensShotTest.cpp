// Screenshots of the playlists tab (empty and with playlists), a playlist's page and the
// equalizer page on a real X display, kept as build artefacts.

#include "ScreenshotSupport.h"
#include "UiFixture.h"

#include "support/MediaFiles.h"
#include "ui/library/TrackListView.h"
#include "ui/playlists/PlaylistCardList.h"
#include "ui/playlists/PlaylistDetailPage.h"
#include "ui/playlists/PlaylistsPage.h"
#include "ui/settings/EqualizerPage.h"
#include "ui/shell/HomeShell.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/VedavaRaderOvavivIdu.h"
#include "ui/widgets/GainSlider.h"

#include <QFile>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

TEST(Screenshots, PlaylistsAPlaylistAndTheEqualizer) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        // Skipping rather than failing leaves the test passing on other Qt platform plugins,
        // because every capture below needs real rendering on an X display.
        GTEST_SKIP() << "needs the X display of scripts/test-services.sh (RIZAZO_TEST_DISPLAY)";
    }
    LocalAccountServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    UiFixture ui(server.baseUrl());
    ui.bootstrap();
    ui.signIn(server);

    // Every added track points at this one WAV file, so each of them has a real file on this
    // device.
    const QString wav = ui.f->dir.filePath(QStringLiteral("tone.wav"));
    {
        QFile file(wav);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(makeWav(8000, 1, 16000));
    }
    // The six new tracks are appended to whatever tracks the state already holds, and the whole
    // list replaces the library in one call at the end.
    std::vector<Track> library = *ui.s().tracks();
    const char* titles[] = {"Blue in Green", "So What", "Flamenco Sketches",
                            "All Blues",     "Naima",   "Giant Steps"};
    QStringList ids;
    // The first four tracks share one artist and album and the last two share another. Their ids,
    // song0 to song5, are kept in ids for the playlists built below.
    for (int i = 0; i < 6; ++i) {
        const QString id = QStringLiteral("song%1").arg(i);
        ids << id;
        // i is captured by value so each field setter reads its own title index.
        library.push_back(withFields(uiTrack(id), [&, i](TrackFields& f) {
            f.title = QString::fromLatin1(titles[i]);
            f.artist = i < 4 ? QStringLiteral("Miles Davis") : QStringLiteral("John Coltrane");
            f.album = i < 4 ? QStringLiteral("Kind of Blue") : QStringLiteral("Giant Steps");
            f.pathOrUri = wav;
        }));
    }
    inside(ui.s()).replaceTracks(library);

    const QSize size(1100, 720);
    VedavaRaderOvavivIdu root(ui.s());
    root.resize(size);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    auto* shell = qobject_cast<HomeShell*>(root.navigator()->base());
    ASSERT_NE(shell, nullptr);
    const qreal ratio = root.devicePixelRatioF();
    // Captures come in device pixels. At a ratio of 2, the 1100 x 720 window gives 2200 x 1440,
    // and each full-size shot below is compared with that.
    const QSize expected(static_cast<int>(size.width() * ratio), static_cast<int>(size.height() * ratio));

    // The PlaylistsPage is looked up after switching to tab 3. No playlist exists yet, so its
    // empty block must show in the first capture.
    shell->setTab(3);
    auto* page = shell->findChild<PlaylistsPage*>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->emptyBlock()->isVisible());
    const QImage empty = capture(root);
    EXPECT_EQ(empty.size(), expected);
    expectDrawn(empty, "no playlists", 0.99);
    save(empty, QStringLiteral("playlists-empty"));

    // Three playlists: four real tracks; a long name holding two real ids and one id not in the
    // library; and one with no items. The page's list must then hold three rows.
    runTask(ui.s().createPlaylist(QStringLiteral("Late night jazz"), ids.mid(0, 4)));
    runTask(
        ui.s().createPlaylist(QStringLiteral("Road trip with a name long enough to be shortened on a card"),
                              {ids[4], ids[5], QStringLiteral("gone")}));
    runTask(ui.s().createPlaylist(QStringLiteral("Ideas"), {}));
    ASSERT_EQ(page->list()->model()->rowCount(), 3);
    const QImage cards = capture(root);
    EXPECT_EQ(cards.size(), expected);
    expectDrawn(cards, "playlists");
    save(cards, QStringLiteral("playlists"));

    page->openPlaylist(0);
    auto* detail = qobject_cast<PlaylistDetailPage*>(root.navigator()->top());
    ASSERT_NE(detail, nullptr);
    // Four rows, one for each library track in the first playlist.
    ASSERT_EQ(detail->list()->model()->rowCount(), 4);
    const QImage detailShot = capture(root);
    EXPECT_EQ(detailShot.size(), expected);
    expectDrawn(detailShot, "a playlist", 0.99);
    save(detailShot, QStringLiteral("playlist-detail"));
    // Popping returns to the card list, so the next openPlaylist starts from the same page.
    root.navigator()->pop();

    // Row 2 is the playlist created with no items, so its page shows its empty state.
    page->openPlaylist(2);
    ASSERT_NE(qobject_cast<PlaylistDetailPage*>(root.navigator()->top()), nullptr);
    const QImage emptyDetail = capture(root);
    expectDrawn(emptyDetail, "an empty playlist", 0.999);
    save(emptyDetail, QStringLiteral("playlist-empty"));
    root.navigator()->pop();

    // The preset is stored before the EqualizerPage is built and pushed, so the capture is taken
    // with it already set.
    runTask(ui.s().preferences().setEqPreset(QStringLiteral("Rock")));
    auto* equalizer = new EqualizerPage(ui.s());
    root.navigator()->push(equalizer);
    const QImage eq = capture(root);
    EXPECT_EQ(eq.size(), expected);
    expectDrawn(eq, "equalizer");
    save(eq, QStringLiteral("equalizer"));

    // The smallest window the program allows: the ten sliders still fit side by side.
    root.resize(root.minimumSize());
    // Resizing on X is not immediate. This waits up to 5 s for the window to reach its minimum
    // size before anything is measured.
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.size() == root.minimumSize(); }, 5000));
    // The right edge of slider 9, the tenth, is mapped into page coordinates. It must not pass the
    // page's width, which means the last slider is not cut off.
    EXPECT_LE(equalizer->slider(9)->mapTo(equalizer, QPoint(equalizer->slider(9)->width(), 0)).x(),
              equalizer->width());
    const QImage narrow = capture(root);
    expectDrawn(narrow, "equalizer at the smallest size");
    save(narrow, QStringLiteral("equalizer-smallest"));

    // Popping the equalizer leaves the playlists tab at the minimum size for the last shot.
    root.navigator()->pop();
    const QImage narrowCards = capture(root);
    expectDrawn(narrowCards, "playlists at the smallest size");
    save(narrowCards, QStringLiteral("playlists-smallest"));
}

} // namespace
