// The track row: its window and queue, its subtitle, its menu, the details sheet and
// the add-to-playlist flow against the real account server.

#include "UiFixture.h"
#include "sources/GoogleDriveSource.h"

#include "core/Guard.h"
#include "ui/library/TrackListView.h"
#include "ui/library/TrackTile.h"
#include "ui/shell/Navigator.h"
#include "ui/widgets/Dialogs.h"
#include "ui/widgets/ImageCache.h"
#include "ui/widgets/ListCover.h"
#include "ui/widgets/Sheet.h"
#include "ui/widgets/SnackBar.h"

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Returns n tracks with ids "t0" to "t(n-1)" and uiTrack's other defaults.
std::vector<Track> numbered(int n) {
    std::vector<Track> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(uiTrack(QStringLiteral("t%1").arg(i)));
    }
    return out;
}

TEST(TrackTileWindow, AtMostFiftyOnEachSide) {
    const std::vector<Track> list = numbered(300);
    struct Case {
        int index;
        int first;
        int count;
    };
    // Each case gives the picked index, the expected first index and the size. Index 10 has only
    // 10 before it, so the window is 0 to 60, 61 tracks. Index 290 has 9 after, so it is 240 to
    // 299, 60 tracks. Index 100 gives 50 to 150, 101 tracks. Index 0 gives 0 to 50, 51 tracks.
    for (const Case c : {Case{10, 0, 61}, Case{290, 240, 60}, Case{100, 50, 101}, Case{0, 0, 51}}) {
        const std::vector<Track> window = TrackTile::windowAround(list, list[static_cast<size_t>(c.index)]);
        ASSERT_EQ(static_cast<int>(window.size()), c.count) << c.index;
        EXPECT_EQ(window.front().id(), list[static_cast<size_t>(c.first)].id());
    }
    // A track that is not in the list, or a list that is empty, yields a window holding only that
    // track.
    const Track stranger = uiTrack(QStringLiteral("elsewhere"));
    ASSERT_EQ(TrackTile::windowAround(list, stranger).size(), 1u);
    EXPECT_EQ(TrackTile::windowAround(list, stranger).front().id(), QStringLiteral("elsewhere"));
    EXPECT_EQ(TrackTile::windowAround({}, stranger).size(), 1u);
}

TEST(TrackTileQueue, PlayableTracksOfTheRowsKindInQueueOrder) {
    UiFixture ui;
    ui.bootstrap();
    const Track a1 = uiTrack(QStringLiteral("a1"));
    const Track v1 = uiTrack(QStringLiteral("v1"), QStringLiteral("video"));
    const Track drive = uiTrack(QStringLiteral("g1"), QStringLiteral("audio"), QStringLiteral("gdrive"));
    const Track a2 = uiTrack(QStringLiteral("a2"));
    const Track v2 = uiTrack(QStringLiteral("v2"), QStringLiteral("video"));
    const std::vector<Track> mixed{v1, a1, drive, v2, a2};
    // The mixed list is ordered v1, a1, g1, v2, a2. An audio row keeps only the audio tracks, and
    // the Drive track g1 is left out while Drive is not connected.
    EXPECT_EQ(idsOf(TrackTile::_queueFor(ui.s(), a2, mixed)), (QStringList{"a1", "a2"}));
    EXPECT_EQ(idsOf(TrackTile::_queueFor(ui.s(), v2, mixed)), (QStringList{"v1", "v2"}));
    // Once Drive is connected with a token, g1 counts as playable and keeps its place between a1
    // and a2.
    ui.s().clouds().drive().connectWithAccessToken(QStringLiteral("drive-token"), QString());
    EXPECT_EQ(idsOf(TrackTile::_queueFor(ui.s(), a2, mixed)), (QStringList{"a1", "g1", "a2"}));

    // Without a queue: the search result around the track, same rules.
    std::vector<Track> library = numbered(120);
    library.push_back(v1);
    inside(ui.s()).replaceTracks(library);
    std::vector<Track> audio;
    for (const Track& t : *ui.s().filteredTracks()) {
        if (!t.isVideo()) {
            audio.push_back(t);
        }
    }
    ASSERT_EQ(audio.size(), 120u);
    const Track& picked = audio[70];
    const std::vector<Track> queue = TrackTile::_queueFor(ui.s(), picked, std::nullopt);
    ASSERT_EQ(queue.size(), 100u); // 20..119 of the audio result, the video left out
    EXPECT_EQ(queue.front().id(), audio[20].id());
    EXPECT_EQ(queue.back().id(), audio[119].id());
}

