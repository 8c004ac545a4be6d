// The root screen, the shell and its tab requests, the brand mark and the home page.

#include "UiFixture.h"

#include "ui/StartupScreen.h"
#include "ui/auth/AuthScreen.h"
#include "ui/library/LibraryPage.h"
#include "ui/library/TrackListView.h"
#include "ui/playlists/PlaylistsPage.h"
#include "ui/settings/SettingsPage.h"
#include "ui/shell/BrandMark.h"
#include "ui/shell/ContinueWatchingRow.h"
#include "ui/shell/HomePage.h"
#include "ui/shell/HomeShell.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/VedavaRaderOvavivIdu.h"
#include "ui/widgets/Navigation.h"
#include "ui/widgets/Sheet.h"
#include "ui/widgets/SnackBar.h"

#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Builds a complete signed-in session with fixed tokens and ids, where only the display name
// changes between calls.
AuthSession sessionFor(const QString& displayName) {
    AuthSession session;
    session.accessToken = QStringLiteral("a");
    session.refreshToken = QStringLiteral("r");
    session.user.id = QStringLiteral("u1");
    session.user.email = QStringLiteral("ada@example.com");
    session.user.displayName = displayName;
    session.deviceId = QStringLiteral("d1");
    return session;
}

// Ids are zero-padded to two digits (p00, p01…), and each index plays one second after the one
// before, so with n=30 the track p29 is the newest play.
std::vector<Track> playedTracks(int n) {
    std::vector<Track> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(
            withFields(uiTrack(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0'))), [i](TrackFields& f) {
                f.lastPlayedAt = Timestamp(std::chrono::milliseconds(1700000000000LL + i * 1000LL));
            }));
    }
    return out;
}

// These tracks are favourites with no lastPlayedAt set here, so they count only toward the
// favourites section.
std::vector<Track> favouriteTracks(int n) {
    std::vector<Track> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(
            withFields(uiTrack(QStringLiteral("f%1").arg(i)), [](TrackFields& f) { f.isFavorite = true; }));
    }
    return out;
}

// The root moves from progress to auth after bootstrap, to the shell after sign-in, and back to
// auth after sign-out.
TEST(RootScreen, FollowsReadinessAndTheSession) {
    LocalAccountServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    UiFixture ui(server.baseUrl());
    VedavaRaderOvavivIdu root(ui.s());
    root.resize(1000, 700);
    root.show();
    EXPECT_EQ(root.content(), VedavaRaderOvavivIdu::Content::progress);
    EXPECT_NE(qobject_cast<StartupScreen*>(root.navigator()->base()), nullptr);
    EXPECT_EQ(root.windowTitle(), QStringLiteral("Rizazo Dedod Oruzor"));

    ui.bootstrap();
    EXPECT_EQ(root.content(), VedavaRaderOvavivIdu::Content::auth);
    EXPECT_NE(qobject_cast<AuthScreen*>(root.navigator()->base()), nullptr);

    ui.signIn(server);
    EXPECT_EQ(root.content(), VedavaRaderOvavivIdu::Content::shell);
    auto* shell = qobject_cast<HomeShell*>(root.navigator()->base());
    ASSERT_NE(shell, nullptr);
    // A notification that changes nothing keeps the same shell.
    ui.s().setSearch(QString());
    QTest::qWait(10);
    EXPECT_EQ(root.navigator()->base(), shell);

    // Signing out from the home menu brings the sign-in screen back.
    auto* home = qobject_cast<HomePage*>(shell->page());
    ASSERT_NE(home, nullptr);
    QAction* signOut = nullptr;
    // Every action is checked and the last one whose text is "Sign out" is kept.
    for (QAction* a : home->accountMenu()->actions()) {
        if (a->text() == QStringLiteral("Sign out")) {
            signOut = a;
        }
    }
    ASSERT_NE(signOut, nullptr);
    signOut->trigger();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return root.content() == VedavaRaderOvavivIdu::Content::auth; }, 10000));
    // Signing out also clears the session held in the state.
    EXPECT_FALSE(ui.s().session().has_value());
}

