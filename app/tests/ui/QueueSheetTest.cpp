// The queue sheet opened from the full player: it keeps the keyboard, it tells the
// state about its edits, and it goes when the full player goes. The real audio
// handler on a scripted player.

#include "UiFixture.h"

#include "support/MediaFiles.h"
#include "ui/player/NowPlayingScreen.h"
#include "ui/player/QueueSheet.h"
#include "ui/shell/Navigator.h"
#include "ui/widgets/Sheet.h"

#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

struct QueueOverNowPlaying {
    explicit QueueOverNowPlaying(UiFixture& ui) : ui(ui) {
        const QString wav = ui.f->dir.filePath(QStringLiteral("tone.wav"));
        QFile file(wav);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(makeWav(8000, 1, 8000));
        file.close();
        std::vector<Track> tracks;
        for (int i = 0; i < 6; ++i) {
            tracks.push_back(withFields(uiTrack(QStringLiteral("q%1").arg(i)),
                                        [&](TrackFields& f) { f.pathOrUri = wav; }));
        }
        QHash<QString, HeaderMap> headers;
        runTask(ui.handler->playTracks(tracks, headers, 0));
        window.resize(800, 800);
        nav = new Navigator(&window);
        nav->resize(800, 800);
        nav->setBase(new QWidget);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        screen = new NowPlayingScreen(ui.s());
        nav->push(screen);
    }

    // Opens the sheet with the full player's "Queue" button.
    Sheet* openSheet() {
        QToolButton* queue = findByToolTip<QToolButton>(screen, QStringLiteral("Queue"));
        EXPECT_NE(queue, nullptr);
        queue->click();
        Sheet* sheet = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (sheet = Sheet::current(&window)) != nullptr; }, 2000));
        return sheet;
    }
    QueueSheet* contentOf(Sheet* sheet) { return sheet ? sheet->findChild<QueueSheet*>() : nullptr; }

    UiFixture& ui;
    QWidget window;
    Navigator* nav = nullptr;
    NowPlayingScreen* screen = nullptr;
};

void swipeAway(QueueEntry* entry) {
    const int y = entry->height() / 2;
    QTest::mousePress(entry, Qt::LeftButton, {}, QPoint(entry->width() - 10, y));
    QTest::mouseMove(entry, QPoint(entry->width() / 2, y));
    QTest::mouseMove(entry, QPoint(10, y));
    QTest::mouseRelease(entry, Qt::LeftButton, {}, QPoint(10, y));
}

} // namespace

TEST(QueueSheetOwner, KeepsTheKeyboardAfterASwipeAndEscapeClosesOnlyTheSheet) {
    UiFixture ui;
    ui.bootstrap();
    QueueOverNowPlaying shown(ui);
    Sheet* sheet = shown.openSheet();
    ASSERT_NE(sheet, nullptr);
    QueueSheet* queue = shown.contentOf(sheet);
    ASSERT_NE(queue, nullptr);
    ASSERT_EQ(queue->entries().size(), 6u);

    QSignalSpy notified(&ui.s(), &AppState::changed);
    QueueEntry* third = queue->entries()[2];
    third->setFocus();
    swipeAway(third);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue->entries().size() == 5u; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notified.count() > 0; }, 2000))
        << "the state never heard of the swipe";
    // The keyboard is still in the sheet, on the entry that took the removed one's place.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return queue->entries().size() == 5u && QApplication::focusWidget() == queue->entries()[2]; },
        2000))
        << "focus is on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    EXPECT_EQ(queue->entries()[2]->objectName(), QStringLiteral("q-q3-2"));

    // Clear tells the state too.
    const int before = notified.count();
    queue->clearButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.handler->catalog().size() == 1u; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notified.count() > before; }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isAncestorOf(QApplication::focusWidget()); }, 2000));

    // Escape closes the sheet and leaves the full player on show.
    QPointer<Sheet> guard(sheet);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !guard || !guard->isVisible(); }, 2000));
    EXPECT_EQ(shown.nav->depth(), 1);
    EXPECT_EQ(shown.nav->top(), shown.screen);
}

TEST(QueueSheetOwner, GoesWithTheFullPlayer) {
    UiFixture ui;
    ui.bootstrap();
    QueueOverNowPlaying shown(ui);
    QPointer<Sheet> sheet = shown.openSheet();
    ASSERT_TRUE(sheet);
    shown.nav->pop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet || !sheet->isVisible(); }, 2000))
        << "the queue stays over the screen under the full player";
    EXPECT_EQ(Sheet::current(&shown.window), nullptr);

    // A sheet whose screen is destroyed outright goes too.
    auto* again = new NowPlayingScreen(ui.s());
    shown.nav->push(again);
    shown.screen = again;
    QPointer<Sheet> second = shown.openSheet();
    ASSERT_TRUE(second);
    delete again;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second || !second->isVisible(); }, 2000));
}
