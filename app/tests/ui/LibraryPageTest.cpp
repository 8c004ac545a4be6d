// The library page: sub-tabs and their counters, search, selection mode, bulk
// removal against the real server, tab requests and the group lists.

#include "UiFixture.h"

#include "ui/library/GroupIndexList.h"
#include "ui/library/LibraryPage.h"
#include "ui/library/TrackListView.h"
#include "ui/library/TrackTile.h"
#include "ui/shell/Navigator.h"
#include "ui/theme/AppTheme.h"
#include "ui/widgets/Dialogs.h"
#include "ui/widgets/SnackBar.h"

#include "support/FakeHttpServer.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

struct ShownPage {
    // The page is the base of a Navigator inside a top-level window, as in the shell, so detail
    // pages can be pushed and popped with Escape. The size is given to both window and navigator
    // because the navigator is not in a layout.
    explicit ShownPage(AppState& state, QSize size = QSize(900, 700)) {
        window.resize(size);
        nav = new Navigator(&window);
        nav->resize(size);
        page = new LibraryPage(state);
        nav->setBase(page);
        window.show();
        // The short wait lets show and the first layout events run before tests read geometry or
        // labels.
        QTest::qWait(5);
    }
    QWidget window;
    Navigator* nav;
    LibraryPage* page;
};

std::vector<Track> smallLibrary() {
    // Three audio tracks (a1–a3) and two videos (v1, v2), with a2 the only favourite. "alpha"
    // matches a1 and v1, "song" the three audio tracks, and "film" both videos.
    return {
        withFields(uiTrack(QStringLiteral("a1")),
                   [](TrackFields& f) { f.title = QStringLiteral("Alpha song"); }),
        withFields(uiTrack(QStringLiteral("a2")),
                   [](TrackFields& f) {
                       f.title = QStringLiteral("Beta song");
                       f.isFavorite = true;
                   }),
        withFields(uiTrack(QStringLiteral("a3")),
                   [](TrackFields& f) { f.title = QStringLiteral("Gamma song"); }),
        withFields(uiTrack(QStringLiteral("v1"), QStringLiteral("video")),
                   [](TrackFields& f) { f.title = QStringLiteral("Alpha film"); }),
        withFields(uiTrack(QStringLiteral("v2"), QStringLiteral("video")),
                   [](TrackFields& f) { f.title = QStringLiteral("Delta film"); }),
    };
}

// The tab labels carry counters, so comparing them whole checks every count at once.
QStringList tabLabels(const LibraryPage& page) {
    QStringList out;
    for (int i = 0; i < page.tabBar()->count(); ++i) {
        out << page.tabBar()->tabText(i);
    }
    return out;
}

TEST(LibraryPageLists, SearchNarrowsAudioAndVideoButNotCountersOrFavourites) {
    UiFixture ui;
    ui.bootstrap();
    inside(ui.s()).replaceTracks(smallLibrary());
    ShownPage shown(ui.s());
    LibraryPage& page = *shown.page;
    const QStringList before = tabLabels(page);
    // Audio (3), Video (2) and Favorites (1) follow from the five tracks above, with a2 the only
    // favourite.
    EXPECT_EQ(before, (QStringList{"Albums (1)", "Artists (3)", "Audio (3)", "Video (2)", "Favorites (1)"}));
    EXPECT_EQ(page.searchField()->placeholderText(),
              QStringLiteral("Search titles, artists, albums, sources"));

    // keyClicks types one character at a time; the wait covers the state picking up the query.
    QTest::keyClicks(page.searchField(), QStringLiteral("alpha"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.s().searchQuery() == QStringLiteral("alpha"); }, 2000));
    // Sub-tab indices follow the label order: 2 is Audio, 3 is Video, 4 is Favorites.
    page.setCurrentTab(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.trackList()->trackModel()->rowCount() == 1; }, 2000));
    EXPECT_EQ(page.trackList()->trackAt(0).id(), QStringLiteral("a1"));
    page.setCurrentTab(3);
    ASSERT_EQ(page.trackList()->trackModel()->rowCount(), 1);
    EXPECT_EQ(page.trackList()->trackAt(0).id(), QStringLiteral("v1"));
    page.setCurrentTab(4);
    ASSERT_EQ(page.trackList()->trackModel()->rowCount(), 1);
    EXPECT_EQ(page.trackList()->trackAt(0).id(), QStringLiteral("a2")); // not narrowed
    EXPECT_EQ(tabLabels(page), before);
}