TEST(RootScreen, AKeychainThatFailsAtStartUpEndsOnTheSignInScreenWithItsReason) {
    UiFixture ui;
    // A session stored on this device, behind a keyring that stays locked.
    ui.f->secure.entries.insert(QStringLiteral("accessToken"), QStringLiteral("a"));
    ui.f->secure.entries.insert(QStringLiteral("refreshToken"), QStringLiteral("r"));
    for (const char* key : {"userId", "userEmail", "deviceId"}) {
        ui.f->prefs->setText(QString::fromLatin1(key), QStringLiteral("x"));
    }
    // With a refusal set, the secure store turns down the read, and startup has to fall back to
    // the sign-in screen.
    ui.f->secure.refusal = "Keychain error: the collection is locked";
    VedavaRaderOvavivIdu root(ui.s());
    root.resize(1000, 700);
    root.show();
    ui.bootstrap();
    EXPECT_EQ(root.content(), VedavaRaderOvavivIdu::Content::auth);
    auto* screen = qobject_cast<AuthScreen*>(root.navigator()->base());
    ASSERT_NE(screen, nullptr);
    // The notice gives a fixed sentence in place of the raw refusal text.
    EXPECT_TRUE(screen->noticeLabel()->isVisible());
    EXPECT_EQ(screen->noticeLabel()->text(),
              QStringLiteral("The system keychain is locked or refused access, so you stay signed out."));
}

TEST(ShellTabRequests, AreClampedAndCounted) {
    UiFixture ui;
    struct Case {
        int asked;
        int tab;
    };
    int serial = ui.s().shellTabRequestSerial();
    EXPECT_EQ(serial, 0);
    // 7 is clamped to 4 and -1 to 0; repeating 2 still raises the serial, so every request counts
    // even when the tab stays the same. After the four cases the serial is 4.
    for (const Case c : {Case{7, 4}, Case{-1, 0}, Case{2, 2}, Case{2, 2}}) {
        ui.s().requestShellTab(c.asked);
        EXPECT_EQ(ui.s().shellTab(), c.tab) << c.asked;
        EXPECT_EQ(ui.s().shellTabRequestSerial(), ++serial);
    }
    EXPECT_FALSE(ui.s().requestedLibraryTab().has_value());
    // The second argument sets the requested library tab; a later request without it leaves 4 in
    // place.
    ui.s().requestShellTab(1, 4);
    EXPECT_EQ(ui.s().requestedLibraryTab(), 4);
    ui.s().requestShellTab(0);
    EXPECT_EQ(ui.s().requestedLibraryTab(), 4); // left as it was
}

// Shows a HomeShell as the base of a Navigator inside a 1000×700 window; the window owns the
// navigator as its Qt child, and the short wait lets the first show and layout events run.
struct ShownShell {
    explicit ShownShell(AppState& state) {
        window.resize(1000, 700);
        nav = new Navigator(&window);
        nav->resize(1000, 700);
        shell = new HomeShell(state);
        nav->setBase(shell);
        window.show();
        QTest::qWait(5);
    }
    QWidget window;
    Navigator* nav;
    HomeShell* shell;
};

TEST(HomeShellTabs, FollowRequestsAlsoRepeatedOnes) {
    UiFixture ui;
    ui.bootstrap();
    ShownShell shown(ui.s());
    HomeShell& shell = *shown.shell;
    EXPECT_EQ(shell.currentTab(), 0);
    EXPECT_NE(qobject_cast<HomePage*>(shell.page()), nullptr);

    // The shell follows requests from the state, so the test waits for the change rather than
    // expecting it at once.
    ui.s().requestShellTab(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.currentTab() == 3; }, 2000));
    EXPECT_NE(qobject_cast<PlaylistsPage*>(shell.page()), nullptr);

    // The user moves away; the same request again moves the shell back.
    shell.rail()->button(1)->click();
    EXPECT_EQ(shell.currentTab(), 1);
    EXPECT_NE(qobject_cast<LibraryPage*>(shell.page()), nullptr);
    // The tab number is the same as the earlier request, so only the raised serial can move the
    // shell back after the click on the rail.
    ui.s().requestShellTab(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.currentTab() == 3; }, 2000));
    EXPECT_EQ(shell.rail()->currentIndex(), 3);
    EXPECT_EQ(shell.bar()->currentIndex(), 3);
    ui.s().requestShellTab(4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.currentTab() == 4; }, 2000));
    EXPECT_NE(qobject_cast<SettingsPage*>(shell.page()), nullptr);
}

