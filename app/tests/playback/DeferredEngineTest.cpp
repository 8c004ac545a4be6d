// The player made when first needed: what it keeps meanwhile, the order in which
// waiting calls reach it, and a player that cannot be made.
#include "playback/DeferredEngine.h"
#include "ScriptedEngine.h"
#include "support/AsyncTest.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// A deferred engine on a scripted player, counting how often each step ran.
struct Deferred {
    // The first callback is the preparing step and returns a failure text, where non-empty text
    // means the player cannot be made. The second builds the scripted player or throws its failure
    // text. Both write the counters below, which the tests read.
    explicit Deferred(std::string prepareFailure = {}, std::string makeFailure = {})
        : engine(
              [this, prepareFailure] {
                  // This runs on a worker thread, as the first test checks, so the counter and the
                  // thread it saw are atomics.
                  ++prepared;
                  prepareThread = QThread::currentThread();
                  return prepareFailure;
              },
              [this, makeFailure]() -> std::unique_ptr<PlayerEngine> {
                  ++made;
                  if (!makeFailure.empty()) {
                      throw std::runtime_error(makeFailure);
                  }
                  // The engine owns the player; scripted is only a view so tests can inspect and
                  // drive it. loadDelay is read here, so a delay set after construction but before
                  // the first load still applies.
                  auto player = std::make_unique<ScriptedEngine>();
                  player->loadDelay = loadDelay;
                  scripted = player.get();
                  return player;
              }) {}

    std::atomic<int> prepared = 0;
    std::atomic<QThread*> prepareThread = nullptr;
    int made = 0;
    std::chrono::milliseconds loadDelay{0};
    ScriptedEngine* scripted = nullptr;
    // Declared last, the engine is built after the fields its callbacks write and destroyed before
    // them.
    DeferredEngine engine;
};

std::vector<AudioSource> sourcesOf(std::initializer_list<const char*> paths) {
    std::vector<AudioSource> out;
    for (const char* path : paths) {
        out.push_back(AudioSource::file(QString::fromLatin1(path)));
    }
    return out;
}

// This turns a task's outcome into text, the exception message or "no failure", so that expected
// reasons compare as strings.
std::string failureOf(QCoro::Task<> task) {
    try {
        runTask(std::move(task));
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

} // namespace

TEST(DeferredEngine, KeepsWhatItIsToldUntilThePlayerIsMadeThenHandsItOver) {
    Deferred d;
    QSignalSpy playing(&d.engine, &PlayerEngine::playingChanged);
    // Volume 40 with the mute flag set, kept until a player exists; the checks after the first
    // load see both arrive.
    d.engine.setVolume(40, true);
    d.engine.setGapless(false);
    // Play before any player exists is only remembered, yet it already reports playing and emits
    // playingChanged once.
    d.engine.play();
    EXPECT_TRUE(d.engine.playing());
    EXPECT_EQ(playing.count(), 1);
    EXPECT_EQ(d.engine.processingState(), ProcessingState::Idle);
    EXPECT_EQ(d.engine.sourceCount(), 0);
    EXPECT_FALSE(d.engine.currentIndex());

    // With nothing loaded there is nothing to stop, seek or keep: no player is made for it.
    runTask(d.engine.stop());
    runTask(d.engine.seek(5s));
    EXPECT_FALSE(runTask(d.engine.replaceAroundCurrent(sourcesOf({"/a.flac"}), 0)));
    EXPECT_EQ(d.prepared, 0);
    EXPECT_EQ(d.engine.engine(), nullptr);

    // The first load makes the player and hands it the kept volume, mute, gapless and play state,
    // then loads with start index 1.
    runTask(d.engine.setSources(sourcesOf({"/a.flac", "/b.flac"}), 1));
    ASSERT_NE(d.scripted, nullptr);
    EXPECT_EQ(d.engine.engine(), d.scripted);
    EXPECT_EQ(d.prepared, 1);
    EXPECT_EQ(d.made, 1);
    EXPECT_NE(d.prepareThread.load(), QThread::currentThread()) << "the slow step runs on a worker";
    EXPECT_EQ(d.scripted->volume, 40);
    EXPECT_TRUE(d.scripted->muted);
    EXPECT_FALSE(d.scripted->gapless);
    EXPECT_TRUE(d.scripted->playing());
    ASSERT_EQ(d.scripted->loads.size(), 1u);
    EXPECT_EQ(d.scripted->loads[0].startIndex, 1);
    EXPECT_EQ(d.engine.currentIndex(), std::optional(1));
    EXPECT_EQ(d.engine.processingState(), ProcessingState::Ready);

    // From now on everything goes to the player, and its news comes back.
    QSignalSpy errors(&d.engine, &PlayerEngine::errorOccurred);
    // Errors raised by the player come back out of the deferred engine unchanged.
    d.scripted->raiseError(QStringLiteral("device lost"));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), QStringLiteral("device lost"));
    d.engine.pause();
    EXPECT_FALSE(d.scripted->playing());
    d.engine.setVolume(70, false);
    EXPECT_EQ(d.scripted->volume, 70);
    runTask(d.engine.seek(3s));
    EXPECT_EQ(d.scripted->seeks, std::vector<PlayerEngine::Duration>{3s});
    runTask(d.engine.setSources(sourcesOf({"/c.flac"}), 0));
    EXPECT_EQ(d.made, 1) << "made once";
}

