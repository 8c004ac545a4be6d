// Queue edits, video mirroring and the equalizer as the handler drives them.
#include "HandlerFixture.h"

// Starts at index 2 of five tracks. Removing index 2 makes t3 take its place, so the engine must
// now play t3.
TEST_F(HandlerTest, RemovingTheCurrentEntryReloadsTheOneThatTookItsPlace) {
    start(5, 2);
    ASSERT_TRUE(waitForWindow(0, 5));
    // A non-zero position shows that the successor begins at zero instead of taking over the
    // removed track's position.
    engine->setPosition(20s);
    runTask(handler->removeQueueIndex(2));
    ASSERT_EQ(handler->catalog().size(), 4u);
    EXPECT_EQ(currentId(), QStringLiteral("t3"));
    EXPECT_EQ(engine->loadedLocations().at(*engine->currentIndex()), pathOf(3));
    EXPECT_EQ(engine->position(), 0s) << "from its beginning";
    EXPECT_TRUE(engine->playing()) << "the removed track played, so its successor does";
    EXPECT_EQ(started.back(), QStringLiteral("t3"));

    // Paused: the successor waits, paused as well.
    runTask(handler->pause());
    // After the first removal the catalog is t0, t1, t3, t4. Removing index 2 again drops t3, so
    // t4 becomes current but stays paused.
    runTask(handler->removeQueueIndex(2));
    EXPECT_EQ(currentId(), QStringLiteral("t4"));
    EXPECT_FALSE(engine->playing());
    // The catalog is now t0, t1, t4, with t4 already at index 2; this selects it again before the
    // next case.
    runTask(handler->skipToQueueItem(2));

    // Removing an entry before the current one keeps the current track.
    runTask(handler->removeQueueIndex(0));
    EXPECT_EQ(currentId(), QStringLiteral("t4"));
    EXPECT_EQ(handler->currentAbsoluteIndex(), 1);

    // Index 9 is past the two remaining entries; the size staying at 2 shows nothing was removed.
    runTask(handler->removeQueueIndex(9)); // outside: ignored
    EXPECT_EQ(handler->catalog().size(), 2u);
}

// With one entry nothing can take over after the removal. The engine is stopped once, the catalog,
// queue and current item are cleared, and the state reports idle.
TEST_F(HandlerTest, RemovingTheOnlyEntryStopsAndClearsEverything) {
    start(1, 0);
    runTask(handler->removeQueueIndex(0));
    EXPECT_EQ(engine->stops, 1);
    EXPECT_TRUE(handler->catalog().empty());
    EXPECT_TRUE(handler->queue().empty());
    EXPECT_FALSE(handler->mediaItem());
    EXPECT_FALSE(handler->currentTrack());
    EXPECT_EQ(handler->playbackState().processingState, SessionProcessingState::idle);
}

// Both a plain stop and audioEngineStop must cancel the pending neighbour expansion. Each round
// starts a fresh ten-track play at index 5.
TEST_F(HandlerTest, StoppedPlaybackStaysStopped) {
    for (bool video : {false, true}) {
        start(10, 5);
        if (video) {
            runTask(handler->audioEngineStop()); // a video takes over
        } else {
            runTask(handler->stop());
        }
        // Counting loads right after the stop lets the wait below catch any load the cancelled
        // expansion would still make.
        const auto loads = engine->loads.size();
        // Long past the moment the neighbours would have been loaded.
        QTest::qWait(100);
        EXPECT_EQ(engine->loads.size(), loads) << (video ? "video" : "stop");
        EXPECT_TRUE(engine->sources.empty());
        EXPECT_FALSE(engine->playing());
    }
}

// Headers exist for t2 and t3. After clearing, only the current t2 and its header remain, and the
// engine keeps playing at 12 s.
TEST_F(HandlerTest, ClearQueueKeepsOnlyTheCurrentTrackAndItsHeaders) {
    QHash<QString, HeaderMap> headers;
    headers.insert(QStringLiteral("t2"), {{QStringLiteral("Authorization"), QStringLiteral("Bearer two")}});
    headers.insert(QStringLiteral("t3"), {{QStringLiteral("Authorization"), QStringLiteral("Bearer three")}});
    // playTracks takes per-track headers keyed by track id.
    runTask(handler->playTracks(makeCatalog(6), headers, 2));
    engine->setPosition(12s);
    runTask(handler->clearQueueKeepingCurrent());
    ASSERT_EQ(handler->catalog().size(), 1u);
    EXPECT_EQ(handler->catalog()[0].id(), QStringLiteral("t2"));
    EXPECT_EQ(handler->trackHeaders().keys(), QStringList{QStringLiteral("t2")});
    // The engine is left with exactly one source, the current track's path.
    EXPECT_EQ(engine->loadedLocations(), QStringList{pathOf(2)});
    EXPECT_TRUE(engine->playing()) << "the current track plays on";
    EXPECT_EQ(engine->position(), 12s);
}

