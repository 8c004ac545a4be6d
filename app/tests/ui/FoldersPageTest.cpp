// The folders page and the cloud folder picker against our own account server and
// the loopback cloud stand-ins: linking and unlinking, browsing level by level,
// playing from a listing, the picker's walk, and stopping an indexing midway.

#include "SourcesUiFixture.h"

#include "models/SourceTypes.h"
#include "playback/VidovaDodozaRazaruv.h"
#include "state/CloudEnrichment.h"
#include "ui/clouds/CloudsPage.h"
#include "ui/folders/CloudFolderPickerPage.h"
#include "ui/folders/EntryList.h"
#include "ui/folders/FoldersPage.h"
#include "ui/folders/IndexProgressStrip.h"

#include "core/Guard.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace {

QStringList rowTitles(const EntryList* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) {
        out << list->item(i)->text();
    }
    return out;
}

// Chooses `label` in the menu of linked folder `row`, opened with the keyboard.
void chooseInFolderMenu(FoldersPage& page, int row, const QString& label) {
    // Focus and the current row are set first because Shift+F10 opens the context menu of the
    // focused widget's current row; without them the menu could belong to another row, or never
    // open.
    page.folderList()->setFocus();
    page.folderList()->setCurrentRow(row);
    // Shift+F10 is the usual keyboard shortcut for a context menu, so the menu is reached the way
    // a keyboard user reaches it rather than by a right click.
    QTest::keyClick(page.folderList(), Qt::Key_F10, Qt::ShiftModifier);
    QMenu* menu = nullptr;
    // The popup shows up asynchronously. The assignment inside the predicate keeps the menu found
    // on the pass that succeeds, and the assertion returns from this helper if nothing pops up
    // within two seconds.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 2000));
    for (QAction* action : menu->actions()) {
        if (action->text() == label) {
            // The menu is closed before the action fires, so a handler that changes the list or
            // opens something new does not run while the popup still grabs input.
            menu->close();
            action->trigger();
            return;
        }
    }
    // Reached only when no entry's text matches the label exactly, so a renamed entry fails here
    // with the label that was looked for.
    FAIL() << "no menu entry " << label.toStdString();
}

// Return on the current row opens it as a user would; the list needs focus for the key to reach
// it.
void activate(EntryList* list, int row) {
    list->setFocus();
    list->setCurrentRow(row);
    QTest::keyClick(list, Qt::Key_Return);
}

// Browsing waits pair this with a check on the expected contents or breadcrumb depth, because not
// loading alone does not say which listing has arrived.
bool idle(FoldersPage& page) {
    return !page.loading();
}

TEST(FoldersPage, EmptyListOffersAddingAndBothAddButtonsWaitWhileBusy) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    auto* page = new FoldersPage(ui.s());
    ScreenWindow shown(page);
    // Both empty-state labels are matched by their full text, so any change of wording fails here.
    EXPECT_NE(findByText<QLabel>(page, QStringLiteral("Link folders to browse and play")), nullptr);
    EXPECT_NE(findByText<QLabel>(
                  page, QStringLiteral("Add a folder from this device or a connected cloud. Only audio "
                                       "and video are shown.")),
              nullptr);
    // With nothing linked, only the inline add button shows; the floating one is expected to
    // appear once a folder is linked, as the next test checks.
    EXPECT_TRUE(page->emptyAddButton()->isVisible());
    EXPECT_FALSE(page->floatingAddButton()->isVisible());
    EXPECT_EQ(page->addButton()->toolTip(), QStringLiteral("Add folder"));

    // The sync runs detached so the state is still busy when the buttons are inspected. busy() is
    // asserted at once because the disabled buttons are only expected during that window.
    startDetached(ui.s().syncAll(), QStringLiteral("test"));
    ASSERT_TRUE(ui.s().busy());
    EXPECT_FALSE(page->emptyAddButton()->isEnabled());
    EXPECT_FALSE(page->addButton()->isEnabled());
    // Both buttons come back once the sync ends; up to ten seconds are allowed for the run against
    // the account server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.s().busy(); }, 10000));
    EXPECT_TRUE(page->emptyAddButton()->isEnabled());
    EXPECT_TRUE(page->addButton()->isEnabled());
}

