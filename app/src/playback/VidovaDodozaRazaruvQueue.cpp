// Transport, skipping, shuffle and repeat, queue edits and video mirroring.
#include "playback/VidovaDodozaRazaruv.h"

#include "core/ErrorReporter.h"
#include "core/Errors.h"

#include <QPointer>

#include <algorithm>

std::optional<Track> VidovaDodozaRazaruv::currentTrack() const {
    if (!m_mediaItem) {
        return std::nullopt;
    }
    return m_queueState.currentTrack();
}

std::optional<int> VidovaDodozaRazaruv::currentAbsoluteIndex() const {
    if (m_externalActive) {
        return m_externalIndex;
    }
    return m_queueState.current();
}

// ---- transport -------------------------------------------------------------

QCoro::Task<> VidovaDodozaRazaruv::play() {
    if (m_externalActive && onExternalPlay) {
        onExternalPlay();
        updateExternalPlayback(true);
        co_return;
    }
    if (m_failure && m_queueState.current()) {
        // The entry failed (no sound device, say): the player holds nothing to resume,
        // so Play opens it again, and a new failure is reported instead of a play.
        try {
            QCoro::Task<> again = skipToQueueItem(*m_queueState.current());
            co_await std::move(again);
        } catch (const std::exception&) {
            // Already on show as the playback error.
        }
        co_return;
    }
    m_failure.reset();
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
        ErrorReporter::capture(std::current_exception(), StackTrace::current(),
                               QStringLiteral("audioEngineStop"));
    }
}

// ---- skipping --------------------------------------------------------------

QCoro::Task<> VidovaDodozaRazaruv::skipToNext() {
    const PlayQueue::Step step = m_queueState.next();
    switch (step.kind) {
    case PlayQueue::Step::Kind::go:
        co_await skipToQueueItem(step.index);
        break;
    case PlayQueue::Step::Kind::pause:
        co_await pause();
        break;
    case PlayQueue::Step::Kind::restart:
    case PlayQueue::Step::Kind::stay:
        break;
    }
}

QCoro::Task<> VidovaDodozaRazaruv::skipToPrevious() {
    const Duration position = m_externalActive ? m_externalPosition : m_player->position();
    const PlayQueue::Step step = m_queueState.previous(position);
    switch (step.kind) {
    case PlayQueue::Step::Kind::restart:
        co_await seek(Duration::zero());
        break;
    case PlayQueue::Step::Kind::go:
        co_await skipToQueueItem(step.index);
        break;
    case PlayQueue::Step::Kind::pause:
    case PlayQueue::Step::Kind::stay:
        break;
    }
}