// Request 9 is clamped to 4 before the shell exists; the new shell applies it once, and after
// setTab(0) it does not apply it again over the following 20 ms.
TEST(HomeShellTabs, AShellMadeAfterARequestFollowsItOnce) {
    UiFixture ui;
    ui.bootstrap();
    ui.s().requestShellTab(9);
    ShownShell shown(ui.s());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.shell->currentTab() == 4; }, 2000));
    shown.shell->setTab(0);
    QTest::qWait(20);
    EXPECT_EQ(shown.shell->currentTab(), 0);
}

TEST(HomeShellLayout, RailFrom900PixelsBarBelow) {
    UiFixture ui;
    ui.bootstrap();
    ShownShell shown(ui.s());
    // The rail shows from 900 pixels wide upward and the bar below that width: 900 and 1400 give
    // the rail, 899 and 500 give the bar.
    for (const auto& [width, rail] :
         std::vector<std::pair<int, bool>>{{900, true}, {899, false}, {1400, true}, {500, false}}) {
        shown.nav->resize(width, 700);
        shown.shell->resize(width, 700);
        EXPECT_EQ(shown.shell->rail()->isVisible(), rail) << width;
        EXPECT_EQ(shown.shell->bar()->isVisible(), !rail) << width;
    }
}

// After a sheet closes, the keyboard goes back where it was: no second rail item
// lights up as if it were chosen too.
TEST(HomeShellLayout, OneRailItemLooksChosenAfterASheetCloses) {
    UiFixture ui;
    ui.bootstrap();
    inside(ui.s()).replaceTracks({uiTrack(QStringLiteral("a")), uiTrack(QStringLiteral("b"))});
    ShownShell shown(ui.s());
    shown.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown.window));
    shown.shell->setTab(1);
    auto* library = qobject_cast<LibraryPage*>(shown.shell->page());
    ASSERT_NE(library, nullptr);
    // Library sub-tab 2 is the one with a track list, whose menu opens the sheet.
    library->setCurrentTab(2);
    TrackListView* list = library->trackList();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 2000));
    list->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }, 2000));
    // Both ways of closing are tried, Escape to the focused widget and dismiss(); the QPointer
    // becomes null once the sheet object is deleted.
    for (const bool byKey : {true, false}) {
        list->openMenu(0);
        Sheet* menu = Sheet::current(&shown.window);
        ASSERT_NE(menu, nullptr);
        QPointer<Sheet> guard(menu);
        if (byKey) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        } else {
            menu->dismiss();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !guard; }, 2000));
        EXPECT_EQ(QApplication::focusWidget(), list);
        NavigationView* rail = shown.shell->rail();
        for (int i = 0; i < HomeShell::tabCount; ++i) {
            // A rail button that has the focus but is not selected would look like a second chosen
            // tab.
            EXPECT_FALSE(rail->button(i)->hasFocus() && !rail->button(i)->isSelected())
                << "rail item " << i << " took the keyboard";
        }
    }
}

TEST(BrandMarkCaption, FirstWordOfTheNameOrVazode) {
    UiFixture ui;
    // With no session the caption is "Vazode"; once a session exists it is the first word of the
    // display name.
    EXPECT_EQ(BrandMark::caption(ui.s()), QStringLiteral("Vazode"));
    for (const auto& [name, caption] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("Ada Lovelace"), QStringLiteral("Ada")},
             {QStringLiteral("Plato"), QStringLiteral("Plato")},
             {QStringLiteral("Jean Paul Sartre"), QStringLiteral("Jean")}}) {
        // Each pass stores a new session, replacing the one from the previous pass.
        runTask(inside(ui.s()).persistSession(sessionFor(name)));
        EXPECT_EQ(BrandMark::caption(ui.s()), caption);
    }
}

