// The settings tab against our own account server: what each row says, what it
// calls, which rows a running operation disables, and the dialogs behind the rows.

#include "SourcesUiFixture.h"

#include "core/AppConfig.h"
#include "core/ErrorReporter.h"
#include "state/LoudnessService.h"
#include "ui/clouds/CloudsPage.h"
#include "ui/settings/EqualizerPage.h"
#include "ui/settings/LastFmRow.h"
#include "ui/settings/LoudnessRow.h"
#include "ui/settings/SettingsPage.h"
#include "ui/widgets/ToggleSwitch.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

namespace {

// Finds a push button in the dialog by its text. With no dialog it returns nullptr without
// searching.
QPushButton* dialogButton(AppDialog* dialog, const QString& text) {
    return dialog ? findByText<QPushButton>(dialog, text) : nullptr;
}

// Polls for up to 10 s until the current snack text equals text exactly. Returns false on timeout.
bool waitForSnack(QWidget* window, const QString& text) {
    return QTest::qWaitFor([&] { return snackText(window) == text; }, 10000);
}

// Polls for up to 5 s for an open AppDialog with the given title. The wait's own result is ignored
// and the condition is checked again afterwards, so a dialog with another title, or none at all,
// yields nullptr.
AppDialog* waitForDialog(const QString& title) {
    AppDialog* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            found = openAppDialog();
            return found && found->windowTitle() == title;
        },
        5000);
    return found && found->windowTitle() == title ? found : nullptr;
}

// Builds the timestamp from local wall-clock time plus extra microseconds, so the expected lines
// hold in any time zone. For example, 14:03:22 plus 123000 µs is exactly 123 ms past that second.
Timestamp localTime(int y, int mo, int d, int h, int mi, int s, qint64 micros) {
    const QDateTime local(QDate(y, mo, d), QTime(h, mi, s)); // local time
    return Timestamp(std::chrono::microseconds(local.toMSecsSinceEpoch() * 1000 + micros));
}

} // namespace

TEST(SettingsTexts, StorageLastSyncAndLibraryLines) {
    PlanInfo empty;
    empty.quotaBytes = 10737418240;
    // With nothing used, the line reads 0.0 MB. The quota of 10737418240 bytes is 10 × 1024³ and
    // is printed as a whole 10 GB.
    EXPECT_EQ(SettingsPage::storageLine(empty), QStringLiteral("0.0 MB / 10 GB"));
    PlanInfo some;
    // 12943360 / 1024² = 12.34375, which prints with one decimal as 12.3 MB. The quota of
    // 5368709120 bytes is 5 × 1024³, printed as 5 GB.
    some.usedBytes = 12943360; // 12.34 MB
    some.quotaBytes = 5368709120;
    EXPECT_EQ(SettingsPage::storageLine(some), QStringLiteral("12.3 MB / 5 GB"));

    struct Case {
        std::optional<Timestamp> at;
        const char* line;
    };
    // No timestamp gives the "never synced" line. Whole milliseconds print three fraction digits,
    // as in the first two cases. 123456 µs keeps all six digits.
    for (const Case& c : {
             Case{std::nullopt, "Never synced this session"},
             Case{localTime(2024, 5, 1, 14, 3, 22, 123000), "Last: 2024-05-01 14:03:22.123"},
             Case{localTime(2024, 5, 1, 9, 0, 0, 0), "Last: 2024-05-01 09:00:00.000"},
             Case{localTime(2024, 12, 31, 23, 59, 59, 123456), "Last: 2024-12-31 23:59:59.123456"},
         }) {
        EXPECT_EQ(SettingsPage::lastSyncLine(c.at), QString::fromUtf8(c.line));
    }
    // The three counts are joined with middle dots in the order audio, video, playlists.
    EXPECT_EQ(SettingsPage::libraryLine(120, 8, 3), QStringLiteral("120 audio · 8 video · 3 playlists"));
}

