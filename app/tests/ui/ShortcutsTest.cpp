// The window's keys: the shortcuts sheet, the skips, the volume and the search, and
// that typing in a text field keeps its keys.

#include "UiFixture.h"

#include "support/MediaFiles.h"
#include "ui/library/LibraryPage.h"
#include "ui/player/NowPlayingScreen.h"
#include "ui/player/VolumeControl.h"
#include "ui/playlists/PlaylistCardList.h"
#include "ui/playlists/PlaylistsPage.h"
#include "ui/shell/HomeShell.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/ShortcutsSheet.h"
#include "ui/shell/VedavaRaderOvavivIdu.h"
#include "ui/widgets/Navigation.h"
#include "ui/widgets/Sheet.h"

#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

struct ShownRoot {
    explicit ShownRoot(AppState& state) : root(state) {
        root.resize(900, 700);
        root.show();
        root.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&root));
    }
    // Where a key goes: the focused widget, or the window.
    QWidget* keyTarget() {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus : &root;
    }
    VedavaRaderOvavivIdu root;
};

// A library track whose file exists: a short WAV in `files`.
Track playableTrack(const QTemporaryDir& files, const QString& id) {
    const QString path = files.filePath(id + QStringLiteral(".wav"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(makeWav(8000, 1, 800));
    return withFields(uiTrack(id), [&](TrackFields& f) { f.pathOrUri = path; });
}

// Signed in on our own account server, with a library of short WAV files made here.
struct SignedIn {
    SignedIn() : ui(server.baseUrl()) {
        if (server.isRunning()) {
            ui.bootstrap();
            ui.signIn(server);
        }
    }
    // The library: one playable track for each id, in this order.
    std::vector<Track> library(const QStringList& ids) {
        std::vector<Track> tracks;
        for (const QString& id : ids) {
            tracks.push_back(playableTrack(files, id));
        }
        inside(ui.s()).replaceTracks(tracks);
        return tracks;
    }
    LocalAccountServer server;
    UiFixture ui;
    QTemporaryDir files;
};

// A key without a character (QTest's key clicks want one), as the keyboard sends it.
void pressKey(QWidget* target, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

} // namespace

TEST(WindowKeys, TheShortcutsSheetSearchAndSkips) {
    SignedIn in;
    ASSERT_TRUE(in.server.isRunning()) << in.server.output().toStdString();
    UiFixture& ui = in.ui;
    const std::vector<Track> tracks = in.library({"a1", "a2", "a3"});
    ShownRoot shown(ui.s());
    ASSERT_EQ(shown.root.content(), VedavaRaderOvavivIdu::Content::shell);

    // F1 lists every shortcut; Escape closes the list.
    QTest::keyClick(shown.keyTarget(), Qt::Key_F1);
    Sheet* sheet = Sheet::current(&shown.root);
    ASSERT_NE(sheet, nullptr);
    for (const Shortcut& s : windowShortcuts()) {
        EXPECT_NE(findByText<QLabel>(sheet, s.keys), nullptr) << s.keys.toStdString();
        EXPECT_NE(findByText<QLabel>(sheet, s.action), nullptr) << s.action.toStdString();
    }
    QTest::keyClick(shown.keyTarget(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Sheet::current(&shown.root) == nullptr; }, 5000));

    // Ctrl+F goes to the library's search field, from any tab.
    auto* shell = qobject_cast<HomeShell*>(shown.root.navigator()->base());
    ASSERT_NE(shell, nullptr);
    shell->setTab(4);
    QTest::keyClick(shown.keyTarget(), Qt::Key_F, Qt::ControlModifier);
    auto* library = shell->findChild<LibraryPage*>();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), library->searchField());

    // While typing, ? is a character and Space a blank: no sheet, no pause.
    QTest::keyClicks(library->searchField(), QStringLiteral("a ?"));
    EXPECT_EQ(library->searchField()->text(), QStringLiteral("a ?"));
    EXPECT_EQ(Sheet::current(&shown.root), nullptr);
    // Outside a text field ? opens the list too.
    shown.root.setFocus();
    QTest::keyClick(shown.keyTarget(), Qt::Key_Question, Qt::ShiftModifier);
    ASSERT_NE(Sheet::current(&shown.root), nullptr);
    Sheet::current(&shown.root)->dismiss();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Sheet::current(&shown.root) == nullptr; }, 5000));

    // Ctrl+arrows skip through the queue.
    runTask(ui.s().playTrack(tracks[0], tracks));
    ASSERT_TRUE(ui.handler->currentTrack());
    QTest::keyClick(shown.keyTarget(), Qt::Key_Right, Qt::ControlModifier);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ui.handler->currentTrack()->id() == QStringLiteral("a2"); }, 5000));
    QTest::keyClick(shown.keyTarget(), Qt::Key_Right, Qt::ControlModifier);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ui.handler->currentTrack()->id() == QStringLiteral("a3"); }, 5000));
    QTest::keyClick(shown.keyTarget(), Qt::Key_Left, Qt::ControlModifier);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ui.handler->currentTrack()->id() == QStringLiteral("a2"); }, 5000));
}

