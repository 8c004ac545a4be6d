// The clouds page against our own account server and the loopback cloud stand-ins:
// what each card says and offers, connecting OneDrive with a pasted token, removing a
// source from the library, and the iCloud note.

#include "SourcesUiFixture.h"

#include "core/Guard.h"

#include "models/SourceTypes.h"
#include "ui/clouds/CloudCard.h"
#include "ui/clouds/CloudsPage.h"
#include "ui/folders/FoldersPage.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

namespace {

// Dropbox and OneDrive sources of a build without their app ids, pointed at the stand-ins.
void withoutProviderIds(SourcesUi& ui) {
    // Sources with empty app ids and a browser callback that never opens anything, so neither
    // Dropbox nor OneDrive can start an OAuth flow. Drive keeps the fixture's source.
    const auto noBrowser = [](const QUrl&) { return false; };
    ui.s().setCloudSource(
        std::make_unique<DropboxSource>(QString(), ui.clouds.dropbox.endpoints(), noBrowser, true));
    ui.s().setCloudSource(
        std::make_unique<OneDriveSource>(QString(), ui.clouds.graph.endpoints(), noBrowser, true));
}

// A dialog that never opened gives null here instead of being searched.
QPushButton* dialogButton(AppDialog* dialog, const QString& text) {
    return dialog ? findByText<QPushButton>(dialog, text) : nullptr;
}

// MB is bytes divided by 2^20 with one decimal, and GB is divided by 2^30 as a whole number. For
// example, 1572864 / 1048576 = 1.5 and 5368709120 / 1073741824 = 5. 52428 bytes is 0.04999 MB,
// which prints as 0.0, and a zero quota prints 0 GB.
TEST(CloudsPageUsage, UsageLineReadsMegabytesOfGigabytes) {
    struct Case {
        qint64 used;
        qint64 quota;
        const char* line;
    };
    for (const Case& c :
         {Case{1572864, 5368709120, "1.5 MB of 5 GB"}, Case{13107200, 5368709120, "12.5 MB of 5 GB"},
          Case{0, 0, "0.0 MB of 0 GB"}, Case{52428, 1073741824, "0.0 MB of 1 GB"}}) {
        PlanInfo plan;
        plan.usedBytes = c.used;
        plan.quotaBytes = c.quota;
        EXPECT_EQ(CloudsPage::usageLine(plan), QString::fromUtf8(c.line));
    }
}

// With the provider ids blanked, each card must show its unconnected text and action.
TEST(CloudsPageCards, WithoutConnectionsEachCardSaysHowToConnect) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    withoutProviderIds(ui);
    auto* page = new CloudsPage(ui.s());
    // ScreenWindow hosts the page in a shown window with a navigator. Snack bars are looked up on
    // that window.
    ScreenWindow shown(page);
    ASSERT_NE(page->card(QStringLiteral("Google Drive")), nullptr);
    EXPECT_EQ(page->card(QStringLiteral("Google Drive"))->subtitle(),
              QStringLiteral("Sign in with Google, then link folders in Folders"));
    EXPECT_EQ(page->card(QStringLiteral("Google Drive"))->primaryButton()->text(),
              QStringLiteral("Connect with Google"));
    EXPECT_FALSE(page->card(QStringLiteral("Google Drive"))->secondaryButton()->isVisible());
    CloudCard* dropbox = page->card(QStringLiteral("Dropbox"));
    EXPECT_EQ(dropbox->subtitle(),
              QStringLiteral("Build with DROPBOX_APP_KEY and register rizazodedodoruzor://oauth/dropbox"));
    EXPECT_EQ(dropbox->primaryButton()->text(), QStringLiteral("Unavailable"));
    CloudCard* oneDrive = page->card(QStringLiteral("OneDrive"));
    EXPECT_EQ(oneDrive->subtitle(), QStringLiteral("Paste a Graph access token (Files.Read)"));
    EXPECT_EQ(oneDrive->primaryButton()->text(), QStringLiteral("Connect"));
    EXPECT_EQ(page->card(QStringLiteral("This device"))->primaryButton()->text(),
              QStringLiteral("Import media"));
    EXPECT_EQ(page->card(QStringLiteral("Link local folder"))->primaryButton()->text(),
              QStringLiteral("Add folder"));
    EXPECT_EQ(page->card(QStringLiteral("iCloud / Files"))->primaryButton()->text(),
              QStringLiteral("How it works"));

