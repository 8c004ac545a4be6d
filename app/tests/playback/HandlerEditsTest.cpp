// Queue edits around what plays (a song or a mirrored video) and skips that fail.
#include "HandlerFixture.h"

namespace {

// The copy differs from the normal track i only in its media kind, so the handler treats it as a
// video rather than loading it into the audio player.
Track videoTrack(int i) {
    TrackFields f = makeTrack(i).fields();
    f.mediaKind = QStringLiteral("video");
    return Track(std::move(f));
}

} // namespace

TEST_F(HandlerTest, QueueEditsKeepTheCurrentTrackPlayingAtItsPosition) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<>()> edit;
        QStringList catalog;
    };
    // start(8, 3) gives t0 to t7 with t3 playing. Play next inserts t99 right after t3, the
    // removals drop index 1 (t1) and index 4 (t4), and enqueue appends t50.
    const std::vector<Case> cases{
        {"play next", [&] { return handler->playNext(makeTrack(99), std::nullopt); },
         QStringList{"t0", "t1", "t2", "t3", "t99", "t4", "t5", "t6", "t7"}},
        {"remove an entry before", [&] { return handler->removeQueueIndex(1); },
         QStringList{"t0", "t2", "t3", "t4", "t5", "t6", "t7"}},
        {"remove an entry after", [&] { return handler->removeQueueIndex(4); },
         QStringList{"t0", "t1", "t2", "t3", "t5", "t6", "t7"}},
        {"enqueue", [&] { return handler->enqueue({makeTrack(50)}, {}); },
         QStringList{"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t50"}},
    };
    // Each edit runs once with a player that can keep its current source and once with one that
    // must reload it.
    for (const bool canKeep : {true, false}) {
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) + (canKeep ? "" : " (player reloads)");
            engine->canKeepCurrent = canKeep;
            // Each case restarts from the same catalog and waits for the window to settle, so only
            // the edit's own effects are checked.
            start(8, 3);
            ASSERT_TRUE(waitForWindow(1, 6)) << name;
            // The position is set and earlier seeks and starts are cleared, so any change below
            // comes from the edit.
            engine->setPosition(42s);
            engine->seeks.clear();
            started.clear();

            runTask(c.edit());
            EXPECT_EQ(idsOf(handler->catalog()), c.catalog) << name;
            EXPECT_EQ(currentId(), QStringLiteral("t3")) << name;
            EXPECT_TRUE(engine->playing()) << name;
            EXPECT_EQ(engine->position(), 42s) << name;
            // Only a player that keeps its source must avoid seeking; a reloading one may seek
            // back to 42 s.
            if (canKeep) {
                EXPECT_TRUE(engine->seeks.empty()) << name;
            }
            ASSERT_TRUE(engine->currentIndex()) << name;
            // The player's current source is still t3's path, wherever the edit moved its index.
            EXPECT_EQ(engine->loadedLocations().at(*engine->currentIndex()), pathOf(3)) << name;
            EXPECT_TRUE(started.isEmpty()) << name << ": the same track goes on, nothing new started";
            // The player's sources are the catalog entries the window names.
            QStringList expected;
            // The window holds catalog indices, which map to the locations the player must hold in
            // the same order.
            for (const int entry : handler->window()) {
                expected << handler->catalog()[static_cast<std::size_t>(entry)].pathOrUri().value();
            }
            EXPECT_EQ(engine->loadedLocations(), expected) << name;
        }
    }
    // The inserted track is what comes next.
    start(8, 3);
    runTask(handler->playNext(makeTrack(99), std::nullopt));
    runTask(handler->skipToNext());
    EXPECT_EQ(currentId(), QStringLiteral("t99"));
}