TEST(TrackTileFormats, DurationAndSize) {
    // Durations under an hour read mm:ss and longer ones h:mm:ss. 59999 ms shows as 00:59, so
    // partial seconds are dropped, and 3787000 ms is 1 h 3 min 7 s. Zero, negative and absent
    // values give a dash.
    const std::vector<std::pair<std::optional<qint64>, QString>> durations = {
        {59999, QStringLiteral("00:59")},  {3600000, QStringLiteral("1:00:00")},
        {0, QStringLiteral("—")},          {std::nullopt, QStringLiteral("—")},
        {187000, QStringLiteral("03:07")}, {3787000, QStringLiteral("1:03:07")},
        {-5, QStringLiteral("—")}};
    for (const auto& [ms, text] : durations) {
        EXPECT_EQ(TrackTile::_fmtDuration(ms), text);
    }
    // Sizes below 1024 are shown in B. 1048575 bytes stays in KB yet prints 1024.0 KB, because
    // only 1048576 and up switch to MB. 5 × 1048576 + 524288 bytes gives 5.5 MB.
    const std::vector<std::pair<std::optional<qint64>, QString>> sizes = {
        {1023, QStringLiteral("1023 B")},
        {1024, QStringLiteral("1.0 KB")},
        {1048576, QStringLiteral("1.0 MB")},
        {1048575, QStringLiteral("1024.0 KB")},
        {5 * 1048576 + 524288, QStringLiteral("5.5 MB")},
        {0, QStringLiteral("—")},
        {std::nullopt, QStringLiteral("—")}};
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(TrackTile::_fmtSize(bytes), text);
    }
}

TEST(TrackTileSubtitle, PartsInOrderWithTheStatusWords) {
    UiFixture ui;
    // The stored missing ids are set before bootstrap, split on '|', so the track "gone" is
    // flagged as missing from the start.
    ui.f->prefs->setText(QStringLiteral("missingSourceTrackIds"), QStringLiteral("gone|lost"));
    ui.bootstrap();
    // With no artist the subtitle says "Unknown artist", and an empty album is left out entirely.
    const Track plain = withFields(uiTrack(QStringLiteral("x")), [](TrackFields& f) {
        f.artist.reset();
        f.album = QString();
    });
    EXPECT_EQ(TrackTile::subtitle(plain, TrackTile::statusOf(ui.s(), plain)),
              QStringLiteral("Unknown artist · ") + plain.sourceLabel());

    // A missing Drive track while Drive is not connected shows both status words, never
    // "unavailable here", and stays enabled.
    const Track gone =
        withFields(uiTrack(QStringLiteral("gone"), QStringLiteral("audio"), QStringLiteral("gdrive")),
                   [](TrackFields& f) { f.artist = QStringLiteral("Nina"); });
    const TrackTile::Status goneStatus = TrackTile::statusOf(ui.s(), gone);
    const QString goneText = TrackTile::subtitle(gone, goneStatus);
    EXPECT_EQ(goneText, QStringLiteral("Nina · Album · ") + gone.sourceLabel() +
                            QStringLiteral(" · file not at source · connect Drive to play"));
    EXPECT_FALSE(goneText.contains(QStringLiteral("unavailable here")));
    EXPECT_TRUE(TrackTile::enabled(goneStatus, false)); // missing rows stay usable

    const Track offline = withFields(uiTrack(QStringLiteral("o")),
                                     [](TrackFields& f) { f.localPath = QStringLiteral("/offline/o.mp3"); });
    EXPECT_TRUE(TrackTile::subtitle(offline, TrackTile::statusOf(ui.s(), offline))
                    .endsWith(QStringLiteral(" · offline")));

    // A track with no path shows "unavailable here". enabled() is false for it with false as the
    // second argument and true with true.
    const Track nowhere =
        withFields(uiTrack(QStringLiteral("n")), [](TrackFields& f) { f.pathOrUri.reset(); });
    const TrackTile::Status nowhereStatus = TrackTile::statusOf(ui.s(), nowhere);
    EXPECT_TRUE(TrackTile::subtitle(nowhere, nowhereStatus).endsWith(QStringLiteral(" · unavailable here")));
    EXPECT_FALSE(TrackTile::enabled(nowhereStatus, false));
    EXPECT_TRUE(TrackTile::enabled(nowhereStatus, true));
}

