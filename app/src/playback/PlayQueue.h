#pragma once

#include "models/Track.h"
#include "playback/MediaItem.h"

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <vector>

// The play queue as a plain value: the catalog of one play request, the current
// entry, shuffle and repeat, where "next" and "previous" lead, and which entries the
// player should hold around the current one. No player, no clock, no signals: every
// decision here is a function of the value and its arguments.
class PlayQueue {
public:
    // How many catalog entries the player holds at most: the current one and up to
    // two on each side.
    static constexpr int kWindowSize = 5;
    // "Previous" later than this into a track starts the track over instead.
    static constexpr std::chrono::seconds kRestartThreshold{3};

    using Random = std::mt19937;

    // Where a step leads: nowhere, to a catalog entry, the current entry from its
    // beginning, or a pause (the shuffle order is through and nothing repeats).
    struct Step {
        enum class Kind { stay, go, restart, pause };
        Kind kind = Kind::stay;
        int index = 0;
        bool operator==(const Step&) const = default;
        static Step stay() { return {}; }
        static Step go(int index) { return {Kind::go, index}; }
        static Step restart() { return {Kind::restart, 0}; }
        static Step pause() { return {Kind::pause, 0}; }
    };

    // Maps a catalog position from before an edit to the same entry after it; none
    // when the entry is gone.
    using Remap = std::function<std::optional<int>(int)>;

    PlayQueue() = default;

    // A new catalog with `current` (clamped) as the current entry; a shuffled order
    // starts with it.
    void reset(std::vector<Track> catalog, int current, Random& random);
    void clear();

    const std::vector<Track>& catalog() const { return m_catalog; }
    int size() const { return static_cast<int>(m_catalog.size()); }
    bool empty() const { return m_catalog.empty(); }
    bool contains(int index) const { return index >= 0 && index < size(); }
    const Track& at(int index) const { return m_catalog[static_cast<std::size_t>(index)]; }
    std::optional<int> current() const { return m_current; }
    std::optional<Track> currentTrack() const;
    // Ignored outside the catalog.
    void setCurrent(int index);

    bool shuffleEnabled() const { return m_shuffle; }
    PlaybackRepeatMode repeatMode() const { return m_repeat; }
    const std::vector<int>& shuffleOrder() const { return m_order; }
    // A fresh shuffled order that starts with the current entry.
    void setShuffle(bool enabled, Random& random);
    // off → all → one → off.
    void cycleRepeat();
    void setRepeat(PlaybackRepeatMode mode) { m_repeat = mode; }

    // The entry "next" leads to, asked by the user or at the end of a track (repeat
    // one replays at the end of a track; the player does that, not this step).
    Step next() const;
    // The step of "previous" `position` into the current track.
    Step previous(std::chrono::microseconds position) const;

    // The catalog entries the player should hold when `target` plays, in playing
    // order. Plain: up to two on each side, never across a video (videos play in the
    // video session). Shuffle: the target and the entry the order plays after it.
    // Repeat one, or without gapless playback: the target alone, so that the player
    // stops at its end and the handler decides what follows.
    std::vector<int> windowFor(int target, bool gapless = true) const;

    // Edits. Each keeps the current entry where it stays and returns how positions
    // moved.
    // Inserts the track right after the current entry (at 0 without one); with
    // shuffle on, the order plays it next as well.
    Remap insertNext(Track track);
    // Appends the tracks; with shuffle on they join the order at random places after
    // the current entry. Returns the position of the first one.
    int append(std::vector<Track> tracks, Random& random);
    // Removes an entry. When it was the current one, the entry that took its place
    // (or the new last one) becomes current.
    Remap remove(int index);
    // Only the current entry stays (nothing without a current entry).
    Remap keepOnlyCurrent();
    // The entry at `index` becomes `track` (its resolved form, say).
    void replace(int index, Track track);
    // The catalog entries with this id learn their duration.
    void setDurationMs(const QString& id, qint64 durationMs);

private:
    bool isVideoAt(int index) const { return at(index).isVideo(); }
    void rebuildOrder(Random* random);

    std::vector<Track> m_catalog;
    std::optional<int> m_current;
    bool m_shuffle = false;
    PlaybackRepeatMode m_repeat = PlaybackRepeatMode::off;
    std::vector<int> m_order; // a permutation of the catalog's positions
};