// The level from the keys anywhere in the window, and from the control in Now Playing;
// both show a change made elsewhere (the desktop's media controls set it on the handler).
TEST(WindowKeys, VolumeFromTheKeysAndTheNowPlayingControl) {
    SignedIn in;
    ASSERT_TRUE(in.server.isRunning()) << in.server.output().toStdString();
    UiFixture& ui = in.ui;
    const Track track = in.library({"a1"}).front();
    ShownRoot shown(ui.s());
    ASSERT_EQ(shown.root.content(), VedavaRaderOvavivIdu::Content::shell);

    QTest::keyClick(shown.keyTarget(), Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(shown.keyTarget(), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(ui.s().preferences().volume(), 90);
    EXPECT_EQ(ui.scripted->volume, 90);
    QTest::keyClick(shown.keyTarget(), Qt::Key_M);
    EXPECT_TRUE(ui.s().preferences().muted());
    EXPECT_TRUE(ui.scripted->muted);
    // Turning it up is meant to be heard.
    QTest::keyClick(shown.keyTarget(), Qt::Key_Up, Qt::ControlModifier);
    EXPECT_FALSE(ui.scripted->muted);
    EXPECT_EQ(ui.scripted->volume, 95);

    // In the search field M is a letter.
    auto* shell = qobject_cast<HomeShell*>(shown.root.navigator()->base());
    ASSERT_NE(shell, nullptr);
    QTest::keyClick(shown.keyTarget(), Qt::Key_F, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_M);
    EXPECT_FALSE(ui.s().preferences().muted());
    EXPECT_EQ(shell->findChild<LibraryPage*>()->searchField()->text(), QStringLiteral("m"));

    runTask(ui.s().playTrack(track, {track}));
    openNowPlaying(shell, ui.s());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown.root.navigator()->top()->findChild<VolumeControl*>(); }, 5000));
    auto* control = shown.root.navigator()->top()->findChild<VolumeControl*>();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(control->window()));
    EXPECT_TRUE(control->isVisible());
    EXPECT_EQ(control->slider()->value(), 95);
    EXPECT_EQ(control->levelLabel()->text(), QStringLiteral("95%"));

    // The slider with its keys: down to nothing, then a page up.
    control->slider()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(control->slider(), Qt::Key_Home);
    EXPECT_EQ(ui.s().preferences().volume(), 0);
    QTest::keyClick(control->slider(), Qt::Key_PageUp);
    EXPECT_EQ(ui.s().preferences().volume(), 10);
    EXPECT_EQ(ui.scripted->volume, 10);

    // The speaker button mutes and says what a second press does; the slider of a
    // muted player makes it heard again.
    QTest::mouseClick(control->muteButton(), Qt::LeftButton);
    EXPECT_TRUE(ui.s().preferences().muted());
    EXPECT_EQ(control->levelLabel()->text(), QStringLiteral("Muted"));
    EXPECT_EQ(control->muteButton()->toolTip(), QStringLiteral("Unmute"));
    QTest::keyClick(control->slider(), Qt::Key_PageUp);
    EXPECT_FALSE(ui.s().preferences().muted());
    EXPECT_EQ(ui.s().preferences().volume(), 20);

    // Set from outside the window.
    ui.handler->setVolume(70, false);
    EXPECT_EQ(control->slider()->value(), 70);
    EXPECT_EQ(control->levelLabel()->text(), QStringLiteral("70%"));
    EXPECT_EQ(ui.s().preferences().volume(), 70);
}

