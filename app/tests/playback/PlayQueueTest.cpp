// The play queue's decisions as plain tables: no player, no event loop.
#include "playback/PlayQueue.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <set>

using namespace std::chrono_literals;
using Step = PlayQueue::Step;

namespace {

// Entry i gets the id "t<i>", so tests can name entries by id after edits shift their positions.
// The video flag only changes mediaKind, which the window tests treat as a boundary.
Track entry(int i, bool video = false) {
    TrackFields f;
    f.id = QStringLiteral("t%1").arg(i);
    f.title = QStringLiteral("Track %1").arg(i);
    f.sourceType = QStringLiteral("local_import");
    f.pathOrUri = QStringLiteral("/music/%1.flac").arg(i);
    f.mediaKind = video ? QStringLiteral("video") : QStringLiteral("audio");
    return Track(std::move(f));
}

// Builds n entries where index i holds id "t<i>". Positions listed in videos become video entries.
std::vector<Track> catalogOf(int n, std::set<int> videos = {}) {
    std::vector<Track> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(entry(i, videos.count(i) > 0));
    }
    return out;
}

// Collects the ids in catalog order, for comparing against an expected list after an edit.
QStringList idsOf(const PlayQueue& queue) {
    QStringList out;
    for (const Track& t : queue.catalog()) {
        out << t.id();
    }
    return out;
}

// Returns an empty QString when there is no current track, so an empty queue still compares
// against an expected id.
QString currentId(const PlayQueue& queue) {
    return queue.currentTrack() ? queue.currentTrack()->id() : QString();
}

// Takes the vector by value, so sorting never touches the caller's order. After sorting, position
// i must hold exactly i. A duplicate or a gap fails at the first mismatch: {2,0,2} with n 3 sorts
// to {0,2,2} and fails at i 1. The final size check rejects extra values past n.
bool isPermutation(std::vector<int> order, int n) {
    std::sort(order.begin(), order.end());
    for (int i = 0; i < n; ++i) {
        if (i >= static_cast<int>(order.size()) || order[static_cast<std::size_t>(i)] != i) {
            return false;
        }
    }
    return static_cast<int>(order.size()) == n;
}

// A shuffled queue of n entries, current first in the order.
PlayQueue shuffledOf(int n, int current, PlayQueue::Random& random) {
    // Shuffle is switched on only after reset, so the order is built over the new catalog with
    // current as its first element.
    PlayQueue queue;
    queue.reset(catalogOf(n), current, random);
    queue.setShuffle(true, random);
    return queue;
}

// The fixed seed keeps every queue built here reproducible. Repeat is set after reset, which takes
// no repeat argument.
PlayQueue queueOf(int n, int current, PlaybackRepeatMode repeat = PlaybackRepeatMode::off,
                  std::set<int> videos = {}) {
    PlayQueue::Random random(7);
    PlayQueue queue;
    queue.reset(catalogOf(n, std::move(videos)), current, random);
    queue.setRepeat(repeat);
    return queue;
}

} // namespace

// Covers the unshuffled order only. The position passed to previous decides whether previous
// restarts the entry or steps back.
TEST(PlayQueue, NextAndPreviousInCatalogOrder) {
    using R = PlaybackRepeatMode;
    struct Case {
        const char* name;
        int n;
        int current;
        R repeat;
        std::chrono::microseconds position;
        Step next;
        Step previous;
    };
    // The 3 s threshold is strict: 3500 ms restarts, while exactly 3 s still goes to the previous
    // entry. Repeat one does not hold the current entry on next or previous.
    const std::vector<Case> cases{
        {"one entry, repeat off", 1, 0, R::off, 0s, Step::stay(), Step::stay()},
        {"one entry, repeat all: through index 0", 1, 0, R::all, 0s, Step::go(0), Step::go(0)},
        {"middle", 5, 2, R::off, 1s, Step::go(3), Step::go(1)},
        {"last, repeat off", 5, 4, R::off, 0s, Step::stay(), Step::go(3)},
        {"last, repeat all wraps", 5, 4, R::all, 0s, Step::go(0), Step::go(3)},
        {"first, repeat off", 5, 0, R::off, 0s, Step::go(1), Step::stay()},
        {"first, repeat all wraps back", 5, 0, R::all, 0s, Step::go(1), Step::go(4)},
        {"repeat one: the user's next still goes on", 5, 2, R::one, 0s, Step::go(3), Step::go(1)},
        {"more than 3 s in: previous restarts", 5, 2, R::off, 3500ms, Step::go(3), Step::restart()},
        {"exactly 3 s is not after", 5, 2, R::off, 3s, Step::go(3), Step::go(1)},
    };
    for (const Case& c : cases) {
        // Each case builds a fresh queue, so no case sees another's repeat mode or current entry.
        const PlayQueue queue = queueOf(c.n, c.current, c.repeat);
        EXPECT_EQ(queue.next(), c.next) << c.name;
        EXPECT_EQ(queue.previous(c.position), c.previous) << c.name;
    }
    // A default-constructed queue has no catalog, so next has nowhere to go.
    EXPECT_EQ(PlayQueue().next(), Step::stay()) << "an empty queue goes nowhere";
}