TEST(FoldersPage, LinksADeviceFolderBrowsesItAndUnlinksIt) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    // Of the five files, four are media: a.wav, b.wav, clip.mp4 and Live/Deep/c.wav two levels
    // down. notes.txt is not, which is why the snack below reads "Indexed 4 from Tunes".
    const QString root =
        ui.deviceFolder(QStringLiteral("Tunes"),
                        {QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("clip.mp4"),
                         QStringLiteral("notes.txt"), QStringLiteral("Live/Deep/c.wav")});
    // The folder the directory dialog is to return is set before the click that asks for it.
    ui.dialogs.directory = root;
    auto* page = new FoldersPage(ui.s());
    ScreenWindow shown(page);

    // The add-folder sheet: this device, then each cloud greyed while it is not connected.
    QTest::mouseClick(page->emptyAddButton(), Qt::LeftButton);
    SheetRow* device = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (device = sheetRow(&shown.window, QStringLiteral("This device"))); }, 2000));
    // The clouds are never connected in this test, so each cloud row is present but disabled.
    for (const QString& cloud :
         {QStringLiteral("Google Drive"), QStringLiteral("Dropbox"), QStringLiteral("OneDrive")}) {
        SheetRow* row = sheetRow(&shown.window, cloud);
        ASSERT_NE(row, nullptr) << cloud.toStdString();
        EXPECT_FALSE(row->isEnabled()) << cloud.toStdString();
    }
    ASSERT_NE(sheetRow(&shown.window, QStringLiteral("Open Sources settings")), nullptr);
    QTest::mouseClick(device, Qt::LeftButton);
    // On a timeout the message prints the snack, the status message and the linked count, which
    // tells which step stopped.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return snackText(&shown.window) == QStringLiteral("Indexed 4 from Tunes"); }, 10000))
        << snackText(&shown.window).toStdString() << " / "
        << ui.s().statusMessage().value_or("-").toStdString() << " / " << ui.s().linkedFolders().size();
    ASSERT_EQ(ui.s().linkedFolders().size(), 1u);
    EXPECT_EQ(rowTitles(page->folderList()), QStringList{QStringLiteral("Tunes")});
    EXPECT_TRUE(page->floatingAddButton()->isVisible());

    // Linking it again says so and keeps one row.
    QTest::mouseClick(page->floatingAddButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (device = sheetRow(&shown.window, QStringLiteral("This device"))); }, 2000));
    // Space on the sheet row checks that the row also answers the keyboard, not only the mouse.
    QTest::keyClick(device, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return snackText(&shown.window) == QStringLiteral("Folder already linked"); }, 10000));
    EXPECT_EQ(page->folderList()->count(), 1);

    // Browse three levels down; the first breadcrumb shows the linked folder again.
    activate(page->folderList(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(*page) && !page->entries().empty(); }, 5000));
    QStringList names = rowTitles(page->entryList());
    // The names are sorted before comparing because listing order is not pinned. QStringList::sort
    // is case-sensitive by default, so "Live" sorts before the lowercase file names.
    names.sort();
    EXPECT_EQ(names, (QStringList{"Live", "a.wav", "b.wav", "clip.mp4"}));
    EXPECT_FALSE(page->breadcrumbStrip()->isVisible());
    // The row of Live is looked up by its text because order is not fixed. indexOf returns
    // qsizetype, hence the cast to int.
    activate(page->entryList(),
             static_cast<int>(rowTitles(page->entryList()).indexOf(QStringLiteral("Live"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(*page) && page->breadcrumbs().size() == 2; }, 5000));
    // Row 0 is Deep, the only entry inside Live.
    activate(page->entryList(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(*page) && page->breadcrumbs().size() == 3; }, 5000));
    EXPECT_EQ(rowTitles(page->entryList()), QStringList{QStringLiteral("c.wav")});
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("browseTitle"))->text(), QStringLiteral("Deep"));
    QList<QPushButton*> crumbs;
    // Only visible buttons are counted, because breadcrumb buttons of earlier levels can still
    // exist as children of the strip.
    for (QPushButton* crumb :
         page->breadcrumbStrip()->findChildren<QPushButton*>(QStringLiteral("breadcrumb"))) {
        if (crumb->isVisible()) {
            crumbs << crumb; // the strip of an earlier level goes away later
        }
    }
    ASSERT_EQ(crumbs.size(), 3);
    // The last crumb is the level on show and cannot be clicked. The first crumb returns to the
    // linked folder's own level: one breadcrumb and the same four entries as before.
    EXPECT_FALSE(crumbs.last()->isEnabled());
    QTest::mouseClick(crumbs.first(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(*page) && page->breadcrumbs().size() == 1; }, 5000));
    EXPECT_EQ(page->entries().size(), 4u);

    // Back at the linked folder's own level returns to the list of linked folders.
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    // Leaving the root level clears the open folder, and the list of linked folders shows again.
    EXPECT_FALSE(page->openRoot().has_value());
    EXPECT_TRUE(page->folderList()->isVisible());

    // "Remove link" drops the folder at once; its tracks stay in the library.
    const size_t before = ui.s().tracks()->size();
    chooseInFolderMenu(*page, 0, QStringLiteral("Remove link"));
    // This is checked right after the menu action, without any wait, so the removal must take
    // effect within the trigger itself.
    EXPECT_TRUE(ui.s().linkedFolders().empty());
    EXPECT_TRUE(page->emptyAddButton()->isVisible());
    EXPECT_EQ(ui.s().tracks()->size(), before);
}

