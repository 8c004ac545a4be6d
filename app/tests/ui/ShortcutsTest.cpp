// The window's keys: the shortcuts sheet, the skips and the search, and that typing
// in a text field keeps its keys.

#include "UiFixture.h"

#include "support/MediaFiles.h"
#include "ui/library/LibraryPage.h"
#include "ui/shell/HomeShell.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/ShortcutsSheet.h"
#include "ui/shell/VedavaRaderOvavivIdu.h"
#include "ui/widgets/Sheet.h"

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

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

} // namespace

TEST(WindowKeys, TheShortcutsSheetSearchAndSkips) {
    auto server = std::make_unique<LocalAccountServer>();
    ASSERT_TRUE(server->isRunning()) << server->output().toStdString();
    UiFixture ui(server->baseUrl());
    ui.bootstrap();
    ui.signIn(*server);
    QTemporaryDir files;
    std::vector<Track> tracks;
    for (const QString& id : {QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3")}) {
        const QString path = files.filePath(id + QStringLiteral(".wav"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(makeWav(8000, 1, 800));
        tracks.push_back(withFields(uiTrack(id), [&](TrackFields& f) { f.pathOrUri = path; }));
    }
    ui.s()._replaceTracks(tracks);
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
