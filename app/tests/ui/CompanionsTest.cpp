// The lyrics sheet over the full player, the Cast button, and the settings rows of
// Last.fm and casting, on the real widgets.

#include "UiFixture.h"

#include "playback/CastController.h"
#include "playback/LastFmScrobbler.h"
#include "support/FakeLastFm.h"
#include "support/MediaFiles.h"
#include "ui/player/LyricsSheet.h"
#include "ui/player/NowPlayingScreen.h"
#include "ui/player/Transports.h"
#include "ui/playlists/PlaylistsPage.h"
#include "ui/settings/CastRow.h"
#include "ui/settings/LastFmRow.h"
#include "ui/shell/Navigator.h"
#include "ui/widgets/Sheet.h"
#include "ui/widgets/SnackBar.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Builds a 900×800 window with a Navigator over a blank base and pushes a NowPlayingScreen onto
// it. The window is shown before the push, so the screen is laid out in a visible window. The
// Navigator is a child of the window and goes with it.
struct Player {
    explicit Player(AppState& state) {
        window.resize(900, 800);
        nav = new Navigator(&window);
        nav->resize(900, 800);
        nav->setBase(new QWidget);
        window.show();
        screen = new NowPlayingScreen(state);
        nav->push(screen);
    }
    QWidget window;
    Navigator* nav;
    NowPlayingScreen* screen;
};

// Starts from uiTrack(title) and overwrites the title, path and lyrics. With the default nullopt,
// the track has no lyrics of its own, so the sheet can only find lyrics in a file beside the
// track.
Track songAt(const QString& path, const QString& title, std::optional<QString> lyrics = std::nullopt) {
    return withFields(uiTrack(title), [&](TrackFields& f) {
        f.title = title;
        f.pathOrUri = path;
        f.lyrics = std::move(lyrics);
    });
}

// Writes the bytes from makeWav to the path and returns the same path, so a call can sit inside
// another expression. A failed open is recorded as a test failure, but the path is still returned
// and the test goes on.
QString wavAt(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(makeWav(8000, 1, 8000));
    return path;
}

} // namespace

TEST(LyricsSheet, OpensFromTheFullPlayerWithTheFileBesideTheTrack) {
    UiFixture ui;
    ui.bootstrap();
    const QString song = wavAt(ui.f->dir.filePath(QStringLiteral("song.wav")));
    // Two timed lines in .lrc form. The sheet is expected to show this text exactly as written,
    // tags and all.
    const QByteArray lrc = "[00:01.00]Hello there\n[00:02.50]General lyrics\n";
    writeText(ui.f->dir.filePath(QStringLiteral("song.lrc")), lrc);
    const QString bare = wavAt(ui.f->dir.filePath(QStringLiteral("bare.wav")));
    // The embedded lyrics of "Song" are only whitespace ("  \n"). The sheet still shows the
    // song.lrc beside the file, so blank embedded lyrics do not hide the sidecar file. "Bare" has
    // neither embedded lyrics nor a file beside it.
    const std::vector<Track> tracks = {songAt(song, QStringLiteral("Song"), QStringLiteral("  \n")),
                                       songAt(bare, QStringLiteral("Bare"))};
    // The queue starts at index 0 before the screen exists, so the screen opens on "Song".
    runTask(ui.handler->playTracks(tracks, {}, 0));
    Player shown(ui.s());
    AudioTransport* transport = shown.screen->audioTransport();
    ASSERT_NE(transport, nullptr);
    // Both buttons stay disabled until there is a current track, as the LyricsAndCastNeedATrack
    // test checks, so this waits for the track to reach the transport.
    ASSERT_TRUE(QTest::qWaitFor([&] { return transport->lyricsButton()->isEnabled(); }, 3000));
    EXPECT_TRUE(transport->castButton()->isEnabled());

    QTest::mouseClick(transport->lyricsButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Sheet::current(&shown.window) != nullptr; }, 3000));
    Sheet* sheet = Sheet::current(&shown.window);
    EXPECT_TRUE(sheet->isDraggable());
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("lyricsHeading"))->text(),
              QStringLiteral("Lyrics · Song"));
    auto* text = sheet->findChild<QTextBrowser*>(QStringLiteral("lyricsText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), QString::fromUtf8(lrc)) << "time tags included";
    // The sheet opens at 60 % of the window: 800 × 0.6 = 480 px, within 2 px.
    EXPECT_NEAR(sheet->panel()->height(), shown.window.height() * 0.6, 2);
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Sheet::current(&shown.window) == nullptr; }, 3000));

    // Skipping moves to "Bare". Its sheet must show the noLyrics label in place of a QTextBrowser.
    runTask(ui.handler->skipToNext());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.screen->titleText() == QStringLiteral("Bare"); }, 3000));
    QTest::mouseClick(transport->lyricsButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Sheet::current(&shown.window) != nullptr; }, 3000));
    sheet = Sheet::current(&shown.window);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("lyricsHeading"))->text(),
              QStringLiteral("Lyrics · Bare"));
    auto* none = sheet->findChild<QLabel*>(QStringLiteral("noLyrics"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(),
              QStringLiteral("No lyrics found.\nAdd a .lrc/.txt next to the file or embed lyrics in tags."));
    EXPECT_EQ(sheet->findChild<QTextBrowser*>(), nullptr);
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Sheet::current(&shown.window) == nullptr; }, 3000));

    // Cast: no bridge on this desktop, and the player says so.
    QTest::mouseClick(transport->castButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SnackBar::current(&shown.window) != nullptr; }, 3000));
    EXPECT_EQ(SnackBar::current(&shown.window)->text(), CastController::kNotLinkedText);
}