TEST(FoldersPage, PlaysAnAudioFileWithTheAudioOfItsListingAndShowsListingErrors) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    const QString root =
        ui.deviceFolder(QStringLiteral("Mixed"),
                        {QStringLiteral("one.wav"), QStringLiteral("film.mp4"), QStringLiteral("two.wav")});
    // The folder is built by hand and opened directly, without linking, so the listing comes from
    // its path alone.
    LinkedFolder folder;
    folder.id = QStringLiteral("mixed");
    folder.label = QStringLiteral("Mixed");
    folder.pathOrId = root;
    auto* page = new FoldersPage(ui.s());
    ScreenWindow shown(page);
    page->openFolder(folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(*page) && page->entries().size() == 3; }, 5000));
    const int one = static_cast<int>(rowTitles(page->entryList()).indexOf(QStringLiteral("one.wav")));
    ASSERT_GE(one, 0);
    // Activating one audio file hands the player the audio of its listing: two tracks, with
    // film.mp4 left out.
    activate(page->entryList(), one);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.f.handler->catalog().size() == 2; }, 5000));
    QStringList titles;
    for (const Track& t : ui.f.handler->catalog()) {
        titles << t.title();
        EXPECT_FALSE(t.isVideo());
    }
    titles.sort();
    // The track titles come without their file extensions.
    EXPECT_EQ(titles, (QStringList{"one", "two"}));

    // A cloud folder whose source is not connected: the listing's refusal in the page,
    // the entries on show stay.
    LinkedFolder drive;
    // The folder is typed as Google Drive while no cloud is connected, so the listing is refused.
    drive.id = QStringLiteral("drive");
    drive.label = QStringLiteral("Drive music");
    drive.pathOrId = QStringLiteral("folder-1");
    drive.sourceType = SourceType::gdrive;
    page->openFolder(drive);
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(*page) && page->error().has_value(); }, 5000));
    // The refusal reaches the page as error() with a "Bad state: " prefix, and the same text shows
    // in a label.
    EXPECT_EQ(*page->error(), QStringLiteral("Bad state: Connect Google Drive first"));
    EXPECT_NE(findByText<QLabel>(page, QStringLiteral("Bad state: Connect Google Drive first")), nullptr);
    EXPECT_NE(findByText<QLabel>(page, QStringLiteral("No media or folders here")), nullptr);
}

TEST(CloudFolderPicker, RootsBySourceType) {
    struct Case {
        QString type;
        QString label;
        QString id;
    };
    // An unknown type ("icloud") falls back to a generic "Cloud" root with id "root", while
    // Dropbox's root is the empty path.
    for (const Case& c :
         {Case{SourceType::gdrive, "My Drive", "root"}, Case{SourceType::dropbox, "Dropbox", ""},
          Case{SourceType::onedrive, "OneDrive", "root"}, Case{"icloud", "Cloud", "root"}}) {
        // rootFor is static, so no page or state is needed to check the roots.
        const Breadcrumb root = CloudFolderPickerPage::rootFor(c.type);
        EXPECT_EQ(root.label, c.label) << c.type.toStdString();
        EXPECT_EQ(root.pathOrId, c.id) << c.type.toStdString();
    }
}

