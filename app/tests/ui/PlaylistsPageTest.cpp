// The playlists tab and a playlist's page against our own account server: creating,
// renaming and deleting with their dialogs, what a card and the page show, and playing
// a playlist with the real audio handler on a scripted player.

#include "SourcesUiFixture.h"

#include "core/Guard.h"
#include "playback/VidovaDodozaRazaruv.h"
#include "ui/library/TrackListView.h"
#include "ui/player/NowPlayingScreen.h"
#include "ui/playlists/PlaylistCardList.h"
#include "ui/playlists/PlaylistDetailPage.h"
#include "ui/playlists/PlaylistFlows.h"
#include "ui/playlists/PlaylistsPage.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <memory>

namespace {

// Signed in on our own account server; the server's address can be taken away later, so
// that the next calls fail like a lost connection.
struct PlaylistsUi {
    // url is filled before the rebuild. The lambda copies the shared pointer, so whenever it runs
    // it returns the current string, and later changes made through loseServer or by restoring
    // baseUrl reach it.
    PlaylistsUi() {
        *url = server.baseUrl();
        ui.f->rebuildWith([url = url] { return *url; });
        // The short persist delays keep the waits in these tests brief.
        ui.s().attachPlayback(ui.handler.get(), nullptr);
        ui.s().setPersistDelays(5ms, 5ms);
        // When the server is down, bootstrap, sign-in and the WAV are all skipped and wav stays
        // empty. Each test asserts isRunning first, so none of it goes on from here.
        if (!server.isRunning()) {
            return; // the test's first assertion reports it
        }
        ui.bootstrap();
        ui.signIn(server);
        // playable() points tracks at this file, so it must exist before any test builds a track.
        wav = ui.f->dir.filePath(QStringLiteral("tone.wav"));
        QFile file(wav);
        file.open(QIODevice::WriteOnly);
        file.write(makeWav(8000, 1, 8000));
    }

    AppState& s() { return ui.s(); }
    // Only the shared string changes. The next time the rebuilt factory's lambda runs, it returns
    // this address.
    void loseServer() { *url = QStringLiteral("http://127.0.0.1:9"); }

    // An audio track whose file is a real WAV on this device.
    Track playable(const QString& id) {
        return withFields(uiTrack(id), [this](TrackFields& f) { f.pathOrUri = wav; });
    }

    // The playlist returned is the last entry of playlists(). This relies on a newly created
    // playlist being listed last.
    Playlist create(const QString& name, const QStringList& ids) {
        runTask(s().createPlaylist(name, ids));
        return s().playlists().back();
    }

    LocalAccountServer server;
    // It is shared so the lambda handed to rebuildWith can keep the string alive and read it
    // without a pointer back to this struct.
    std::shared_ptr<QString> url = std::make_shared<QString>();
    UiFixture ui;
    QString wav;
};

// Runs the page's create flow and tells when it ended.
QCoro::Task<> createFlow(QPointer<PlaylistsPage> page, bool* done) {
    // _create gets a QPointer to the page. The flow is awaited to its end before done is set, so
    // done becomes true even when the flow creates nothing. The bool must outlive the flow; each
    // test keeps it on its own stack through the wait.
    QCoro::Task<> flow = PlaylistsPage::_create(page);
    co_await std::move(flow);
    *done = true;
}

// Returns nullptr both for a missing dialog and for a dialog with no field of that object name.
QLineEdit* nameField(AppDialog* dialog) {
    return dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("nameField")) : nullptr;
}

QStringList cardNames(const PlaylistCardList* list) {
    QStringList out;
    for (int i = 0; i < list->model()->rowCount(); ++i) {
        // The card name is the display data of column 0 in each row.
        out << list->model()->index(i, 0).data().toString();
    }
    return out;
}

QStringList rowIds(const TrackListView* list) {
    QStringList out;
    for (int i = 0; i < list->model()->rowCount(); ++i) {
        out << list->trackAt(i).id();
    }
    return out;
}