// The Audio tab's search result is rows of the library: after a play count changes the
// same rows show the patched track, the list keeps its place, and a row plays the track
// it shows; a track that stops matching leaves the list. The Video tab shows videos only.
TEST(LibraryPageLists, SearchRowsShowAndPlayTheRightTracksAfterAPatch) {
    UiFixture ui;
    ui.bootstrap();
    inside(ui.s()).replaceTracks(smallLibrary());
    ShownPage shown(ui.s());
    LibraryPage& page = *shown.page;
    TrackListView* list = page.trackList();
    page.setCurrentTab(2);
    // The spy counts model resets, which tells a full reload apart from an in-place repaint.
    QSignalSpy resets(list->trackModel(), &QAbstractItemModel::modelReset);
    QTest::keyClicks(page.searchField(), QStringLiteral("song"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return resets.count() == 1; }, 2000));
    ASSERT_EQ(list->trackModel()->rowCount(), 3);
    // Row 1 is made current, to check below that the position survives the patch.
    list->setCurrentIndex(list->model()->index(1, 0));
    // The rows are copied before the patch, to show later that the old copy still reads the old
    // library.
    const TrackRows before = list->trackModel()->rows();
    resets.clear();

    const Track beta = ui.s().tracks()->at(1);
    ASSERT_EQ(beta.id(), QStringLiteral("a2"));
    // copyWith with a designated initializer changes only the play count.
    inside(ui.s()).patchTrackMetadata(beta.copyWith({.playCount = beta.playCount() + 1}));
    // changed is emitted by hand so the page hears about the patch.
    emit ui.s().changed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->trackAt(1).playCount() == beta.playCount() + 1; }, 2000));
    EXPECT_EQ(resets.count(), 0); // repainted in place
    EXPECT_EQ(list->currentIndex().row(), 1);
    EXPECT_EQ(idsOf(list->trackModel()->rows()), (QStringList{"a1", "a2", "a3"}));
    EXPECT_EQ(before[1].playCount(), beta.playCount()); // the old rows read the old library
    // The queue for a row is the whole row set, carrying the patched play count.
    const std::optional<std::vector<Track>> queue = list->queueForRow(1);
    ASSERT_TRUE(queue.has_value());
    EXPECT_EQ(idsOf(*queue), (QStringList{"a1", "a2", "a3"}));
    EXPECT_EQ(queue->at(1).playCount(), beta.playCount() + 1);
    // _queueFor, given the row's track and that queue, plays the same three tracks in the same
    // order.
    EXPECT_EQ(idsOf(TrackTile::_queueFor(ui.s(), list->trackAt(1), queue)), (QStringList{"a1", "a2", "a3"}));

    // A renamed track that no longer matches leaves the rows; the others stay right.
    TrackFields renamed = ui.s().tracks()->at(0).fields();
    // "Alpha hymn" no longer contains "song", so a1 drops out and patched a2 moves to row 0.
    renamed.title = QStringLiteral("Alpha hymn");
    inside(ui.s()).patchTrackMetadata(Track(renamed));
    emit ui.s().changed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->trackModel()->rowCount() == 2; }, 2000));
    EXPECT_EQ(idsOf(list->trackModel()->rows()), (QStringList{"a2", "a3"}));
    EXPECT_EQ(list->trackAt(0).playCount(), beta.playCount() + 1);
    EXPECT_EQ(idsOf(*list->queueForRow(0)), (QStringList{"a2", "a3"}));

    // Every title holds an "a"; the Video tab still shows only the videos.
    page.searchField()->setText(QStringLiteral("a"));
    page.setCurrentTab(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.s().searchQuery() == QStringLiteral("a"); }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->trackModel()->rowCount() == 2; }, 2000));
    EXPECT_EQ(idsOf(list->trackModel()->rows()), (QStringList{"v1", "v2"}));
    page.setCurrentTab(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->trackModel()->rowCount() == 3; }, 2000));
    EXPECT_EQ(idsOf(list->trackModel()->rows()), (QStringList{"a1", "a2", "a3"}));
}