    // Clicking Unavailable still explains itself through a snack bar naming the missing key and
    // the redirect to register.
    QTest::mouseClick(dropbox->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snackText(&shown.window).isEmpty(); }, 2000));
    EXPECT_EQ(snackText(&shown.window),
              QStringLiteral("Dropbox needs DROPBOX_APP_KEY and redirect "
                             "rizazodedodoruzor://oauth/dropbox in the Dropbox console."));

    // The hosted storage's card once the server told the usage.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.s().storageUsage().has_value(); }, 5000));
    // The usage card appears only once the state holds usage from the server.
    EXPECT_TRUE(page->usageCard()->isVisible());
    EXPECT_EQ(page->usageText()->text(), CloudsPage::usageLine(*ui.s().storageUsage()));
    // The bar counts in thousandths: a ratio of 0.5 reads 500, while 1.5 MB of 5 GB truncates to
    // 0.
    EXPECT_EQ(page->usageBar()->value(), static_cast<int>(ui.s().storageUsage()->usedRatio() * 1000));

    // Drive tracks left in the library make the Drive card offer their removal.
    std::vector<Track> library = *ui.s().tracks();
    // A Drive track put straight into the library with no Drive connection, to see whether the
    // card offers to remove leftovers.
    TrackFields drive;
    drive.id = QStringLiteral("left-behind");
    drive.title = QStringLiteral("Left behind");
    drive.sourceType = SourceType::gdrive;
    drive.remoteId = QStringLiteral("d-9");
    library.emplace_back(std::move(drive));
    inside(ui.s()).replaceTracks(library);
    // A freshly built page is pushed onto the navigator, so its cards are made from the changed
    // library.
    auto* again = new CloudsPage(ui.s());
    shown.nav->push(again);
    EXPECT_TRUE(again->card(QStringLiteral("Google Drive"))->secondaryButton()->isVisible());
    EXPECT_EQ(again->card(QStringLiteral("Google Drive"))->secondaryButton()->text(),
              QStringLiteral("Remove from library"));
    // Removal is offered only where the library has tracks of that source, and Dropbox has none
    // here.
    EXPECT_FALSE(again->card(QStringLiteral("Dropbox"))->secondaryButton()->isVisible());
}

TEST(CloudsPageCards, ConnectedCardsNameTheAccountAndTheLinkedFolders) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    // connect() joins all three clouds to the state, so every card below starts out connected.
    ui.clouds.connect(ui.s());
    LinkedFolder folder;
    folder.id = QStringLiteral("f1");
    folder.sourceType = SourceType::dropbox;
    folder.label = QStringLiteral("Empty");
    folder.pathOrId = QStringLiteral("/Empty");
    ui.clouds.dropbox.addFolder(QStringLiteral("/Empty"));
    runTask(ui.s().addLinkedFolder(folder));
    auto* page = new CloudsPage(ui.s());
    ScreenWindow shown(page);
    // The expected Drive subtitle depends on whether the source knows an e-mail: either Connected,
    // or Connected as followed by the address, then the folder count.
    const QString driveEmail = ui.s().clouds().drive().email().value_or(QString());
    EXPECT_EQ(
        page->card(QStringLiteral("Google Drive"))->subtitle(),
        (driveEmail.isEmpty() ? QStringLiteral("Connected") : QStringLiteral("Connected as ") + driveEmail) +
            QStringLiteral(" · Linked folders (0) — manage in Folders"));
    EXPECT_TRUE(
        page->card(QStringLiteral("Dropbox"))->subtitle().endsWith(QStringLiteral(" · Linked folders (1)")))
        << page->card(QStringLiteral("Dropbox"))->subtitle().toStdString();
    // Every connected card shows Connected as its primary text and offers its secondary button.
    for (const QString& title :
         {QStringLiteral("Google Drive"), QStringLiteral("Dropbox"), QStringLiteral("OneDrive")}) {
        CloudCard* card = page->card(title);
        EXPECT_EQ(card->primaryButton()->text(), QStringLiteral("Connected")) << title.toStdString();
        EXPECT_TRUE(card->secondaryButton()->isVisible()) << title.toStdString();
        EXPECT_TRUE(card->subtitle().startsWith(QStringLiteral("Connected"))) << title.toStdString();
    }
    // On a connected card the primary button only points the user to Folders through a snack bar.
    QTest::mouseClick(page->card(QStringLiteral("OneDrive"))->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snackText(&shown.window).isEmpty(); }, 2000));
    EXPECT_EQ(snackText(&shown.window),
              QStringLiteral("Use Folders → Add folder to link a OneDrive directory"));

    // While an operation runs, every card waits.
    startDetached(ui.s().syncAll(), QStringLiteral("test"));
    EXPECT_FALSE(page->card(QStringLiteral("Dropbox"))->primaryButton()->isEnabled());
    EXPECT_FALSE(page->syncButton()->isEnabled());
    // Once idle, the buttons are enabled again and the status label mirrors the state's message,
    // or shows empty text when there is none.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.s().busy(); }, 10000));
    EXPECT_TRUE(page->card(QStringLiteral("Dropbox"))->primaryButton()->isEnabled());
    EXPECT_EQ(page->statusText()->text(), ui.s().statusMessage().value_or(QString()));
}

