// Files and folders dragged onto the window from a file manager: imported into the
// library, or, dropped on the full player, queued without being imported.

#include "SourcesUiFixture.h"

#include "ui/library/ImportProgressStrip.h"
#include "ui/player/NowPlayingScreen.h"
#include "ui/shell/VedavaRaderOvavivIdu.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>

namespace {

// Drags `paths` over the middle of `window` and drops them, as a file manager does.
// Returns whether the window took the drop.
bool drop(QWidget& window, const QStringList& paths) {
    // Both events land on the window's centre with a copy action and share one QMimeData on the
    // stack. The drop is only sent after the enter event is accepted, as a file manager's drag
    // would do. A window that refuses the enter therefore reports false without ever seeing a
    // drop.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls << QUrl::fromLocalFile(path);
    }
    data.setUrls(urls);
    const QPoint at = window.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    QDropEvent dropEvent(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &dropEvent);
    return dropEvent.isAccepted();
}

} // namespace

// The album folder holds two WAV files and a cover.txt, and the single folder holds one WAV.
// Dropping the album folder and one file from the other should add exactly three tracks, and
// cover.txt is not counted.
TEST(DropOnWindow, ImportsFoldersAndFilesAndSaysWhatWasSkipped) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    const QString album =
        ui.deviceFolder(QStringLiteral("Album"), {QStringLiteral("01 One.wav"), QStringLiteral("02 Two.wav"),
                                                  QStringLiteral("cover.txt")});
    const QString single = ui.deviceFolder(QStringLiteral("Single"), {QStringLiteral("Three.wav")});
    VedavaRaderOvavivIdu root(ui.s());
    root.resize(900, 700);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    ASSERT_EQ(root.content(), VedavaRaderOvavivIdu::Content::shell);

    // The library may already hold the fixture's own tracks, so growth is measured against this
    // count.
    const size_t before = ui.s().tracks()->size();
    ASSERT_TRUE(drop(root, {album, single + QStringLiteral("/Three.wav")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.s().tracks()->size() == before + 3; }, 15000))
        << ui.s().tracks()->size() << " " << ui.s().statusMessage().value_or(QString()).toStdString();
    // Only the three dropped titles are checked, because other tracks may already be in the
    // library. Each of them must be stored as a local import.
    QStringList titles;
    for (const Track& t : *ui.s().tracks()) {
        if (t.title() != QStringLiteral("01 One") && t.title() != QStringLiteral("02 Two") &&
            t.title() != QStringLiteral("Three")) {
            continue;
        }
        titles << t.title();
        EXPECT_EQ(t.sourceType(), QStringLiteral("local_import"));
    }
    titles.sort();
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("01 One"), QStringLiteral("02 Two"), QStringLiteral("Three")}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return snackText(&root) == QStringLiteral("Added 3 item(s) to this device library"); }, 10000))
        << snackText(&root).toStdString();

    // Something that is not there is named; nothing else is touched.
    ASSERT_TRUE(drop(root, {album + QStringLiteral("/gone.wav")}));
    // The wait also requires the state not to be busy, so the count below is read after the drop
    // has been fully handled.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !ui.s().busy() && snackText(&root) == QStringLiteral("Not found: gone.wav"); }, 10000))
        << snackText(&root).toStdString();
    EXPECT_EQ(ui.s().tracks()->size(), before + 3);
}