void clickCard(PlaylistCardList* list, int row) {
    // The click lands on the card, 120 px in from its left edge at mid-height. That is not the
    // play-button rectangle that clickPlay uses, so it opens the card rather than playing it.
    const QRect card = PlaylistCardList::cardRect(list->visualRect(list->model()->index(row, 0)));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(card.left() + 120, card.center().y()));
}

void clickPlay(PlaylistCardList* list, int row) {
    // playButtonAt gives a rectangle in viewport coordinates, so its centre is clicked on the
    // viewport.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->playButtonAt(row).center());
}

PlaylistDetailPage* detailOnTop(const ScreenWindow& shown) {
    return qobject_cast<PlaylistDetailPage*>(shown.nav->top());
}

// Entries are matched on their data value, not their visible text. FAIL only returns from this
// helper, so the calling test goes on after the recorded failure.
void chooseInMenu(PlaylistDetailPage* page, const QString& value) {
    for (QAction* action : page->menu()->actions()) {
        if (action->data().toString() == value) {
            action->trigger();
            return;
        }
    }
    FAIL() << "no menu entry " << value.toStdString();
}

TEST(PlaylistsPage, EmptyPageCreatesATrimmedPlaylistAndIgnoresBlankNames) {
    PlaylistsUi t;
    ASSERT_TRUE(t.server.isRunning()) << t.server.output().toStdString();
    auto* page = new PlaylistsPage(t.s());
    ScreenWindow shown(page);
    EXPECT_NE(findByText<QLabel>(page, QStringLiteral("Playlists")), nullptr);
    EXPECT_NE(findByText<QLabel>(page, QStringLiteral("Playlists sync with your account across devices.")),
              nullptr);
    EXPECT_EQ(page->newButton()->text(), QStringLiteral("New"));
    ASSERT_TRUE(page->emptyBlock()->isVisible());
    EXPECT_NE(findByText<QLabel>(page, QStringLiteral("No playlists yet")), nullptr);
    EXPECT_NE(
        findByText<QLabel>(page, QStringLiteral("Create one here, or use “Add to playlist” on any track.")),
        nullptr);
    EXPECT_EQ(page->emptyCreateButton()->text(), QStringLiteral("Create playlist"));

    // While an operation runs, "New" waits; the empty block's button does not.
    startDetached(t.s().syncAll(), QStringLiteral("test"));
    ASSERT_TRUE(t.s().busy());
    EXPECT_FALSE(page->newButton()->isEnabled());
    EXPECT_TRUE(page->emptyCreateButton()->isEnabled());
    // The sync may take up to 10 s. "New" must be enabled again once busy() clears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.s().busy(); }, 10000));
    EXPECT_TRUE(page->newButton()->isEnabled());

    // "New" asks for a name; Cancel creates nothing.
    QTest::mouseClick(page->newButton(), Qt::LeftButton);
    AppDialog* dialog = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = openAppDialog(QStringLiteral("newPlaylistDialog"))); }, 2000));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("New playlist"));
    EXPECT_NE(findByText<QLabel>(dialog, QStringLiteral("Name")), nullptr);
    ASSERT_NE(nameField(dialog), nullptr);
    // The field opens filled with "My playlist" and holds the focus.
    EXPECT_EQ(nameField(dialog)->text(), QStringLiteral("My playlist"));
    EXPECT_EQ(dialog->focusWidget(), nameField(dialog));
    findByText<QPushButton>(dialog, QStringLiteral("Cancel"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return openAppDialog() == nullptr; }, 2000));
    EXPECT_TRUE(t.s().playlists().empty());
    EXPECT_FALSE(t.s().busy());

    // A name of blanks only: nothing is created.
    const std::optional<QString> statusBefore = t.s().statusMessage();
    bool done = false;
    // createFlow is used instead of a click so done shows when the flow has ended. With a blank
    // name nothing else changes that the test could wait for.
    startDetached(createFlow(page, &done), QStringLiteral("test"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = openAppDialog(QStringLiteral("newPlaylistDialog"))); }, 2000));
    nameField(dialog)->setText(QStringLiteral("   "));
    findByText<QPushButton>(dialog, QStringLiteral("Create"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_TRUE(t.s().playlists().empty());
    EXPECT_EQ(t.s().statusMessage(), statusBefore);

    // The empty block's button runs the same flow; the name is stored trimmed.
    QTest::mouseClick(page->emptyCreateButton(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = openAppDialog(QStringLiteral("newPlaylistDialog"))); }, 2000));
    nameField(dialog)->setText(QStringLiteral("  Road trip  "));
    // Return in the name field submits the dialog, as the Create button does.
    QTest::keyClick(nameField(dialog), Qt::Key_Return);
    // The test waits for both the single playlist and the end of busy(), so the page has settled
    // before its empty block and cards are checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.s().playlists().size() == 1u && !t.s().busy(); }, 10000));
    EXPECT_EQ(t.s().playlists().front().name, QStringLiteral("Road trip"));
    EXPECT_TRUE(t.s().playlists().front().items.empty());
    EXPECT_FALSE(page->emptyBlock()->isVisible());
    EXPECT_EQ(cardNames(page->list()), QStringList{QStringLiteral("Road trip")});
    // A playlist with no items shows "0 items" on its card.
    EXPECT_EQ(page->list()->model()->index(0, 0).data(PlaylistListModel::subtitleRole).toString(),
              QStringLiteral("0 items"));
    EXPECT_EQ(snackText(&shown.window), QString()); // success is not announced here
}