QStringList labels(const std::vector<MenuSheetRow>& rows) {
    QStringList out;
    for (const MenuSheetRow& r : rows) {
        out << r.label;
    }
    return out;
}

TEST(TrackTileMenu, RowsByKindFavouriteAndOfflineCopy) {
    // An audio row offers Play next and Add to queue, which the video row lacks. A favourite shows
    // "Unfavorite" in place of "Favorite".
    EXPECT_EQ(labels(TrackTile::menuRows(uiTrack(QStringLiteral("a")))),
              (QStringList{"Play", "Play next", "Add to queue", "Favorite", "Add to playlist", "Details",
                           "Revalidate this file", "Remove from library"}));
    const Track video = withFields(uiTrack(QStringLiteral("v"), QStringLiteral("video")),
                                   [](TrackFields& f) { f.isFavorite = true; });
    EXPECT_EQ(labels(TrackTile::menuRows(video)),
              (QStringList{"Play", "Unfavorite", "Add to playlist", "Details", "Revalidate this file",
                           "Remove from library"}));
    // A cloud track without a copy offers one; with a copy, or while one is made, it does not.
    const Track hosted = uiTrack(QStringLiteral("h"), QStringLiteral("audio"), QStringLiteral("rivovad"));
    EXPECT_TRUE(labels(TrackTile::menuRows(hosted)).contains(QStringLiteral("Download offline")));
    const Track copied = hosted.copyWith({.localPath = QStringLiteral("/offline/h.mp3")});
    EXPECT_FALSE(labels(TrackTile::menuRows(copied)).contains(QStringLiteral("Download offline")));
    const QStringList running = labels(TrackTile::menuRows(hosted, /*downloading=*/true));
    EXPECT_FALSE(running.contains(QStringLiteral("Download offline")));
    EXPECT_TRUE(running.contains(QStringLiteral("Cancel download")));
}

// A window with a navigator and a track list in it.
struct ShownList {
    // The list uses the windowAround queue rule, and the tracks are handed over as a shared const
    // vector.
    ShownList(AppState& state, std::vector<Track> tracks) {
        window.resize(800, 600);
        nav = new Navigator(&window);
        nav->resize(800, 600);
        list = new TrackListView(state, TrackListView::QueueRule::windowAround);
        nav->setBase(list);
        list->setTracks(std::make_shared<const std::vector<Track>>(std::move(tracks)));
        window.show();
    }
    QWidget window;
    Navigator* nav;
    TrackListView* list;
};