TEST(LibraryPageLists, AKeptSearchIsShownInTheField) {
    UiFixture ui;
    ui.bootstrap();
    inside(ui.s()).replaceTracks(smallLibrary());
    // The search is set in the state before any page exists.
    ui.s().setSearch(QStringLiteral("alpha"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.s().searchQuery() == QStringLiteral("alpha"); }, 2000));
    // The page opened again (a new page, as after a tab switch) shows what narrows it.
    ShownPage shown(ui.s());
    LibraryPage& page = *shown.page;
    EXPECT_EQ(page.searchField()->text(), QStringLiteral("alpha"));
    page.setCurrentTab(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.trackList()->trackModel()->rowCount() == 1; }, 2000));
    // Clearing the field brings every track back.
    page.searchField()->clear();
    // Clearing the field clears the state's query too, so a page created afterwards starts with an
    // empty field.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.trackList()->trackModel()->rowCount() == 3; }, 2000));
    EXPECT_EQ(ui.s().searchQuery(), QString());
    ShownPage again(ui.s());
    EXPECT_EQ(again.page->searchField()->text(), QString());
}

// The smallest window the program allows: every sub-tab can be reached, and read in
// full once it is chosen; the scroll buttons show their arrows.
TEST(LibraryPageLists, EverySubTabIsReachableAndReadableInTheNarrowestWindow) {
    UiFixture ui;
    ui.bootstrap();
    inside(ui.s()).replaceTracks(smallLibrary());
    ShownPage shown(ui.s(), QSize(360, 480));
    // Waiting for exposure makes the tab bar and scroll button geometry real before it is
    // measured.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.window));
    QTabBar* tabs = shown.page->tabBar();
    // QTabBar creates its two scroll buttons as QToolButton children, and Qt names the right one
    // "ScrollRightButton".
    const QList<QToolButton*> buttons = tabs->findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 2);
    QToolButton* right = nullptr;
    for (QToolButton* b : buttons) {
        if (b->objectName() == QLatin1String("ScrollRightButton")) {
            right = b;
        }
    }
    ASSERT_NE(right, nullptr);
    ASSERT_TRUE(right->isVisible()) << "five labels do not fit in 360 pixels: the bar must scroll";
    // Returns the horizontal range not hidden by a visible scroll button. A button centred in the
    // left half moves the start past its right edge; one in the right half pulls the end to its
    // left edge. With both buttons on the right at 300–329 and 330–359, the span is (0, 300).
    const auto visibleSpan = [&] {
        int left = 0;
        int end = tabs->width();
        for (QToolButton* b : buttons) {
            if (!b->isVisible()) {
                continue;
            }
            if (b->geometry().center().x() < tabs->width() / 2) {
                left = std::max(left, b->geometry().right() + 1);
            } else {
                end = std::min(end, b->geometry().left());
            }
        }
        return std::pair{left, end};
    };
    for (int i = 0; i < tabs->count(); ++i) {
        const QRect r = tabs->tabRect(i);
        // Each tab must be at least as wide as its text, so no label is elided.
        const int textWidth = tabs->fontMetrics().horizontalAdvance(tabs->tabText(i));
        EXPECT_GE(r.width(), textWidth) << tabs->tabText(i).toStdString() << " is cut";
    }
    // Reached with the scroll button alone, one press at a time.
    for (int presses = 0; presses < 10 && right->isEnabled(); ++presses) {
        QTest::mouseClick(right, Qt::LeftButton);
    }
    const auto [left, end] = visibleSpan();
    const QRect last = tabs->tabRect(tabs->count() - 1);
    EXPECT_GE(last.left(), left);
    EXPECT_LE(last.right(), end) << "the last sub-tab stays out of reach";
    // Each sub-tab, once chosen, is on show in full beside the buttons (the first one
    // last: it is the one chosen at the start).
    for (int i = tabs->count() - 1; i >= 0; --i) {
        tabs->setCurrentIndex(i);
        // Processing events lets the bar scroll the chosen tab into view before it is measured.
        QCoreApplication::processEvents();
        const auto [from, to] = visibleSpan();
        const QRect r = tabs->tabRect(i);
        EXPECT_GE(r.left(), from) << tabs->tabText(i).toStdString();
        EXPECT_LE(r.right(), to) << tabs->tabText(i).toStdString();
    }
    // The buttons are drawn: an arrow in the foreground colour on an opaque face.
    for (QToolButton* b : buttons) {
        if (!b->isVisible()) {
            continue;
        }
        ASSERT_GE(b->width(), 20);
        const QImage face = b->grab().toImage();
        // The arrow is expected to be light against the face: more than six pixels with a gray
        // value over 160 count as an arrow drawn.
        int bright = 0;
        for (int y = 0; y < face.height(); ++y) {
            for (int x = 0; x < face.width(); ++x) {
                bright += qGray(face.pixel(x, y)) > 160 ? 1 : 0;
            }
        }
        EXPECT_GT(bright, 6) << b->objectName().toStdString() << " shows no arrow";
    }
}