TEST(PlaylistsPage, AFailedCreationShowsTheStatusMessage) {
    PlaylistsUi t;
    ASSERT_TRUE(t.server.isRunning()) << t.server.output().toStdString();
    auto* page = new PlaylistsPage(t.s());
    ScreenWindow shown(page);
    // The server is lost before the flow starts, so the create request fails.
    t.loseServer();
    bool done = false;
    startDetached(createFlow(page, &done), QStringLiteral("test"));
    AppDialog* dialog = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = openAppDialog(QStringLiteral("newPlaylistDialog"))); }, 2000));
    findByText<QPushButton>(dialog, QStringLiteral("Create"))->click();
    // The flow must finish within 10 s even though its request fails.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_TRUE(t.s().playlists().empty());
    ASSERT_TRUE(t.s().statusMessage().has_value());
    // The snack bar shows the same text as the state's status message.
    EXPECT_EQ(snackText(&shown.window), *t.s().statusMessage());
}

TEST(PlaylistsPage, CardsCountEveryItemWhileThePageShowsLibraryTracksOnce) {
    PlaylistsUi t;
    ASSERT_TRUE(t.server.isRunning()) << t.server.output().toStdString();
    // The library holds a, b and c in that order; b is in no playlist yet.
    inside(t.s()).replaceTracks(
        {t.playable(QStringLiteral("a")), t.playable(QStringLiteral("b")), t.playable(QStringLiteral("c"))});
    // Mix holds c, an id missing from the library, and a twice. Its card counts all four entries.
    // Ghosts holds two missing ids, so its card shows "2 items".
    t.create(QStringLiteral("Mix"),
             {QStringLiteral("c"), QStringLiteral("gone"), QStringLiteral("a"), QStringLiteral("a")});
    t.create(QStringLiteral("Ghosts"), {QStringLiteral("x"), QStringLiteral("y")});
    auto* page = new PlaylistsPage(t.s());
    ScreenWindow shown(page);
    ASSERT_EQ(cardNames(page->list()), (QStringList{QStringLiteral("Mix"), QStringLiteral("Ghosts")}));
    EXPECT_EQ(page->list()->model()->index(0, 0).data(PlaylistListModel::subtitleRole).toString(),
              QStringLiteral("4 items"));
    EXPECT_EQ(page->list()->model()->index(1, 0).data(PlaylistListModel::subtitleRole).toString(),
              QStringLiteral("2 items"));

    // Every item refers to a track that is not in the library: the empty text.
    clickCard(page->list(), 1);
    ASSERT_NE(detailOnTop(shown), nullptr);
    PlaylistDetailPage* ghosts = detailOnTop(shown);
    EXPECT_EQ(ghosts->titleText(), QStringLiteral("Ghosts"));
    EXPECT_TRUE(ghosts->emptyText()->isVisible());
    EXPECT_EQ(ghosts->emptyText()->text(),
              QStringLiteral("Empty playlist — add tracks from the library menu."));
    EXPECT_FALSE(ghosts->list()->isVisible());
    // Escape on the navigator pops the page, bringing the depth back to 0.
    QTest::keyClick(shown.nav, Qt::Key_Escape);
    ASSERT_EQ(shown.nav->depth(), 0);

    // Library order, each track once, the missing one left out; tracks added elsewhere
    // show up while the page is open.
    page->list()->setFocus();
    page->list()->setCurrentIndex(page->list()->model()->index(0, 0));
    QTest::keyClick(page->list(), Qt::Key_Return);
    PlaylistDetailPage* mix = detailOnTop(shown);
    ASSERT_NE(mix, nullptr);
    EXPECT_FALSE(mix->emptyText()->isVisible());
    // Rows follow library order, a then c. The duplicate a and the missing id give no rows.
    EXPECT_EQ(rowIds(mix->list()), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    const QString mixId = t.s().playlists().front().id;
    // Adding b while the page is open must show up in its rows without reopening it: a, b, c.
    runTask(t.s().addTracksToPlaylist(mixId, {QStringLiteral("b")}));
    EXPECT_EQ(rowIds(mix->list()),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    shown.nav->pop();
    // Mix now counts 5 entries. Being the playlist written last, it has moved to row 1 behind
    // Ghosts.
    EXPECT_EQ(page->list()->model()->index(1, 0).data(PlaylistListModel::subtitleRole).toString(),
              QStringLiteral("5 items")); // written last, so listed last
}

TEST(PlaylistDetailPage, RenameUpdatesTheTitleInPlaceAndDeleteClosesThePage) {
    PlaylistsUi t;
    ASSERT_TRUE(t.server.isRunning()) << t.server.output().toStdString();
    const Playlist mix = t.create(QStringLiteral("Mix"), {});
    auto* page = new PlaylistsPage(t.s());
    ScreenWindow shown(page);
    // The detail page is pushed directly with the Playlist value returned by create.
    auto* detail = new PlaylistDetailPage(t.s(), mix);
    shown.nav->push(detail);
    EXPECT_EQ(detail->playButton()->toolTip(), QStringLiteral("Play all"));
    QStringList entries;
    // Each entry is recorded as text=data, so both labels and data values are checked in order.
    for (QAction* action : detail->menu()->actions()) {
        entries << action->text() + QLatin1Char('=') + action->data().toString();
    }
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Rename=rename"), QStringLiteral("Delete=delete")}));

    // Blank, then a name with blanks around it.
    for (const QString& answer : {QStringLiteral("  "), QStringLiteral("  Night drive ")}) {
        chooseInMenu(detail, QStringLiteral("rename"));
        AppDialog* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (dialog = openAppDialog(QStringLiteral("renamePlaylistDialog"))); }, 2000));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Rename playlist"));
        // Each time, the dialog opens with the current name in its field.
        EXPECT_EQ(nameField(dialog)->text(), QStringLiteral("Mix"));
        ASSERT_NE(findByText<QPushButton>(dialog, QStringLiteral("Cancel")), nullptr);
        nameField(dialog)->setText(answer);
        findByText<QPushButton>(dialog, QStringLiteral("Save"))->click();
        if (answer.trimmed().isEmpty()) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return openAppDialog() == nullptr; }, 2000));
            EXPECT_EQ(t.s().playlists().front().name, QStringLiteral("Mix"));
        }
    }
    // The same page object must show the new title, with no new page pushed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return detail->titleText() == QStringLiteral("Night drive"); }, 10000));
    EXPECT_EQ(t.s().playlists().front().name, QStringLiteral("Night drive"));
    EXPECT_EQ(detailOnTop(shown), detail);

    // Cancel keeps it; a failed delete keeps the page; then it goes, and so does the page.
    chooseInMenu(detail, QStringLiteral("delete"));
    AppDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (dialog = openAppDialog(QStringLiteral("deletePlaylistDialog"))); }, 2000));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Delete playlist?"));
    auto* text = dialog->findChild<QLabel*>(QStringLiteral("deletePlaylistText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Remove \"Night drive\" from your account?"));
    findByText<QPushButton>(dialog, QStringLiteral("Cancel"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return openAppDialog() == nullptr; }, 2000));
    EXPECT_EQ(t.s().playlists().size(), 1u);

    // With the server gone, the delete fails. The playlist, the page and a status message all
    // remain once busy() clears.
    t.loseServer();
    chooseInMenu(detail, QStringLiteral("delete"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (dialog = openAppDialog(QStringLiteral("deletePlaylistDialog"))); }, 2000));
    findByText<QPushButton>(dialog, QStringLiteral("Delete"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.s().statusMessage().has_value() && !t.s().busy(); }, 10000));
    EXPECT_EQ(t.s().playlists().size(), 1u);
    EXPECT_EQ(detailOnTop(shown), detail);

    *t.url = t.server.baseUrl();
    chooseInMenu(detail, QStringLiteral("delete"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (dialog = openAppDialog(QStringLiteral("deletePlaylistDialog"))); }, 2000));
    findByText<QPushButton>(dialog, QStringLiteral("Delete"))->click();
    // A successful delete pops the page, leaves no playlists, sets the "Playlist deleted" status
    // and brings back the empty block.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.nav->depth() == 0; }, 10000));
    EXPECT_TRUE(t.s().playlists().empty());
    EXPECT_EQ(t.s().statusMessage(), QStringLiteral("Playlist deleted"));
    EXPECT_TRUE(page->emptyBlock()->isVisible());
}