// Through the sheet and the picker, as a user links a Dropbox folder.
CloudFolderPickerPage* openPicker(ScreenWindow& shown, FoldersPage& page, const QString& cloud) {
    // This uses the header add button, not the empty-state one, so the helper still works after
    // folders have been linked and can be called again in the same test.
    QTest::mouseClick(page.addButton(), Qt::LeftButton);
    SheetRow* row = nullptr;
    // EXPECT rather than ASSERT here, because gtest's ASSERT macros only work in void functions.
    // The helper returns nullptr instead, and callers ASSERT on that.
    EXPECT_TRUE(QTest::qWaitFor([&] { return (row = sheetRow(&shown.window, cloud)); }, 2000));
    if (!row) {
        return nullptr;
    }
    EXPECT_TRUE(row->isEnabled());
    QTest::mouseClick(row, Qt::LeftButton);
    CloudFolderPickerPage* picker = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The picker is pushed onto the navigator. The helper waits until it is on top and its
            // first listing has loaded.
            return (picker = qobject_cast<CloudFolderPickerPage*>(shown.nav->top())) && !picker->loading();
        },
        5000));
    return picker;
}

TEST(CloudFolderPicker, WalksDropboxFoldersPageByPageAndLinksTheChosenOne) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    // Connecting the clouds enables their rows in the add sheet.
    ui.clouds.connect(ui.s());
    // At two entries per page, the root's four folders and one loose file make five entries over
    // three pages, so walking them takes at least two continue calls.
    ui.clouds.dropbox.pageSize = 2;
    for (const QString& name : {"Jazz", "Rock", "Spoken", "Soundtracks"}) {
        ui.clouds.dropbox.addFolder(QStringLiteral("/") + name);
    }
    ui.clouds.dropbox.addFile(QStringLiteral("/loose.mp3"));
    ui.clouds.dropbox.addFile(QStringLiteral("/Jazz/Blue.mp3"));
    ui.clouds.dropbox.addFolder(QStringLiteral("/Jazz/Live"));
    ui.clouds.dropbox.addFile(QStringLiteral("/Jazz/Live/Set.mp3"));
    auto* page = new FoldersPage(ui.s());
    ScreenWindow shown(page);

    CloudFolderPickerPage* picker = openPicker(shown, *page, QStringLiteral("Dropbox"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->title(), QStringLiteral("Link Dropbox"));
    // Four folders over three pages; the file at the root is not offered.
    EXPECT_EQ(rowTitles(picker->list()), (QStringList{"Jazz", "Rock", "Spoken", "Soundtracks"}));
    // At least two continue calls shows the picker followed the cursor to the last page instead of
    // stopping at the first.
    EXPECT_GE(ui.clouds.dropbox.continueCalls(), 2);

    activate(picker->list(), 0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !picker->loading() && picker->breadcrumbs().size() == 2; }, 5000));
    EXPECT_EQ(picker->title(), QStringLiteral("Link Jazz"));
    EXPECT_EQ(rowTitles(picker->list()), QStringList{QStringLiteral("Live")});
    activate(picker->list(), 0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !picker->loading() && picker->breadcrumbs().size() == 3; }, 5000));
    // Live holds only a file, so the picker lists no subfolders and shows its hint instead.
    EXPECT_EQ(picker->list()->count(), 0);
    EXPECT_NE(findByText<QLabel>(picker, QStringLiteral("No subfolders — tap Link here to use this folder")),
              nullptr);

    // "Link here" links the folder whose listing is on show, /Jazz/Live; indexing it finds its one
    // file.
    QTest::mouseClick(picker->linkHereButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return snackText(&shown.window) == QStringLiteral("Indexed 1 from Live"); }, 10000))
        << snackText(&shown.window).toStdString();
    // After linking, the navigator is back at its base page, the folders page.
    EXPECT_EQ(shown.nav->depth(), 0);
    ASSERT_EQ(ui.s().linkedFolders().size(), 1u);
    EXPECT_EQ(ui.s().linkedFolders()[0].pathOrId, QStringLiteral("/Jazz/Live"));
    EXPECT_EQ(ui.s().linkedFolders()[0].sourceType, SourceType::dropbox);
    EXPECT_EQ(rowTitles(page->folderList()), QStringList{QStringLiteral("Live")});

    // Leaving a picker with back links nothing; "Link here" at the root links the whole Dropbox.
    picker = openPicker(shown, *page, QStringLiteral("Dropbox"));
    ASSERT_NE(picker, nullptr);
    QTest::keyClick(shown.nav, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.nav->depth() == 0; }, 2000));
    // The short wait lets any queued work run, so a count still at one shows that leaving with
    // back linked nothing.
    QTest::qWait(20);
    EXPECT_EQ(ui.s().linkedFolders().size(), 1u);
    picker = openPicker(shown, *page, QStringLiteral("Dropbox"));
    ASSERT_NE(picker, nullptr);
    QTest::mouseClick(picker->linkHereButton(), Qt::LeftButton);
    // The wait also requires the state to be no longer busy, because indexing goes on after the
    // folder is added.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.s().linkedFolders().size() == 2 && !ui.s().busy(); }, 10000));
    // Index 1 because linked folders are kept in the order they were linked; the whole Dropbox has
    // the empty path as its id.
    EXPECT_EQ(ui.s().linkedFolders()[1].pathOrId, QString());
    EXPECT_EQ(ui.s().linkedFolders()[1].label, QStringLiteral("Dropbox"));
}