// Starting at t1 of five tracks, playNext places t99 at index 2, between t1 and t2, and stores its
// headers under id t99.
TEST_F(HandlerTest, PlayNextInsertsAfterTheCurrentTrack) {
    start(5, 1);
    runTask(handler->playNext(makeTrack(99), HeaderMap{{QStringLiteral("X-Token"), QStringLiteral("n")}}));
    QStringList ids;
    for (const Track& t : handler->catalog()) {
        ids << t.id();
    }
    EXPECT_EQ(ids, (QStringList{"t0", "t1", "t99", "t2", "t3", "t4"}));
    EXPECT_EQ(currentId(), QStringLiteral("t1"));
    EXPECT_EQ(handler->trackHeaders().value(QStringLiteral("t99")).value(QStringLiteral("X-Token")),
              QStringLiteral("n"));
    // Next follows catalog order, so the inserted track is the one that plays next.
    runTask(handler->skipToNext());
    EXPECT_EQ(currentId(), QStringLiteral("t99"));
}

// A two-track window 0..2 is loaded, then four tracks are enqueued. The catalog grows to 6, and
// windowEnd moves from 2 to 5, taking entries 2, 3 and 4 (t10, t11, t12). Entry 5 (t13) stays out
// of the engine.
TEST_F(HandlerTest, EnqueueJoinsTheWindowOnlyWhereItFollowsDirectly) {
    start(2, 0);
    ASSERT_TRUE(waitForWindow(0, 2));
    runTask(handler->enqueue({makeTrack(10), makeTrack(11), makeTrack(12), makeTrack(13)}, {}));
    EXPECT_EQ(handler->catalog().size(), 6u);
    // The window had room for three more consecutive entries.
    EXPECT_EQ(handler->windowEnd(), 5);
    EXPECT_EQ(engine->loadedLocations(),
              (QStringList{pathOf(0), pathOf(1), pathOf(10), pathOf(11), pathOf(12)}));
    // The session queue holds the five loaded entries, not the six catalog entries.
    EXPECT_EQ(handler->queue().size(), 5u);

    // Into an empty queue: playback starts at the first new track.
    auto fresh = std::make_unique<VidovaDodozaRazaruv>(new ScriptedEngine);
    // fresh has its own engine and default options, and none of the fixture's callbacks.
    runTask(fresh->enqueue({makeTrack(1), makeTrack(2)}, {}));
    EXPECT_EQ(fresh->mediaItem()->id, QStringLiteral("t1"));
    EXPECT_TRUE(fresh->player()->playing());
}

