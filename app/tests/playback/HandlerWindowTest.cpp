// The catalog, the window of loaded sources and following the player's index.
#include "HandlerFixture.h"

// A start loads only the start track, so playback begins at once. After expansionDelay the window
// becomes 48..53, two entries on each side, and is reloaded so that t50 keeps playing.
TEST_F(HandlerTest, StartLoadsOnlyTheStartTrackThenItsNeighbours) {
    start(100, 50);
    ASSERT_EQ(engine->loads.size(), 1u);
    EXPECT_EQ(engine->loads[0].sources.size(), 1u);
    EXPECT_EQ(engine->loadedLocations(), QStringList{pathOf(50)});
    EXPECT_TRUE(engine->playing());
    EXPECT_EQ(currentId(), QStringLiteral("t50"));
    EXPECT_EQ(handler->queue().size(), 1u);

    ASSERT_TRUE(waitForWindow(48, 53));
    EXPECT_EQ(engine->loadedLocations(), pathsOf(48, 53));
    // Start index 2 is t50's place inside the 48..53 window: 50 - 48 = 2.
    EXPECT_EQ(lastStartIndex(), 2);
    EXPECT_EQ(handler->queue().size(), 5u);
    EXPECT_EQ(currentId(), QStringLiteral("t50"));
    EXPECT_TRUE(engine->playing());
    // A window reload that keeps the same entry playing is not a new start.
    EXPECT_EQ(started, QStringList{QStringLiteral("t50")});
}

// A start at 0 gives the window 0..3, since nothing lies before entry 0. The window is re-centred
// only when the player reaches its last loaded entry; it then covers two entries before and two
// after.
TEST_F(HandlerTest, WindowMovesAsThePlayerAdvancesThroughAHundredTracks) {
    start(100, 0);
    ASSERT_TRUE(waitForWindow(0, 3));

    // Entry 2 is still loaded after entry 1, so no new load happens.
    engine->advanceTo(1);
    EXPECT_EQ(engine->loads.size(), 2u) << "entry 1 is not at the window's edge";
    engine->setPosition(1500ms);
    engine->advanceTo(2);
    // At entry 2, the window's end, the new window is 0..5. The start index is 2 - 0 = 2.
    ASSERT_TRUE(waitForWindow(0, 5));
    EXPECT_EQ(engine->loadedLocations(), pathsOf(0, 5));
    EXPECT_EQ(lastStartIndex(), 2);

    engine->advanceTo(3);
    engine->advanceTo(4);
    // At entry 4 the window becomes 2..7, again with start index 4 - 2 = 2.
    ASSERT_TRUE(waitForWindow(2, 7));
    EXPECT_EQ(engine->loadedLocations(), pathsOf(2, 7));
    EXPECT_EQ(lastStartIndex(), 2);
    EXPECT_EQ(currentId(), QStringLiteral("t4"));
    EXPECT_EQ(handler->currentAbsoluteIndex(), 4);
    EXPECT_EQ(handler->playbackState().queueIndex, 4);

    // Each index change counts as a start. Only entries the player left by itself are scrobbled,
    // so t4, still playing, is not.
    EXPECT_EQ(started, (QStringList{"t0", "t1", "t2", "t3", "t4"}));
    // Each entry the player left by itself was played through.
    EXPECT_EQ(scrobbled, (QStringList{"t0", "t1", "t2", "t3"}));
}

// When the engine can keep the current source, the neighbours are added around it without a seek,
// and the 300 ms position is untouched.
TEST_F(HandlerTest, NeighboursArriveAroundThePlayingTrackWithoutInterruptingIt) {
    start(100, 50);
    engine->setPosition(300ms);
    ASSERT_TRUE(waitForWindow(48, 53));
    EXPECT_TRUE(engine->loads.back().keptCurrent);
    EXPECT_TRUE(engine->seeks.empty());
    EXPECT_EQ(engine->position(), 300ms);
}

// With canKeepCurrent off, the window reload replaces the playing source, and the handler seeks
// back to the 300 ms already reached. A user skip instead starts from zero with no seek.
TEST_F(HandlerTest, WindowMoveKeepsThePositionButASkipStartsFromTheBeginning) {
    engine->canKeepCurrent = false; // a player that must reload the window
    start(100, 50);
    engine->setPosition(300ms); // played a little before the neighbours arrive
    ASSERT_TRUE(waitForWindow(48, 53));
    EXPECT_FALSE(engine->loads.back().keptCurrent);
    EXPECT_EQ(engine->seeks, std::vector<std::chrono::microseconds>{300ms});

    engine->seeks.clear();
    engine->setPosition(2500ms);
    runTask(handler->skipToQueueItem(40));
    // Entry 40 lies outside 48..53, so the skip loads 38..43 at once with start index 40 - 38 = 2.
    EXPECT_EQ(engine->loadedLocations(), pathsOf(38, 43));
    EXPECT_EQ(lastStartIndex(), 2);
    EXPECT_TRUE(engine->seeks.empty()) << "a skip does not carry the old position over";
    EXPECT_EQ(currentId(), QStringLiteral("t40"));
    EXPECT_TRUE(engine->playing());
}

