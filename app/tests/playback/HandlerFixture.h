/*
 * Shared fixture for the handler tests. The helpers build numbered tracks whose id, title, artist
 * and path all carry the same number, so tests can compare ids or paths by index. HandlerTest
 * wires a VidovaDodozaRazaruv to a ScriptedEngine with short delays. It records the handler's
 * start, scrobble and status callbacks into lists that tests read after driving the handler with
 * runTask and waiting with QTest helpers.
 */
#pragma once

#include "ScriptedEngine.h"
#include "playback/VidovaDodozaRazaruv.h"
#include "support/AsyncTest.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

// Track i gets id "t<i>" and the path "/music/<i>.flac". pathOf(i) builds the same path, so a test
// can match loaded locations without going through the track.
inline Track makeTrack(int i, QString sourceType = QStringLiteral("local_import")) {
    TrackFields f;
    f.id = QStringLiteral("t%1").arg(i);
    f.title = QStringLiteral("Track %1").arg(i);
    f.artist = QStringLiteral("Artist %1").arg(i);
    f.album = QStringLiteral("Album");
    f.sourceType = std::move(sourceType);
    f.pathOrUri = QStringLiteral("/music/%1.flac").arg(i);
    return Track(std::move(f));
}

// Tracks 0 to n-1 in order, so a catalog index and its track number coincide: makeCatalog(5)[2]
// has id t2.
inline std::vector<Track> makeCatalog(int n) {
    std::vector<Track> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(makeTrack(i));
    }
    return out;
}

inline QStringList idsOf(const std::vector<Track>& tracks) {
    QStringList out;
    for (const Track& t : tracks) {
        out << t.id();
    }
    return out;
}

inline QString pathOf(int i) {
    return QStringLiteral("/music/%1.flac").arg(i);
}

// The range is half-open: pathsOf(48, 53) yields five paths, 48 to 52, matching a window with
// windowStart 48 and windowEnd 53.
inline QStringList pathsOf(int from, int to) {
    QStringList out;
    for (int i = from; i < to; ++i) {
        out << pathOf(i);
    }
    return out;
}

// A handler on a scripted player with short delays; the delays' lengths are not what
// these tests check, only what happens after them.
class HandlerTest : public ::testing::Test {
protected:
    HandlerTest() {
        VidovaDodozaRazaruv::Options options;
        options.expansionDelay = 20ms;
        options.nonGaplessDelay = 20ms;
        options.equalizerParametersLimit = 200ms;
        options.randomSeed = 7;
        // The engine goes to the handler as a raw pointer. The fixture keeps its own copy of the
        // pointer to inspect loads, sources, seeks and position, and never deletes it.
        engine = new ScriptedEngine;
        handler = std::make_unique<VidovaDodozaRazaruv>(engine, options);
        // Each started and scrobbled track is recorded by id, and each status message by its text,
        // for later assertions.
        handler->onTrackStarted = [this](const Track& t) { started << t.id(); };
        handler->onTrackScrobble = [this](const Track& t) { scrobbled << t.id(); };
        handler->onStatusMessage = [this](const QString& m) { messages << m; };
    }

    // Runs playTracks with no headers until it finishes. Only the start track is loaded at that
    // point; the neighbours follow after expansionDelay, so call waitForWindow for them.
    void start(int n, int index) { runTask(handler->playTracks(makeCatalog(n), {}, index)); }
    // Waits for the window that the expansion after a start loads.
    bool waitForWindow(int start, int end) {
        // Polls for up to 5 s. The source count check makes the wait last until the engine really
        // holds end - start sources, not only until the handler's window bounds have moved.
        return QTest::qWaitFor(
            [&] {
                return handler->windowStart() == start && handler->windowEnd() == end &&
                       engine->sourceCount() == end - start;
            },
            5000);
    }
    // Returns an empty string when there is no media item, so a comparison with an id fails
    // instead of dereferencing nothing.
    QString currentId() const { return handler->mediaItem() ? handler->mediaItem()->id : QString(); }
    // Gives the index inside the most recent load at which the engine was told to start. It needs
    // at least one recorded load.
    int lastStartIndex() const { return engine->loads.back().startIndex; }

    ScriptedEngine* engine;
    std::unique_ptr<VidovaDodozaRazaruv> handler;
    QStringList started;
    QStringList scrobbled;
    QStringList messages;
};