// The video at index 1 is handed to the application. While its state is mirrored, transport
// requests go to the onExternal callbacks instead of the engine.
TEST_F(HandlerTest, MirroredVideoTakesTheSessionsTransport) {
    std::vector<Track> catalog = makeCatalog(4);
    TrackFields video = catalog[1].fields();
    video.mediaKind = QStringLiteral("video");
    catalog[1] = Track(video);
    QStringList calls;
    // calls records the order in which the handler forwards requests to the application.
    handler->onExternalPlay = [&] { calls << QStringLiteral("play"); };
    handler->onExternalPause = [&] { calls << QStringLiteral("pause"); };
    handler->onExternalSeek = [&](std::chrono::microseconds p) {
        calls << QStringLiteral("seek %1").arg(p.count());
    };
    handler->onPlayVideo = [&](const Track& t, int) { calls << QStringLiteral("video ") + t.id(); };

    // setCatalogWindow fills the session queue without loading anything into the engine.
    handler->setCatalogWindow(catalog, 1);
    EXPECT_EQ(handler->queue().size(), 4u);
    EXPECT_TRUE(engine->loads.empty()) << "the video path does not touch the player";
    // Adopting makes the video's media item current at index 1. updateExternalPlayback then
    // supplies the playing flag, position and duration, and the duration replaces the item's own.
    handler->adoptExternalPlayback(mediaItemFor(catalog[1]), 1);
    handler->updateExternalPlayback(true, 42s, 300s);
    EXPECT_EQ(handler->mediaItem()->duration, 300s);
    EXPECT_EQ(handler->playbackState().queueIndex, 1);

    // Pause is forwarded to the application. The session keeps the last reported 42 s position and
    // switches the play/pause control's label to Play.
    runTask(handler->pause());
    EXPECT_EQ(calls, QStringList{QStringLiteral("pause")});
    const PlaybackState& state = handler->playbackState();
    EXPECT_FALSE(state.playing);
    EXPECT_EQ(state.updatePosition, 42s);
    EXPECT_EQ(state.processingState, SessionProcessingState::ready);
    EXPECT_EQ(state.controls[1].label, QStringLiteral("Play"));

    runTask(handler->seek(10s));
    runTask(handler->play());
    // The seek reaches the callback in microseconds: 10 s arrives as 10000000.
    EXPECT_EQ(calls, (QStringList{"pause", "seek 10000000", "play"}));
    EXPECT_TRUE(handler->playbackState().playing);
    EXPECT_EQ(handler->playbackState().updatePosition, 10s);

    // Player events do not reach the session while a video is mirrored.
    engine->reportDuration(5s);
    EXPECT_EQ(handler->playbackState().updatePosition, 10s);

    // "Previous" within 3 s of the video goes to the audio entry before it, which
    // ends the mirroring and plays the audio.
    handler->updateExternalPlayback(std::nullopt, 2s);
    runTask(handler->skipToPrevious());
    EXPECT_FALSE(handler->externalActive());
    EXPECT_EQ(currentId(), QStringLiteral("t0"));
    EXPECT_TRUE(engine->playing());
    // Leaving the video pauses it through the external callback before the audio entry plays.
    EXPECT_EQ(calls.back(), QStringLiteral("pause"));

    // Skipping onto the video hands it to the application.
    runTask(handler->skipToNext());
    EXPECT_EQ(calls.back(), QStringLiteral("video t1"));

    // A play request leaves external mode.
    handler->adoptExternalPlayback(mediaItemFor(catalog[1]), 1);
    start(3, 0);
    EXPECT_FALSE(handler->externalActive());
}

// mediaItemFor fills a missing artist with a placeholder and turns durationMs into a duration. In
// the extras, localPath is preferred over pathOrUri, and an artwork path that is not http(s) is
// kept only in the extras.
TEST_F(HandlerTest, MediaItemsCarryTheTrack) {
    TrackFields f;
    f.id = QStringLiteral("a");
    f.title = QStringLiteral("Song");
    f.sourceType = QStringLiteral("gdrive");
    f.remoteId = QStringLiteral("r1");
    f.pathOrUri = QStringLiteral("r1");
    f.localPath = QStringLiteral("/offline/a.mp3");
    // 61000 ms becomes a 61 s duration.
    f.durationMs = 61000;
    f.artworkUrl = QStringLiteral("/covers/a.jpg");
    const MediaItem item = mediaItemFor(Track(f));
    EXPECT_EQ(item.artist, QStringLiteral("Unknown artist"));
    EXPECT_EQ(item.duration, 61s);
    EXPECT_FALSE(item.artworkUri) << "only http(s) artwork reaches the session";
    EXPECT_EQ(item.extras.value(QStringLiteral("pathOrUri")), QStringLiteral("/offline/a.mp3"));
    EXPECT_EQ(item.extras.value(QStringLiteral("artworkUrl")), QStringLiteral("/covers/a.jpg"));
    // Only an https address then appears as the item's artwork URI.
    f.artworkUrl = QStringLiteral("https://img.example/a.jpg");
    EXPECT_EQ(mediaItemFor(Track(f)).artworkUri, QUrl(QStringLiteral("https://img.example/a.jpg")));
}