// A pasted redirect fragment and a bare token padded with spaces and a newline must both connect.
// The first only works if the value after access_token= is taken out; the second only works if it
// is trimmed.
TEST(CloudsPageOneDrive, APastedAddressOrBareTokenConnects) {
    struct Case {
        const char* name;
        std::function<QString(const QString&)> paste;
    };
    const std::vector<Case> cases = {
        {"redirect address",
         [](const QString& t) {
             return QStringLiteral("https://login.example/nativeclient#access_token=%1&token_type=bearer")
                 .arg(t);
         }},
        {"bare token", [](const QString& t) { return QStringLiteral("  %1 \n").arg(t); }},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh fixture and server, so the first case's connection cannot make
        // the second one pass.
        SourcesUi ui;
        ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
        withoutProviderIds(ui);
        ui.clouds.graph.addFile(QStringLiteral("o1"), QStringLiteral("root"), QStringLiteral("Song.mp3"));
        auto* page = new CloudsPage(ui.s());
        ScreenWindow shown(page);
        QTest::mouseClick(page->card(QStringLiteral("OneDrive"))->primaryButton(), Qt::LeftButton);
        AppDialog* dialog = nullptr;
        // The assignment inside the predicate keeps the dialog that was found once the wait
        // succeeds.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (dialog = openAppDialog(QStringLiteral("oneDriveTokenDialog"))); }, 2000))
            << c.name;
        auto* field = dialog->findChild<QPlainTextEdit*>(QStringLiteral("tokenField"));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->placeholderText(), QStringLiteral("Paste redirect fragment or Graph access token"));
        // insertPlainText puts the whole text in at once, newline included, instead of typing it
        // key by key.
        field->insertPlainText(c.paste(ui.clouds.graph.pastedToken())); // as a paste does
        QTest::mouseClick(dialogButton(dialog, QStringLiteral("Save")), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return ui.s().cloudConnected(SourceType::onedrive) && !ui.s().busy(); }, 10000))
            << c.name;
        EXPECT_EQ(page->card(QStringLiteral("OneDrive"))->primaryButton()->text(),
                  QStringLiteral("Connected"))
            << c.name;
        EXPECT_EQ(tracksOf(ui.s(), SourceType::onedrive).size(), 1u) << c.name;
    }
}

TEST(CloudsPageOneDrive, ARefusedTokenIsReportedAndNothingConnects) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    withoutProviderIds(ui);
    auto* page = new CloudsPage(ui.s());
    ScreenWindow shown(page);
    QTest::mouseClick(page->card(QStringLiteral("OneDrive"))->primaryButton(), Qt::LeftButton);
    AppDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (dialog = openAppDialog(QStringLiteral("oneDriveTokenDialog"))); }, 2000));
    QTest::keyClicks(dialog->findChild<QPlainTextEdit*>(QStringLiteral("tokenField")),
                     QStringLiteral("not-a-token"));
    QTest::mouseClick(dialogButton(dialog, QStringLiteral("Save")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snackText(&shown.window).isEmpty(); }, 10000));
    EXPECT_FALSE(ui.s().cloudConnected(SourceType::onedrive));
    // If the state has no status message, the expected text falls back to OneDrive failed.
    EXPECT_EQ(snackText(&shown.window), ui.s().statusMessage().value_or(QStringLiteral("OneDrive failed")));

    // An empty paste does nothing at all.
    QTest::mouseClick(page->card(QStringLiteral("OneDrive"))->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (dialog = openAppDialog(QStringLiteral("oneDriveTokenDialog"))); }, 2000));
    QTest::keyClicks(dialog->findChild<QPlainTextEdit*>(QStringLiteral("tokenField")), QStringLiteral("   "));
    const int requests = static_cast<int>(ui.clouds.graph.http().requests().size());
    QTest::mouseClick(dialogButton(dialog, QStringLiteral("Save")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return openAppDialog() == nullptr; }, 2000));
    EXPECT_FALSE(ui.s().busy());
    EXPECT_EQ(ui.clouds.graph.http().requests().size(), requests);
}