TEST(LibraryPageLists, EmptyListsSayWhatToDo) {
    UiFixture ui;
    ui.bootstrap();
    ShownPage shown(ui.s());
    // With an empty library, the Albums tab shows the grouped-items hint and the Audio tab the
    // import hint, split over two lines.
    EXPECT_NE(
        findByText<QLabel>(shown.page, QStringLiteral("No grouped items yet — import media with tags.")),
        nullptr);
    shown.page->setCurrentTab(2);
    EXPECT_NE(
        findByText<QLabel>(shown.page, QStringLiteral("No media yet.\nUse + to import, or open Clouds to "
                                                      "connect Drive / Dropbox / OneDrive / Rivovad.")),
        nullptr);
}

TEST(LibraryPageSelection, LongPressTabChangeAndSelectAllVisible) {
    UiFixture ui;
    ui.bootstrap();
    inside(ui.s()).replaceTracks(smallLibrary());
    ShownPage shown(ui.s());
    LibraryPage& page = *shown.page;
    page.setCurrentTab(2);
    // Selection mode is entered by hand here; the ids are toggled in row order, so selectedIds
    // keeps that order.
    page.enterSelection();
    for (const char* id : {"a1", "a2", "a3"}) {
        page.toggleSelected(QString::fromLatin1(id));
    }
    EXPECT_EQ(page.selectedIds(), (QStringList{"a1", "a2", "a3"}));
    EXPECT_EQ(shown.page->findChild<QLabel*>(QStringLiteral("selectionTitle"))->text(),
              QStringLiteral("3 selected"));
    // A long press keeps exactly the pressed row.
    page.trackList()->longPressRow(1);
    EXPECT_TRUE(page.selectionMode());
    EXPECT_EQ(page.selectedIds(), QStringList{page.trackList()->trackAt(1).id()});

    // Changing tabs leaves selection mode and drops the selection.
    page.setCurrentTab(3);
    EXPECT_FALSE(page.selectionMode());
    EXPECT_TRUE(page.selectedIds().isEmpty());

    // On the Albums sub-tab "select all visible" takes the whole search result.
    ui.s().setSearch(QStringLiteral("film"));
    // The short wait lets the query apply before select-all reads the filtered tracks, which are
    // the two videos.
    QTest::qWait(10);
    page.setCurrentTab(0);
    page.enterSelection();
    findByToolTip<QToolButton>(&page, QStringLiteral("Select all visible"))->click();
    QStringList expected;
    for (const Track& t : *ui.s().filteredTracks()) {
        expected << t.id();
    }
    EXPECT_EQ(page.selectedIds(), expected);
    EXPECT_EQ(expected.size(), 2);
    // The bulk actions wait for a selection.
    findByToolTip<QToolButton>(&page, QStringLiteral("Cancel"))->click();
    page.enterSelection();
    EXPECT_FALSE(findByToolTip<QToolButton>(&page, QStringLiteral("Remove"))->isEnabled());
    EXPECT_TRUE(findByToolTip<QToolButton>(&page, QStringLiteral("Select all visible"))->isEnabled());
}

