// The queue sheet opened from the full player: it keeps the keyboard, it tells the
// state about its edits, and it goes when the full player goes. The real audio
// handler on a scripted player.

#include "UiFixture.h"

#include "playback/MpvEngine.h"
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

// The constructor writes one WAV and queues six tracks, q0 to q5, all pointing at it, starting at
// index 0. It then builds an 800 x 800 window whose navigator has a plain base widget. It waits
// for the window to become active, since the tests check keyboard focus, and pushes a
// NowPlayingScreen.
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
        // The empty header map is passed on for tracks that need no request headers.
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
        // The sheet is looked up on the window itself, not on the screen that opened it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return (sheet = Sheet::current(&window)) != nullptr; }, 2000));
        return sheet;
    }
    // Returns nullptr both for a missing sheet and for one without QueueSheet content.
    QueueSheet* contentOf(Sheet* sheet) { return sheet ? sheet->findChild<QueueSheet*>() : nullptr; }

    UiFixture& ui;
    QWidget window;
    Navigator* nav = nullptr;
    NowPlayingScreen* screen = nullptr;
};

// A horizontal drag at mid-height, from 10 px inside the right edge to 10 px from the left, with
// one move through the middle.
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
    // All six queued tracks appear as entries.
    ASSERT_EQ(queue->entries().size(), 6u);

    QSignalSpy notified(&ui.s(), &AppState::changed);
    QueueEntry* third = queue->entries()[2];
    // The entry is focused before the swipe so the test can check where the focus goes afterwards.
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
    // The entry now at index 2 is expected to be q3's, the track after the removed q2.
    EXPECT_EQ(queue->entries()[2]->objectName(), QStringLiteral("q-q3-2"));

    // Clear tells the state too.
    const int before = notified.count();
    queue->clearButton()->click();
    // Clearing is expected to leave one catalog entry, and the focus must stay inside the sheet.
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
    // Popping the full player must close the sheet as well, and afterwards no sheet is current on
    // the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet || !sheet->isVisible(); }, 2000))
        << "the queue stays over the screen under the full player";
    EXPECT_EQ(Sheet::current(&shown.window), nullptr);

    // A sheet whose screen is destroyed outright goes too.
    auto* again = new NowPlayingScreen(ui.s());
    shown.nav->push(again);
    // screen is replaced so openSheet finds the "Queue" button on the new screen.
    shown.screen = again;
    QPointer<Sheet> second = shown.openSheet();
    ASSERT_TRUE(second);
    // Here the screen is deleted outright instead of popped.
    delete again;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second || !second->isVisible(); }, 2000));
}

// Removing other entries, before and after the one playing, leaves that one playing.
TEST(QueueSheetOwner, RemovingAnotherEntryKeepsTheCurrentTrack) {
    UiFixture ui;
    ui.bootstrap();
    QueueOverNowPlaying shown(ui);
    // The test starts from q2 playing, so there are entries both before and after the current one.
    runTask(ui.handler->skipToQueueItem(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.handler->playbackState().playing; }, 5000));
    ASSERT_EQ(ui.handler->currentTrack()->id(), QStringLiteral("q2"));
    Sheet* sheet = shown.openSheet();
    QueueSheet* queue = shown.contentOf(sheet);
    ASSERT_NE(queue, nullptr);
    ASSERT_EQ(queue->entries().size(), 6u);
    const auto currentId = [&] { return ui.handler->mediaItem() ? ui.handler->mediaItem()->id : QString(); };

    // After it, by a swipe.
    swipeAway(queue->entries()[4]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue->entries().size() == 5u; }, 5000));
    EXPECT_EQ(currentId(), QStringLiteral("q2"));
    EXPECT_EQ(ui.handler->currentTrack()->id(), QStringLiteral("q2"));

    // Before it, by the Delete key.
    queue->entries()[0]->setFocus();
    // Index 0 is q0, before q2. What remains must be q1, q2, q3 and q5, with q2 still playing.
    QTest::keyClick(queue->entries()[0], Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue->entries().size() == 4u; }, 5000));
    EXPECT_EQ(currentId(), QStringLiteral("q2"));
    EXPECT_EQ(ui.handler->currentTrack()->id(), QStringLiteral("q2"));
    EXPECT_TRUE(ui.handler->playbackState().playing);
    QStringList ids;
    for (const Track& t : ui.handler->catalog()) {
        ids << t.id();
    }
    EXPECT_EQ(ids, (QStringList{"q1", "q2", "q3", "q5"}));
}