TEST(CloudsPageRemoval, NoIndexedItemsOffersOnlyTheDisconnectBoxAndPassesItsValue) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    ui.clouds.connect(ui.s());
    auto* page = new CloudsPage(ui.s());
    ScreenWindow shown(page);
    // Dropbox is connected but has no tracks, so its remove button opens a dialog with only the
    // disconnect choice.
    QTest::mouseClick(page->card(QStringLiteral("Dropbox"))->secondaryButton(), Qt::LeftButton);
    AppDialog* dialog = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = openAppDialog(QStringLiteral("removeCloudDialog"))); }, 2000));
    // The title and text name the provider.
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Remove Dropbox from library?"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("removeCloudText"))->text(),
              QStringLiteral("No indexed Dropbox items. You can still disconnect this cloud."));
    // With no offline copies to delete, the dialog has no delete box at all.
    EXPECT_EQ(dialog->findChild<QCheckBox*>(QStringLiteral("deleteOfflineBox")), nullptr);
    auto* disconnect = dialog->findChild<QCheckBox*>(QStringLiteral("disconnectBox"));
    ASSERT_NE(disconnect, nullptr);
    EXPECT_EQ(disconnect->text(), QStringLiteral("Disconnect Dropbox from this account"));
    EXPECT_TRUE(disconnect->isChecked());
    // The disconnect box starts ticked. This click unticks it, so Remove must leave Dropbox
    // connected.
    QTest::mouseClick(disconnect, Qt::LeftButton);
    QTest::mouseClick(dialogButton(dialog, QStringLiteral("Remove")), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !snackText(&shown.window).isEmpty() && !ui.s().busy(); }, 10000));
    // Nothing was removed and no offline copies were deleted: neither is claimed, and
    // the provider goes by its name.
    EXPECT_EQ(snackText(&shown.window), QStringLiteral("No Dropbox items to remove"));
    EXPECT_TRUE(ui.s().cloudConnected(SourceType::dropbox)); // the box was unticked
}

TEST(CloudsPageRemoval, RemovesIndexedDriveItemsAndDisconnects) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    ui.clouds.connect(ui.s());
    // Two audio files in a Music folder. Linking the folder indexes both as Drive tracks, which
    // the dialog must then count.
    ui.clouds.google.addFolder(QStringLiteral("m"), QStringLiteral("root"), QStringLiteral("Music"));
    ui.clouds.google.addFile(QStringLiteral("d1"), QStringLiteral("m"), QStringLiteral("One.mp3"),
                             QStringLiteral("audio/mpeg"));
    ui.clouds.google.addFile(QStringLiteral("d2"), QStringLiteral("m"), QStringLiteral("Two.mp3"),
                             QStringLiteral("audio/mpeg"));
    runTask(ui.s().linkCloudFolder(SourceType::gdrive, QStringLiteral("m"), QStringLiteral("Music")));
    ASSERT_EQ(tracksOf(ui.s(), SourceType::gdrive).size(), 2u);
    auto* page = new CloudsPage(ui.s());
    ScreenWindow shown(page);
    QTest::mouseClick(page->card(QStringLiteral("Google Drive"))->secondaryButton(), Qt::LeftButton);
    AppDialog* dialog = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = openAppDialog(QStringLiteral("removeCloudDialog"))); }, 2000));
    // The count in the text comes from the indexed Drive tracks, here 2.
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("removeCloudText"))->text(),
              QStringLiteral(
                  "This removes 2 indexed item(s) from your library on all devices. Files stay in Google "
                  "Drive."));
    // Cancel changes nothing.
    QTest::mouseClick(dialogButton(dialog, QStringLiteral("Cancel")), Qt::LeftButton);
    // The wait ends once no app dialog is open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return openAppDialog() == nullptr; }, 2000));
    EXPECT_EQ(tracksOf(ui.s(), SourceType::gdrive).size(), 2u);

    QTest::mouseClick(page->card(QStringLiteral("Google Drive"))->secondaryButton(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = openAppDialog(QStringLiteral("removeCloudDialog"))); }, 2000));
    // Remove with the disconnect box left ticked: the tracks go and the connection ends.
    QTest::mouseClick(dialogButton(dialog, QStringLiteral("Remove")), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !ui.s().cloudConnected(SourceType::gdrive) && !ui.s().busy(); }, 10000));
    EXPECT_TRUE(tracksOf(ui.s(), SourceType::gdrive).empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snackText(&shown.window).isEmpty(); }, 2000));
    // The message reports both the count and the disconnect, because both happened.
    EXPECT_EQ(snackText(&shown.window), QStringLiteral("Removed 2 Google Drive item(s) · disconnected"));
    // The card goes back to its unconnected look.
    EXPECT_EQ(page->card(QStringLiteral("Google Drive"))->primaryButton()->text(),
              QStringLiteral("Connect with Google"));
    EXPECT_FALSE(page->card(QStringLiteral("Google Drive"))->secondaryButton()->isVisible());
}