// The window is 1000 px high, so the panel may range from 350 px (35 %) to 950 px (95 %) and opens
// at 600 px (60 %).
TEST(LyricsSheet, ResizesOnlyBetweenAThirdAndNearlyTheWholeWindow) {
    QWidget window;
    window.resize(600, 1000);
    auto* screen = new QWidget(&window);
    screen->resize(600, 1000);
    window.show();
    Sheet* sheet = openLyricsSheet(screen, songAt(QStringLiteral("/nowhere.wav"), QStringLiteral("T")),
                                   QStringLiteral("words"));
    sheet->open();
    // The drag handle is the first item in the panel's layout.
    auto* handle = sheet->panel()->layout()->itemAt(0)->widget();
    // Presses at the handle's centre, then sends one move event dy pixels away with the left
    // button in its buttons, so the handle sees a drag. A negative dy pulls the panel up and makes
    // it taller. The lambda returns the panel height after the move.
    const auto drag = [&](int dy) {
        const QPoint start = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(0, dy)),
                         QPointF(handle->mapToGlobal(start + QPoint(0, dy))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        return sheet->panel()->height();
    };
    EXPECT_EQ(sheet->panel()->height(), 600);
    // 600 + 900 = 1500 px is asked for, and the height is clamped to 950 px.
    EXPECT_EQ(drag(-900), 950) << "at most 95 %";
    QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->rect().center());
    // This starts from 950 px: 950 − 250 = 700 px, inside the range.
    EXPECT_EQ(drag(250), 700);
    // This starts from 700 px: 700 − 500 = 200 px is below the floor, so the height is clamped to
    // 350 px.
    EXPECT_EQ(drag(500), 350) << "at least 35 %";
    sheet->dismiss();
}

// After bootstrap alone nothing is playing, so neither button can be used.
TEST(NowPlaying, LyricsAndCastNeedATrack) {
    UiFixture ui;
    ui.bootstrap();
    Player shown(ui.s());
    ASSERT_NE(shown.screen->audioTransport(), nullptr);
    EXPECT_FALSE(shown.screen->audioTransport()->lyricsButton()->isEnabled());
    EXPECT_FALSE(shown.screen->audioTransport()->castButton()->isEnabled());
}

namespace {

// Runs a LastFmScrobbler against FakeLastFm's endpoints. Plain loopback HTTP is allowed, the
// scrobble queue is a file in the fixture's directory, and the connect state is polled every 30
// ms. It then shows a single LastFmRow in a 700×200 window.
struct LastFmUi {
    LastFmUi(LastFmCredentials credentials) {
        LastFmScrobbler::Options o;
        o.endpoints = lastfm.endpoints();
        o.credentials = std::move(credentials);
        o.allowLoopbackHttp = true;
        o.queuePath = ui.f->dir.filePath(QStringLiteral("lastfm_scrobbles.json"));
        o.connectPollInterval = 30ms;
        // When browserAnswers is set, the hook fetches the sign-in URL through `browser`, so the
        // fake service sees the visit and can complete the link. Otherwise it only reports success
        // and the row keeps waiting. Each reply deletes itself when it finishes.
        o.openBrowser = [this](const QUrl& url) {
            if (!browserAnswers) {
                return true; // a browser the user never finishes in
            }
            QNetworkReply* r = browser.get(QNetworkRequest(url));
            QObject::connect(r, &QNetworkReply::finished, r, &QObject::deleteLater);
            return true;
        };
        // The scrobbler is installed before ui.bootstrap() runs, and the row is built after it, so
        // the row reads an already bootstrapped state.
        ui.s().setScrobbler(std::make_unique<LastFmScrobbler>(ui.f->secure, *ui.f->prefs, o));
        ui.bootstrap();
        window.resize(700, 200);
        auto* column = new QVBoxLayout(&window);
        row = new LastFmRow(ui.s(), &window);
        column->addWidget(row);
        window.show();
    }
    // lastfm is declared before ui and window after both. The row and its window are therefore
    // destroyed before the state they read, and the fake service outlives the fixture.
    FakeLastFm lastfm;
    UiFixture ui;
    QNetworkAccessManager browser;
    bool browserAnswers = true;
    QWidget window;
    LastFmRow* row;
};

} // namespace