TEST(SettingsRows, ShowTheAccountItsStorageSourcesAndLibrary) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    std::vector<Track> tracks;
    for (int i = 0; i < 120; ++i) {
        tracks.push_back(uiTrack(QStringLiteral("a%1").arg(i)));
    }
    for (int i = 0; i < 8; ++i) {
        tracks.push_back(uiTrack(QStringLiteral("v%1").arg(i), QStringLiteral("video")));
    }
    // 120 audio and 8 video tracks, plus the three playlists created next, make the library row's
    // title. Its subtitle is their track total, 128.
    inside(ui.s()).replaceTracks(tracks);
    for (const char* name : {"Road", "Night", "Work"}) {
        runTask(ui.s().createPlaylist(QString::fromUtf8(name), {}));
    }
    // The plan is refreshed before the page is built, so storageUsage is already set when the page
    // reads it.
    runTask(ui.s().refreshPlan());

    auto* page = new SettingsPage(ui.s());
    ScreenWindow shown(page);
    // Rows are looked up by title. The account row's title here is "Tester", and its subtitle is
    // the account's email.
    ASSERT_NE(page->row(QStringLiteral("Tester")), nullptr);
    EXPECT_EQ(page->row(QStringLiteral("Tester"))->subtitle(), ui.email);
    ASSERT_TRUE(ui.s().storageUsage());
    EXPECT_TRUE(page->storageCard()->isVisible());
    // The storage row must match storageLine applied to the state's own usage, the same formatting
    // the first test checks.
    EXPECT_EQ(page->row(QStringLiteral("Daduzuv Evuri storage"))->subtitle(),
              SettingsPage::storageLine(*ui.s().storageUsage()));
    EXPECT_EQ(page->row(QStringLiteral("Connect clouds & storage"))->subtitle(),
              QStringLiteral("Drive / Dropbox / OneDrive / Rivovad · 0 linked folder(s)"));
    ASSERT_NE(page->row(QStringLiteral("120 audio · 8 video · 3 playlists")), nullptr);
    EXPECT_EQ(page->row(QStringLiteral("120 audio · 8 video · 3 playlists"))->subtitle(),
              QStringLiteral("128 total items"));
    EXPECT_EQ(page->row(QStringLiteral("Family Share"))->subtitle(),
              QStringLiteral("Invite household members"));
    EXPECT_EQ(page->row(QStringLiteral("API base URL"))->subtitle(), AppConfig::apiBaseUrl());
    // Last.fm and casting have their rows here.
    ASSERT_NE(page->lastFmRow(), nullptr);
    EXPECT_TRUE(page->lastFmRow()->isVisible());
    EXPECT_EQ(page->lastFmRow()->titleText(), QStringLiteral("Connect Last.fm"));
    ASSERT_NE(page->row(QStringLiteral("Casting")), nullptr);
    page->row(QStringLiteral("Casting"))->click();
    // Clicking the casting row only shows a snack in this build.
    EXPECT_TRUE(waitForSnack(&shown.window, QStringLiteral("Cast SDK not linked on this build")));

    // The equalizer row says what is applied and opens the equalizer.
    EXPECT_EQ(page->row(QStringLiteral("Equalizer"))->subtitle(), QStringLiteral("Off"));
    runTask(ui.s().preferences().setEqPreset(QStringLiteral("Rock")));
    // The subtitle is checked right after the preset is set, with no wait, so the row must update
    // synchronously.
    EXPECT_EQ(page->row(QStringLiteral("Equalizer"))->subtitle(), QStringLiteral("On · Rock"));
    page->row(QStringLiteral("Equalizer"))->click();
    EXPECT_NE(qobject_cast<EqualizerPage*>(shown.nav->top()), nullptr);
    // Popping returns to the settings page, so the next row click opens its page on top of the
    // settings.
    shown.nav->pop();

    // Sources opens the clouds page over the settings.
    page->row(QStringLiteral("Connect clouds & storage"))->click();
    EXPECT_NE(qobject_cast<CloudsPage*>(shown.nav->top()), nullptr);
    shown.nav->pop();

    // A library emptied elsewhere shows at once.
    inside(ui.s()).replaceTracks({});
    emit ui.s().changed(); // as every operation that changes the library does
    // The row is found again by its new title, after the changed signal. The failure message
    // prints how many tracks the state holds.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return page->row(QStringLiteral("0 audio · 0 video · 3 playlists")) != nullptr; }, 5000))
        << ui.s().tracks()->size();
}