TEST(CloudFolderPicker, BrowsesGoogleDriveAndLinksAFolder) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    ui.clouds.connect(ui.s());
    // Drive items are addressed by id and parent id, not by path; "root" is the parent of
    // top-level folders.
    ui.clouds.google.addFolder(QStringLiteral("f-music"), QStringLiteral("root"), QStringLiteral("Music"));
    ui.clouds.google.addFile(QStringLiteral("d1"), QStringLiteral("f-music"), QStringLiteral("One.mp3"),
                             QStringLiteral("audio/mpeg"));
    ui.clouds.google.addFile(QStringLiteral("d2"), QStringLiteral("f-music"), QStringLiteral("Two.mp3"),
                             QStringLiteral("audio/mpeg"));
    auto* page = new FoldersPage(ui.s());
    ScreenWindow shown(page);
    CloudFolderPickerPage* picker = openPicker(shown, *page, QStringLiteral("Google Drive"));
    ASSERT_NE(picker, nullptr);
    // The title is "Link " followed by the root label for Drive, "My Drive".
    EXPECT_EQ(picker->title(), QStringLiteral("Link My Drive"));
    EXPECT_EQ(rowTitles(picker->list()), QStringList{QStringLiteral("Music")});
    activate(picker->list(), 0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !picker->loading() && picker->breadcrumbs().size() == 2; }, 5000));
    QTest::mouseClick(picker->linkHereButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return snackText(&shown.window) == QStringLiteral("Indexed 2 from Music"); }, 10000))
        << snackText(&shown.window).toStdString();
    // tracksOf keeps only the tracks of the given source type; both mp3 files of the folder were
    // indexed.
    EXPECT_EQ(tracksOf(ui.s(), SourceType::gdrive).size(), 2u);

    // Browsing the linked Drive folder and playing a file from it.
    activate(page->folderList(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(*page) && page->entries().size() == 2; }, 5000));
    EXPECT_EQ(page->entryList()->item(0)->text(), QStringLiteral("One.mp3"));
}

