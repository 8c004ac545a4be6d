// Screenshots of the folders page, a cloud folder picker, the clouds page and the
// source check's findings on a real X display, kept as build artefacts.

#include "ScreenshotSupport.h"
#include "SourcesUiFixture.h"

#include "models/SourceTypes.h"
#include "ui/clouds/CloudsPage.h"
#include "ui/folders/CloudFolderPickerPage.h"
#include "ui/folders/EntryList.h"
#include "ui/folders/FoldersPage.h"
#include "ui/library/LibraryPage.h"
#include "ui/library/SourceValidationFlow.h"
#include "ui/shell/HomeShell.h"
#include "ui/shell/VedavaRaderOvavivIdu.h"

#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>

namespace {

TEST(Screenshots, FoldersPickerCloudsAndSourceCheck) {
    // The test runs only on the xcb platform plugin and is skipped elsewhere. Each screen below is
    // captured, checked with expectDrawn and saved under its own name in turn: folders, add sheet,
    // browsing, cloud picker, clouds, then the source check's findings.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs the X display of scripts/test-services.sh (RIZAZO_TEST_DISPLAY)";
    }
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    ui.clouds.connect(ui.s());
    // Fifteen top-level Dropbox folders. The picker wait further down expects exactly 15 rows, so
    // adding or removing a name here means changing that count too.
    for (const QString& name :
         {"Ambient", "Blues", "Classical", "Country", "Electronic", "Folk", "Hip hop", "Jazz", "Latin",
          "Podcasts", "Reggae", "Rock", "Soul", "Soundtracks", "Spoken word"}) {
        ui.clouds.dropbox.addFolder(QStringLiteral("/") + name);
    }
    ui.clouds.dropbox.addFile(QStringLiteral("/Jazz/So What.mp3"));
    // The Drive folder has the id "m" under "root" and is named "Music", with one audio file "d1"
    // in it. The later linkCloudFolder call uses the same id and name.
    ui.clouds.google.addFolder(QStringLiteral("m"), QStringLiteral("root"), QStringLiteral("Music"));
    ui.clouds.google.addFile(QStringLiteral("d1"), QStringLiteral("m"), QStringLiteral("Blue in Green.mp3"),
                             QStringLiteral("audio/mpeg"));
    // Three files sit at the top and two under Gig, so the folder's listing holds at least one
    // sub-folder entry for the browse step to open.
    const QString device =
        ui.deviceFolder(QStringLiteral("Home recordings"),
                        {QStringLiteral("Morning take.wav"), QStringLiteral("Rehearsal.wav"),
                         QStringLiteral("Gig/Encore.wav"), QStringLiteral("Gig/Opening.wav"),
                         QStringLiteral("Gig/Backstage.mp4")});
    // The scripted directory dialog answers with this folder, so linkLocalFolder links it without
    // a real dialog. It is linked before the two cloud folders.
    ui.dialogs.directory = device;
    runTask(ui.s().linkLocalFolder());
    runTask(ui.s().linkCloudFolder(SourceType::gdrive, QStringLiteral("m"), QStringLiteral("Music")));
    runTask(ui.s().linkCloudFolder(SourceType::dropbox, QStringLiteral("/Jazz"), QStringLiteral("Jazz")));

    const QSize size(1100, 720);
    VedavaRaderOvavivIdu root(ui.s());
    root.resize(size);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    // The root has to show the shell, meaning a signed-in state, for the tab switching below. The
    // HomeShell is taken from the navigator's base.
    ASSERT_EQ(root.content(), VedavaRaderOvavivIdu::Content::shell);
    auto* shell = qobject_cast<HomeShell*>(root.navigator()->base());
    ASSERT_NE(shell, nullptr);

    shell->setTab(2);
    auto* folders = shell->findChild<FoldersPage*>();
    ASSERT_NE(folders, nullptr);
    const QImage list = capture(root);
    expectDrawn(list, "folders");
    save(list, QStringLiteral("folders"));