TEST(PlaylistsPage, PlayingOpensTheFullPlayerOnlyWhenThePlaylistPlays) {
    PlaylistsUi t;
    ASSERT_TRUE(t.server.isRunning()) << t.server.output().toStdString();
    const Track song = t.playable(QStringLiteral("song"));
    const Track other = t.playable(QStringLiteral("other"));
    // This track is built with extra arguments to uiTrack and has no local file. The test expects
    // it to be unplayable on this device.
    const Track drive = uiTrack(QStringLiteral("cloud"), QStringLiteral("audio"), QStringLiteral("gdrive"));
    inside(t.s()).replaceTracks({song, other, drive});
    // Nowhere, created first and so at row 0, holds only that track and a missing id. Songs, at
    // row 1, holds one playable track.
    t.create(QStringLiteral("Nowhere"), {QStringLiteral("cloud"), QStringLiteral("gone")});
    t.create(QStringLiteral("Songs"), {QStringLiteral("song")});
    auto* page = new PlaylistsPage(t.s());
    ScreenWindow shown(page);

    // Nothing playable here, nothing playing: no screen, and the state says why.
    clickPlay(page->list(), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return t.s().statusMessage() == QStringLiteral("Playlist has no playable items on this device");
        },
        5000));
    EXPECT_EQ(shown.nav->depth(), 0);

    // Its own track plays: the full player opens.
    clickPlay(page->list(), 1);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return qobject_cast<NowPlayingScreen*>(shown.nav->top()) != nullptr; }, 10000));
    ASSERT_TRUE(t.ui.handler->currentTrack().has_value());
    EXPECT_EQ(t.ui.handler->currentTrack()->id(), QStringLiteral("song"));
    shown.nav->pop();

    // Something else plays already: the unplayable playlist still opens nothing.
    runTask(t.s().playTrack(other, {other}));
    ASSERT_EQ(t.ui.handler->currentTrack()->id(), QStringLiteral("other"));
    runTask(PlaylistFlows::play(page, &t.s(), t.s().playlists().front()));
    EXPECT_EQ(t.s().statusMessage(), QStringLiteral("Playlist has no playable items on this device"));
    EXPECT_EQ(shown.nav->depth(), 0);
    EXPECT_EQ(t.ui.handler->currentTrack()->id(), QStringLiteral("other"));

    // "Play all" on the playlist's page does the same as the card's button.
    page->openPlaylist(1);
    PlaylistDetailPage* detail = detailOnTop(shown);
    ASSERT_NE(detail, nullptr);
    QTest::mouseClick(detail->playButton(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return qobject_cast<NowPlayingScreen*>(shown.nav->top()) != nullptr; }, 10000));
    EXPECT_EQ(t.ui.handler->currentTrack()->id(), QStringLiteral("song"));
    EXPECT_EQ(shown.nav->depth(), 2);
}

