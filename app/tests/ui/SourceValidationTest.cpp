// The source check from the library page's add menu: its progress dialog (which can
// stop a run), the findings dialog with its choices, and the missing badges it sets.

#include "SourcesUiFixture.h"

#include "models/SourceTypes.h"
#include "ui/library/LibraryPage.h"
#include "ui/library/SourceValidationFlow.h"
#include "ui/library/TrackTile.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

namespace {

// Finds an add-menu action by its data string rather than its text, since labels such as
// "Revalidate missing (1)" change with state. Returns null when no action carries that value.
QAction* addMenuEntry(LibraryPage& page, const QString& value) {
    // The menu's labels are brought up to date as it opens.
    emit page.addMenu()->aboutToShow();
    for (QAction* action : page.addMenu()->actions()) {
        if (action->data().toString() == value) {
            return action;
        }
    }
    return nullptr;
}

// Polls up to 10 seconds for a visible findingsDialog. EXPECT is used rather than ASSERT so a
// timeout still returns, giving null, and the caller's ASSERT_NE then stops the test.
FindingsDialog* waitForFindings() {
    FindingsDialog* findings = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return (findings =
                        qobject_cast<FindingsDialog*>(openAppDialog(QStringLiteral("findingsDialog"))));
        },
        10000));
    return findings;
}

// A local-import audio track whose remoteId equals its id. Only its path decides whether the check
// finds the file.
Track localTrack(const QString& id, const QString& title, const QString& path) {
    TrackFields f;
    f.id = id;
    f.title = title;
    f.sourceType = SourceType::localImport;
    f.remoteId = id;
    f.pathOrUri = path;
    f.mediaKind = QStringLiteral("audio");
    return Track(std::move(f));
}

// The fixture holds four local tracks in one device folder. here1 and here2 exist on disk while
// gone1 and gone2 do not, so a full check flags exactly the two "gone-" tracks. gonePath is kept
// so a test can create that file later and see it recovered.
struct ValidationUi {
    ValidationUi() {
        const QString folder = ui.deviceFolder(QStringLiteral("Here"),
                                               {QStringLiteral("here1.wav"), QStringLiteral("here2.wav")});
        std::vector<Track> added;
        added.push_back(
            localTrack(QStringLiteral("here-1"), QStringLiteral("Here one"), folder + "/here1.wav"));
        added.push_back(
            localTrack(QStringLiteral("here-2"), QStringLiteral("Here two"), folder + "/here2.wav"));
        gonePath = folder + QStringLiteral("/gone1.wav");
        added.push_back(localTrack(QStringLiteral("gone-1"), QStringLiteral("Gone one"), gonePath));
        added.push_back(
            localTrack(QStringLiteral("gone-2"), QStringLiteral("Gone two"), folder + "/gone2.wav"));
        // On this device and on the server, as indexed tracks are.
        runTask(inside(ui.s()).saveImported(added, QStringLiteral("This device"), SourceType::localImport));
        // The page is created after the tracks are saved. ScreenWindow puts it at the base of a
        // navigator in a shown window, and snack bars appear in that window.
        page = new LibraryPage(ui.s());
        shown = std::make_unique<ScreenWindow>(page);
    }
    // Members are constructed before the constructor body runs, so ui is ready by the time the
    // body uses it.
    SourcesUi ui;
    QString gonePath;
    LibraryPage* page = nullptr;
    std::unique_ptr<ScreenWindow> shown;
};