TEST(LastFmRow, WithoutAKeyOrSecretThereIsNothingToConnect) {
    struct Case {
        LastFmCredentials credentials;
        const char* subtitle;
    };
    // With an empty key, the subtitle names the key variable. With a key but an empty secret, it
    // names the secret variable. In neither case is any button visible.
    const Case cases[] = {{{QString(), QString()}, "Set LASTFM_API_KEY to enable"},
                          {{QStringLiteral("key"), QString()}, "Set LASTFM_API_SECRET to enable"}};
    for (const Case& c : cases) {
        // Each case builds a fresh fixture, so the first case leaves nothing behind for the
        // second.
        LastFmUi shown(c.credentials);
        EXPECT_EQ(shown.row->titleText(), QStringLiteral("Connect Last.fm"));
        EXPECT_EQ(shown.row->subtitleText(), QString::fromUtf8(c.subtitle));
        EXPECT_FALSE(shown.row->connectButton()->isVisible());
        EXPECT_FALSE(shown.row->unlinkButton()->isVisible());
        EXPECT_FALSE(shown.row->cancelButton()->isVisible());
    }
}

TEST(LastFmRow, ConnectsInTheBrowserAndUnlinks) {
    LastFmUi shown({QStringLiteral("fake-api-key"), QStringLiteral("fake-shared-secret")});
    LastFmRow& row = *shown.row;
    EXPECT_EQ(row.titleText(), QStringLiteral("Connect Last.fm"));
    ASSERT_TRUE(row.connectButton()->isVisible());
    EXPECT_FALSE(row.unlinkButton()->isVisible());

    QTest::mouseClick(row.connectButton(), Qt::LeftButton);
    // The click opens the browser hook, which visits the fake service. The 30 ms poll then picks
    // up the session, and the title carries the user name "rj" that the fake answers with.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.titleText() == QStringLiteral("Last.fm · rj"); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return SnackBar::current(&shown.window) != nullptr; }, 3000));
    EXPECT_EQ(SnackBar::current(&shown.window)->text(), QStringLiteral("Connected Last.fm as rj"));
    EXPECT_EQ(row.subtitleText(), QStringLiteral("Scrobbling what you play"));
    EXPECT_TRUE(row.unlinkButton()->isVisible());
    EXPECT_FALSE(row.connectButton()->isVisible());

    // Unlinking must also remove the session key from secure storage, which is checked at the end.
    QTest::mouseClick(row.unlinkButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.titleText() == QStringLiteral("Connect Last.fm"); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return SnackBar::current(&shown.window) &&
                   SnackBar::current(&shown.window)->text() == QStringLiteral("Disconnected Last.fm");
        },
        3000));
    EXPECT_TRUE(row.connectButton()->isVisible());
    EXPECT_FALSE(shown.ui.f->secure.entries.contains(LastFmScrobbler::kSessionKey));
}

// While the browser is out, only the Last.fm row waits, with its Cancel: the rest of the
// program's controls stay usable.
TEST(LastFmRow, AWaitForTheBrowserHoldsUpOnlyItsOwnRow) {
    LastFmUi shown({QStringLiteral("fake-api-key"), QStringLiteral("fake-shared-secret")});
    // The hook now never visits the URL, so the connect attempt stays pending until Cancel is
    // pressed.
    shown.browserAnswers = false;
    // The playlists page's New button is used to check that the rest of the program stays usable
    // while the row waits.
    auto* playlists = new PlaylistsPage(shown.ui.s(), &shown.window);
    shown.window.layout()->addWidget(playlists);
    LastFmRow& row = *shown.row;
    ASSERT_TRUE(playlists->newButton()->isEnabled());

    QTest::mouseClick(row.connectButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.cancelButton()->isVisible(); }, 5000));
    // The wait must not mark the whole state busy, or other controls would be disabled.
    EXPECT_FALSE(shown.ui.s().busy());
    EXPECT_TRUE(playlists->newButton()->isEnabled());

    QTest::mouseClick(row.cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.connectButton()->isVisible(); }, 5000));
    EXPECT_FALSE(row.cancelButton()->isVisible());
    EXPECT_EQ(row.titleText(), QStringLiteral("Connect Last.fm"));
    EXPECT_FALSE(shown.ui.s().busy());
    EXPECT_TRUE(playlists->newButton()->isEnabled());
}

// No cast bridge is linked in this build, so clicking the row only shows a snack bar with that
// message.
TEST(CastRow, SaysTheBridgeIsNotLinked) {
    UiFixture ui;
    ui.bootstrap();
    QWidget window;
    window.resize(500, 200);
    auto* row = new CastRow(ui.s(), &window);
    row->resize(500, 60);
    window.show();
    EXPECT_EQ(row->label(), QStringLiteral("Casting"));
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return SnackBar::current(&window) != nullptr; }, 3000));
    EXPECT_EQ(SnackBar::current(&window)->text(), QStringLiteral("Cast SDK not linked on this build"));
}