TEST(LibraryPageRequests, ASubTabRequestIsConsumedOnce) {
    UiFixture ui;
    ui.bootstrap();
    inside(ui.s()).replaceTracks(smallLibrary());
    // Sub-tab 4 of shell tab 1 is requested before the page exists; the page applies it when
    // created and clears the request.
    ui.s().requestShellTab(1, 4);
    ShownPage shown(ui.s());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.page->currentTab() == 4; }, 2000));
    EXPECT_FALSE(ui.s().requestedLibraryTab().has_value());

    // A request for the sub-tab already on show is taken too, so a later manual
    // change stays put.
    shown.page->setCurrentTab(0);
    ui.s().requestShellTab(1, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.s().requestedLibraryTab().has_value(); }, 2000));
    shown.page->setCurrentTab(2);
    // Setting the search makes the state change again; the page must not reapply the consumed
    // request and jump back to 0.
    ui.s().setSearch(QString());
    QTest::qWait(20);
    EXPECT_EQ(shown.page->currentTab(), 2);
}

TEST(LibraryPageGroups, SortedByCharacterCodesAndOpenTheirPage) {
    UiFixture ui;
    ui.bootstrap();
    std::vector<Track> tracks;
    int n = 0;
    // Sorting by character codes puts "Alpha" (A = 65) before "alpha" (a = 97) before "beta". The
    // two "beta" tracks merge into one group, giving three groups with "beta" holding 2 tracks.
    for (const char* album : {"beta", "Alpha", "alpha", "beta"}) {
        tracks.push_back(withFields(uiTrack(QStringLiteral("g%1").arg(n++)),
                                    [album](TrackFields& f) { f.album = QString::fromLatin1(album); }));
    }
    inside(ui.s()).replaceTracks(tracks);
    ShownPage shown(ui.s());
    GroupIndexList* groups = shown.page->groupList();
    EXPECT_EQ(groups->groupModel()->names(), (QStringList{"Alpha", "alpha", "beta"}));
    // The group row's Qt::UserRole data is its subtitle text.
    EXPECT_EQ(groups->groupModel()->index(2, 0).data(Qt::UserRole).toString(), QStringLiteral("2 tracks"));

    // Opening the group pushes a GroupDetailPage whose count and queue both hold the two "beta"
    // tracks; Escape pops it.
    groups->openGroup(2);
    ASSERT_EQ(shown.nav->depth(), 1);
    auto* detail = qobject_cast<GroupDetailPage*>(shown.nav->top());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->findChild<QLabel*>(QStringLiteral("groupCount"))->text(), QStringLiteral("2"));
    ASSERT_NE(detail->list(), nullptr);
    EXPECT_EQ(detail->list()->queueForRow(0)->size(), 2u);
    QTest::keyClick(shown.nav, Qt::Key_Escape);
    EXPECT_EQ(shown.nav->depth(), 0);
}

AppDialog* openDialog() {
    // Returns the first visible top-level AppDialog, or nullptr while none is open, so it can be
    // polled in waits.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<AppDialog*>(w); d && d->isVisible()) {
            return d;
        }
    }
    return nullptr;
}