TEST(HomePageContent, ErrorNoticeRule) {
    struct Case {
        const char* message;
        bool notice;
    };
    // The rule is read from these cases: words of failure or error mark a notice whatever their
    // case ("FAILED"), while plain success messages do not.
    for (const Case c : {Case{"Library synced", false}, Case{"Invited ada@example.com", false},
                         Case{"Could not reach the server", true}, Case{"Upload FAILED", true},
                         Case{"Sync error: timeout", true}, Case{"Something could not be read", true}}) {
        EXPECT_EQ(HomePage::isErrorNotice(QString::fromUtf8(c.message)), c.notice) << c.message;
    }
}

TEST(HomePageContent, ListsRecentsUpToTwelveAndFavouritesUpToEight) {
    UiFixture ui;
    ui.bootstrap();
    struct Case {
        int played;
        int favourites;
        int recentRows;    // -1: the hint instead
        int favouriteRows; // -1: no section
    };
    // 30 plays and 5 favourites show 12 recents and 5 favourites; no plays show the hint and 8 of
    // 20 favourites; 3 plays and no favourites show 3 recents and no favourites section.
    for (const Case c : {Case{30, 5, 12, 5}, Case{0, 20, -1, 8}, Case{3, 0, 3, -1}}) {
        std::vector<Track> tracks = playedTracks(c.played);
        for (const Track& t : favouriteTracks(c.favourites)) {
            tracks.push_back(t);
        }
        inside(ui.s()).replaceTracks(tracks);
        // A new page is built on each pass, after replaceTracks, so each one reads that pass's
        // library.
        HomePage page(ui.s());
        page.resize(800, 900);
        page.show();
        auto* recent = page.findChild<TrackListView*>(QStringLiteral("recentList"));
        auto* hint = page.findChild<QLabel*>(QStringLiteral("recentHint"));
        if (c.recentRows < 0) {
            EXPECT_EQ(recent, nullptr);
            ASSERT_NE(hint, nullptr);
            EXPECT_EQ(hint->text(),
                      QStringLiteral("Play something from Library or Folders — recents show up here."));
        } else {
            ASSERT_NE(recent, nullptr);
            EXPECT_EQ(recent->trackModel()->rowCount(), c.recentRows);
            // The newest play first; each row plays within the whole recent list.
            EXPECT_EQ(recent->trackAt(0).id(),
                      QStringLiteral("p%1").arg(c.played - 1, 2, 10, QLatin1Char('0')));
            // The queue is compared with the state's recently played list rather than with the
            // rows shown.
            EXPECT_EQ(recent->queueForRow(0)->size(), ui.s().recentlyPlayed().size());
            EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("continueListening")), nullptr);
        }
        auto* favourites = page.findChild<TrackListView*>(QStringLiteral("favoritesList"));
        if (c.favouriteRows < 0) {
            EXPECT_EQ(favourites, nullptr);
        } else {
            ASSERT_NE(favourites, nullptr);
            EXPECT_EQ(favourites->trackModel()->rowCount(), c.favouriteRows);
            // The favourites queue has exactly the rows shown, for example 8 when there are 20
            // favourites.
            EXPECT_EQ(favourites->queueForRow(0)->size(), static_cast<size_t>(c.favouriteRows));
        }
    }
}

