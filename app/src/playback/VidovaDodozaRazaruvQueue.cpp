// Transport, skipping, shuffle and repeat, queue edits and video mirroring.
#include "playback/VidovaDodozaRazaruv.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr std::chrono::seconds kRestartThreshold{3};
constexpr int kMaxWindow = 5;

} // namespace

std::optional<Track> VidovaDodozaRazaruv::currentTrack() const {
    if (!m_mediaItem) {
        return std::nullopt;
    }
    for (const Track& track : m_catalog) {
        if (track.id() == m_mediaItem->id) {
            return track;
        }
    }
    return std::nullopt;
}

std::optional<int> VidovaDodozaRazaruv::currentAbsoluteIndex() const {
    if (m_externalActive) {
        return m_externalIndex;
    }
    if (m_mediaItem) {
        for (std::size_t i = 0; i < m_catalog.size(); ++i) {
            if (m_catalog[i].id() == m_mediaItem->id) {
                return static_cast<int>(i);
            }
        }
    }
    if (const auto index = m_player->currentIndex()) {
        return absoluteAt(*index);
    }
    return std::nullopt;
}

// ---- transport -------------------------------------------------------------

QCoro::Task<> VidovaDodozaRazaruv::play() {
    if (m_externalActive && onExternalPlay) {
        onExternalPlay();
        updateExternalPlayback(true);
        co_return;
    }
    m_player->play();
}

QCoro::Task<> VidovaDodozaRazaruv::pause() {
    m_playWanted = false;
    if (m_externalActive && onExternalPause) {
        onExternalPause();
        updateExternalPlayback(false);
        co_return;
    }
    m_player->pause();
}

QCoro::Task<> VidovaDodozaRazaruv::seek(Duration position) {
    if (m_externalActive && onExternalSeek) {
        onExternalSeek(position);
        updateExternalPlayback(std::nullopt, position);
        co_return;
    }
    QPointer<VidovaDodozaRazaruv> self(this);
    co_await m_player->seek(position);
    // The session's clock jumps with the seek, also while paused.
    if (self) {
        _broadcast();
    }
}

QCoro::Task<> VidovaDodozaRazaruv::stop() {
    // A stop also ends loads still to come (the neighbours of a fresh start), which
    // would otherwise bring the sound back.
    ++m_loadGeneration;
    m_playWanted = false;
    clearExternalPlayback();
    QPointer<VidovaDodozaRazaruv> self(this);
    co_await m_player->stop();
    if (!self) {
        co_return;
    }
    PlaybackState state = stateTemplate(false);
    state.processingState = SessionProcessingState::idle;
    publishState(std::move(state));
}

QCoro::Task<> VidovaDodozaRazaruv::audioEngineStop() {
    ++m_loadGeneration;
    try {
        co_await m_player->stop();
    } catch (...) {
    }
}

// ---- skipping --------------------------------------------------------------

QCoro::Task<> VidovaDodozaRazaruv::skipToNext() {
    const int n = static_cast<int>(m_catalog.size());
    if (m_shuffleEnabled && n > 1) {
        const int current = currentAbsoluteIndex().value_or(0);
        const auto found = std::find(m_shuffleOrder.begin(), m_shuffleOrder.end(), current);
        if (found == m_shuffleOrder.end()) {
            co_await skipToQueueItem(m_shuffleOrder.front());
            co_return;
        }
        const auto p = static_cast<std::size_t>(found - m_shuffleOrder.begin());
        const std::size_t next = (p + 1) % m_shuffleOrder.size();
        if (next == 0 && m_repeatMode == PlaybackRepeatMode::off) {
            co_await pause();
            co_return;
        }
        co_await skipToQueueItem(m_shuffleOrder[next]);
        co_return;
    }
    int next = currentAbsoluteIndex().value_or(0) + 1;
    if (next >= n) {
        if (m_repeatMode != PlaybackRepeatMode::all || n == 0) {
            co_return;
        }
        next = 0;
    }
    co_await skipToQueueItem(next);
}

QCoro::Task<> VidovaDodozaRazaruv::skipToPrevious() {
    const Duration position = m_externalActive ? m_externalPosition : m_player->position();
    if (position > kRestartThreshold) {
        co_await seek(Duration::zero());
        co_return;
    }
    const int n = static_cast<int>(m_catalog.size());
    if (m_shuffleEnabled && n > 1) {
        const int current = currentAbsoluteIndex().value_or(0);
        const auto found = std::find(m_shuffleOrder.begin(), m_shuffleOrder.end(), current);
        if (found == m_shuffleOrder.end() || found == m_shuffleOrder.begin()) {
            co_await skipToQueueItem(m_shuffleOrder.back());
        } else {
            co_await skipToQueueItem(*(found - 1));
        }
        co_return;
    }
    const int current = currentAbsoluteIndex().value_or(0);
    if (current > 0) {
        co_await skipToQueueItem(current - 1);
    } else if (m_repeatMode == PlaybackRepeatMode::all && n > 0) {
        co_await skipToQueueItem(n - 1);
    }
}