TEST(TrackTileRows, TapsAndLongPressesBySelectionModeAndPlayability) {
    UiFixture ui;
    ui.bootstrap();
    const Track nowhere =
        withFields(uiTrack(QStringLiteral("n")), [](TrackFields& f) { f.pathOrUri.reset(); });
    ShownList shown(ui.s(), {uiTrack(QStringLiteral("a")), nowhere});
    QSignalSpy toggles(shown.list, &TrackListView::toggleSelected);
    QSignalSpy enters(shown.list, &TrackListView::enterSelection);

    // A long press on the greyed row does not enter selection.
    shown.list->longPressRow(1); // greyed: no long press
    EXPECT_EQ(enters.count(), 0);
    const QRect row0 = shown.list->visualRect(shown.list->model()->index(0, 0));
    // A real long press: the mouse is pressed, held for 700 ms, then released on row 0. It should
    // enter selection with the id "a" and not push any screen.
    QTest::mousePress(shown.list->viewport(), Qt::LeftButton, {}, row0.center());
    QTest::qWait(700);
    QTest::mouseRelease(shown.list->viewport(), Qt::LeftButton, {}, row0.center());
    ASSERT_EQ(enters.count(), 1);
    EXPECT_EQ(enters.at(0).at(0).toString(), QStringLiteral("a"));
    EXPECT_EQ(shown.nav->depth(), 0); // a long press does not play

    shown.list->setSelectionState(true, {});
    // The row "n" cannot be played, yet in selection mode a tap still toggles it.
    shown.list->tapRow(1); // in selection mode every row toggles
    ASSERT_EQ(toggles.count(), 1);
    EXPECT_EQ(toggles.at(0).at(0).toString(), QStringLiteral("n"));

    // Outside selection mode a tap on a playable row opens the full player at once.
    shown.list->setSelectionState(false, {});
    // Outside selection mode a tap on the unplayable row does nothing, while a click on row 0
    // pushes the now-playing screen.
    shown.list->tapRow(1);
    EXPECT_EQ(shown.nav->depth(), 0);
    QTest::mouseClick(shown.list->viewport(), Qt::LeftButton, {}, row0.center());
    EXPECT_EQ(shown.nav->depth(), 1);
    EXPECT_EQ(shown.nav->top()->objectName(), QStringLiteral("nowPlayingScreen"));
}

// Counts the paints of a widget.
struct PaintCounter : QObject {
    // Returning false lets every event, paints included, still reach the viewport.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
    int paints = 0;
};

TEST(TrackTileRows, ACoverShowsOnceDecodedWithoutTheMousePassing) {
    UiFixture ui;
    ui.bootstrap();
    QTemporaryDir dir;
    const QString art = dir.filePath(QStringLiteral("cover.png"));
    QImage red(300, 300, QImage::Format_RGB32);
    red.fill(QColor(220, 20, 30));
    ASSERT_TRUE(red.save(art));
    const Track covered =
        withFields(uiTrack(QStringLiteral("c")), [&](TrackFields& f) { f.artworkUrl = art; });
    PaintCounter counter;
    // The paints done when the cover arrived; the cover is decoded on a worker.
    int paintsWhenReady = -1;
    // Records the paint count at the moment ImageCache reports a decoded image. The test then
    // requires at least one more paint with no mouse movement.
    QObject::connect(&ImageCache::instance(), &ImageCache::ready, &counter,
                     [&] { paintsWhenReady = counter.paints; });
    ShownList shown(ui.s(), {covered, uiTrack(QStringLiteral("plain"))});
    shown.list->viewport()->installEventFilter(&counter);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return paintsWhenReady >= 0; }, 5000)) << "the cover was never decoded";
    // Nothing moves over the list: it repaints because the cover arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > paintsWhenReady; }, 2000))
        << "the list did not repaint when its cover was ready";
    const QRect row0 = shown.list->visualRect(shown.list->model()->index(0, 0));
    const QImage shot = shown.list->viewport()->grab(row0).toImage();
    const QColor centre = shot.pixelColor(16 + 24, row0.height() / 2);
    // The sampled pixel in the first row must carry the cover's red fill: red above 180 and green
    // below 80.
    EXPECT_GT(centre.red(), 180) << centre.name().toStdString();
    EXPECT_LT(centre.green(), 80) << centre.name().toStdString();
}

