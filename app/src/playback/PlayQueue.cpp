/*
 * Keeps one play request's catalog, the current position and a shuffle order, and derives from
 * them, with no side effects, where next and previous lead and which entries the player should
 * hold. The edits keep m_order a permutation of the catalog positions and report how old positions
 * move. rebuildOrder regenerates the order; with shuffle on and a Random, it moves the current
 * entry to the front so that stepping starts from it. Shuffle and repeat survive clear and reset.
 */
#include "playback/PlayQueue.h"

#include <algorithm>
#include <numeric>

// The requested entry is clamped: 7 in a catalog of 3 becomes 2, and -1 becomes 0. An empty
// catalog leaves no current entry.
void PlayQueue::reset(std::vector<Track> catalog, int current, Random& random) {
    m_catalog = std::move(catalog);
    m_current.reset();
    if (!m_catalog.empty()) {
        m_current = std::clamp(current, 0, size() - 1);
    }
    // Runs after m_current is set, because a shuffled order is rotated to start with it.
    rebuildOrder(&random);
}

void PlayQueue::clear() {
    m_catalog.clear();
    m_current.reset();
    m_order.clear();
}

std::optional<Track> PlayQueue::currentTrack() const {
    if (!m_current) {
        return std::nullopt;
    }
    return at(*m_current);
}

// Only the position moves, not the order, so in shuffle next and previous continue from wherever
// that entry sits in m_order.
void PlayQueue::setCurrent(int index) {
    if (contains(index)) {
        m_current = index;
    }
}

// Starts from the identity 0..n-1. That order also stands while shuffle is off, with one entry or
// none, or without a Random (append passes none).
void PlayQueue::rebuildOrder(Random* random) {
    m_order.resize(m_catalog.size());
    std::iota(m_order.begin(), m_order.end(), 0);
    if (!m_shuffle || size() <= 1 || !random) {
        return;
    }
    std::shuffle(m_order.begin(), m_order.end(), *random);
    // Rotating over [begin, found+1) brings the current entry to the front and pushes the ones
    // before it back by one: [2,0,3,1] with current 3 becomes [3,2,0,1].
    if (m_current) {
        const auto found = std::find(m_order.begin(), m_order.end(), *m_current);
        std::rotate(m_order.begin(), found, found + 1);
    }
}

void PlayQueue::setShuffle(bool enabled, Random& random) {
    m_shuffle = enabled;
    rebuildOrder(&random);
}

void PlayQueue::cycleRepeat() {
    switch (m_repeat) {
    case PlaybackRepeatMode::off:
        m_repeat = PlaybackRepeatMode::all;
        break;
    case PlaybackRepeatMode::all:
        m_repeat = PlaybackRepeatMode::one;
        break;
    case PlaybackRepeatMode::one:
        m_repeat = PlaybackRepeatMode::off;
        break;
    }
}

PlayQueue::Step PlayQueue::next() const {
    const int n = size();
    if (m_shuffle && n > 1) {
        // Without a current entry the search looks for 0. If the searched value is not in the
        // order, the step falls back to the order's first entry.
        const auto found = std::find(m_order.begin(), m_order.end(), m_current.value_or(0));
        if (found == m_order.end()) {
            return Step::go(m_order.front());
        }
        const auto p = static_cast<std::size_t>(found - m_order.begin());
        const std::size_t following = (p + 1) % m_order.size();
        // Wrapping past the end pauses only with repeat off; all and one start the order over.
        // With order [3,0,2,1] and current 1 at place 3, following is 0, so repeat off pauses and
        // the other modes go to 3.
        if (following == 0 && m_repeat == PlaybackRepeatMode::off) {
            return Step::pause();
        }
        return Step::go(m_order[following]);
    }
    // With n=3 and current 2, following is 3, past the end: repeat all wraps to 0, and repeat one
    // or off stays.
    const int following = m_current.value_or(0) + 1;
    if (following < n) {
        return Step::go(following);
    }
    if (m_repeat == PlaybackRepeatMode::all && n > 0) {
        return Step::go(0);
    }
    return Step::stay();
}

PlayQueue::Step PlayQueue::previous(std::chrono::microseconds position) const {
    // The comparison is strict, so exactly 3 s in still steps back.
    if (position > kRestartThreshold) {
        return Step::restart();
    }
    const int n = size();
    if (m_shuffle && n > 1) {
        const auto found = std::find(m_order.begin(), m_order.end(), m_current.value_or(0));
        // From the first place of the order this wraps to the last whatever the repeat mode,
        // unlike the plain branch below.
        if (found == m_order.end() || found == m_order.begin()) {
            return Step::go(m_order.back());
        }
        return Step::go(*(found - 1));
    }
    const int current = m_current.value_or(0);
    if (current > 0) {
        return Step::go(current - 1);
    }
    if (m_repeat == PlaybackRepeatMode::all && n > 0) {
        return Step::go(n - 1);
    }
    return Step::stay();
}