// A single entry gives the window 0..1. With repeat off, next does nothing. With repeat all, next
// reloads index 0, which counts as a second start of t0.
TEST_F(HandlerTest, CatalogOfOne) {
    start(1, 0);
    EXPECT_EQ(handler->windowStart(), 0);
    EXPECT_EQ(handler->windowEnd(), 1);
    const auto loadsAfterStart = engine->loads.size();

    runTask(handler->skipToNext());
    EXPECT_EQ(engine->loads.size(), loadsAfterStart) << "repeat off: next does nothing";

    // One cycle from off gives all. The later tests show the order off, all, one, off.
    handler->cycleRepeat();
    ASSERT_EQ(handler->repeatMode(), PlaybackRepeatMode::all);
    runTask(handler->skipToNext());
    ASSERT_EQ(engine->loads.size(), loadsAfterStart + 1) << "repeat all: next restarts through index 0";
    EXPECT_EQ(engine->loadedLocations(), QStringList{pathOf(0)});
    EXPECT_EQ(started, (QStringList{"t0", "t0"}));
}

// Above 3 s, previous seeks to zero on the same track. At or below 3 s it goes to the previous
// entry. At entry 0 it stays put unless repeat all wraps to the last entry.
TEST_F(HandlerTest, PreviousRestartsAfterThreeSecondsElseGoesBack) {
    start(10, 5);
    engine->setPosition(3500ms);
    runTask(handler->skipToPrevious());
    EXPECT_EQ(engine->seeks.back(), 0us);
    EXPECT_EQ(currentId(), QStringLiteral("t5"));

    engine->setPosition(3s); // exactly three seconds is not "after"
    runTask(handler->skipToPrevious());
    EXPECT_EQ(currentId(), QStringLiteral("t4"));

    runTask(handler->skipToQueueItem(0));
    // Right after the skip the position is at the start of entry 0, so previous looks for an entry
    // before it and finds none.
    runTask(handler->skipToPrevious());
    EXPECT_EQ(currentId(), QStringLiteral("t0")) << "no wrap with repeat off";
    handler->cycleRepeat();
    runTask(handler->skipToPrevious());
    EXPECT_EQ(currentId(), QStringLiteral("t9")) << "repeat all wraps to the last entry";
}

// Starts at the last of three entries. With repeat all, completing t2 scrobbles it and moves on to
// t0. With repeat off, completing the last entry loads nothing.
TEST_F(HandlerTest, RepeatAllWrapsAfterTheLastTrackCompletes) {
    start(3, 2);
    ASSERT_TRUE(waitForWindow(0, 3));
    handler->cycleRepeat();
    engine->complete();
    ASSERT_TRUE(QTest::qWaitFor([&] { return currentId() == QStringLiteral("t0"); }, 5000));
    EXPECT_EQ(scrobbled, QStringList{QStringLiteral("t2")});

    handler->cycleRepeat(); // one
    handler->cycleRepeat(); // off
    // Skip back to the last entry so that its completion has nothing after it.
    runTask(handler->skipToQueueItem(2));
    const auto loads = engine->loads.size();
    engine->complete();
    QTest::qWait(50);
    EXPECT_EQ(engine->loads.size(), loads) << "repeat off: the end of the catalog stays there";
}

// Under repeat one the window shrinks to the current track alone. Completion seeks to zero and
// plays again, scrobbling the finished play, while a user next still moves to t5 and repeat one
// stays set.
TEST_F(HandlerTest, RepeatOneReplaysTheTrackThePlayerFinished) {
    start(10, 4);
    ASSERT_TRUE(waitForWindow(2, 7));
    // Two cycles from off: all, then one.
    handler->cycleRepeat();
    handler->cycleRepeat();
    ASSERT_EQ(handler->repeatMode(), PlaybackRepeatMode::one);
    // Only the repeated track stays loaded, so the player cannot move on by itself.
    ASSERT_TRUE(waitForWindow(4, 5));
    EXPECT_EQ(engine->loadedLocations(), QStringList{pathOf(4)});

    // Cleared so that the wait below sees only the seek caused by completion.
    engine->seeks.clear();
    engine->complete();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine->seeks.empty(); }, 5000));
    EXPECT_EQ(engine->seeks.back(), 0us);
    EXPECT_TRUE(engine->playing());
    EXPECT_EQ(currentId(), QStringLiteral("t4"));
    EXPECT_EQ(scrobbled, QStringList{QStringLiteral("t4")});

    // The user's "next" still goes on.
    runTask(handler->skipToNext());
    EXPECT_EQ(currentId(), QStringLiteral("t5"));
    EXPECT_EQ(handler->playbackState().repeatMode, SessionRepeatMode::one);
}