TEST(SettingsRows, ARunningSyncDisablesOnlyTheSyncRowsAndSignOut) {
    // The server is held through a unique_ptr so the test can destroy it partway through, before
    // the last sync, and force that sync to fail.
    auto server = std::make_unique<LocalAccountServer>();
    ASSERT_TRUE(server->isRunning()) << server->output().toStdString();
    UiFixture ui(server->baseUrl());
    ui.bootstrap();
    ui.signIn(*server);
    auto* page = new SettingsPage(ui.s());
    ScreenWindow shown(page);
    EXPECT_NE(page->row(QStringLiteral("Ada Lovelace")), nullptr);
    SheetRow* syncNow = page->row(QStringLiteral("Sync library now"));
    ASSERT_NE(syncNow, nullptr);

    SheetRow* syncAll = page->row(QStringLiteral("Sync library + linked folders"));
    syncAll->click();
    // The click puts the state into busy immediately. Only the two sync rows and sign-out are then
    // disabled. The switches, the sources row and family share stay usable.
    ASSERT_TRUE(ui.s().busy());
    EXPECT_FALSE(syncNow->isEnabled());
    EXPECT_FALSE(syncAll->isEnabled());
    EXPECT_FALSE(page->signOutButton()->isEnabled());
    EXPECT_TRUE(page->gaplessSwitch()->isEnabled());
    EXPECT_TRUE(page->row(QStringLiteral("Connect clouds & storage"))->isEnabled());
    EXPECT_TRUE(page->row(QStringLiteral("Family Share"))->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.s().busy(); }, 15000));
    EXPECT_TRUE(syncNow->isEnabled());
    EXPECT_TRUE(page->signOutButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snackText(&shown.window).isEmpty(); }, 5000));
    // The snack must show the state's status message, or "Cloud sync done" when the state has
    // none.
    EXPECT_EQ(snackText(&shown.window), ui.s().statusMessage().value_or(QStringLiteral("Cloud sync done")));

    syncNow->click();
    ASSERT_TRUE(waitForSnack(&shown.window, QStringLiteral("Library synced")))
        << snackText(&shown.window).toStdString();
    ASSERT_TRUE(ui.s().lastSyncAt());
    // The sync row's subtitle is rebuilt from the new lastSyncAt through lastSyncLine.
    EXPECT_EQ(syncNow->subtitle(), SettingsPage::lastSyncLine(ui.s().lastSyncAt()));
    EXPECT_TRUE(syncNow->subtitle().startsWith(QStringLiteral("Last: ")));

    // With the server gone, the reason reaches the user.
    server.reset();
    page->row(QStringLiteral("Sync library + linked folders"))->click();
    // Waits until the failed sync has finished and the snack no longer shows the earlier success.
    // The same status message must then appear in both the snack and the page's status label.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !ui.s().busy() && snackText(&shown.window) != QStringLiteral("Library synced"); },
        15000))
        << snackText(&shown.window).toStdString();
    ASSERT_TRUE(ui.s().statusMessage());
    EXPECT_EQ(snackText(&shown.window), *ui.s().statusMessage());
    EXPECT_EQ(page->statusText()->text(), *ui.s().statusMessage());
    EXPECT_TRUE(page->statusText()->isVisible());
}