TEST_F(HandlerTest, QueueEditsDuringAVideoChangeOnlyTheCatalog) {
    std::vector<Track> catalog = makeCatalog(5);
    catalog[2] = videoTrack(2);
    // The catalog is set and the video at index 2 is adopted as playing outside the audio player.
    handler->setCatalogWindow(catalog, 2);
    handler->adoptExternalPlayback(mediaItemFor(catalog[2]), 2);

    runTask(handler->playNext(makeTrack(99), std::nullopt));
    runTask(handler->removeQueueIndex(0));
    runTask(handler->enqueue({makeTrack(50)}, {}));
    EXPECT_EQ(idsOf(handler->catalog()), (QStringList{"t1", "t2", "t99", "t3", "t4", "t50"}));
    // Removing t0 shifts t2 from index 2 to 1, while t99 lands after it and t50 at the end.
    EXPECT_EQ(handler->currentAbsoluteIndex(), 1);
    // Clearing around the current entry leaves only the video.
    runTask(handler->clearQueueKeepingCurrent());
    EXPECT_EQ(idsOf(handler->catalog()), QStringList{"t2"});

    EXPECT_TRUE(engine->loads.empty()) << "nothing went into the audio player";
    EXPECT_TRUE(engine->sources.empty());
    EXPECT_FALSE(engine->playing());
    EXPECT_TRUE(handler->externalActive());
    EXPECT_EQ(currentId(), QStringLiteral("t2"));
    ASSERT_EQ(handler->queue().size(), 1u);
    EXPECT_EQ(handler->queue().front().id, QStringLiteral("t2"));
}

TEST_F(HandlerTest, ReachingAQueuedVideoHandsItOverWithItsPlace) {
    std::vector<Track> catalog = makeCatalog(4);
    catalog[2] = videoTrack(2);
    std::vector<std::pair<QString, int>> videos;
    handler->onPlayVideo = [&](const Track& t, int index) { videos.emplace_back(t.id(), index); };
    // Playback starts at t1; completing it moves the handler onto the video at index 2, which it
    // passes on with that index.
    runTask(handler->playTracks(catalog, {}, 1));
    engine->complete();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !videos.empty(); }, 5000));
    EXPECT_EQ(videos.front(), (std::pair<QString, int>{QStringLiteral("t2"), 2}));
    EXPECT_EQ(handler->currentAbsoluteIndex(), 2);
    // Handing off a video does not shorten the catalog.
    EXPECT_EQ(handler->catalog().size(), 4u) << "the queue stays";
}

// The player's report of the play asked for before its output failed can come after
// the failure (libmpv's events are not ordered with its errors): the failure stays on
// show and nothing claims to play until the user plays again.
TEST_F(HandlerTest, ALateReportOfPlayingDoesNotHideAFailure) {
    runTask(handler->playTracks(makeCatalog(3), {}, 0));
    ASSERT_TRUE(handler->playbackState().playing);
    // The error becomes one message naming the track, the reason and the error state.
    engine->raiseError(QStringLiteral("audio output initialization failed"));
    const QString message = QStringLiteral("Playback failed for Track 0: audio output initialization failed");
    ASSERT_EQ(messages, QStringList{message});
    // The player reporting play after the failure must leave the error state and playing false.
    engine->play(); // the late report
    EXPECT_EQ(handler->playbackState().processingState, SessionProcessingState::error);
    EXPECT_EQ(handler->playbackState().errorMessage, message);
    EXPECT_FALSE(handler->playbackState().playing);
    engine->pause(); // then the pause the handler asked for
    EXPECT_EQ(handler->playbackState().processingState, SessionProcessingState::error);
    EXPECT_FALSE(handler->playbackState().playing);

    // Playing again clears it.
    runTask(handler->play());
    EXPECT_TRUE(handler->playbackState().playing);
    EXPECT_NE(handler->playbackState().processingState, SessionProcessingState::error);
    EXPECT_FALSE(handler->playbackState().errorMessage);
}