TEST(TrackTileMenu, DetailsSheetShowsTheFormattedFields) {
    UiFixture ui;
    ui.bootstrap();
    // The fields are chosen so each formatter shows: 3787000 ms becomes "1:03:07", 1048576 bytes
    // becomes "1.0 MB", and the reset genre and empty remote id become dashes.
    const Track track = withFields(uiTrack(QStringLiteral("d")), [](TrackFields& f) {
        f.durationMs = 3787000;
        f.fileSizeBytes = 1048576;
        f.genre.reset();
        f.remoteId = QString();
        f.storageAccountId = QStringLiteral("store-9");
    });
    ShownList shown(ui.s(), {track});
    shown.list->openMenu(0);
    Sheet* menu = Sheet::current(&shown.window);
    ASSERT_NE(menu, nullptr);
    findByText<SheetRow>(menu, QStringLiteral("Details"))->click();
    // The test waits for a sheet other than the menu, one that holds the trackDetails widget.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            Sheet* s = Sheet::current(&shown.window);
            return s && s != menu && s->findChild<QWidget*>(QStringLiteral("trackDetails"));
        },
        2000));
    Sheet* details = Sheet::current(&shown.window);
    EXPECT_TRUE(details->isDraggable());
    QStringList values;
    for (QLabel* l : details->findChildren<QLabel*>(QStringLiteral("detailValue"))) {
        values << l->text();
    }
    EXPECT_TRUE(values.contains(QStringLiteral("1:03:07")));
    EXPECT_TRUE(values.contains(QStringLiteral("1.0 MB")));
    EXPECT_TRUE(values.contains(QStringLiteral("store-9")));
    EXPECT_GE(values.count(QStringLiteral("—")), 2); // genre, remote id
    // Copy buttons only where there is a value: the path, not the empty remote id.
    EXPECT_NE(findByToolTip<QWidget>(details, QStringLiteral("Copy")), nullptr);
    // Exactly one Copy button is expected in the details.
    int copies = 0;
    for (QWidget* w : details->findChildren<QWidget*>()) {
        copies += w->toolTip() == QStringLiteral("Copy") ? 1 : 0;
    }
    EXPECT_EQ(copies, 1);
}

TEST(TrackTileMenu, ALongTitleEndsInAnEllipsisAndDetailsLineUp) {
    UiFixture ui;
    ui.bootstrap();
    const QString longTitle =
        QStringLiteral("An extraordinarily long recording title that goes on and on, far "
                       "beyond the width of any menu sheet on a narrow window");
    const Track track = withFields(uiTrack(QStringLiteral("long")), [&](TrackFields& f) {
        f.title = longTitle;
        f.remoteId = QStringLiteral("remote-1234");
    });
    ShownList shown(ui.s(), {track});
    // The narrow width forces the long title to be cut short in the menu heading.
    shown.window.resize(420, 700);
    shown.nav->resize(420, 700);
    shown.list->openMenu(0);
    Sheet* menu = Sheet::current(&shown.window);
    ASSERT_NE(menu, nullptr);
    auto* heading = menu->findChild<QLabel*>(QStringLiteral("sheetHeading"));
    ASSERT_NE(heading, nullptr);
    // The heading must end in U+2026 and, without that character, must be a prefix of the title.
    // It must fit the label's contents width and stay inside the sheet panel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return heading->text().endsWith(QChar(0x2026)); }, 2000))
        << "heading: " << heading->text().toStdString();
    EXPECT_TRUE(longTitle.startsWith(heading->text().chopped(1)));
    EXPECT_LE(heading->fontMetrics().horizontalAdvance(heading->text()), heading->contentsRect().width());
    EXPECT_LE(heading->geometry().right(), menu->panel()->width());

    // The details: every value starts on the line of its label, also beside a copy button.
    findByText<SheetRow>(menu, QStringLiteral("Details"))->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            Sheet* s = Sheet::current(&shown.window);
            return s && s != menu && s->findChild<QWidget*>(QStringLiteral("trackDetails"));
        },
        2000));
    Sheet* details = Sheet::current(&shown.window);
    QLabel* key = findByText<QLabel>(details, QStringLiteral("Remote id"));
    QLabel* value = findByText<QLabel>(details, QStringLiteral("remote-1234"));
    ASSERT_NE(key, nullptr);
    ASSERT_NE(value, nullptr);
    // Both tops are mapped into the details sheet, and they may differ by at most 1 pixel.
    const int keyTop = key->mapTo(details, QPoint(0, 0)).y();
    const int valueTop = value->mapTo(details, QPoint(0, 0)).y();
    EXPECT_LE(std::abs(keyTop - valueTop), 1) << "label at " << keyTop << ", value at " << valueTop;
}

// Wraps the add-to-playlist flow so the test can poll for its end through done, which is set only
// after the flow returns. The bool is a local that outlives each wait.
QCoro::Task<> runFlow(QPointer<QWidget> origin, QPointer<AppState> state, Track track, bool* done) {
    co_await TrackTile::_addToPlaylist(origin, state, track);
    *done = true;
}