// The same with libmpv, whose playlist the handler rebuilds around the current entry.
TEST(QueueSheetOwner, RemovingAnotherEntryKeepsTheCurrentTrackWithLibmpv) {
    QTemporaryDir dir;
    MpvEngine::Options options;
    // The pcm output writes into the temporary directory instead of a sound device.
    options.mpvOptions = {{QStringLiteral("ao"), QStringLiteral("pcm")},
                          {QStringLiteral("ao-pcm-file"), dir.filePath(QStringLiteral("out.pcm"))}};
    auto handler = std::make_unique<VidovaDodozaRazaruv>(new MpvEngine(options));
    StateFixture f;
    f.state->attachPlayback(handler.get(), nullptr);
    runTask(f.state->bootstrap());
    std::vector<Track> tracks;
    for (int i = 0; i < 6; ++i) {
        const QString path = dir.filePath(QStringLiteral("q%1.wav").arg(i));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(makeWav(8000, 1, 8000 * 20));
        file.close();
        tracks.push_back(
            withFields(uiTrack(QStringLiteral("q%1").arg(i)), [&](TrackFields& t) { t.pathOrUri = path; }));
    }
    // q2 starts with all six tracks queued around it.
    runTask(f.state->playTrack(tracks[2], tracks));
    ASSERT_TRUE(QTest::qWaitFor([&] { return handler->playbackState().playing; }, 10000));
    QWidget window;
    window.resize(800, 800);
    auto* nav = new Navigator(&window);
    nav->resize(800, 800);
    nav->setBase(new QWidget);
    window.show();
    auto* screen = new NowPlayingScreen(*f.state);
    nav->push(screen);
    findByToolTip<QToolButton>(screen, QStringLiteral("Queue"))->click();
    Sheet* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = Sheet::current(&window)) != nullptr; }, 2000));
    QueueSheet* queue = sheet->findChild<QueueSheet*>();
    ASSERT_NE(queue, nullptr);
    const auto currentId = [&] { return handler->mediaItem() ? handler->mediaItem()->id : QString(); };
    // The player's current index is mapped through the handler's window into the catalog. A
    // missing index, or an out-of-range value at either step, returns false.
    const auto playerOn = [&](const QString& id) {
        // The entry of the player's own list that plays, as a catalog entry.
        const std::optional<int> index = handler->player()->currentIndex();
        const std::vector<int>& window = handler->window();
        if (!index || *index < 0 || *index >= static_cast<int>(window.size())) {
            return false;
        }
        const int entry = window[static_cast<size_t>(*index)];
        return entry >= 0 && entry < static_cast<int>(handler->catalog().size()) &&
               handler->catalog()[static_cast<size_t>(entry)].id() == id;
    };
    // The same removals as in the previous test: q4 by a swipe, then q0 by the Delete key.
    swipeAway(queue->entries()[4]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue->entries().size() == 5u; }, 5000));
    queue->entries()[0]->setFocus();
    QTest::keyClick(queue->entries()[0], Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue->entries().size() == 4u; }, 5000));
    // Once the player's list is rebuilt around it, the same entry plays on.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return currentId() == QStringLiteral("q2") && playerOn(QStringLiteral("q2")); }, 5000))
        << currentId().toStdString();
    EXPECT_EQ(handler->currentTrack()->id(), QStringLiteral("q2"));
}