// Shuffle builds an order of all 20 indices that starts with the current one. The window then
// holds the current track and the order's next, and next, previous and the end all follow the
// order rather than the catalog.
TEST_F(HandlerTest, ShuffleStartsWithTheCurrentTrackAndDecidesEveryNextTrack) {
    start(20, 7);
    ASSERT_TRUE(waitForWindow(5, 10));
    handler->setShuffle(true);
    const std::vector<int> order = handler->shuffleOrder();
    ASSERT_EQ(order.size(), 20u);
    EXPECT_EQ(order.front(), 7);
    // Sorting and comparing with 0..19 proves the order is a permutation: each index appears
    // exactly once.
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(sorted[static_cast<std::size_t>(i)], i);
    }
    EXPECT_TRUE(handler->playbackState().shuffleAll);
    // Waits until the engine's loaded paths are exactly the given entries, in that order.
    const auto loaded = [&](std::initializer_list<int> entries) {
        QStringList paths;
        for (int i : entries) {
            paths << pathOf(i);
        }
        return QTest::qWaitFor([&] { return engine->loadedLocations() == paths; }, 5000);
    };
    // Loaded: the current track and the one the order puts next, so the player
    // moves on to that one without a gap; the current one played on meanwhile.
    ASSERT_TRUE(loaded({7, order[1]}));
    EXPECT_TRUE(engine->loads.back().keptCurrent);

    // The player moves on by itself: the order's next track plays, and the window
    // follows the order.
    engine->advanceTo(1);
    // Index 1 of the engine's two-source window is order[1], so the expected id is built from that
    // number.
    const QString second = QStringLiteral("t%1").arg(order[1]);
    EXPECT_EQ(currentId(), second);
    EXPECT_EQ(handler->currentAbsoluteIndex(), order[1]);
    EXPECT_EQ(handler->playbackState().queueIndex, order[1]);
    // Leaving t7 by itself counts as a play through, so t7 is scrobbled.
    EXPECT_EQ(scrobbled, QStringList{QStringLiteral("t7")});
    ASSERT_TRUE(loaded({order[1], order[2]}));

    runTask(handler->skipToNext());
    EXPECT_EQ(currentId(), QStringLiteral("t%1").arg(order[2]));
    runTask(handler->skipToPrevious());
    EXPECT_EQ(currentId(), second);

    // At the end of the order with repeat off: pause instead of wrapping.
    runTask(handler->skipToQueueItem(order.back()));
    EXPECT_EQ(engine->loadedLocations(), QStringList{pathOf(order.back())}) << "nothing comes after the last";
    const auto loads = engine->loads.size();
    runTask(handler->skipToNext());
    EXPECT_EQ(engine->loads.size(), loads);
    EXPECT_FALSE(engine->playing());
    EXPECT_EQ(currentId(), QStringLiteral("t%1").arg(order.back()));

    // A new play request shuffles again, starting with its start track.
    start(20, 12);
    EXPECT_EQ(handler->shuffleOrder().front(), 12);
    // Turning shuffle off gives an order beginning at 0 and brings back the 10..15 window around
    // 12.
    handler->setShuffle(false);
    ASSERT_TRUE(waitForWindow(10, 15));
    EXPECT_EQ(handler->shuffleOrder().front(), 0);
}

// A duration reported for the current entry is written to the media item, to queue entry 2 and to
// catalog track 2. 183'250'000 µs is 183250 ms. Other tracks keep no duration.
TEST_F(HandlerTest, DurationReportUpdatesItemQueueAndCatalog) {
    start(5, 2);
    ASSERT_TRUE(waitForWindow(0, 5));
    engine->reportDuration(183'250'000us);
    ASSERT_TRUE(handler->mediaItem());
    EXPECT_EQ(handler->mediaItem()->duration, 183250ms);
    EXPECT_EQ(handler->queue()[2].duration, 183250ms);
    EXPECT_EQ(handler->catalog()[2].durationMs(), 183250);
    EXPECT_FALSE(handler->catalog()[1].durationMs());
}