// A long import shows which file it copies and how far it is, on the tab it was
// dropped on; its Cancel stops it after that file and keeps what was copied.
TEST(DropOnWindow, ALongImportShowsItsProgressAndCanBeStopped) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    QStringList names;
    // Five files, "1 Song.wav" to "5 Song.wav", give the import enough steps to be stopped in the
    // middle.
    for (int i = 1; i <= 5; ++i) {
        names << QStringLiteral("%1 Song.wav").arg(i);
    }
    const QString folder = ui.deviceFolder(QStringLiteral("Box"), names);
    VedavaRaderOvavivIdu root(ui.s());
    root.resize(900, 700);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    ASSERT_EQ(root.content(), VedavaRaderOvavivIdu::Content::shell);
    auto* strip = root.findChild<ImportProgressStrip*>();
    ASSERT_NE(strip, nullptr);
    EXPECT_FALSE(strip->isVisible());

    // A zero throttle makes every per-file change emit progressChanged, so the handler below sees
    // the step where one file is done.
    ui.s().setProgressThrottle(std::chrono::milliseconds(0));
    QString shownAtSecond;
    int barAtSecond = -1;
    bool pressed = false;
    // When the first file is done (done == 1), the strip is already reporting the second file. The
    // handler records the strip's text and bar value at that moment, then presses Cancel once;
    // `pressed` keeps later signals from pressing again. The file being copied when Cancel is
    // pressed still finishes, so two of the five end up in the library.
    QObject::connect(&ui.s(), &AppState::progressChanged, strip, [&] {
        const auto& progress = ui.s().importProgress();
        if (!pressed && progress && progress->done == 1) {
            // The strip has taken this change already: it was connected first.
            shownAtSecond = strip->isVisible() ? strip->text() : QString();
            barAtSecond = strip->bar()->value();
            pressed = true;
            QTest::mouseClick(strip->cancelButton(), Qt::LeftButton);
        }
    });
    const size_t before = ui.s().tracks()->size();
    ASSERT_TRUE(drop(root, {folder}));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return snackText(&root).startsWith(QStringLiteral("Import stopped")); }, 15000))
        << snackText(&root).toStdString();
    // The bar counts finished files (1), while the text names the file in progress (2 of 5).
    EXPECT_EQ(shownAtSecond, QStringLiteral("Importing 2 of 5: 2 Song.wav"));
    EXPECT_EQ(barAtSecond, 1);
    EXPECT_EQ(snackText(&root),
              QStringLiteral("Import stopped: added 2 of 5 item(s) to this device library"));
    EXPECT_EQ(ui.s().tracks()->size(), before + 2);
    EXPECT_FALSE(strip->isVisible());
}

// The "Now" folder's single file is opened and the full player is pushed. The two-file folder is
// then dropped on it: the queue grows from 1 to 3, the current track stays "now", and the library
// size does not change.
TEST(DropOnWindow, OnTheFullPlayerQueuesWithoutImporting) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    const QString folder =
        ui.deviceFolder(QStringLiteral("Later"), {QStringLiteral("a.wav"), QStringLiteral("b.wav")});
    const QString first = ui.deviceFolder(QStringLiteral("Now"), {QStringLiteral("now.wav")});
    VedavaRaderOvavivIdu root(ui.s());
    root.resize(900, 700);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    const size_t libraryBefore = ui.s().tracks()->size();
    // openPaths plays the path without going through a drop, so the queue holds exactly one track
    // before the drop.
    runTask(ui.s().openPaths({first}));
    ASSERT_TRUE(ui.f.handler->currentTrack());
    ASSERT_EQ(ui.f.handler->catalog().size(), 1u);
    openNowPlaying(root.navigator()->base(), ui.s());
    ASSERT_NE(qobject_cast<NowPlayingScreen*>(root.navigator()->top()), nullptr);

    ASSERT_TRUE(drop(root, {folder}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.f.handler->catalog().size() == 3; }, 15000));
    EXPECT_EQ(ui.f.handler->currentTrack()->title(), QStringLiteral("now"));
    EXPECT_EQ(ui.s().tracks()->size(), libraryBefore); // nothing imported
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return snackText(&root) == QStringLiteral("Added 2 item(s) to the queue"); }, 10000))
        << snackText(&root).toStdString();
}

// Without sign-in, the root shows the auth content. drop() reports false there, and the temporary
// directory dropped is empty.
TEST(DropOnWindow, TheSignInScreenTakesNoDrop) {
    UiFixture ui;
    ui.bootstrap();
    VedavaRaderOvavivIdu root(ui.s());
    root.resize(900, 700);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    ASSERT_EQ(root.content(), VedavaRaderOvavivIdu::Content::auth);
    QTemporaryDir dir;
    EXPECT_FALSE(drop(root, {dir.path()}));
}