TEST(SettingsRows, SwitchesSetTheirValueAndFollowTheState) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    auto* page = new SettingsPage(ui.s());
    ScreenWindow shown(page);
    struct Case {
        const char* row;
        ToggleSwitch* toggle;
        std::function<bool()> value;
    };
    AppState& s = ui.s();
    for (const Case& c : {
             Case{"Gapless playback", page->gaplessSwitch(), [&s] { return s.preferences().gapless(); }},
             Case{"Continue playing while browsing", page->continueSwitch(),
                  [&s] { return s.preferences().continueVideoWhileBrowsing(); }},
             Case{"Background playback", page->backgroundSwitch(),
                  [&s] { return s.preferences().backgroundVideoPlayback(); }},
         }) {
        SCOPED_TRACE(c.row);
        // Clicking the switch flips the value, and clicking its row flips it back. Each case
        // therefore ends where it began, leaving the preferences unchanged for the next case.
        const bool before = c.value();
        EXPECT_EQ(c.toggle->isChecked(), before);
        c.toggle->click(); // the switch itself
        EXPECT_EQ(c.value(), !before);
        EXPECT_EQ(c.toggle->isChecked(), !before);
        page->row(QString::fromUtf8(c.row))->click(); // anywhere on its row
        EXPECT_EQ(c.value(), before);
        EXPECT_EQ(c.toggle->isChecked(), before);
    }
    // A value changed elsewhere shows without being set again.
    s.preferences().setGapless(false);
    // This follows setGapless called on the preferences directly, with no click on the page. The
    // switch still follows, both off and on.
    EXPECT_FALSE(page->gaplessSwitch()->isChecked());
    s.preferences().setGapless(true);
    EXPECT_TRUE(page->gaplessSwitch()->isChecked());
}

TEST(SettingsRows, PortalAddressCopyAndTheErrorLog) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    auto* page = new SettingsPage(ui.s());
    ScreenWindow shown(page);
    QList<QUrl> opened;
    bool opens = true;
    // The opener replaces opening a browser. Its return value decides whether opening counts as
    // done. On success no snack appears; on failure the next click must show one.
    page->setUrlOpener([&](const QUrl& url) {
        opened << url;
        return opens;
    });
    page->row(QStringLiteral("Account portal"))->click();
    ASSERT_EQ(opened.size(), 1);
    // The portal address is the API base URL resolved against /portal.
    EXPECT_EQ(opened[0], QUrl(AppConfig::absoluteApiUrl(QStringLiteral("/portal"))));
    EXPECT_TRUE(opened[0].path().endsWith(QStringLiteral("/portal")));
    EXPECT_EQ(SnackBar::current(&shown.window), nullptr);
    opens = false;
    page->row(QStringLiteral("Account portal"))->click();
    EXPECT_TRUE(waitForSnack(&shown.window, QStringLiteral("Could not open the account portal.")));

    // The clipboard is emptied first, so a value left over from earlier cannot make the copy check
    // pass.
    QGuiApplication::clipboard()->clear();
    auto* copy = page->findChild<QToolButton*>(QStringLiteral("copyApiUrl"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Copy"));
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), AppConfig::apiBaseUrl());
    EXPECT_TRUE(waitForSnack(&shown.window, QStringLiteral("API URL copied")));

    page->row(QStringLiteral("Error reporting"))->click();
    AppDialog* dialog = waitForDialog(QStringLiteral("Error log"));
    ASSERT_NE(dialog, nullptr);
    auto* text = dialog->findChild<QLabel*>(QStringLiteral("errorLogText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), ErrorReporter::logFilePath());
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The dialog's label holds the log file path and is selectable. "Copy path" puts that same
    // path on the clipboard without closing the dialog.
    dialogButton(dialog, QStringLiteral("Copy path"))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ErrorReporter::logFilePath());
    EXPECT_TRUE(dialog->isVisible()); // copying leaves it open
    dialogButton(dialog, QStringLiteral("OK"))->click();
    // Only "OK" closes the dialog, checked by polling until no AppDialog is open.
    EXPECT_TRUE(QTest::qWaitFor([&] { return openAppDialog() == nullptr; }, 5000));
}