TEST_F(HandlerTest, AFailedSkipIsShownWithTheTracksTitleAndReason) {
    std::vector<Track> catalog = makeCatalog(8);
    // Track 5 keeps its fields but loses its path, so skipping to it cannot load.
    TrackFields nowhere = catalog[5].fields();
    nowhere.title = QStringLiteral("Nowhere");
    nowhere.sourceType = QStringLiteral("dropbox");
    nowhere.pathOrUri.reset();
    catalog[5] = Track(std::move(nowhere));
    // Any load that includes track 6's path fails with an HTTP refusal, so that skip fails in the
    // player instead.
    engine->loadFailure = [](const std::vector<AudioSource>& sources) -> std::optional<QString> {
        for (const AudioSource& source : sources) {
            if (source.location == pathOf(6)) {
                return QStringLiteral("HTTP error 401 Unauthorized");
            }
        }
        return std::nullopt;
    };
    runTask(handler->playTracks(catalog, {}, 1));

    struct Case {
        const char* name;
        std::function<QCoro::Task<>()> step;
        QString message;
        QString item;
    };
    const std::vector<Case> cases{
        {"no playable path", [&] { return handler->skipToQueueItem(5); },
         QStringLiteral("Playback failed for Nowhere: No playable path for Nowhere"), QStringLiteral("t5")},
        {"the server refuses the stream", [&] { return handler->skipToQueueItem(6); },
         QStringLiteral("Playback failed for Track 6: HTTP error 401 Unauthorized"), QStringLiteral("t6")},
    };
    for (const Case& c : cases) {
        messages.clear();
        // A failed skip does not throw; it shows as exactly one message, the error state, not
        // playing, and the failed track as current.
        EXPECT_NO_THROW(runTask(c.step())) << c.name;
        EXPECT_EQ(messages, QStringList{c.message}) << c.name;
        const PlaybackState& state = handler->playbackState();
        EXPECT_EQ(state.processingState, SessionProcessingState::error) << c.name;
        EXPECT_EQ(state.errorMessage, c.message) << c.name;
        EXPECT_FALSE(state.playing) << c.name;
        EXPECT_EQ(currentId(), c.item) << c.name << ": the session names the track that failed";
    }

    // A track that cannot be resolved names the resolver's reason.
    handler->resolvePlayable = [](Track t) -> QCoro::Task<Track> {
        if (t.id() == QStringLiteral("t7")) {
            throw std::runtime_error("Local file missing for \"Track 7\". Use Details or Validate sources.");
        }
        co_return t;
    };
    messages.clear();
    runTask(handler->skipToQueueItem(7));
    EXPECT_EQ(messages, QStringList{QStringLiteral(
                            "Could not open Track 7: Local file missing for \"Track 7\". Use Details or "
                            "Validate sources.")});

    // The player moving on by itself into a failing entry is reported the same way.
    messages.clear();
    // Skipping to t4 and then letting it finish moves on by itself into the pathless t5, which
    // gives the same message as a direct skip.
    runTask(handler->skipToQueueItem(4));
    engine->complete();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 5000));
    EXPECT_EQ(messages.front(), QStringLiteral("Playback failed for Nowhere: No playable path for Nowhere"));
}

TEST_F(HandlerTest, WithoutGaplessThePlayerHoldsOneTrackAndTheHandlerWaitsBetweenTracks) {
    // With gapless off, each load carries one source, and after t1 ends the handler loads t2
    // itself; t1 is scrobbled once.
    handler->setGapless(false);
    EXPECT_FALSE(engine->gapless) << "the player's own setting follows";
    start(5, 1);
    engine->complete();
    ASSERT_TRUE(QTest::qWaitFor([&] { return currentId() == QStringLiteral("t2"); }, 5000));
    EXPECT_TRUE(engine->playing());
    EXPECT_EQ(scrobbled, QStringList{QStringLiteral("t1")});
    for (const auto& load : engine->loads) {
        EXPECT_EQ(load.sources.size(), 1u) << "one track at a time, so that the player stops at its end";
    }

    // Back on: the neighbours join around the playing track.
    handler->setGapless(true);
    EXPECT_TRUE(engine->gapless);
    ASSERT_TRUE(waitForWindow(0, 5));
    EXPECT_TRUE(engine->loads.back().keptCurrent);
    EXPECT_EQ(currentId(), QStringLiteral("t2"));
}