std::vector<int> PlayQueue::windowFor(int target, bool gapless) const {
    const int n = size();
    if (n == 0) {
        return {};
    }
    const int c = std::clamp(target, 0, n - 1);
    // A one-entry window makes the player stop at the entry's end.
    if (m_repeat == PlaybackRepeatMode::one || !gapless) {
        return {c};
    }
    if (m_shuffle && n > 1) {
        std::vector<int> entries{c};
        const auto found = std::find(m_order.begin(), m_order.end(), c);
        if (found != m_order.end()) {
            int following = -1;
            // The entry after the target is left out when it is the target itself or a video.
            if (found + 1 != m_order.end()) {
                following = *(found + 1);
            } else if (m_repeat == PlaybackRepeatMode::all) {
                following = m_order.front();
            }
            if (following >= 0 && following != c && !isVideoAt(following)) {
                entries.push_back(following);
            }
        }
        return entries;
    }
    // side is 2, so c=1 with n=10 gives [0,1,2,3]. Near the ends the window is cut, not shifted.
    constexpr int side = kWindowSize / 2;
    int low = std::max(0, c - side);
    int high = std::min(n, c + side + 1);
    // Videos play in the video session, never in the audio player: the window stops
    // before them, and reaching one hands it over.
    if (!isVideoAt(c)) {
        for (int i = c - 1; i >= low; --i) {
            if (isVideoAt(i)) {
                low = i + 1;
                break;
            }
        }
        for (int i = c + 1; i < high; ++i) {
            if (isVideoAt(i)) {
                high = i;
                break;
            }
        }
    }
    std::vector<int> entries;
    for (int i = low; i < high; ++i) {
        entries.push_back(i);
    }
    return entries;
}

// Order values at or past the new position are bumped so that they still name the same tracks.
// With current 2, at is 3, so old 3 maps to 4 and old 2 stays.
PlayQueue::Remap PlayQueue::insertNext(Track track) {
    const int at = m_current ? *m_current + 1 : 0;
    m_catalog.insert(m_catalog.begin() + at, std::move(track));
    for (int& entry : m_order) {
        if (entry >= at) {
            ++entry;
        }
    }
    if (m_shuffle) {
        // Played next in the shuffled order too.
        auto place = m_order.begin();
        // Without a current entry the new one goes to the front of the order; if the current entry
        // is missing from the order, it goes to the end.
        if (m_current) {
            place = std::find(m_order.begin(), m_order.end(), *m_current);
            place = place == m_order.end() ? m_order.end() : place + 1;
        }
        m_order.insert(place, at);
    } else {
        // The plain order is the identity, so inserting the new position at its own index keeps it
        // 0..n-1.
        m_order.insert(m_order.begin() + at, at);
    }
    // The current entry sits before the insertion point and keeps its position.
    return [at](int index) -> std::optional<int> { return index >= at ? index + 1 : index; };
}

int PlayQueue::append(std::vector<Track> tracks, Random& random) {
    const int first = size();
    m_catalog.insert(m_catalog.end(), std::make_move_iterator(tracks.begin()),
                     std::make_move_iterator(tracks.end()));
    if (!m_current && !m_catalog.empty()) {
        m_current = first;
    }
    if (!m_shuffle) {
        rebuildOrder(nullptr);
        return first;
    }
    // What has been played keeps its place; the new entries are spread over what
    // is still to come.
    const auto currentAt = std::find(m_order.begin(), m_order.end(), m_current.value_or(-1));
    // earliest is the place just after the current entry (0 when it is not in the order). Each
    // draw is uniform over [earliest, size] inclusive, where size appends; the bound grows as each
    // insertion lengthens the order.
    std::size_t earliest =
        currentAt == m_order.end() ? 0 : static_cast<std::size_t>(currentAt - m_order.begin()) + 1;
    for (int entry = first; entry < size(); ++entry) {
        std::uniform_int_distribution<std::size_t> spot(earliest, m_order.size());
        m_order.insert(m_order.begin() + static_cast<std::ptrdiff_t>(spot(random)), entry);
    }
    return first;
}

PlayQueue::Remap PlayQueue::remove(int index) {
    if (!contains(index)) {
        return [](int i) -> std::optional<int> { return i; };
    }
    m_catalog.erase(m_catalog.begin() + index);
    m_order.erase(std::find(m_order.begin(), m_order.end(), index));
    for (int& entry : m_order) {
        if (entry > index) {
            --entry;
        }
    }
    Remap remap = [index](int i) -> std::optional<int> {
        if (i == index) {
            return std::nullopt;
        }
        return i > index ? i - 1 : i;
    };
    if (m_current) {
        if (m_catalog.empty()) {
            m_current.reset();
        } else if (*m_current == index) {
            // The entry that slid into the removed position becomes current, or the new last one:
            // removing current 3 of 4 gives current 2.
            m_current = std::min(index, size() - 1);
        } else {
            m_current = *remap(*m_current);
        }
    }
    return remap;
}

PlayQueue::Remap PlayQueue::keepOnlyCurrent() {
    if (!m_current) {
        clear();
        return [](int) -> std::optional<int> { return std::nullopt; };
    }
    const int kept = *m_current;
    // The kept track is copied before the catalog is replaced; the remap sends only the old
    // current position to 0.
    m_catalog = {at(kept)};
    m_current = 0;
    m_order = {0};
    return [kept](int i) -> std::optional<int> {
        if (i == kept) {
            return 0;
        }
        return std::nullopt;
    };
}

void PlayQueue::replace(int index, Track track) {
    if (contains(index)) {
        m_catalog[static_cast<std::size_t>(index)] = std::move(track);
    }
}

void PlayQueue::setDurationMs(const QString& id, qint64 durationMs) {
    // Every entry sharing the id is updated, and entries already at that duration are left alone.
    for (Track& track : m_catalog) {
        if (track.id() == id && track.durationMs() != durationMs) {
            track = track.copyWith({.durationMs = durationMs});
        }
    }
}