TEST(PlayQueue, ShuffledOrderStartsWithTheCurrentEntryAndDecidesNextAndPrevious) {
    // With seed 11 the order is a permutation of 0..19 whose first element is the current entry 7.
    PlayQueue::Random random(11);
    PlayQueue queue = shuffledOf(20, 7, random);
    const std::vector<int> order = queue.shuffleOrder();
    ASSERT_TRUE(isPermutation(order, 20));
    ASSERT_EQ(order.front(), 7);

    EXPECT_EQ(queue.next(), Step::go(order[1]));
    // At the first entry of the order, previous goes to the order's last entry even with repeat
    // off.
    EXPECT_EQ(queue.previous(0s), Step::go(order.back())) << "before the first of the order: its last";
    queue.setCurrent(order[5]);
    EXPECT_EQ(queue.next(), Step::go(order[6]));
    EXPECT_EQ(queue.previous(0s), Step::go(order[4]));
    queue.setCurrent(order.back());
    // At the end of a shuffled order, next returns pause rather than the stay an unshuffled last
    // entry gives.
    EXPECT_EQ(queue.next(), Step::pause()) << "the order is through and nothing repeats";
    queue.setRepeat(PlaybackRepeatMode::all);
    EXPECT_EQ(queue.next(), Step::go(order.front()));

    // Turning shuffle off resets the order to catalog order, so it starts at 0.
    queue.setShuffle(false, random);
    EXPECT_EQ(queue.shuffleOrder().front(), 0) << "plain order again";
}

// A window is the target plus up to two entries on each side, clipped to the catalog. A video on
// either side cuts it short, and repeat one or no gapless leaves only the target. With target 4
// and a video at 2, the window starts at 3 and runs to 6.
TEST(PlayQueue, WindowAroundTheTarget) {
    using R = PlaybackRepeatMode;
    struct Case {
        const char* name;
        int n;
        int target;
        std::set<int> videos;
        R repeat;
        bool gapless;
        std::vector<int> window;
    };
    const std::vector<Case> cases{
        {"start of a long catalog", 100, 0, {}, R::off, true, {0, 1, 2}},
        {"two on each side", 100, 50, {}, R::off, true, {48, 49, 50, 51, 52}},
        {"end of the catalog", 100, 99, {}, R::off, true, {97, 98, 99}},
        {"catalog of one", 1, 0, {}, R::off, true, {0}},
        {"target clamped", 3, 9, {}, R::off, true, {0, 1, 2}},
        {"stops before a video after", 10, 0, {2}, R::off, true, {0, 1}},
        {"starts after a video before", 10, 4, {2}, R::off, true, {3, 4, 5, 6}},
        {"repeat one holds the target alone", 10, 4, {}, R::one, true, {4}},
        {"without gapless the target alone", 10, 4, {}, R::off, false, {4}},
    };
    for (const Case& c : cases) {
        const PlayQueue queue = queueOf(c.n, c.target, c.repeat, c.videos);
        EXPECT_EQ(queue.windowFor(c.target, c.gapless), c.window) << c.name;
        // Every case must also fit within kWindowSize.
        EXPECT_LE(static_cast<int>(queue.windowFor(c.target, c.gapless).size()), PlayQueue::kWindowSize);
    }
    // Called with only a target, windowFor uses its default gapless setting. An empty queue yields
    // an empty window.
    EXPECT_TRUE(PlayQueue().windowFor(0).empty());
}