QCoro::Task<> VidovaDodozaRazaruv::skipToQueueItem(int index) {
    if (index < 0 || index >= static_cast<int>(m_catalog.size())) {
        co_return;
    }
    const Track entry = m_catalog[static_cast<std::size_t>(index)];
    if (entry.isVideo() && onPlayVideo) {
        m_externalIndex = index;
        onPlayVideo(entry);
        co_return;
    }
    // Leaving a mirrored video for an audio entry: the video stops being what plays,
    // otherwise play() below would resume the video instead of the audio.
    if (m_externalActive) {
        if (onExternalPause) {
            onExternalPause();
        }
        clearExternalPlayback();
    }
    QPointer<VidovaDodozaRazaruv> self(this);
    m_freshStart = true;
    // A skip is a new start: the window expansion still pending for the previous one
    // must not reload that track's neighbours over this load.
    ++m_loadGeneration;
    // A load that starts while this one runs interrupts it; whichever load comes last
    // must then start playing in its place.
    m_playWanted = true;
    const int ownerBefore = m_busyOwner;
    try {
        co_await _rebuildWindow(index, true, true);
    } catch (...) {
        if (self && m_busyOwner > ownerBefore + 1) {
            co_return; // overtaken by a newer load, which plays
        }
        throw;
    }
    if (self) {
        co_await play();
    }
}

// ---- shuffle and repeat ----------------------------------------------------

void VidovaDodozaRazaruv::_rebuildShuffleOrder(std::optional<int> preferIndex) {
    const int n = static_cast<int>(m_catalog.size());
    m_shuffleOrder.resize(static_cast<std::size_t>(n));
    std::iota(m_shuffleOrder.begin(), m_shuffleOrder.end(), 0);
    if (!m_shuffleEnabled || n <= 1) {
        return;
    }
    std::shuffle(m_shuffleOrder.begin(), m_shuffleOrder.end(), m_random);
    const std::optional<int> front = preferIndex ? preferIndex : currentAbsoluteIndex();
    if (front && *front >= 0 && *front < n) {
        const auto found = std::find(m_shuffleOrder.begin(), m_shuffleOrder.end(), *front);
        std::rotate(m_shuffleOrder.begin(), found, found + 1);
    }
}

void VidovaDodozaRazaruv::setShuffle(bool enabled) {
    m_shuffleEnabled = enabled;
    _rebuildShuffleOrder(currentAbsoluteIndex());
    if (m_externalActive) {
        _broadcastExternal();
    } else {
        _broadcast();
    }
    startWindowFit();
}

void VidovaDodozaRazaruv::cycleRepeat() {
    switch (m_repeatMode) {
    case PlaybackRepeatMode::off:
        m_repeatMode = PlaybackRepeatMode::all;
        break;
    case PlaybackRepeatMode::all:
        m_repeatMode = PlaybackRepeatMode::one;
        break;
    case PlaybackRepeatMode::one:
        m_repeatMode = PlaybackRepeatMode::off;
        break;
    }
    if (m_externalActive) {
        _broadcastExternal();
    } else {
        _broadcast();
    }
    startWindowFit();
}

// ---- queue edits -----------------------------------------------------------

QCoro::Task<> VidovaDodozaRazaruv::enqueue(std::vector<Track> tracks, QHash<QString, HeaderMap> headers) {
    if (tracks.empty()) {
        co_return;
    }
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        m_trackHeaders.insert(it.key(), it.value());
    }
    const bool wasEmpty = m_catalog.empty();
    const int firstNew = static_cast<int>(m_catalog.size());
    m_catalog.insert(m_catalog.end(), tracks.begin(), tracks.end());
    if (wasEmpty) {
        // Nothing plays yet: start at the first new entry with the usual window
        // instead of loading every new entry into the player.
        QCoro::Task<> started = playTracks(m_catalog, m_trackHeaders, 0);
        co_await std::move(started);
        co_return;
    }
    // New entries join the loaded window only where they directly follow it and it
    // has room; the player's sources must stay consecutive catalog entries.
    QPointer<VidovaDodozaRazaruv> self(this);
    const int generation = m_loadGeneration;
    for (int position = firstNew; position < static_cast<int>(m_catalog.size()); ++position) {
        if (m_windowBusy || narrowWindow() || m_windowEnd != position ||
            m_windowEnd - m_windowStart >= kMaxWindow || isVideoAt(position)) {
            break;
        }
        QCoro::Task<Track> resolving = _maybeResolve(m_catalog[static_cast<std::size_t>(position)]);
        const Track resolved = co_await std::move(resolving);
        if (!self || generation != m_loadGeneration || m_windowEnd != position) {
            co_return;
        }
        QCoro::Task<> added = m_player->addSource(_toSource(resolved));
        co_await std::move(added);
        if (!self || generation != m_loadGeneration) {
            co_return;
        }
        std::vector<int> entries = m_window;
        entries.push_back(position);
        setWindow(std::move(entries));
        std::vector<MediaItem> queue = m_queue;
        queue.push_back(toMediaItem(m_catalog[static_cast<std::size_t>(position)]));
        publishQueue(std::move(queue));
    }
    _rebuildShuffleOrder();
    // A new shuffle order may put another entry next.
    if (m_shuffleEnabled) {
        startWindowFit();
    }
}