// Space and Enter press the control that has the keyboard, whatever plays; Space plays
// or pauses only where no control takes it, and the media keys always do.
TEST(WindowKeys, SpaceAndEnterPressTheFocusedControl) {
    SignedIn in;
    ASSERT_TRUE(in.server.isRunning()) << in.server.output().toStdString();
    UiFixture& ui = in.ui;
    const std::vector<Track> tracks = in.library({"a1", "a2", "a3"});
    runTask(ui.s().createPlaylist(QStringLiteral("Only the third"), {QStringLiteral("a3")}));
    ShownRoot shown(ui.s());
    auto* shell = qobject_cast<HomeShell*>(shown.root.navigator()->base());
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(shell->showsRail());
    runTask(ui.s().playTrack(tracks[0], tracks));
    const auto playing = [&] { return ui.handler->playbackState().playing; };
    ASSERT_TRUE(QTest::qWaitFor(playing, 5000));

    // A destination of the rail, by Space and by Enter: the tab changes, the music plays on.
    NavButton* library = shell->rail()->button(1);
    library->setFocus(Qt::TabFocusReason);
    QTest::keyClick(shown.keyTarget(), Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell->currentTab() == 1; }, 5000));
    NavButton* playlists = shell->rail()->button(3);
    playlists->setFocus(Qt::TabFocusReason);
    QTest::keyClick(shown.keyTarget(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell->currentTab() == 3; }, 5000));
    EXPECT_TRUE(playing());
    EXPECT_EQ(ui.handler->currentTrack()->id(), QStringLiteral("a1"));

    // Space on a playlist's card plays that playlist.
    auto* page = qobject_cast<PlaylistsPage*>(shell->page());
    ASSERT_NE(page, nullptr);
    page->list()->setFocus(Qt::TabFocusReason);
    page->list()->setCurrentIndex(page->list()->model()->index(0, 0));
    QTest::keyClick(shown.keyTarget(), Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return ui.handler->currentTrack() && ui.handler->currentTrack()->id() == QStringLiteral("a3");
        },
        5000));
    ASSERT_TRUE(QTest::qWaitFor(playing, 5000));
    shown.root.navigator()->popAll();

    // Where nothing takes it, Space plays and pauses.
    shown.root.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == &shown.root; }, 2000));
    QTest::keyClick(shown.keyTarget(), Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !playing(); }, 5000));
    QTest::keyClick(shown.keyTarget(), Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor(playing, 5000));

    // The media keys work even on a focused button.
    library->setFocus(Qt::TabFocusReason);
    pressKey(shown.keyTarget(), Qt::Key_MediaTogglePlayPause);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !playing(); }, 5000));
    pressKey(shown.keyTarget(), Qt::Key_MediaPlay);
    ASSERT_TRUE(QTest::qWaitFor(playing, 5000));
    pressKey(shown.keyTarget(), Qt::Key_MediaPause);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !playing(); }, 5000));
}

// Ctrl+F goes to the search field of the library page on show, as the user left it:
// the same sub-tab and the words typed so far, from the page itself and from Now Playing.
TEST(WindowKeys, CtrlFKeepsTheLibraryAsItWas) {
    SignedIn in;
    ASSERT_TRUE(in.server.isRunning()) << in.server.output().toStdString();
    UiFixture& ui = in.ui;
    const Track track = in.library({"a1"}).front();
    ShownRoot shown(ui.s());
    auto* shell = qobject_cast<HomeShell*>(shown.root.navigator()->base());
    ASSERT_NE(shell, nullptr);
    shell->setTab(1);
    QPointer<LibraryPage> library = qobject_cast<LibraryPage*>(shell->page());
    ASSERT_NE(library, nullptr);
    library->setCurrentTab(1);
    library->searchField()->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(library->searchField(), QStringLiteral("tit"));
    ASSERT_EQ(library->searchField()->text(), QStringLiteral("tit"));

    // From a control of the page.
    shell->rail()->button(1)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(shown.keyTarget(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(shell->page(), library.data());
    ASSERT_TRUE(library);
    EXPECT_EQ(library->currentTab(), 1);
    EXPECT_EQ(library->searchField()->text(), QStringLiteral("tit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == library->searchField(); }, 2000));

    // From Now Playing over the library.
    runTask(ui.s().playTrack(track, {track}));
    openNowPlaying(shell, ui.s());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return qobject_cast<NowPlayingScreen*>(shown.root.navigator()->top()) != nullptr; }, 5000));
    QTest::keyClick(shown.keyTarget(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.root.navigator()->depth() == 0; }, 5000));
    EXPECT_EQ(shell->page(), library.data());
    ASSERT_TRUE(library);
    EXPECT_EQ(library->currentTab(), 1);
    EXPECT_EQ(library->searchField()->text(), QStringLiteral("tit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == library->searchField(); }, 2000));
    EXPECT_EQ(library->searchField()->selectedText(), QStringLiteral("tit"));
}