// Each of the engine's six bands takes the stored gain of the nearest stored frequency, clamped to
// the engine's range. For example, engine band 0 at 60 Hz reads the 64 Hz value, 2.
TEST_F(HandlerTest, EqualizerMapsStoredBandsOntoTheEffectsBands) {
    // The fields are the minimum gain, the maximum gain, and the engine's band centre frequencies
    // in the engine's own band order, which is not sorted here.
    engine->eqParameters = {-10, 10, {60, 230, 910, 3600, 14000, 750}};
    // The bands are stored while the effect is off and sent only once it is enabled.
    runTask(handler->applyEqualizerBands({1, 2, 3, 4, 5, 6, 7, 8, 9, 12}));
    EXPECT_TRUE(engine->bandGains.empty()) << "nothing is applied while the effect is off";

    runTask(handler->setEqualizerEnabled(true));
    // 60→64, 230→250, 910→1k, 3600→4k, 14000→16k (+12 clamped to +10),
    // 750 lies exactly between 500 and 1k: the lower band wins.
    const std::vector<std::pair<int, double>> expected{{0, 2}, {1, 4}, {2, 6}, {3, 8}, {4, 10}, {5, 5}};
    EXPECT_EQ(engine->bandGains, expected);

    engine->bandGains.clear();
    // Only three stored values. The -20 sits at the lowest stored frequency, which no engine band
    // maps to; 64 Hz holds 0; every frequency past the list reads 0. So all six engine bands get
    // 0.
    runTask(handler->applyEqualizerBands({-20, 0, 0}));
    const std::vector<std::pair<int, double>> shortList{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
    EXPECT_EQ(engine->bandGains, shortList) << "bands past the stored list get 0";
}

// The engine answers its parameter request after 2 s. The handler still enables the effect but
// sends no gains.
TEST_F(HandlerTest, EqualizerGivesUpWhenTheEffectDoesNotAnswerInTime) {
    engine->eqParametersDelay = 2s; // the handler's limit here is 200 ms
    runTask(handler->setEqualizerEnabled(true));
    EXPECT_TRUE(engine->bandGains.empty());
    EXPECT_TRUE(engine->equalizerEnabled());
}

// Stored gains are sent again after each new start. The scripted engine reports ten bands here, so
// all ten gains arrive and band 5 carries the stored 9.
TEST_F(HandlerTest, EqualizerIsReappliedAfterEveryStart) {
    runTask(handler->setEqualizerEnabled(true));
    runTask(handler->applyEqualizerBands({0, 0, 0, 0, 0, 9, 0, 0, 0, 0}));
    engine->bandGains.clear();
    start(2, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->bandGains.size() == 10; }, 5000));
    EXPECT_EQ(engine->bandGains[5], (std::pair<int, double>{5, 9}));
}

// A start at 0 still has its neighbour expansion pending, and loads take 80 ms. A skip to 5 in
// that gap must neither fail nor be overridden by the earlier start's load.
TEST_F(HandlerTest, ASkipWhileTheStartsNeighboursAreDueWinsAndPlays) {
    runTask(handler->playTracks(makeCatalog(10), {}, 0));
    engine->pause();          // the user paused the first track, then skips at once
    engine->loadDelay = 80ms; // longer than the expansion delay of the start
    bool failed = false;
    bool done = false;
    // The coroutine turns any exception into failed and sets done, so the test can poll instead of
    // blocking in runTask.
    auto skip = [&]() -> QCoro::Task<> {
        try {
            co_await handler->skipToQueueItem(5);
        } catch (...) {
            failed = true;
        }
        done = true;
    };
    // Kept in a local so the task stays alive while the test waits on done.
    QCoro::Task<> running = skip();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 3000));
    QTest::qWait(100); // anything still due has run by now
    EXPECT_FALSE(failed);
    EXPECT_EQ(handler->currentAbsoluteIndex(), 5);
    EXPECT_EQ(engine->loadedLocations().at(*engine->currentIndex()), pathOf(5));
    EXPECT_TRUE(engine->playing());
}

// Entry 2 is a video. The first window grows only up to it, an enqueued video is kept out as well,
// and finishing the audio before it calls onPlayVideo with t2.
TEST_F(HandlerTest, VideosInTheQueueAreNeverLoadedIntoTheAudioPlayer) {
    std::vector<Track> catalog = makeCatalog(4);
    TrackFields video = catalog[2].fields();
    video.mediaKind = QStringLiteral("video");
    catalog[2] = Track(std::move(video));
    QStringList videos;
    handler->onPlayVideo = [&](const Track& t, int) { videos << t.id(); };
    runTask(handler->playTracks(catalog, {}, 0));
    // The window grows to the next audio track and stops at the video.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->loadedLocations() == pathsOf(0, 2); }, 5000))
        << engine->loadedLocations().join(QLatin1Char(' ')).toStdString();

    // Queued videos stay out of the player as well.
    TrackFields queued = makeTrack(7).fields();
    queued.mediaKind = QStringLiteral("video");
    // The catalog grows to five entries, but the engine's sources stay t0 and t1.
    runTask(handler->enqueue({Track(std::move(queued))}, {}));
    EXPECT_EQ(engine->loadedLocations(), pathsOf(0, 2));
    EXPECT_EQ(handler->catalog().size(), 5u);

    // The audio before the video ends: the video session takes over.
    engine->advanceTo(1);
    // Completing t1, the last loaded source, leaves the video next, so the handler hands t2 to the
    // application instead of loading it.
    engine->complete();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !videos.isEmpty(); }, 2000));
    EXPECT_EQ(videos, QStringList{"t2"});
}