TEST(FoldersPage, AStoppedIndexingKeepsWhatItFoundAndTheNextRunFinishes) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    ui.clouds.connect(ui.s());
    // With three files per page, the cancel fires while the walk requests its second page. That
    // page still lands, so 3 + 3 = 6 tracks are kept, and the refresh later adds the remaining 6
    // of the 12.
    ui.clouds.dropbox.pageSize = 3;
    for (int i = 0; i < 12; ++i) {
        // arg with width 2 and fill '0' gives song00 to song11, twelve distinct names in numeric
        // order.
        ui.clouds.dropbox.addFile(QStringLiteral("/Music/song%1.mp3").arg(i, 2, 10, QLatin1Char('0')));
    }
    auto* page = new FoldersPage(ui.s());
    ScreenWindow shown(page);

    // Stop once the walk asks for its second page: the first two pages are kept.
    bool stopped = false;
    QString progressShown;
    // The page is the context object, so the connection ends when the page is destroyed, before
    // the captured locals go out of scope.
    QObject::connect(&ui.clouds.dropbox.http(), &FakeHttpServer::requestReceived, page, [&] {
        const QByteArray target = ui.clouds.dropbox.http().requests().last().target;
        // Only the indexing's walk: the picker pages through the same folder before it.
        if (!stopped && ui.s().indexProgress() && target.endsWith("/2/files/list_folder/continue")) {
            stopped = true;
            // The strip's text is captured at the moment of cancelling, while the walk is still
            // running.
            progressShown = page->indexProgress()->text();
            QTest::mouseClick(page->indexProgress()->cancelButton(), Qt::LeftButton);
        }
    });
    CloudFolderPickerPage* picker = openPicker(shown, *page, QStringLiteral("Dropbox"));
    ASSERT_NE(picker, nullptr);
    activate(picker->list(), 0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !picker->loading() && picker->breadcrumbs().size() == 2; }, 5000));
    QTest::mouseClick(picker->linkHereButton(), Qt::LeftButton);
    const QString stoppedText = QStringLiteral("Stopped: indexed 6 from Music — refresh to continue");
    ASSERT_TRUE(QTest::qWaitFor([&] { return snackText(&shown.window) == stoppedText; }, 10000))
        << snackText(&shown.window).toStdString();
    EXPECT_TRUE(progressShown.startsWith(QStringLiteral("Indexing Music…"))) << progressShown.toStdString();
    // (After the indexing, the strip shows the tags of the kept files being read.)
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->indexProgress()->isVisible(); }, 10000));
    std::vector<Track> kept = tracksOf(ui.s(), SourceType::dropbox);
    EXPECT_EQ(kept.size(), 6u);
    // What was kept is whole: on this device and on the server.
    for (const Track& t : kept) {
        EXPECT_FALSE(t.remoteId().isEmpty());
        EXPECT_TRUE(t.storageAccountId().has_value()) << t.title().toStdString();
    }

    // The next run takes the rest and adds nothing twice.
    chooseInFolderMenu(*page, 0, QStringLiteral("Refresh"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return snackText(&shown.window) == QStringLiteral("Indexed 6 from Music"); }, 10000))
        << snackText(&shown.window).toStdString();
    const std::vector<Track> all = tracksOf(ui.s(), SourceType::dropbox);
    EXPECT_EQ(all.size(), 12u);
    QSet<QString> remoteIds;
    for (const Track& t : all) {
        remoteIds.insert(t.remoteId());
    }
    // Twelve distinct remote ids over both runs shows that no file was indexed twice.
    EXPECT_EQ(remoteIds.size(), 12);
}

} // namespace

TEST(FoldersPage, TheStripShowsTheTagsBeingReadAfterIndexingAndItsCancelStopsThem) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    ui.clouds.connect(ui.s());
    ui.clouds.google.addFolder(QStringLiteral("f-music"), QStringLiteral("root"), QStringLiteral("Music"));
    for (int i = 0; i < 3; ++i) {
        ui.clouds.google.addFile(QStringLiteral("d%1").arg(i), QStringLiteral("f-music"),
                                 QStringLiteral("%1.mp3").arg(i), QStringLiteral("audio/mpeg"));
    }
    auto* page = new FoldersPage(ui.s());
    ScreenWindow shown(page);
    FakeHttpServer& http = ui.clouds.google.http();
    // Every media download (alt=media) is held, so tag reading stays in progress with its requests
    // pending.
    http.holdWhen([](const FakeHttpServer::Request& r) { return r.target.contains("alt=media"); });

    // The link is started on the state directly, bypassing the picker.
    runTask(ui.s().linkCloudFolder(SourceType::gdrive, QStringLiteral("f-music"), QStringLiteral("Music")));
    // All three downloads are requested before any is answered, so three requests end up held at
    // once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 3; }, 10000));
    ASSERT_TRUE(page->indexProgress()->isVisible());
    EXPECT_EQ(page->indexProgress()->text(), QStringLiteral("Reading tags… 1 of 3"));

    // Cancelling marks the enrichment as stopping at once, as checked synchronously, but it keeps
    // running until its held requests end.
    QTest::mouseClick(page->indexProgress()->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(ui.s().cloudEnrichment().progress()->stopping);
    // The hold rule is cleared before releasing, so no new download is held. Release lets the
    // pending ones finish, the enrichment winds down, and the strip hides.
    http.holdWhen({});
    http.releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->indexProgress()->isVisible(); }, 10000));
    EXPECT_FALSE(ui.s().cloudEnrichment().running());
}