TEST(SettingsRows, FamilyInviteSendsTheTrimmedAddressAndBlanksNothing) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    // A second client registers two accounts on the same server, so the invites below target
    // accounts that exist. Each display name is the part of the address before '@'.
    ApiClient other([base = ui.server.baseUrl()] { return base; });
    for (const QString& email : {QStringLiteral("kim@example.com"), QStringLiteral("lee@example.com")}) {
        runTask(other.registerAccount(email, ui.password, email.section(QLatin1Char('@'), 0, 0),
                                      QStringLiteral("phone")));
    }
    auto* page = new SettingsPage(ui.s());
    ScreenWindow shown(page);
    // The status is remembered here to show that a blank invite leaves it untouched.
    const std::optional<QString> statusBefore = ui.s().statusMessage();

    page->row(QStringLiteral("Family Share"))->click();
    AppDialog* dialog = waitForDialog(QStringLiteral("Invite family member"));
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("inviteEmail"));
    ASSERT_NE(field, nullptr);
    // Only spaces count as blank after trimming. The dialog still closes on "Invite", but nothing
    // is sent.
    field->setText(QStringLiteral("   "));
    dialogButton(dialog, QStringLiteral("Invite"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return openAppDialog() == nullptr; }, 5000));
    // A blank address starts nothing: no request, no status, no snack.
    EXPECT_FALSE(ui.s().busy());
    EXPECT_EQ(ui.s().statusMessage(), statusBefore);
    EXPECT_EQ(SnackBar::current(&shown.window), nullptr);

    page->row(QStringLiteral("Family Share"))->click();
    dialog = waitForDialog(QStringLiteral("Invite family member"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>(QStringLiteral("inviteEmail"))
        ->setText(QStringLiteral("  kim@example.com "));
    dialogButton(dialog, QStringLiteral("Invite"))->click();
    ASSERT_TRUE(waitForSnack(&shown.window, QStringLiteral("Invited kim@example.com")))
        << snackText(&shown.window).toStdString() << " / "
        << ui.s().statusMessage().value_or(QString()).toStdString();
    EXPECT_FALSE(ui.s().familyMembers().empty());
    // After an invite, the family row's subtitle shows the member count.
    EXPECT_EQ(page->row(QStringLiteral("Family Share"))->subtitle(),
              QStringLiteral("%1 member(s)").arg(ui.s().familyMembers().size()));

    // Enter in the address field invites, as the button does.
    const size_t members = ui.s().familyMembers().size();
    // Pressing Return in the address field must add exactly one member, the same as the button.
    page->row(QStringLiteral("Family Share"))->click();
    dialog = waitForDialog(QStringLiteral("Invite family member"));
    ASSERT_NE(dialog, nullptr);
    field = dialog->findChild<QLineEdit*>(QStringLiteral("inviteEmail"));
    QTest::keyClicks(field, QStringLiteral("lee@example.com"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitForSnack(&shown.window, QStringLiteral("Invited lee@example.com")))
        << snackText(&shown.window).toStdString();
    EXPECT_EQ(ui.s().familyMembers().size(), members + 1);
}

TEST(SettingsRows, SignOutAsksFirst) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    auto* page = new SettingsPage(ui.s());
    ScreenWindow shown(page);
    page->signOutButton()->click();
    AppDialog* dialog = waitForDialog(QStringLiteral("Sign out?"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(findByText<QLabel>(dialog, QStringLiteral("You will need to sign in again on this device.")),
              nullptr);
    dialogButton(dialog, QStringLiteral("Cancel"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return openAppDialog() == nullptr; }, 5000));
    // Cancelling keeps the session.
    EXPECT_TRUE(ui.s().session());

    page->signOutButton()->click();
    dialog = waitForDialog(QStringLiteral("Sign out?"));
    ASSERT_NE(dialog, nullptr);
    dialogButton(dialog, QStringLiteral("Sign out"))->click();
    // Confirming drops the session, which is polled for up to 10 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.s().session(); }, 10000));
}

TEST(SettingsRows, EvenLoudnessCyclesItsModesAndTheEqualizerPageFollows) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    AppState& s = ui.s();
    auto* page = new SettingsPage(s);
    ScreenWindow shown(page);
    SheetRow* row = page->row(QStringLiteral("Even loudness"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->subtitle(), QStringLiteral("Off"));
    // Each click moves the mode one step: Off, Track, Album, Auto, then back to Off. Every mode
    // but Off adds the default pre-amp of 0 dB and untagged gain of −6 dB to the subtitle.
    const std::pair<LoudnessMode, const char*> steps[] = {
        {LoudnessMode::Track, "Track · pre-amp 0 dB · untagged -6 dB"},
        {LoudnessMode::Album, "Album · pre-amp 0 dB · untagged -6 dB"},
        {LoudnessMode::Auto, "Auto · pre-amp 0 dB · untagged -6 dB"},
        {LoudnessMode::Off, "Off"},
    };
    for (const auto& [mode, line] : steps) {
        row->click();
        EXPECT_EQ(s.loudness().settings().mode, mode);
        EXPECT_EQ(row->subtitle(), QString::fromUtf8(line));
    }

    // One more click leaves the mode at Track, as the subtitles below show.
    row->click();
    auto* equalizer = new EqualizerPage(s);
    ScreenWindow eqShown(equalizer);
    auto* preamp = equalizer->findChild<LoudnessGainSlider*>(QStringLiteral("loudnessPreamp"));
    ASSERT_TRUE(preamp);
    // The slider clamps the 40 to its +12 maximum. The service then stores 12.0 dB, and the row
    // prints it with its sign as +12.
    preamp->slider()->setValue(40); // beyond its end: the slider stops at +12
    EXPECT_EQ(s.loudness().settings().preampDb, 12.0);
    EXPECT_EQ(row->subtitle(), QStringLiteral("Track · pre-amp +12 dB · untagged -6 dB"));
    // A change made in the service moves the slider, without the slider being touched.
    s.loudness().setPreampDb(-3.0);
    EXPECT_EQ(preamp->slider()->value(), -3);
    auto* eqLine = equalizer->findChild<LoudnessRow*>();
    ASSERT_TRUE(eqLine);
    // The equalizer page has its own loudness line, which shows the same text as the settings row.
    EXPECT_EQ(eqLine->subtitle(), QStringLiteral("Track · pre-amp -3 dB · untagged -6 dB"));

    // The gain of tracks without loudness data: its own slider, within -24..0 dB, kept
    // by the service and shown on both lines.
    auto* untagged = equalizer->findChild<LoudnessGainSlider*>(QStringLiteral("loudnessUntagged"));
    ASSERT_TRUE(untagged);
    EXPECT_EQ(untagged->slider()->value(), -6);
    // Setting −10 on the slider updates the service and both loudness lines at once.
    untagged->slider()->setValue(-10);
    EXPECT_EQ(s.loudness().settings().untaggedGainDb, -10.0);
    EXPECT_EQ(eqLine->subtitle(), QStringLiteral("Track · pre-amp -3 dB · untagged -10 dB"));
    EXPECT_EQ(row->subtitle(), QStringLiteral("Track · pre-amp -3 dB · untagged -10 dB"));
    untagged->slider()->setValue(5); // above full scale: the slider stops at 0
    // Setting 5 is clamped by the slider to 0, so the service stores 0.0 dB.
    EXPECT_EQ(s.loudness().settings().untaggedGainDb, 0.0);
    s.loudness().setUntaggedGainDb(-18.0);
    // As with the pre-amp, a value set in the service moves the untagged slider.
    EXPECT_EQ(untagged->slider()->value(), -18);
}