// What went wrong with a playlist is said on the screen it was asked from: playing one
// with nothing to play here, and a rename or delete the server never got.
TEST(PlaylistsPage, FailuresToPlayRenameAndDeleteShowInTheSnackBar) {
    PlaylistsUi t;
    ASSERT_TRUE(t.server.isRunning()) << t.server.output().toStdString();
    // The library holds one playable track that Nowhere does not contain, so Nowhere has nothing
    // to play.
    inside(t.s()).replaceTracks({t.playable(QStringLiteral("song"))});
    t.create(QStringLiteral("Nowhere"), {QStringLiteral("gone")});
    auto* page = new PlaylistsPage(t.s());
    ScreenWindow shown(page);

    // The card's play button and the detail page's "Play all" must both report the failure in the
    // snack bar.
    clickPlay(page->list(), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return snackText(&shown.window) ==
                   QStringLiteral("Playlist has no playable items on this device");
        },
        5000))
        << snackText(&shown.window).toStdString();

    page->openPlaylist(0);
    PlaylistDetailPage* detail = detailOnTop(shown);
    ASSERT_NE(detail, nullptr);
    QTest::mouseClick(detail->playButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return snackText(&shown.window) ==
                   QStringLiteral("Playlist has no playable items on this device");
        },
        5000));
    // The QPointer turns null if that snack bar is destroyed, so the waits below never compare
    // against a dangling pointer.
    QPointer<SnackBar> said = SnackBar::current(&shown.window);

    t.loseServer();
    chooseInMenu(detail, QStringLiteral("rename"));
    AppDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (dialog = openAppDialog(QStringLiteral("renamePlaylistDialog"))); }, 2000));
    nameField(dialog)->setText(QStringLiteral("Somewhere"));
    findByText<QPushButton>(dialog, QStringLiteral("Save"))->click();
    // A new snack bar, rather than the earlier one, shows that the rename failure was reported.
    ASSERT_TRUE(QTest::qWaitFor([&] { return SnackBar::current(&shown.window) != said.data(); }, 10000));
    ASSERT_TRUE(t.s().statusMessage().has_value());
    EXPECT_EQ(snackText(&shown.window), *t.s().statusMessage());
    // The name stays unchanged because the server never got the rename.
    EXPECT_EQ(t.s().playlists().front().name, QStringLiteral("Nowhere"));
    // This snack is kept so the delete's failure can be told apart from the rename's.
    said = SnackBar::current(&shown.window);

    chooseInMenu(detail, QStringLiteral("delete"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (dialog = openAppDialog(QStringLiteral("deletePlaylistDialog"))); }, 2000));
    findByText<QPushButton>(dialog, QStringLiteral("Delete"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return SnackBar::current(&shown.window) != said.data(); }, 10000));
    EXPECT_EQ(snackText(&shown.window), *t.s().statusMessage());
    EXPECT_EQ(t.s().playlists().size(), 1u);
    // The failed delete keeps both the playlist and its page.
    EXPECT_EQ(detailOnTop(shown), detail);
}

} // namespace