QCoro::Task<> VidovaDodozaRazaruv::skipToQueueItem(int index) {
    if (!m_queueState.contains(index)) {
        co_return;
    }
    const Track entry = m_queueState.at(index);
    if (entry.isVideo() && onPlayVideo) {
        m_externalIndex = index;
        m_queueState.setCurrent(index);
        onPlayVideo(entry, index);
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
    m_failure.reset();
    // A skip is a new start: the window expansion still pending for the previous one
    // must not reload that track's neighbours over this load.
    const int generation = ++m_loadGeneration;
    // A load that starts while this one runs interrupts it; whichever load comes last
    // must then start playing in its place.
    m_playWanted = true;
    // The target is opened as a play request opens its track: resolved first (a moved
    // file found again, a cloud link fetched), so that a failure names its cause.
    if (resolvePlayable) {
        std::optional<QString> failure;
        try {
            QCoro::Task<Track> resolving = resolvePlayable(entry);
            const Track resolved = co_await std::move(resolving);
            if (self && generation == m_loadGeneration && m_queueState.contains(index) &&
                m_queueState.at(index).id() == entry.id()) {
                m_queueState.replace(index, resolved);
            }
        } catch (const std::exception& error) {
            failure = errorText(error);
        }
        if (!self || generation != m_loadGeneration) {
            co_return;
        }
        if (failure) {
            reportSkipFailure(QStringLiteral("Could not open "), index, entry, *failure);
            co_return;
        }
    }
    const int ownerBefore = m_busyOwner;
    std::optional<QString> failure;
    try {
        co_await _rebuildWindow(index, true, true);
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        if (m_busyOwner > ownerBefore + 1 || generation != m_loadGeneration) {
            co_return; // overtaken by a newer load, which plays
        }
        reportSkipFailure(QStringLiteral("Playback failed for "), index, entry, *failure);
        co_return;
    }
    // A failure the player reported while loading stays on show.
    if (!m_failure) {
        co_await play();
    }
}

void VidovaDodozaRazaruv::reportSkipFailure(const QString& prefix, int index, const Track& track,
                                            const QString& reason) {
    m_playWanted = false;
    // The session shows the entry that failed, not the one that played before, and
    // "Next" goes on from there.
    m_queueState.setCurrent(index);
    publishMediaItem(mediaItemFor(track));
    _onPlaybackError(prefix + track.title() + QStringLiteral(": ") + reason);
}

// ---- shuffle and repeat ----------------------------------------------------

void VidovaDodozaRazaruv::setShuffle(bool enabled) {
    m_queueState.setShuffle(enabled, m_random);
    if (m_externalActive) {
        _broadcastExternal();
    } else {
        _broadcast();
    }
    startWindowFit();
}

void VidovaDodozaRazaruv::cycleRepeat() {
    m_queueState.cycleRepeat();
    if (m_externalActive) {
        _broadcastExternal();
    } else {
        _broadcast();
    }
    startWindowFit();
}

// ---- queue edits -----------------------------------------------------------

void VidovaDodozaRazaruv::followEdit(const PlayQueue::Remap& remap) {
    // The player's sources stay what they were until the refit; an entry that left
    // the catalog maps to no position.
    std::vector<int> window;
    for (const int entry : m_window) {
        window.push_back(remap(entry).value_or(-1));
    }
    m_window = std::move(window);
    const auto firstKept =
        std::find_if(m_window.begin(), m_window.end(), [](int entry) { return entry >= 0; });
    m_windowStart = firstKept == m_window.end() ? 0 : *firstKept;
    m_windowEnd = m_windowStart + 1;
    if (m_announcedIndex) {
        m_announcedIndex = remap(*m_announcedIndex);
    }
    m_externalIndex = m_queueState.current().value_or(0);
}

void VidovaDodozaRazaruv::publishExternalWindow() {
    if (m_queueState.empty()) {
        publishQueue({});
        return;
    }
    const int c = std::clamp(m_externalIndex, 0, m_queueState.size() - 1);
    constexpr int side = PlayQueue::kWindowSize / 2;
    std::vector<MediaItem> items;
    for (int i = std::max(0, c - side); i < std::min(m_queueState.size(), c + side + 1); ++i) {
        items.push_back(mediaItemFor(m_queueState.at(i)));
    }
    publishQueue(std::move(items));
}

QCoro::Task<> VidovaDodozaRazaruv::refitAfterEdit(bool currentRemoved, bool wasPlaying) {
    // A mirrored video plays on in the video session; only the published queue changes.
    if (m_externalActive) {
        publishExternalWindow();
        co_return;
    }
    const std::optional<int> current = m_queueState.current();
    if (!current) {
        co_return;
    }
    if (!currentRemoved) {
        // Forced: positions moved even where the window's numbers did not.
        co_await _rebuildWindow(*current, true, false);
        co_return;
    }
    // The entry that took the removed one's place starts from its beginning, and
    // plays only when the removed one played.
    if (wasPlaying) {
        co_await skipToQueueItem(*current);
        co_return;
    }
    const Track next = m_queueState.at(*current);
    if (next.isVideo()) {
        // Nothing of a video goes into the audio player; it waits for a play.
        ++m_loadGeneration;
        publishMediaItem(mediaItemFor(next));
        co_await m_player->stop();
        co_return;
    }
    m_freshStart = true;
    co_await _rebuildWindow(*current, true, true);
}

QCoro::Task<> VidovaDodozaRazaruv::enqueue(std::vector<Track> tracks, QHash<QString, HeaderMap> headers) {
    if (tracks.empty()) {
        co_return;
    }
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        m_trackHeaders.insert(it.key(), it.value());
    }
    if (m_queueState.empty()) {
        // Nothing plays yet: start at the first new entry with the usual window
        // instead of loading every new entry into the player.
        QCoro::Task<> started = playTracks(std::move(tracks), m_trackHeaders, 0);
        co_await std::move(started);
        co_return;
    }
    const int firstNew = m_queueState.append(std::move(tracks), m_random);
    if (m_externalActive) {
        publishExternalWindow();
        co_return;
    }
    // New entries join the loaded window only where they directly follow it and it
    // has room; the player's sources must stay consecutive catalog entries.
    QPointer<VidovaDodozaRazaruv> self(this);
    const int generation = m_loadGeneration;
    for (int position = firstNew; position < m_queueState.size(); ++position) {
        if (m_windowBusy || narrowWindow() || m_windowEnd != position ||
            m_windowEnd - m_windowStart >= PlayQueue::kWindowSize || isVideoAt(position)) {
            break;
        }
        QCoro::Task<Track> resolving = _maybeResolve(m_queueState.at(position));
        const Track resolved = co_await std::move(resolving);
        if (!self || generation != m_loadGeneration || m_windowEnd != position || m_externalActive) {
            co_return;
        }
        std::vector<AudioSource> one(1, _toSource(resolved));
        QCoro::Task<std::vector<AudioSource>> credentialed = withFreshHeaders(std::move(one), false);
        const std::vector<AudioSource> added = co_await std::move(credentialed);
        if (!self || generation != m_loadGeneration || m_windowEnd != position) {
            co_return;
        }
        QCoro::Task<> adding = m_player->addSource(added.front());
        co_await std::move(adding);
        if (!self || generation != m_loadGeneration) {
            co_return;
        }
        std::vector<int> entries = m_window;
        entries.push_back(position);
        setWindow(std::move(entries));
        std::vector<MediaItem> queue = m_queue;
        queue.push_back(mediaItemFor(m_queueState.at(position)));
        publishQueue(std::move(queue));
    }
    // A shuffled order may put a new entry next.
    if (m_queueState.shuffleEnabled()) {
        startWindowFit();
    }
}