    QTest::mouseClick(folders->floatingAddButton(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return sheetRow(&root, QStringLiteral("This device")) != nullptr; }, 2000));
    // The row exists as soon as the sheet is built, so without this fixed pause the capture could
    // catch the sheet part way up.
    QTest::qWait(400); // the sheet rises
    const QImage sheet = capture(root);
    expectDrawn(sheet, "add-folder sheet");
    save(sheet, QStringLiteral("folders-add-sheet"));
    // The sheet is dismissed so it does not cover the browsing screenshot that comes next.
    Sheet::current(&root)->dismiss();

    folders->openFolder(ui.s().linkedFolders().front());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !folders->loading() && !folders->entries().empty(); }, 5000));
    // The index of the first folder entry, found as its distance from begin(). With the files
    // above, that entry is Gig.
    const int gig = static_cast<int>(std::find_if(folders->entries().begin(), folders->entries().end(),
                                                  [](const FolderEntry& e) { return e.isFolder; }) -
                                     folders->entries().begin());
    folders->openEntry(gig);
    // Two breadcrumbs mean the linked folder plus the sub-folder just opened, so the capture shows
    // the nested level.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !folders->loading() && folders->breadcrumbs().size() == 2; }, 5000));
    const QImage browse = capture(root);
    expectDrawn(browse, "folder browsing");
    save(browse, QStringLiteral("folders-browse"));
    folders->closeFolder();

    // The Dropbox picker starts at the root. The capture waits until loading ends and the 15
    // folders added above are all rows.
    auto* picker = new CloudFolderPickerPage(ui.s(), SourceType::dropbox);
    root.navigator()->push(picker);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker->loading() && picker->list()->count() == 15; }, 5000));
    const QImage pickerShot = capture(root);
    expectDrawn(pickerShot, "picker", 0.99);
    save(pickerShot, QStringLiteral("cloud-picker"));
    root.navigator()->pop();

    auto* clouds = new CloudsPage(ui.s());
    root.navigator()->push(clouds);
    // The usage card becoming visible is taken as the sign that the clouds page has finished
    // loading.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clouds->usageCard()->isVisible(); }, 5000));
    const QImage cloudsShot = capture(root);
    expectDrawn(cloudsShot, "clouds");
    save(cloudsShot, QStringLiteral("clouds"));
    root.navigator()->pop();

    // Two tracks whose files went away, found by the check from the library page.
    std::vector<Track> library = *ui.s().tracks();
    for (const char* title : {"Old demo", "Lost session take with a long title that does not fit"}) {
        TrackFields f;
        // The id is made from the title: lowercased, with spaces turned into hyphens. For example
        // "Old demo" gives "old-demo", with the path device + "/gone/old-demo.wav".
        f.id = QString::fromUtf8(title).toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
        f.title = QString::fromUtf8(title);
        f.sourceType = SourceType::localImport;
        f.remoteId = f.id;
        f.pathOrUri = device + QStringLiteral("/gone/") + f.id + QStringLiteral(".wav");
        library.emplace_back(std::move(f));
    }
    inside(ui.s()).replaceTracks(library);
    shell->setTab(1);
    auto* libraryPage = shell->findChild<LibraryPage*>();
    ASSERT_NE(libraryPage, nullptr);
    // The action is matched by its data "validate", not by its label.
    for (QAction* action : libraryPage->addMenu()->actions()) {
        if (action->data().toString() == QLatin1String("validate")) {
            action->trigger();
        }
    }
    FindingsDialog* findings = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The assignment inside the polled lambda keeps the dialog once found. The check gets
            // up to 10 seconds.
            return (findings =
                        qobject_cast<FindingsDialog*>(openAppDialog(QStringLiteral("findingsDialog"))));
        },
        10000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(findings));
    const QImage findingsShot = capture(*findings);
    expectDrawn(findingsShot, "findings");
    save(findingsShot, QStringLiteral("source-check"));
    // Keep all closes the findings without removing the two tracks.
    findings->keepAllButton()->click();
}

} // namespace