TEST(LibraryPageRemoval, WithoutOfflineCopiesThereIsNoCheckBox) {
    LocalAccountServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    UiFixture ui(server.baseUrl());
    ui.bootstrap();
    {
        // A separate client registers the account and uploads five tracks before the app logs in
        // with the same credentials.
        ApiClient client([base = server.baseUrl()] { return base; });
        runTask(client.registerAccount(QStringLiteral("rm@example.com"), QStringLiteral("correct horse"),
                                       QStringLiteral("Rm"), QStringLiteral("laptop")));
        std::vector<Track> five;
        for (int i = 0; i < 5; ++i) {
            // The raw-string JSON takes %1 for the id, the title suffix and the path end, giving
            // r0 to r4.
            five.push_back(makeTrack(QStringLiteral(R"({"id":"r%1","title":"R%1","sourceType":"rivovad",)"
                                                    R"("pathOrUri":"/storage/rivovad/files/r%1"})")
                                         .arg(i)
                                         .toStdString()));
        }
        runTask(client.upsertTracks(five));
    }
    runTask(ui.s().login(QStringLiteral("rm@example.com"), QStringLiteral("correct horse")));
    // Six tracks after login; the removal below must leave exactly one.
    ASSERT_EQ(ui.s().tracks()->size(), 6u);
    ShownPage shown(ui.s());
    shown.page->setCurrentTab(2);
    shown.page->enterSelection();
    for (int i = 0; i < 5; ++i) {
        shown.page->toggleSelected(QStringLiteral("r%1").arg(i));
    }
    findByToolTip<QToolButton>(shown.page, QStringLiteral("Remove"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return openDialog() != nullptr; }, 2000));
    AppDialog* dialog = openDialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Remove 5 item(s)?"));
    // None of the selected tracks has an offline copy, so the confirm dialog offers no checkbox.
    EXPECT_TRUE(dialog->findChildren<QCheckBox*>().isEmpty());
    findByText<QPushButton>(dialog, QStringLiteral("Remove"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.s().tracks()->size() == 1u; }, 10000));
    EXPECT_FALSE(shown.page->selectionMode());
    ASSERT_TRUE(QTest::qWaitFor([&] { return SnackBar::current(&shown.window) != nullptr; }, 2000));
    // The snack shows the state's status message, or "Removed" when there is none.
    EXPECT_EQ(SnackBar::current(&shown.window)->text(),
              ui.s().statusMessage().value_or(QStringLiteral("Removed")));
}