QCoro::Task<> VidovaDodozaRazaruv::playNext(Track track, std::optional<HeaderMap> headers) {
    if (headers) {
        m_trackHeaders.insert(track.id(), *headers);
    }
    if (m_queueState.empty()) {
        std::vector<Track> only(1, std::move(track));
        QCoro::Task<> started = playTracks(std::move(only), m_trackHeaders, 0);
        co_await std::move(started);
        co_return;
    }
    followEdit(m_queueState.insertNext(std::move(track)));
    co_await refitAfterEdit(false, m_player->playing());
}

// Nothing left to play: the player stops and the catalog, queue and item are emptied.
QCoro::Task<> VidovaDodozaRazaruv::stopAndClear() {
    QPointer<VidovaDodozaRazaruv> self(this);
    // Paused as well as stopped: the engine's play intent outlives a stop, and the
    // session would go on saying "playing" with nothing left to play.
    m_player->pause();
    co_await stop();
    if (!self) {
        co_return;
    }
    m_queueState.clear();
    setWindow({});
    publishQueue({});
    publishMediaItem(std::nullopt);
}

QCoro::Task<> VidovaDodozaRazaruv::removeQueueIndex(int index) {
    if (!m_queueState.contains(index)) {
        co_return;
    }
    if (m_queueState.size() == 1) {
        co_await stopAndClear();
        co_return;
    }
    const bool currentRemoved = m_queueState.current() == index;
    const bool wasPlaying = m_player->playing() || m_playWanted;
    followEdit(m_queueState.remove(index));
    co_await refitAfterEdit(currentRemoved, wasPlaying);
}

QCoro::Task<> VidovaDodozaRazaruv::clearQueueKeepingCurrent() {
    const std::optional<Track> current = currentTrack();
    if (!current) {
        co_await stopAndClear();
        co_return;
    }
    QHash<QString, HeaderMap> headers;
    if (const auto it = m_trackHeaders.constFind(current->id()); it != m_trackHeaders.cend()) {
        headers.insert(it.key(), it.value());
    }
    m_trackHeaders = std::move(headers);
    followEdit(m_queueState.keepOnlyCurrent());
    co_await refitAfterEdit(false, m_player->playing());
}

void VidovaDodozaRazaruv::notifyScrobbleIfNeeded() {
    if (const auto current = currentTrack(); current && onTrackScrobble) {
        onTrackScrobble(*current);
    }
}

// ---- video mirroring -------------------------------------------------------

void VidovaDodozaRazaruv::adoptExternalPlayback(const MediaItem& item, int index) {
    m_externalActive = true;
    m_externalIndex = m_queueState.empty() ? 0 : std::clamp(index, 0, m_queueState.size() - 1);
    m_queueState.setCurrent(m_externalIndex);
    m_externalPosition = Duration::zero();
    m_externalPlaying = true;
    publishMediaItem(item);
    publishExternalWindow();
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