TEST(SourceValidation, ShowsWhatIsMissingBadgesItAndRemovesTheTickedOnes) {
    ValidationUi v;
    ASSERT_TRUE(v.ui.server.isRunning()) << v.ui.server.output().toStdString();
    // Before any check nothing is flagged, so the revalidate entry carries no count and is
    // disabled.
    QAction* revalidate = addMenuEntry(*v.page, QStringLiteral("revalidate_missing"));
    ASSERT_NE(revalidate, nullptr);
    EXPECT_EQ(revalidate->text(), QStringLiteral("Revalidate missing"));
    EXPECT_FALSE(revalidate->isEnabled());

    QAction* validate = addMenuEntry(*v.page, QStringLiteral("validate"));
    ASSERT_NE(validate, nullptr);
    EXPECT_EQ(validate->text(), QStringLiteral("Validate sources…"));
    validate->trigger();
    FindingsDialog* findings = waitForFindings();
    ASSERT_NE(findings, nullptr);
    EXPECT_EQ(findings->windowTitle(), QStringLiteral("Source check"));
    // The checked count is the whole library as held by the state, whatever it held after login
    // plus the four tracks added.
    EXPECT_EQ(findings->summary(), QStringLiteral("Checked %1 · skipped 0").arg(v.ui.s().tracks()->size()));
    EXPECT_EQ(
        findings->findChild<QLabel*>(QStringLiteral("findingsText"))->text(),
        QStringLiteral("2 file(s) not found at source. They keep a “removed” badge until you remove them or "
                       "they come back."));
    ASSERT_EQ(findings->rows().size(), 2);
    // Every finding starts ticked, which is why the button reads "Remove selected (2)".
    for (QCheckBox* row : findings->rows()) {
        EXPECT_TRUE(row->isChecked());
    }
    // The badges are set while the dialog is still open.
    for (const Track& t : *v.ui.s().tracks()) {
        const bool gone = t.id().startsWith(QLatin1String("gone-"));
        EXPECT_EQ(TrackTile::statusOf(v.ui.s(), t).missing, gone) << t.id().toStdString();
    }
    EXPECT_EQ(findings->removeSelectedButton()->text(), QStringLiteral("Remove selected (2)"));
    // Clicking at x = 8, half-way down, lands near the row's left edge. Each click unticks its
    // row, which leaves the count at 0 and the remove button disabled.
    for (QCheckBox* row : findings->rows()) {
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(8, row->height() / 2));
    }
    EXPECT_EQ(findings->removeSelectedButton()->text(), QStringLiteral("Remove selected (0)"));
    EXPECT_FALSE(findings->removeSelectedButton()->isEnabled());
    QCheckBox* goneTwo = nullptr;
    for (QCheckBox* row : findings->rows()) {
        if (row->property("trackId").toString() == QStringLiteral("gone-2")) {
            goneTwo = row;
        }
    }
    ASSERT_NE(goneTwo, nullptr);
    // The row is ticked again from the keyboard: Space on the focused check box. That leaves only
    // gone-2 selected.
    goneTwo->setFocus();
    QTest::keyClick(goneTwo, Qt::Key_Space);
    EXPECT_EQ(findings->selected(), QSet<QString>{QStringLiteral("gone-2")});

    QTest::mouseClick(findings->removeSelectedButton(), Qt::LeftButton);
    AppDialog* confirm = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (confirm = openAppDialog(QStringLiteral("confirmRemoveMissing"))); }, 2000));
    // The confirm title counts the ticked rows, here 1.
    EXPECT_EQ(confirm->windowTitle(), QStringLiteral("Remove 1 item(s)?"));
    QTest::mouseClick(findByText<QPushButton>(confirm, QStringLiteral("Remove")), Qt::LeftButton);
    // The test waits until no app dialog of any name is open, so both the confirm dialog and the
    // findings have closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return openAppDialog() == nullptr; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snackText(&v.shown->window).isEmpty(); }, 5000));
    EXPECT_EQ(snackText(&v.shown->window), QStringLiteral("Removed 1 item(s) from library"));
    QStringList ids;
    for (const Track& t : *v.ui.s().tracks()) {
        ids << t.id();
    }
    // Only the ticked track is removed. gone-1 stays in the library and is still the only missing
    // id.
    EXPECT_FALSE(ids.contains(QStringLiteral("gone-2")));
    EXPECT_TRUE(ids.contains(QStringLiteral("gone-1")));
    EXPECT_EQ(v.ui.s().missingSourceTrackIds(), QSet<QString>{QStringLiteral("gone-1")});

    // The file comes back: checking the flagged ones again recovers it and offers only "Keep all".
    QFile back(v.gonePath);
    ASSERT_TRUE(back.open(QIODevice::WriteOnly));
    // The same tone the fixture writes for existing files is placed at gone1's path, so a new
    // check finds the file.
    back.write(makeWav(8000, 1, 800));
    back.close();
    revalidate = addMenuEntry(*v.page, QStringLiteral("revalidate_missing"));
    // The count in the label equals the number of flagged ids, here 1.
    EXPECT_EQ(revalidate->text(), QStringLiteral("Revalidate missing (1)"));
    ASSERT_TRUE(revalidate->isEnabled());
    revalidate->trigger();
    findings = waitForFindings();
    ASSERT_NE(findings, nullptr);
    // Revalidation checks only the flagged tracks: one checked, and that one recovered.
    EXPECT_EQ(findings->summary(), QStringLiteral("Checked 1 · skipped 0 · recovered 1"));
    EXPECT_EQ(
        findings->findChild<QLabel*>(QStringLiteral("findingsText"))->text(),
        QStringLiteral("No missing files. Badges stay only where files were previously marked removed."));
    // With nothing missing, only Keep all is offered. The badge has already been cleared before
    // any choice is made.
    EXPECT_EQ(findings->clearBadgesButton(), nullptr);
    EXPECT_EQ(findings->removeSelectedButton(), nullptr);
    EXPECT_TRUE(v.ui.s().missingSourceTrackIds().isEmpty());
    QTest::mouseClick(findings->keepAllButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return openAppDialog() == nullptr; }, 2000));
}