TEST(DeferredEngine, LoadsAskedForBeforeThePlayerExistsReachItInTheirOrder) {
    Deferred d;
    // Loads take 30 ms, so the first is still running on the player when the second arrives.
    d.loadDelay = 30ms;
    // Both start at once and wait for the player; the later one interrupts the earlier
    // as it would on a player that had been there all along.
    QCoro::Task<> first = d.engine.setSources(sourcesOf({"/first.flac"}), 0);
    QCoro::Task<> second = d.engine.setSources(sourcesOf({"/second.flac"}), 0);
    // Awaiting only the second load is enough; the first then fails with the player's interruption
    // text, and both loads reached the player in the order they were asked for.
    runTask(std::move(second));
    EXPECT_EQ(failureOf(std::move(first)), "Loading interrupted");
    ASSERT_NE(d.scripted, nullptr);
    ASSERT_EQ(d.scripted->loads.size(), 2u);
    EXPECT_EQ(d.scripted->loads[0].sources[0].location, QStringLiteral("/first.flac"));
    EXPECT_EQ(d.scripted->loadedLocations(), QStringList{QStringLiteral("/second.flac")});
    EXPECT_EQ(d.prepared, 1);
}

TEST(DeferredEngine, WarmingUpMakesThePlayerAheadOfNeedAndOnlyOnce) {
    Deferred d;
    // Repeated warm-ups before and after the player exists must still prepare and make it only
    // once.
    d.engine.warmUp();
    d.engine.warmUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.engine.engine() != nullptr; }, 10'000));
    d.engine.warmUp();
    runTask(d.engine.setSources(sourcesOf({"/a.flac"}), 0));
    EXPECT_EQ(d.prepared, 1);
    EXPECT_EQ(d.made, 1);
}

TEST(DeferredEngine, APlayerThatCannotBeMadeFailsEveryCallThatNeedsItWithTheReason) {
    struct Case {
        std::string prepareFailure;
        std::string makeFailure;
        std::string expected;
    };
    // The first case fails in preparing and the second in making; either way each call that needs
    // the player fails with that text.
    const std::vector<Case> cases{
        {"libmpv.so.2 could not be loaded: gone", "", "libmpv.so.2 could not be loaded: gone"},
        {"", "libmpv could not start: no audio output", "libmpv could not start: no audio output"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh engine, so nothing is carried over from the previous case.
        Deferred d(c.prepareFailure, c.makeFailure);
        d.engine.setVolume(10, false);
        d.engine.play();
        EXPECT_EQ(failureOf(d.engine.setSources(sourcesOf({"/a.flac"}), 0)), c.expected);
        EXPECT_EQ(failureOf(d.engine.addSource(AudioSource::file(QStringLiteral("/b.flac")))), c.expected);
        EXPECT_EQ(failureOf(d.engine.setEqualizerEnabled(true)), c.expected);
        // Nothing was loaded, so these have nothing to do and do not fail.
        runTask(d.engine.stop());
        EXPECT_FALSE(runTask(d.engine.replaceAroundCurrent(sourcesOf({"/a.flac"}), 0)));
        d.engine.pause();
        EXPECT_EQ(d.engine.engine(), nullptr);
        EXPECT_EQ(d.engine.processingState(), ProcessingState::Idle);
        // After one failed attempt the failure is kept: three calls that needed the player still
        // prepared only once.
        EXPECT_EQ(d.prepared, 1) << "not tried again: " << c.expected;
    }
}