// Playing at 6 with the window 4..9, the state reports ready, playing, queue index 6 in catalog
// terms, and four controls with play/pause at position 1. The first three controls are shown in
// compact form.
TEST_F(HandlerTest, StateBroadcastMapsThePlayer) {
    start(10, 6);
    ASSERT_TRUE(waitForWindow(4, 9));
    const PlaybackState& state = handler->playbackState();
    EXPECT_EQ(state.processingState, SessionProcessingState::ready);
    EXPECT_TRUE(state.playing);
    EXPECT_EQ(state.queueIndex, 6);
    ASSERT_EQ(state.controls.size(), 4u);
    EXPECT_EQ(state.controls[1].label, QStringLiteral("Pause"));
    EXPECT_EQ(state.compactActionIndices, (std::vector<int>{0, 1, 2}));
    runTask(handler->pause());
    EXPECT_EQ(handler->playbackState().controls[1].label, QStringLiteral("Play"));
    EXPECT_FALSE(handler->playbackState().playing);
}

// The first request's load takes 100 ms, and the second request finishes first. The first then
// ends with no message, t3 never counts as started, and the window surrounds t51: two before index
// 1 clamps to 0, two after gives 3, so entries 0..4.
TEST_F(HandlerTest, ANewPlayRequestOvertakesASlowLoad) {
    engine->loadDelay = 100ms;
    auto first = handler->playTracks(makeCatalog(10), {}, 3);
    std::vector<Track> other;
    for (int i = 50; i < 55; ++i) {
        other.push_back(makeTrack(i));
    }
    runTask(handler->playTracks(other, {}, 1));
    runTask(std::move(first)); // ends quietly
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(currentId(), QStringLiteral("t51"));
    ASSERT_TRUE(waitForWindow(0, 4));
    EXPECT_EQ(engine->loadedLocations(), (QStringList{pathOf(50), pathOf(51), pathOf(52), pathOf(53)}));
    EXPECT_FALSE(started.contains(QStringLiteral("t3")));
}

// A track with no playable path fails before loading. Its message names the title, goes through
// onStatusMessage, and also becomes the exception text and the session's error state.
TEST_F(HandlerTest, StartFailuresAreReportedAndRaised) {
    TrackFields f;
    f.id = QStringLiteral("x");
    f.title = QStringLiteral("Nowhere");
    f.sourceType = QStringLiteral("dropbox");
    try {
        runTask(handler->playTracks({Track(f)}, {}, 0));
        ADD_FAILURE() << "expected a failure";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Could not open Nowhere: No playable path for Nowhere");
    }
    EXPECT_EQ(messages, QStringList{QStringLiteral("Could not open Nowhere: No playable path for Nowhere")});
    EXPECT_EQ(handler->playbackState().processingState, SessionProcessingState::error);
    EXPECT_EQ(handler->playbackState().errorMessage, messages.front());
    EXPECT_FALSE(handler->playbackState().playing);

    // An engine load failure is reported as "Playback failed for <title>: <reason>". With start
    // index 1 the title is Track 1.
    engine->loadFailure = [](const std::vector<AudioSource>&) {
        return QStringLiteral("unsupported format");
    };
    EXPECT_THROW(runTask(handler->playTracks(makeCatalog(3), {}, 1)), std::runtime_error);
    EXPECT_EQ(messages.back(), QStringLiteral("Playback failed for Track 1: unsupported format"));

    // A later player error pauses and is shown with the track it stopped; nothing skips.
    engine->loadFailure = nullptr;
    // A player error after a good start pauses playback and keeps the same entry current.
    start(3, 1);
    engine->raiseError(QStringLiteral("stream broke"));
    EXPECT_EQ(messages.back(), QStringLiteral("Playback failed for Track 1: stream broke"));
    EXPECT_FALSE(engine->playing());
    EXPECT_EQ(currentId(), QStringLiteral("t1"));
    // The session keeps showing the failure while the player goes quiet, until a play.
    engine->reportDuration(5s);
    EXPECT_EQ(handler->playbackState().processingState, SessionProcessingState::error);
    EXPECT_EQ(handler->playbackState().errorMessage, messages.back());
    // Only play clears the error: the state returns to ready with no message.
    runTask(handler->play());
    EXPECT_EQ(handler->playbackState().processingState, SessionProcessingState::ready);
    EXPECT_FALSE(handler->playbackState().errorMessage);
}

// resolvePlayable may replace the start track before the engine opens it. A resolver that throws
// falls back to the track's own path and reports no message.
TEST_F(HandlerTest, ResolvedStartTrackIsWhatThePlayerOpens) {
    handler->resolvePlayable = [](Track t) -> QCoro::Task<Track> {
        if (t.id() == QStringLiteral("t1")) {
            co_return t.copyWith({.pathOrUri = QStringLiteral("https://cdn.example/1.mp3")});
        }
        throw std::runtime_error("cannot resolve");
    };
    start(3, 1);
    EXPECT_EQ(engine->loadedLocations(), QStringList{QStringLiteral("https://cdn.example/1.mp3")});
    start(3, 2); // a failing resolution falls back to the track itself
    EXPECT_EQ(engine->loadedLocations(), QStringList{pathOf(2)});
    EXPECT_TRUE(messages.isEmpty());
}