TEST(PlayQueue, ShuffledWindowIsTheTargetAndWhatTheOrderPlaysAfterIt) {
    // A shuffled window holds only the target and the single entry the order plays after it.
    PlayQueue::Random random(3);
    PlayQueue queue = shuffledOf(10, 2, random);
    const std::vector<int> order = queue.shuffleOrder();
    EXPECT_EQ(queue.windowFor(order[0]), (std::vector<int>{order[0], order[1]}));
    EXPECT_EQ(queue.windowFor(order.back()), std::vector<int>{order.back()}) << "nothing after the last";
    queue.setRepeat(PlaybackRepeatMode::all);
    // With repeat all, the window of the last entry wraps to the front of the order.
    EXPECT_EQ(queue.windowFor(order.back()), (std::vector<int>{order.back(), order.front()}));

    // A video next in the order stays out of the window.
    PlayQueue withVideo = shuffledOf(10, 2, random);
    const int following = withVideo.shuffleOrder()[1];
    // Replaces the entry that follows index 2 in the order with a video copy of itself, so the
    // window of 2 shrinks to 2 alone.
    withVideo.replace(following, entry(following, /*video=*/true));
    EXPECT_EQ(withVideo.windowFor(2), std::vector<int>{2});
}

// Each edit returns a Remap from old catalog positions to new ones, with nullopt for a removed
// entry. In the first case, inserting after current 1 of 5 puts t99 at 2, so old 2 maps to 3 and
// old 4 to 5.
TEST(PlayQueue, EditsKeepTheCurrentEntry) {
    struct Case {
        const char* name;
        int n;
        int current;
        std::function<PlayQueue::Remap(PlayQueue&)> edit;
        QStringList ids;
        QString current_;
        std::vector<std::pair<int, std::optional<int>>> moves; // old position → new
    };
    const std::vector<Case> cases{
        {"play next goes right after the current entry",
         5,
         1,
         [](PlayQueue& q) { return q.insertNext(entry(99)); },
         QStringList{"t0", "t1", "t99", "t2", "t3", "t4"},
         "t1",
         {{0, 0}, {1, 1}, {2, 3}, {4, 5}}},
        {"play next after the last entry",
         3,
         2,
         [](PlayQueue& q) { return q.insertNext(entry(99)); },
         QStringList{"t0", "t1", "t2", "t99"},
         "t2",
         {{2, 2}}},
        {"removing an entry before the current one",
         5,
         3,
         [](PlayQueue& q) { return q.remove(0); },
         QStringList{"t1", "t2", "t3", "t4"},
         "t3",
         {{0, std::nullopt}, {3, 2}, {4, 3}}},
        {"removing an entry after the current one",
         5,
         1,
         [](PlayQueue& q) { return q.remove(3); },
         QStringList{"t0", "t1", "t2", "t4"},
         "t1",
         {{1, 1}, {3, std::nullopt}, {4, 3}}},
        {"removing the current entry: the one that took its place",
         5,
         2,
         [](PlayQueue& q) { return q.remove(2); },
         QStringList{"t0", "t1", "t3", "t4"},
         "t3",
         {{2, std::nullopt}, {3, 2}}},
        {"removing the current last entry: the new last one",
         3,
         2,
         [](PlayQueue& q) { return q.remove(2); },
         QStringList{"t0", "t1"},
         "t1",
         {{1, 1}}},
        {"removing outside the catalog changes nothing",
         3,
         1,
         [](PlayQueue& q) { return q.remove(7); },
         QStringList{"t0", "t1", "t2"},
         "t1",
         {{2, 2}}},
        {"clearing keeps only the current entry",
         5,
         3,
         [](PlayQueue& q) { return q.keepOnlyCurrent(); },
         QStringList{"t3"},
         "t3",
         {{3, 0}, {0, std::nullopt}, {4, std::nullopt}}},
    };
    // Besides ids, the current entry and the remap, every edit must leave the shuffle order a
    // permutation of the new size, even when shuffle is off.
    for (const Case& c : cases) {
        PlayQueue queue = queueOf(c.n, c.current);
        const PlayQueue::Remap remap = c.edit(queue);
        EXPECT_EQ(idsOf(queue), c.ids) << c.name;
        EXPECT_EQ(currentId(queue), c.current_) << c.name;
        for (const auto& [before, after] : c.moves) {
            EXPECT_EQ(remap(before), after) << c.name << " position " << before;
        }
        EXPECT_TRUE(isPermutation(queue.shuffleOrder(), queue.size())) << c.name;
    }
    // Removing the only entry empties the queue and leaves it with no current position.
    PlayQueue last = queueOf(1, 0);
    last.remove(0);
    EXPECT_TRUE(last.empty());
    EXPECT_FALSE(last.current());
}