QCoro::Task<> VidovaDodozaRazaruv::playNext(Track track, std::optional<HeaderMap> headers) {
    if (headers) {
        m_trackHeaders.insert(track.id(), *headers);
    }
    const int i = currentAbsoluteIndex().value_or(0);
    const auto at = std::min<std::size_t>(static_cast<std::size_t>(i) + 1, m_catalog.size());
    m_catalog.insert(m_catalog.begin() + static_cast<std::ptrdiff_t>(at), std::move(track));
    QPointer<VidovaDodozaRazaruv> self(this);
    QCoro::Task<> reloaded = playTracks(m_catalog, m_trackHeaders, i);
    co_await std::move(reloaded);
    if (!self) {
        co_return;
    }
    co_await pause();
    _rebuildShuffleOrder(i);
}

// Nothing left to play: the player stops and the catalog, queue and item are emptied.
QCoro::Task<> VidovaDodozaRazaruv::stopAndClear() {
    QPointer<VidovaDodozaRazaruv> self(this);
    co_await stop();
    if (!self) {
        co_return;
    }
    m_catalog.clear();
    m_shuffleOrder.clear();
    setWindow({});
    publishQueue({});
    publishMediaItem(std::nullopt);
}

QCoro::Task<> VidovaDodozaRazaruv::removeQueueIndex(int index) {
    if (index < 0 || index >= static_cast<int>(m_catalog.size())) {
        co_return;
    }
    QPointer<VidovaDodozaRazaruv> self(this);
    if (m_catalog.size() == 1) {
        co_await stopAndClear();
        co_return;
    }
    m_catalog.erase(m_catalog.begin() + index);
    const int j = std::clamp(currentAbsoluteIndex().value_or(0), 0, static_cast<int>(m_catalog.size()) - 1);
    QCoro::Task<> reloaded = playTracks(m_catalog, m_trackHeaders, j);
    co_await std::move(reloaded);
    if (!self) {
        co_return;
    }
    co_await pause();
    _rebuildShuffleOrder(j);
}

QCoro::Task<> VidovaDodozaRazaruv::clearQueueKeepingCurrent() {
    const std::optional<Track> current = currentTrack();
    QPointer<VidovaDodozaRazaruv> self(this);
    if (!current) {
        co_await stopAndClear();
        co_return;
    }
    QHash<QString, HeaderMap> headers;
    if (const auto it = m_trackHeaders.constFind(current->id()); it != m_trackHeaders.cend()) {
        headers.insert(it.key(), it.value());
    }
    std::vector<Track> only(1, *current);
    QCoro::Task<> reloaded = playTracks(std::move(only), std::move(headers), 0);
    co_await std::move(reloaded);
    if (self) {
        co_await pause();
    }
}

void VidovaDodozaRazaruv::notifyScrobbleIfNeeded() {
    if (const auto current = currentTrack(); current && onTrackScrobble) {
        onTrackScrobble(*current);
    }
}

// ---- video mirroring -------------------------------------------------------

void VidovaDodozaRazaruv::adoptExternalPlayback(const MediaItem& item, int index) {
    m_externalActive = true;
    m_externalIndex = m_catalog.empty() ? 0 : std::clamp(index, 0, static_cast<int>(m_catalog.size()) - 1);
    m_externalPosition = Duration::zero();
    m_externalPlaying = true;
    publishMediaItem(item);
    _broadcastExternal();
}

void VidovaDodozaRazaruv::updateExternalPlayback(std::optional<bool> playing,
                                                 std::optional<Duration> position,
                                                 std::optional<Duration> duration) {
    if (!m_externalActive) {
        return;
    }
    if (playing) {
        m_externalPlaying = *playing;
    }
    if (position) {
        m_externalPosition = *position;
    }
    if (duration && *duration > Duration::zero() && m_mediaItem) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*duration);
        if (m_mediaItem->duration != ms) {
            MediaItem item = *m_mediaItem;
            item.duration = ms;
            publishMediaItem(item);
        }
    }
    _broadcastExternal();
}

void VidovaDodozaRazaruv::clearExternalPlayback() {
    if (!m_externalActive) {
        return;
    }
    m_externalActive = false;
    m_externalPlaying = false;
    m_externalPosition = Duration::zero();
}