TEST(CloudsPageCards, ConnectWithGoogleAddsTheDriveToTheAccountSignedInNow) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    // The fake provider's browser callback is used here, and with it the flow completes, as the
    // wait below requires.
    auto drive = std::make_unique<GoogleDriveSource>(ui.clouds.google.clientId, ui.clouds.google.endpoints(),
                                                     ui.clouds.google.browser(), true);
    drive->oauth().setRedirectPort(0);
    ui.s().setCloudSource(std::move(drive));
    // The session user before connecting. The Drive must join this account rather than sign in as
    // the Google identity.
    const UserAccount before = ui.s().session()->user;
    auto* page = new CloudsPage(ui.s());
    ScreenWindow shown(page);

    QTest::mouseClick(page->card(QStringLiteral("Google Drive"))->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ui.s().cloudConnected(SourceType::gdrive) && !ui.s().busy(); }, 10000))
        << ui.s().statusMessage().value_or(QString()).toStdString() << " | "
        << snackText(&shown.window).toStdString();
    EXPECT_EQ(ui.s().statusMessage(), QStringLiteral("Google Drive connected as gina@example.com"));
    EXPECT_TRUE(ui.s().cloudConnected(SourceType::gdrive));
    ASSERT_TRUE(ui.s().session());
    EXPECT_EQ(ui.s().session()->user.id, before.id) << "the Google identity took over the signed-in account";
    EXPECT_EQ(ui.s().session()->user.email, ui.email);
    EXPECT_EQ(ui.f.state.secure.entries.value(QStringLiteral("gdriveAccessToken")),
              ui.clouds.google.lastIssuedAccessToken());
    // The Drive is the signed-in account's storage on the server.
    ApiClient other([base = ui.server.baseUrl()] { return base; });
    runTask(other.login(ui.email, ui.password, QStringLiteral("phone")));
    const LibraryDelta delta = runTask(other.delta(std::nullopt));
    // The server lists a gdrive storage whose external account id is the Google address.
    EXPECT_TRUE(std::any_of(delta.storages.begin(), delta.storages.end(), [](const StorageAccount& a) {
        return a.type == QLatin1String("gdrive") && a.externalAccountId == QStringLiteral("gina@example.com");
    }));
    EXPECT_EQ(page->card(QStringLiteral("Google Drive"))->primaryButton()->text(),
              QStringLiteral("Connected"));
}

TEST(CloudsPageICloud, CopyTipKeepsTheDialogOpen) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    auto* page = new CloudsPage(ui.s());
    ScreenWindow shown(page);
    QTest::mouseClick(page->card(QStringLiteral("iCloud / Files"))->primaryButton(), Qt::LeftButton);
    AppDialog* dialog = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = openAppDialog(QStringLiteral("icloudDialog"))); }, 2000));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("iCloud on this device"));
    // Copy tip puts the text on the system clipboard.
    QTest::mouseClick(dialogButton(dialog, QStringLiteral("Copy tip")), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral(
                  "On iPhone or Mac: import from Files, then upload to Daduzuv Evuri to play on Windows or "
                  "Android."));
    // Copying must leave the dialog shown; only OK closes it.
    EXPECT_TRUE(dialog->isVisible());
    QTest::mouseClick(dialogButton(dialog, QStringLiteral("OK")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return openAppDialog() == nullptr; }, 2000));
}

TEST(CloudsPageRoute, OpensFromTheFoldersSheetAndGoesBack) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    auto* folders = new FoldersPage(ui.s());
    ScreenWindow shown(folders);
    // On the empty Folders page the add button opens a sheet, and one of its rows leads to the
    // clouds page.
    QTest::mouseClick(folders->emptyAddButton(), Qt::LeftButton);
    SheetRow* row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (row = sheetRow(&shown.window, QStringLiteral("Open Sources settings"))); }, 2000));
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return qobject_cast<CloudsPage*>(shown.nav->top()) != nullptr; }, 2000));
    // Escape on the navigator pops the clouds page, leaving depth 0 with the Folders page as the
    // base.
    QTest::keyClick(shown.nav, Qt::Key_Escape);
    EXPECT_EQ(shown.nav->depth(), 0);
    EXPECT_TRUE(folders->isVisible());
}

} // namespace