TEST(SourceValidation, ClearBadgesClearsEveryMissingTrackTickedOrNot) {
    ValidationUi v;
    ASSERT_TRUE(v.ui.server.isRunning()) << v.ui.server.output().toStdString();
    addMenuEntry(*v.page, QStringLiteral("validate"))->trigger();
    FindingsDialog* findings = waitForFindings();
    ASSERT_NE(findings, nullptr);
    // Rows start ticked, so this click unticks the first and leaves one selected. Clear badges is
    // still expected to clear both flags and remove no track.
    QTest::mouseClick(findings->rows().first(), Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(findings->selected().size(), 1);
    const size_t before = v.ui.s().tracks()->size();
    EXPECT_EQ(v.ui.s().missingSourceTrackIds().size(), 2);
    QTest::mouseClick(findings->clearBadgesButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return openAppDialog() == nullptr; }, 2000));
    EXPECT_TRUE(v.ui.s().missingSourceTrackIds().isEmpty());
    EXPECT_EQ(v.ui.s().tracks()->size(), before); // nothing removed
    for (const Track& t : *v.ui.s().tracks()) {
        EXPECT_FALSE(TrackTile::statusOf(v.ui.s(), t).missing);
    }
}

// Stops a check of five Drive tracks after the second file lookup and expects only those two to be
// reported and flagged.
TEST(SourceValidation, AStoppedCheckReportsWhatItCheckedAndFlagsOnlyThat) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    ui.clouds.connect(ui.s());
    // Five Drive tracks whose files are gone, checked one request each.
    std::vector<Track> library;
    for (int i = 0; i < 5; ++i) {
        TrackFields f;
        f.id = QStringLiteral("drive-%1").arg(i);
        f.title = QStringLiteral("Drive %1").arg(i);
        f.sourceType = SourceType::gdrive;
        f.remoteId = QStringLiteral("gone-%1").arg(i);
        f.mediaKind = QStringLiteral("audio");
        library.emplace_back(std::move(f));
    }
    inside(ui.s()).replaceTracks(library);
    auto* page = new LibraryPage(ui.s());
    ScreenWindow shown(page);
    int checks = 0;
    QString progressShown;
    QObject::connect(&ui.clouds.google.http(), &FakeHttpServer::requestReceived, page, [&] {
        if (!ui.clouds.google.http().requests().last().target.startsWith("/drive/v3/files/gone-")) {
            return;
        }
        if (++checks == 2) {
            auto* progress =
                qobject_cast<ValidationProgressDialog*>(openAppDialog(QStringLiteral("validationProgress")));
            // An ASSERT inside the lambda returns only from the lambda, not from the test.
            ASSERT_NE(progress, nullptr);
            progressShown = progress->progressText();
            QTest::mouseClick(progress->stopButton(), Qt::LeftButton);
        }
    });
    addMenuEntry(*page, QStringLiteral("validate"))->trigger();
    FindingsDialog* findings = waitForFindings();
    ASSERT_NE(findings, nullptr);
    EXPECT_EQ(checks, 2);
    // The total in the progress text is the five Drive tracks.
    EXPECT_TRUE(progressShown.endsWith(QStringLiteral(" of 5"))) << progressShown.toStdString();
    EXPECT_EQ(findings->summary(), QStringLiteral("Checked 2 · skipped 0 · stopped before the end"));
    EXPECT_EQ(findings->rows().size(), 2);
    // Only the two files actually checked are flagged. The three that were never reached stay
    // unflagged.
    EXPECT_EQ(ui.s().missingSourceTrackIds(),
              (QSet<QString>{QStringLiteral("drive-0"), QStringLiteral("drive-1")}));
    EXPECT_TRUE(ui.s().statusMessage()->startsWith(QStringLiteral("Check stopped after 2 of 5 file(s)")))
        << ui.s().statusMessage()->toStdString();
    // Once stopped, the state holds no progress any more.
    EXPECT_FALSE(ui.s().validationProgress().has_value());
}

TEST(SourceValidation, NothingMissingIsNotClaimedWhenSourcesDidNotAnswer) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    ui.clouds.connect(ui.s());
    std::vector<Track> library = *ui.s().tracks();
    for (int i = 0; i < 3; ++i) {
        TrackFields f;
        f.id = QStringLiteral("drive-%1").arg(i);
        f.title = QStringLiteral("Drive %1").arg(i);
        f.sourceType = SourceType::gdrive;
        f.remoteId = QStringLiteral("away-%1").arg(i);
        f.mediaKind = QStringLiteral("audio");
        library.emplace_back(std::move(f));
    }
    inside(ui.s()).replaceTracks(library);
    ui.clouds.google.http().setHandler([](const FakeHttpServer::Request&) {
        FakeHttpServer::Response r;
        r.dropConnection = true; // offline
        return r;
    });
    auto* page = new LibraryPage(ui.s());
    ScreenWindow shown(page);
    addMenuEntry(*page, QStringLiteral("validate"))->trigger();
    FindingsDialog* findings = waitForFindings();
    ASSERT_NE(findings, nullptr);
    // Unanswered files are counted as not reached. The findings text must report that they could
    // not be checked rather than claim that nothing is missing.
    EXPECT_TRUE(findings->summary().contains(QStringLiteral("not reached 3")))
        << findings->summary().toStdString();
    const QString text = findings->findChild<QLabel*>(QStringLiteral("findingsText"))->text();
    EXPECT_FALSE(text.startsWith(QStringLiteral("No missing files"))) << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("3 file(s) could not be checked"))) << text.toStdString();
}

} // namespace