TEST(LibraryPageTransfers, SelectedTracksDownloadWithProgressOnTheirRowsAndARunningCount) {
    LocalAccountServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    FakeHttpServer web([](const FakeHttpServer::Request&) {
        // 800 KiB sent in 16 KiB pieces, one every 20 ms: 50 pieces over about a second, long
        // enough to see progress mid-download.
        FakeHttpServer::Response r{200, QByteArray(800 * 1024, 'm'), {}};
        r.pieceBytes = 16 * 1024;
        r.pieceIntervalMs = 20; // about a second in all
        return r;
    });
    UiFixture ui(server.baseUrl());
    ui.bootstrap();
    // The track's path points at this web server, so the download is served from it.
    const QString url = web.url(QStringLiteral("/far.mp3")).toString();
    {
        ApiClient client([base = server.baseUrl()] { return base; });
        runTask(client.registerAccount(QStringLiteral("dl@example.com"), QStringLiteral("correct horse"),
                                       QStringLiteral("Dl"), QStringLiteral("laptop")));
        std::vector<Track> one{makeTrack(
            QStringLiteral(R"({"id":"far","title":"Far away","sourceType":"rivovad","pathOrUri":"%1"})")
                .arg(url)
                .toStdString())};
        runTask(client.upsertTracks(one));
    }
    runTask(ui.s().login(QStringLiteral("dl@example.com"), QStringLiteral("correct horse")));
    ShownPage shown(ui.s());
    shown.page->setCurrentTab(2);
    shown.page->enterSelection();
    shown.page->toggleSelected(QStringLiteral("far"));
    findByToolTip<QToolButton>(shown.page, QStringLiteral("Download offline"))->click();

    auto* count = shown.page->findChild<QLabel*>(QStringLiteral("transfersRunning"));
    ASSERT_NE(count, nullptr);
    // Looks the track up afresh on each call, so later checks see its current state; it
    // dereferences the result assuming "far" is present.
    const auto far = [&] {
        return *std::find_if(ui.s().tracks()->begin(), ui.s().tracks()->end(),
                             [](const Track& t) { return t.id() == QLatin1String("far"); });
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ui.s().downloadProgress().value(QStringLiteral("far")) > 0.1; }, 10000));
    EXPECT_TRUE(count->isVisible());
    EXPECT_EQ(count->text(), QStringLiteral("1 transfer running"));
    const QString subtitle = TrackTile::subtitle(far(), TrackTile::statusOf(ui.s(), far()));
    EXPECT_TRUE(subtitle.contains(QStringLiteral(" · downloading "))) << subtitle.toStdString();
    // The row's bar is drawn in the accent colour, under the text of that row.
    const QImage shot = shown.page->trackList()->viewport()->grab().toImage();
    int accentPixels = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            // Only exact accent-coloured pixels are counted; more than ten shows that the row's
            // progress bar is drawn.
            accentPixels += QColor(shot.pixel(x, y)) == AppTheme::accent() ? 1 : 0;
        }
    }
    EXPECT_GT(accentPixels, 10);
    const QString artifacts = QStringLiteral(RIZAZO_SCREENSHOT_DIR);
    // mkpath creates the screenshot directory, which is set at build time, if it is missing.
    QDir().mkpath(artifacts);
    shown.window.grab().save(artifacts + QStringLiteral("/library-downloading.png"));

    // Finishing is allowed up to 15 seconds; the running count then hides and a snack names the
    // track.
    ASSERT_TRUE(QTest::qWaitFor([&] { return far().hasOfflineCopy(); }, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !count->isVisible(); }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return SnackBar::current(&shown.window) != nullptr; }, 2000));
    EXPECT_EQ(SnackBar::current(&shown.window)->text(),
              QStringLiteral("Downloaded \"Far away\" for offline"));
    EXPECT_TRUE(TrackTile::subtitle(far(), TrackTile::statusOf(ui.s(), far()))
                    .endsWith(QStringLiteral(" · offline")));
}

TEST(LibraryPageMenu, AddMenuEntriesAndTheFormatsDialog) {
    UiFixture ui;
    ui.bootstrap();
    ShownPage shown(ui.s());
    QStringList entries;
    QAction* formats = nullptr;
    for (QAction* a : shown.page->addMenu()->actions()) {
        // Separators are left out of the list, so only entry texts are compared; the formats
        // action is kept to be triggered next.
        if (!a->isSeparator()) {
            entries << a->text();
        }
        if (a->text() == QStringLiteral("Supported formats")) {
            formats = a;
        }
    }
    EXPECT_EQ(entries, (QStringList{"Import media (this device)", "Link folder", "Import videos",
                                    "Upload to Daduzuv Evuri", "Validate sources…", "Revalidate missing",
                                    "Supported formats"}));
    ASSERT_NE(formats, nullptr);
    formats->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return openDialog() != nullptr; }, 2000));
    AppDialog* dialog = openDialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Supported formats"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("formatsText"))->text(),
              QStringLiteral("Audio: .mp3 .m4a .aac .flac .wav .ogg .opus .wma .aiff .ape\n\n"
                             "Video: .mp4 .mov .m4v .webm .mkv .avi .wmv .ts\n\n"
                             "Best playback support today: MP3 / WAV / M4A / FLAC and MP4."));
    // The formats dialog has no push buttons, so reject() is what closes it.
    EXPECT_TRUE(dialog->findChildren<QPushButton*>().isEmpty());
    dialog->reject();
}

} // namespace