// Returns the first visible AppDialog of any name, or null.
AppDialog* openDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<AppDialog*>(w); d && d->isVisible()) {
            return d;
        }
    }
    return nullptr;
}

TEST(TrackTileAddToPlaylist, SignedOutSignedInNewAndExisting) {
    LocalAccountServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    UiFixture ui(server.baseUrl());
    ui.bootstrap();
    ShownList shown(ui.s(), {});
    const Track welcome = uiTrack(kWelcomeId);

    // While signed out, the flow only shows a snack asking the user to sign in.
    bool done = false;
    startDetached(runFlow(shown.list, &ui.s(), welcome, &done), QStringLiteral("test"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 2000));
    ASSERT_NE(SnackBar::current(&shown.window), nullptr);
    EXPECT_EQ(SnackBar::current(&shown.window)->text(), QStringLiteral("Sign in to sync playlists"));

    {
        // Ada is registered and the track "other" is stored on the server through a separate
        // client before the app signs in.
        ApiClient client([base = server.baseUrl()] { return base; });
        runTask(client.registerAccount(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"),
                                       QStringLiteral("Ada"), QStringLiteral("laptop")));
        runTask(client.upsertTracks({makeTrack(R"({"id":"other","title":"Other","sourceType":"rivovad",)"
                                               R"("pathOrUri":"/storage/rivovad/files/other"})")}));
    }
    runTask(ui.s().login(QStringLiteral("ada@example.com"), QStringLiteral("correct horse")));
    done = false;
    startDetached(runFlow(shown.list, &ui.s(), welcome, &done), QStringLiteral("test"));
    // The sheet is expected to be current as soon as startDetached returns, before any waiting.
    Sheet* sheet = Sheet::current(&shown.window);
    ASSERT_NE(sheet, nullptr);
    findByText<SheetRow>(sheet, QStringLiteral("New playlist"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return openDialog() != nullptr; }, 2000));
    AppDialog* dialog = openDialog();
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("playlistName"));
    ASSERT_NE(name, nullptr);
    // The name field is prefilled with "Favorites". The surrounding spaces typed next are trimmed,
    // giving "Road trip".
    EXPECT_EQ(name->text(), QStringLiteral("Favorites"));
    EXPECT_EQ(name->placeholderText(), QStringLiteral("Playlist name"));
    name->setText(QStringLiteral("  Road trip  "));
    findByText<QPushButton>(dialog, QStringLiteral("Create"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    ASSERT_EQ(ui.s().playlists().size(), 1u) << SnackBar::current(&shown.window)->text().toStdString();
    EXPECT_EQ(ui.s().playlists().front().name, QStringLiteral("Road trip"));
    ASSERT_EQ(ui.s().playlists().front().items.size(), 1u);
    // The snack shows the state's status message when one is set, and "Playlist created"
    // otherwise.
    EXPECT_EQ(SnackBar::current(&shown.window)->text(),
              ui.s().statusMessage().value_or(QStringLiteral("Playlist created")));

    // An existing playlist from the sheet, listed with its item count.
    done = false;
    const Track other = uiTrack(QStringLiteral("other"));
    startDetached(runFlow(shown.list, &ui.s(), other, &done), QStringLiteral("test"));
    sheet = Sheet::current(&shown.window);
    ASSERT_NE(sheet, nullptr);
    SheetRow* row = findByText<SheetRow>(sheet, QStringLiteral("Road trip"));
    ASSERT_NE(row, nullptr);
    row->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_EQ(ui.s().playlists().front().items.size(), 2u);
    EXPECT_EQ(SnackBar::current(&shown.window)->text(),
              ui.s().statusMessage().value_or(QStringLiteral("Added to playlist")));

    // A dismissed sheet ends the flow without a call.
    done = false;
    startDetached(runFlow(shown.list, &ui.s(), uiTrack(QStringLiteral("third")), &done),
                  QStringLiteral("test"));
    // Dismissing the sheet ends the flow, and the playlist still holds two items.
    Sheet::current(&shown.window)->dismiss();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 2000));
    EXPECT_EQ(ui.s().playlists().front().items.size(), 2u);
}

} // namespace