TEST(PlayQueue, ShuffledEditsKeepWhatWasPlayedAndPlayNextComesNext) {
    PlayQueue::Random random(5);
    PlayQueue queue = shuffledOf(8, 0, random);
    // Three entries of the order played.
    for (int k = 0; k < 3; ++k) {
        // Each step moves current to the entry next names, so after three steps the current entry
        // is order[3].
        queue.setCurrent(queue.next().index);
    }
    const std::vector<int> before = queue.shuffleOrder();
    // Four entries of the order are played: the starting entry and the three steps.
    const auto playedCount = static_cast<std::ptrdiff_t>(4);
    const QString current = currentId(queue);

    // Play next must keep the current entry and become the shuffled next, not just the next
    // catalog position.
    queue.insertNext(entry(99));
    ASSERT_TRUE(isPermutation(queue.shuffleOrder(), 9));
    EXPECT_EQ(currentId(queue), current);
    EXPECT_EQ(queue.at(queue.next().index).id(), QStringLiteral("t99"))
        << "play next plays next, shuffled too";

    // append returns the catalog index of the first appended entry. It is 9 because insertNext
    // already grew the catalog to nine.
    const int first = queue.append({entry(100), entry(101), entry(102)}, random);
    EXPECT_EQ(first, 9);
    const std::vector<int>& order = queue.shuffleOrder();
    ASSERT_TRUE(isPermutation(order, 12));
    // What was played keeps its place at the front of the order.
    for (std::ptrdiff_t k = 0; k < playedCount; ++k) {
        EXPECT_EQ(queue.at(order[static_cast<std::size_t>(k)]).id(),
                  QStringLiteral("t%1").arg(before[static_cast<std::size_t>(k)]));
    }

    // After the append, next still names t99. Removing it leaves 11 entries and the same current
    // entry.
    queue.remove(queue.next().index); // t99 again
    EXPECT_TRUE(isPermutation(queue.shuffleOrder(), 11));
    EXPECT_EQ(currentId(queue), current);
}

TEST(PlayQueue, ResetClampsTheCurrentEntryAndDurationsReachEveryCopy) {
    PlayQueue::Random random(1);
    PlayQueue queue;
    // A current index past the end is clamped to the last index, 2.
    queue.reset(catalogOf(3), 10, random);
    EXPECT_EQ(queue.current(), 2);
    // Resetting to an empty catalog leaves no current index and no current track.
    queue.reset({}, 0, random);
    EXPECT_FALSE(queue.current());
    EXPECT_FALSE(queue.currentTrack());

    // The catalog holds t1 twice. setDurationMs matches by id, so both copies get the duration,
    // while t2 stays without one.
    queue.reset({entry(1), entry(2), entry(1)}, 0, random);
    queue.setDurationMs(QStringLiteral("t1"), 61000);
    EXPECT_EQ(queue.at(0).durationMs(), 61000);
    EXPECT_EQ(queue.at(2).durationMs(), 61000);
    EXPECT_FALSE(queue.at(1).durationMs());
}