TEST(HomePageContent, ShortcutsAskTheShellForTabs) {
    UiFixture ui;
    ui.bootstrap();
    HomePage page(ui.s());
    page.show();
    // Favorites asks for shell tab 1 with library tab 4, Albums for library tab 0, Folders for
    // shell tab 2; three clicks, three requests.
    findByText<QPushButton>(&page, QStringLiteral("Favorites"))->click();
    EXPECT_EQ(ui.s().shellTab(), 1);
    EXPECT_EQ(ui.s().requestedLibraryTab(), 4);
    findByText<QPushButton>(&page, QStringLiteral("Albums"))->click();
    EXPECT_EQ(ui.s().requestedLibraryTab(), 0);
    findByText<QPushButton>(&page, QStringLiteral("Folders"))->click();
    EXPECT_EQ(ui.s().shellTab(), 2);
    EXPECT_EQ(ui.s().shellTabRequestSerial(), 3);
}

TEST(HomePageContent, AFailedSignInLeavesNoNoticeForAPlainNetworkMessage) {
    UiFixture ui; // no server listens on its port
    ui.bootstrap();
    HomePage page(ui.s());
    page.show();
    // With nothing listening, login throws but still leaves a status message.
    EXPECT_THROW(runTask(ui.s().login(QStringLiteral("a@b.c"), QStringLiteral("password1"))), std::exception);
    ASSERT_TRUE(ui.s().statusMessage().has_value());
    auto* notice = page.findChild<QLabel*>(QStringLiteral("homeNotice"));
    // The notice label exists exactly when the rule calls that message an error.
    EXPECT_EQ(notice != nullptr, HomePage::isErrorNotice(*ui.s().statusMessage()));
}

TEST(ContinueWatching, ProgressIsPositionOverDurationClamped) {
    const Track video = withFields(uiTrack(QStringLiteral("v"), QStringLiteral("video")),
                                   [](TrackFields& f) { f.durationMs = 100000; });
    const Track noDuration = withFields(video, [](TrackFields& f) { f.durationMs.reset(); });
    PlaybackSnapshot snapshot;
    snapshot.positionMs = 25000;
    // Progress is position over duration: 25000/100000 = 0.25; no snapshot gives 0, no duration
    // gives 1.0, and 500000/100000 = 5 is clamped to 1.0.
    EXPECT_DOUBLE_EQ(ContinueWatchingRow::progressFor(snapshot, video), 0.25);
    EXPECT_DOUBLE_EQ(ContinueWatchingRow::progressFor(std::nullopt, video), 0.0);
    EXPECT_DOUBLE_EQ(ContinueWatchingRow::progressFor(snapshot, noDuration), 1.0);
    snapshot.positionMs = 500000;
    EXPECT_DOUBLE_EQ(ContinueWatchingRow::progressFor(snapshot, video), 1.0);
}

} // namespace

TEST(HomePageSync, SyncsAndShowsWhyItFailed) {
    // The server is held in a unique_ptr so the test can stop it partway through.
    auto server = std::make_unique<LocalAccountServer>();
    ASSERT_TRUE(server->isRunning()) << server->output().toStdString();
    UiFixture ui(server->baseUrl());
    ui.bootstrap();
    ui.signIn(*server);
    QWidget window;
    auto* page = new HomePage(ui.s(), &window);
    window.resize(800, 700);
    window.show();
    QToolButton* sync = page->syncButton();
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->toolTip(), QStringLiteral("Sync library + linked folders"));

    sync->click();
    // The button stays disabled while the state is busy and comes back once the sync ends.
    EXPECT_FALSE(sync->isEnabled()); // busy while it runs
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.s().busy(); }, 10000));
    EXPECT_TRUE(sync->isEnabled());
    EXPECT_EQ(ui.s().statusMessage(),
              QStringLiteral("Library synced — link folders in Folders to index media"));
    EXPECT_EQ(SnackBar::current(&window), nullptr); // success says nothing here

    server.reset(); // the account server goes away
    sync->click();
    // After the server is gone the sync fails, and the snack bar shows the same text as the
    // state's status message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return SnackBar::current(&window) != nullptr; }, 10000));
    ASSERT_TRUE(ui.s().statusMessage());
    EXPECT_EQ(SnackBar::current(&window)->text(), *ui.s().statusMessage());
}
