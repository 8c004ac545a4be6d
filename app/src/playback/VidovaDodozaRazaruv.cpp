/*
 * Drives a PlayerEngine, which it takes as a child, over a queue kept in m_queueState, loading
 * only a window of queue entries into the player and moving that window as playback goes on.
 * playTracks loads the current entry alone and starts it, then after a delay widens to the full
 * window through _rebuildWindow. _rebuildWindow renews links, asks for stream headers, and either
 * replaces the neighbours around what plays or loads afresh. A failed load of stream sources is
 * retried once with fresh headers. Player signals come back through onCurrentIndex (window index
 * to queue index, start and scrobble callbacks), onDuration, onProcessingState and _broadcast,
 * which publish the media item, the queue and the playback state. Overlapping loads are ordered by
 * m_loadGeneration and the busy-owner token, and a recorded failure in m_failure freezes what is
 * shown until playTracks resets it.
 */
#include "playback/VidovaDodozaRazaruv.h"

#include "core/ErrorReporter.h"
#include "core/Errors.h"
#include "core/Guard.h"
#include "playback/AsyncSupport.h"
#include "playback/Equalizer.h"
#include "playback/PlayerWidgetSync.h"

#include <QDebug>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <stdexcept>

namespace {

// Label under which detached tasks of this class are started.
const QString kLabel = QStringLiteral("VidovaDodozaRazaruv");

// A given seed makes the queue's shuffle order repeatable, as tests need; without one,
// random_device supplies the seed.
std::uint32_t seedFrom(const std::optional<std::uint32_t>& seed) {
    if (seed) {
        return *seed;
    }
    std::random_device device;
    return device();
}

SessionProcessingState sessionState(ProcessingState state) {
    switch (state) {
    case ProcessingState::Idle:
        return SessionProcessingState::idle;
    case ProcessingState::Loading:
        return SessionProcessingState::loading;
    case ProcessingState::Buffering:
        return SessionProcessingState::buffering;
    case ProcessingState::Ready:
        return SessionProcessingState::ready;
    case ProcessingState::Completed:
        return SessionProcessingState::completed;
    }
    // Reached only for a value outside the listed cases.
    return SessionProcessingState::idle;
}

} // namespace

VidovaDodozaRazaruv::VidovaDodozaRazaruv(PlayerEngine* player, Options options, QObject* parent)
    : QObject(parent), m_player(player), m_options(std::move(options)),
      m_random(seedFrom(m_options.randomSeed)) {
    // Parenting the engine to this object ties its lifetime to the handler.
    m_player->setParent(this);
    connect(m_player, &PlayerEngine::currentIndexChanged, this, &VidovaDodozaRazaruv::onCurrentIndex);
    connect(m_player, &PlayerEngine::durationChanged, this, &VidovaDodozaRazaruv::onDuration);
    connect(m_player, &PlayerEngine::processingStateChanged, this, &VidovaDodozaRazaruv::onProcessingState);
    connect(m_player, &PlayerEngine::errorOccurred, this, [this](const QString& message) {
        qDebug().noquote() << "player error:" << message;
        // "audio output initialization failed" alone does not say what stopped.
        const std::optional<Track> current = m_mediaItem ? m_queueState.currentTrack() : std::nullopt;
        _onPlaybackError(current ? QStringLiteral("Playback failed for ") + current->title() +
                                       QStringLiteral(": ") + message
                                 : message);
    });
    connect(m_player, &PlayerEngine::playbackEvent, this, &VidovaDodozaRazaruv::_broadcast);
    // The starting state shows Play, not Pause, and carries the current shuffle and repeat
    // settings.
    m_playbackState = stateTemplate(false);
}

VidovaDodozaRazaruv::~VidovaDodozaRazaruv() = default;

// ---- window ----------------------------------------------------------------

// Loads overlap (a play request overtakes a window move); only the newest load may
// clear the busy flag, an overtaken one must not clear it under its successor.
int VidovaDodozaRazaruv::markWindowBusy() {
    // Example: load A takes owner 1, then load B takes 2. When A ends, its clearWindowBusy(1) is
    // ignored; only B's clearWindowBusy(2) clears the flag.
    m_windowBusy = true;
    return ++m_busyOwner;
}

void VidovaDodozaRazaruv::clearWindowBusy(int owner) {
    if (owner == m_busyOwner) {
        m_windowBusy = false;
    }
}

bool VidovaDodozaRazaruv::narrowWindow() const {
    // A narrow window is refit on every index change, not only at its ends (see
    // _ensureWindowAround).
    return m_queueState.shuffleEnabled() || m_queueState.repeatMode() == PlaybackRepeatMode::one ||
           !m_gapless;
}

std::vector<int> VidovaDodozaRazaruv::windowFor(int target) const {
    // The queue's window is trimmed to the unbroken run around the clamped target whose sources
    // can be built; the target itself is not tested. Example: entries [3,4,5,6,7] with target 5,
    // where entry 6 throws, give [3,4,5].
    std::vector<int> entries = m_queueState.windowFor(target, m_gapless);
    if (entries.empty()) {
        return entries;
    }
    const int c = std::clamp(target, 0, m_queueState.size() - 1);
    const auto at = std::find(entries.begin(), entries.end(), c);
    const auto opens = [this](int entry) {
        try {
            (void)_toSource(m_queueState.at(entry));
            return true;
        } catch (const std::exception&) {
            return false; // reported when the entry itself is to play
        }
    };
    auto first = at;
    while (first != entries.begin() && opens(*(first - 1))) {
        --first;
    }
    auto last = at + 1;
    while (last != entries.end() && opens(*last)) {
        ++last;
    }
    return std::vector<int>(first, last);
}

void VidovaDodozaRazaruv::setGapless(bool enabled) {
    // Repeating the current setting neither touches the player nor refits the window.
    if (enabled == m_gapless) {
        return;
    }
    m_gapless = enabled;
    m_player->setGapless(enabled);
    startWindowFit();
}

void VidovaDodozaRazaruv::setVolume(int percent, bool muted) {
    // Out-of-range levels are clamped, so 130 becomes 100. Nothing is sent or emitted when the
    // clamped level and mute match what is stored.
    percent = std::clamp(percent, 0, 100);
    if (percent == m_volume && muted == m_muted) {
        return;
    }
    m_volume = percent;
    m_muted = muted;
    m_player->setVolume(m_volume, m_muted);
    emit volumeChanged();
}

void VidovaDodozaRazaruv::setWindow(std::vector<int> entries) {
    m_window = std::move(entries);
    if (m_window.empty()) {
        m_windowStart = 0;
        m_windowEnd = 0;
        return;
    }
    // A consecutive, sorted window such as [4,5,6] gives start 4 and end 7. A shuffled one such as
    // [7,2,9] keeps only start 7 and end 8.
    const bool consecutive = m_window.back() - m_window.front() + 1 == static_cast<int>(m_window.size()) &&
                             std::is_sorted(m_window.begin(), m_window.end());
    m_windowStart = m_window.front();
    m_windowEnd = consecutive ? m_window.back() + 1 : m_window.front() + 1;
}

int VidovaDodozaRazaruv::absoluteAt(int windowIndex) const {
    // Inside the window the stored entry is used, so with [4,5,6] index 1 maps to 5. Outside it
    // the index is offset from m_windowStart, so index 5 maps to 9.
    if (windowIndex >= 0 && windowIndex < static_cast<int>(m_window.size())) {
        return m_window[static_cast<std::size_t>(windowIndex)];
    }
    return windowIndex + m_windowStart;
}

AudioSource VidovaDodozaRazaruv::_toSource(const Track& track) const {
    // Headers remembered for this track id go with its source; windowFor treats any throw from
    // here as an entry that cannot be opened.
    const auto it = m_trackHeaders.constFind(track.id());
    AudioSource source = toSource(track, it == m_trackHeaders.cend() ? std::nullopt : std::optional(*it),
                                  m_options.driveOrigin);
    if (m_loudness.mode != LoudnessMode::Off) {
        // The track's neighbours in the queue tell whether its album plays in order.
        const std::vector<Track>& catalog = m_queueState.catalog();
        const auto at = std::find_if(catalog.begin(), catalog.end(),
                                     [&](const Track& t) { return t.id() == track.id(); });
        // The first catalog track has no previous neighbour, the last has no next, and a track not
        // found in the catalog has neither.
        const Track* previous = at != catalog.end() && at != catalog.begin() ? &*(at - 1) : nullptr;
        const Track* next = at != catalog.end() && at + 1 != catalog.end() ? &*(at + 1) : nullptr;
        source.gainDb = playbackGainDb(m_loudness, track.loudness(),
                                       playsAsAlbum(track, previous, next, m_queueState.shuffleEnabled()));
    }
    return source;
}

QCoro::Task<std::vector<AudioSource>> VidovaDodozaRazaruv::withFreshHeaders(std::vector<AudioSource> sources,
                                                                            bool refused) {
    // Without a provider the sources keep whatever headers they already carry.
    if (!streamHeaders) {
        co_return sources;
    }
    // A copy: the handler may be gone by the time an answer comes.
    const StreamHeaders provider = streamHeaders;
    // Each stream source is asked for in turn, and local sources are left as they are. `refused`
    // tells the provider the earlier headers were turned down; loadSources passes true after a
    // failed load.
    for (AudioSource& source : sources) {
        if (source.kind != AudioSource::Kind::Url) {
            continue;
        }
        try {
            QCoro::Task<HeaderMap> asked = provider(QUrl(source.location), refused);
            source.headers = co_await std::move(asked);
        } catch (const std::exception& error) {
            // Without credentials the server refuses the stream, and its load says so.
            qDebug().noquote() << "stream credentials unavailable:" << errorText(error);
            source.headers.clear();
        }
    }
    co_return sources;
}

QCoro::Task<> VidovaDodozaRazaruv::loadSources(std::vector<AudioSource> sources, int startIndex, int busy) {
    QPointer<VidovaDodozaRazaruv> self(this);
    std::optional<std::string> failure;
    try {
        QCoro::Task<> loading = m_player->setSources(sources, startIndex);
        co_await std::move(loading);
    } catch (const std::exception& error) {
        // Only the message is kept, and the handling below runs outside the catch block, where
        // waiting is allowed.
        failure = error.what();
    }
    if (!failure) {
        co_return;
    }
    const bool anyStream = std::any_of(sources.begin(), sources.end(),
                                       [](const AudioSource& s) { return s.kind == AudioSource::Kind::Url; });
    // The original error is rethrown without a retry when the handler is gone, no provider exists,
    // no source is a stream, or a newer load owns the busy flag.
    if (!self || !streamHeaders || !anyStream || busy != m_busyOwner) {
        throw std::runtime_error(*failure);
    }
    QCoro::Task<std::vector<AudioSource>> refreshing = withFreshHeaders(sources, true);
    std::vector<AudioSource> fresh = co_await std::move(refreshing);
    // A retry is worth making only if at least one source got headers back.
    const bool anyCredentials =
        std::any_of(fresh.begin(), fresh.end(), [](const AudioSource& s) { return !s.headers.isEmpty(); });
    if (!self || busy != m_busyOwner || !anyCredentials) {
        throw std::runtime_error(*failure);
    }
    // This is the one retry; its failure propagates unchanged.
    QCoro::Task<> reloading = m_player->setSources(std::move(fresh), startIndex);
    co_await std::move(reloading);
}

QCoro::Task<> VidovaDodozaRazaruv::renewLinks(std::vector<int> entries) {
    if (!renewLink) {
        co_return;
    }
    // A copy: the handler may be gone by the time an answer comes.
    const std::function<QCoro::Task<Track>(Track)> renew = renewLink;
    QPointer<VidovaDodozaRazaruv> self(this);
    std::vector<QString> ids;
    std::vector<QCoro::Task<Track>> asked;
    for (const int entry : entries) {
        const Track& track = m_queueState.at(entry);
        ids.push_back(track.id());
        // All renewals are started before any is awaited, so they run side by side.
        asked.push_back(renew(track)); // each one runs up to its first wait now
    }
    for (size_t k = 0; k < asked.size(); ++k) {
        std::optional<Track> renewed;
        try {
            renewed = co_await std::move(asked[k]);
        } catch (const std::exception& error) {
            qDebug().noquote() << "link not renewed:" << errorText(error);
        }
        if (!self) {
            co_return;
        }
        const int entry = entries[k];
        // The recorded id guards against the queue changing meanwhile: a renewed track replaces
        // only an entry that still holds the same track.
        if (renewed && m_queueState.contains(entry) && m_queueState.at(entry).id() == ids[k]) {
            m_queueState.replace(entry, *renewed);
        }
    }
}

QCoro::Task<Track> VidovaDodozaRazaruv::_maybeResolve(Track track) {
    // Without a resolver, the track plays as it stands.
    if (!resolvePlayable) {
        co_return track;
    }
    try {
        QCoro::Task<Track> resolving = resolvePlayable(track);
        co_return co_await std::move(resolving);
    } catch (...) {
        // Unresolved, the track is tried as it stands; a source that cannot be opened
        // then fails its load, which is shown and skipped like any other.
    }
    co_return track;
}

QCoro::Task<> VidovaDodozaRazaruv::playTracks(std::vector<Track> tracks, QHash<QString, HeaderMap> headers,
                                              int startIndex, bool startResolved) {
    // A newer playTracks makes this one stop at its next check, and any expansion it has already
    // started ends without reloading.
    const int generation = ++m_loadGeneration;
    clearExternalPlayback();
    m_queueState.reset(std::move(tracks), startIndex, m_random);
    m_trackHeaders = std::move(headers);
    m_announcedIndex.reset();
    // A fresh start makes the next onCurrentIndex announce the track, even if it is the same entry
    // as before.
    m_freshStart = true;
    m_failure.reset();
    if (m_queueState.empty()) {
        publishQueue({});
        setWindow({});
        co_return;
    }
    // Only the current entry is published and loaded at first, so player index 0 maps to c through
    // the window {c}.
    const int c = *m_queueState.current();
    const Track entry = m_queueState.at(c);
    publishQueue({mediaItemFor(entry)});
    publishMediaItem(m_queue.front());
    setWindow({c});

    QPointer<VidovaDodozaRazaruv> self(this);
    std::optional<AudioSource> source;
    QString failure;
    try {
        std::optional<Track> resolved;
        // A caller that has already resolved the track skips the resolver.
        if (startResolved) {
            resolved = entry;
        } else {
            QCoro::Task<Track> resolving = _maybeResolve(entry);
            resolved = co_await std::move(resolving);
        }
        if (!self) {
            co_return;
        }
        std::vector<AudioSource> one(1, _toSource(*resolved));
        QCoro::Task<std::vector<AudioSource>> credentialed = withFreshHeaders(std::move(one), false);
        std::vector<AudioSource> withHeaders = co_await std::move(credentialed);
        if (!self) {
            co_return;
        }
        source = withHeaders.front();
        // Headers are remembered only by the newest load and only for streams.
        if (m_loadGeneration == generation && source->kind == AudioSource::Kind::Url) {
            m_trackHeaders.insert(entry.id(), source->headers);
        }
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!self) {
        co_return;
    }
    // No source means resolving, conversion or header lookup threw; the error is shown and thrown
    // only if this load is still the newest.
    if (!source) {
        if (m_loadGeneration != generation) {
            co_return;
        }
        const QString message =
            QStringLiteral("Could not open ") + entry.title() + QStringLiteral(": ") + failure;
        _onPlaybackError(message);
        throw std::runtime_error(message.toStdString());
    }
    if (m_loadGeneration != generation) {
        co_return;
    }

    const int busy = markWindowBusy();
    std::optional<QString> loadFailure;
    try {
        std::vector<AudioSource> single(1, *source);
        QCoro::Task<> loading = loadSources(std::move(single), 0, busy);
        co_await std::move(loading);
    } catch (const std::exception& error) {
        loadFailure = errorText(error);
    }
    if (!self) {
        co_return;
    }
    // An overtaken load clears only its own busy token and ends quietly.
    if (m_loadGeneration != generation) {
        clearWindowBusy(busy);
        co_return;
    }
    // A load failure is shown and also thrown to the caller after the busy token is cleared.
    if (loadFailure) {
        const QString message =
            QStringLiteral("Playback failed for ") + entry.title() + QStringLiteral(": ") + *loadFailure;
        _onPlaybackError(message);
        clearWindowBusy(busy);
        throw std::runtime_error(message.toStdString());
    }
    // The player may already have reported that it cannot play what it opened (no
    // sound device, say): that failure stays on show instead of a play.
    if (!m_failure) {
        m_player->play();
    }
    // The equalizer is reapplied to the new source, and the flag is cleared before the delayed
    // widening starts.
    startDetached(_reapplyEqualizer(), kLabel);
    clearWindowBusy(busy);
    startDetached(_expandWindowAfterStart(c, generation), kLabel);
}

void VidovaDodozaRazaruv::setCatalogWindow(std::vector<Track> tracks, int index) {
    // Only the queue and media item are published here; the player and the loaded window are left
    // alone.
    m_queueState.reset(std::move(tracks), index, m_random);
    if (m_queueState.empty()) {
        publishQueue({});
        return;
    }
    const int c = *m_queueState.current();
    std::vector<MediaItem> items;
    constexpr int side = PlayQueue::kWindowSize / 2;
    // Items run from side entries before c to side entries after it, clipped to the queue's
    // bounds.
    for (int i = std::max(0, c - side); i < std::min(m_queueState.size(), c + side + 1); ++i) {
        items.push_back(mediaItemFor(m_queueState.at(i)));
    }
    publishQueue(std::move(items));
    publishMediaItem(mediaItemFor(m_queueState.at(c)));
}

QCoro::Task<> VidovaDodozaRazaruv::_expandWindowAfterStart(int index, int generation) {
    QPointer<VidovaDodozaRazaruv> self(this);
    // The wait lets the single entry start playing before the neighbours are loaded around it.
    co_await QCoro::sleepFor(m_options.expansionDelay);
    // The widening is dropped if the handler is gone, a newer playTracks has run, or the queue was
    // emptied.
    if (!self || m_loadGeneration != generation || m_queueState.empty()) {
        co_return;
    }
    const int c = std::clamp(index, 0, m_queueState.size() - 1);
    // If the user has moved to another entry during the wait, that move owns the window.
    if (m_queueState.current() != c) {
        co_return;
    }
    // Reloading the very window that plays would only interrupt it.
    if (windowFor(c) == m_window) {
        co_return;
    }
    try {
        // force lets this rebuild run even while the busy flag is set; its errors go to
        // ErrorReporter instead of being thrown.
        co_await _rebuildWindow(c, true);
    } catch (...) {
        ErrorReporter::capture(std::current_exception(), StackTrace::current(),
                               QStringLiteral("rebuildWindow"));
    }
}

QCoro::Task<> VidovaDodozaRazaruv::_rebuildWindow(int target, bool force, bool fromStart) {
    // An unforced rebuild yields to a load in progress, and an empty queue has nothing to load.
    if ((m_windowBusy && !force) || m_queueState.empty()) {
        co_return;
    }
    const int generation = m_loadGeneration;
    std::vector<int> entries = windowFor(target);
    // c is the target clamped into the queue; the player starts at its position in the new window.
    const int c = std::clamp(target, 0, m_queueState.size() - 1);
    if (!force && entries == m_window) {
        co_return;
    }
    const int busy = markWindowBusy();
    // The playing state and position are taken before anything reloads, so a fresh load can
    // restore both.
    const bool wasPlaying = m_player->playing();
    const Duration position = m_player->position();
    QPointer<VidovaDodozaRazaruv> self(this);
    try {
        QCoro::Task<> renewing = renewLinks(entries);
        co_await std::move(renewing);
        if (!self) {
            co_return;
        }
        if (m_loadGeneration != generation) {
            clearWindowBusy(busy);
            co_return;
        }
        std::vector<AudioSource> sources;
        std::vector<MediaItem> items;
        for (const int i : entries) {
            const Track& track = m_queueState.at(i);
            sources.push_back(_toSource(track));
            items.push_back(mediaItemFor(track));
        }
        const int startIndex =
            static_cast<int>(std::find(entries.begin(), entries.end(), c) - entries.begin());
        // The window and queue are published before the credentials are awaited, so onCurrentIndex
        // maps indexes through the new window.
        setWindow(std::move(entries));
        publishQueue(std::move(items));
        QCoro::Task<std::vector<AudioSource>> credentialed = withFreshHeaders(std::move(sources), false);
        sources = co_await std::move(credentialed);
        if (!self) {
            co_return;
        }
        // The record of what each stream carries follows the credentials just asked for.
        if (m_loadGeneration == generation) {
            // Headers are stored by window position, and only for entries still in the queue and
            // only while this load is the newest.
            for (size_t k = 0; k < sources.size() && k < m_window.size(); ++k) {
                if (sources[k].kind == AudioSource::Kind::Url && m_queueState.contains(m_window[k])) {
                    m_trackHeaders.insert(m_queueState.at(m_window[k]).id(), sources[k].headers);
                }
            }
        }
        // When the target is what plays now, its neighbours change around it and
        // it plays on untouched; otherwise the window is loaded afresh.
        bool kept = false;
        if (!fromStart) {
            // replaceAroundCurrent answers whether the current item was kept playing; if not, or
            // if fromStart was asked for, the window is loaded anew.
            QCoro::Task<bool> replacing = m_player->replaceAroundCurrent(sources, startIndex);
            kept = co_await std::move(replacing);
            if (!self) {
                co_return;
            }
        }
        if (!kept) {
            QCoro::Task<> loading = loadSources(std::move(sources), startIndex, busy);
            co_await std::move(loading);
            if (!self) {
                co_return;
            }
        }
        if (m_loadGeneration != generation) {
            clearWindowBusy(busy);
            co_return;
        }
        // Only a fresh load that was not asked to start from the beginning seeks back to the
        // earlier position.
        if (!kept && !fromStart && position > Duration::zero()) {
            try {
                co_await m_player->seek(position);
            } catch (...) {
                // A start position the player refuses leaves the track playing from its start.
            }
            if (!self) {
                co_return;
            }
        }
        // Playback resumes if it was playing or a play was requested during the rebuild, but never
        // over a recorded failure.
        if ((wasPlaying || m_playWanted) && !m_player->playing() && !m_failure) {
            m_player->play();
        }
        m_playWanted = false;
        clearWindowBusy(busy);
    } catch (...) {
        if (self) {
            clearWindowBusy(busy);
        }
        throw;
    }
}

void VidovaDodozaRazaruv::_ensureWindowAround(int windowIndex) {
    // No move is made while a load holds the window or before any window exists.
    if (m_windowBusy || m_window.empty()) {
        return;
    }
    const int n = m_queueState.size();
    const int absolute = absoluteAt(windowIndex);
    if (absolute < 0 || absolute >= n) {
        return;
    }
    if (!narrowWindow()) {
        // The plain window moves only when the player reaches one of its ends.
        const int length = static_cast<int>(m_window.size());
        // Example: with a window of 5, player index 4 moves the window unless it holds the queue's
        // last entry; index 2 leaves it alone.
        const bool atFirst = windowIndex == 0 && absolute > 0;
        const bool atLast = windowIndex >= length - 1 && absolute < n - 1;
        if (!atFirst && !atLast) {
            return;
        }
    }
    // Rebuilding a window that would come out the same would only interrupt playback.
    if (windowFor(absolute) == m_window) {
        return;
    }
    // The move runs detached, and its failures are only logged.
    startDetached(
        [](VidovaDodozaRazaruv* handler, int target) -> QCoro::Task<> {
            try {
                co_await handler->_rebuildWindow(target);
            } catch (const std::exception& error) {
                qDebug().noquote() << "window move failed:" << errorText(error);
            }
        }(this, absolute),
        kLabel);
}

// Shuffle and repeat-one want a different window; refit it around the current entry.
void VidovaDodozaRazaruv::startWindowFit() {
    // A refit needs an internal window that holds the current entry; otherwise there is nothing to
    // fit around.
    if (m_externalActive || m_queueState.empty() || m_window.empty()) {
        return;
    }
    const auto current = currentAbsoluteIndex();
    if (!current || std::find(m_window.begin(), m_window.end(), *current) == m_window.end()) {
        return;
    }
    startDetached(
        [](VidovaDodozaRazaruv* handler, int target) -> QCoro::Task<> {
            try {
                co_await handler->_rebuildWindow(target);
            } catch (const std::exception& error) {
                qDebug().noquote() << "window refit failed:" << errorText(error);
            }
        }(this, *current),
        kLabel);
}

// ---- following the player ---------------------------------------------------

void VidovaDodozaRazaruv::onCurrentIndex(std::optional<int> index) {
    // While a video is mirrored the session shows the video, whatever the audio
    // player still reports.
    if (m_externalActive) {
        return;
    }
    // After a failure the player may go on to the next entry by itself (an output that
    // cannot open fails every entry in turn): the failed entry stays current with its
    // message, and Play opens it again.
    if (m_failure) {
        return;
    }
    // The index is the player's position within the published queue; anything outside it is
    // ignored.
    if (!index || *index < 0 || *index >= static_cast<int>(m_queue.size())) {
        return;
    }
    publishMediaItem(m_queue[static_cast<std::size_t>(*index)]);
    const int absolute = absoluteAt(*index);
    // The previous player index is kept to tell a natural advance from a jump.
    const std::optional<int> previousIndex = std::exchange(m_lastPlayerIndex, *index);
    if (m_queueState.contains(absolute)) {
        m_queueState.setCurrent(absolute);
        // Inside the window the player moves on by itself when an entry ends: that
        // entry was played through.
        const bool advancedByItself = !m_windowBusy && !m_freshStart && m_announcedIndex && previousIndex &&
                                      *index == *previousIndex + 1 && absolute != *m_announcedIndex;
        // Example: the player goes from index 2 to 3 while absolute entry 7 was announced and 3
        // maps to 8; entry 7 counts as played through and is scrobbled.
        if (advancedByItself && onTrackScrobble && m_queueState.contains(*m_announcedIndex)) {
            onTrackScrobble(m_queueState.at(*m_announcedIndex));
        }
        // A start is announced once per change of absolute entry, so index reports repeating the
        // same entry stay silent.
        if (m_freshStart || m_announcedIndex != absolute) {
            m_freshStart = false;
            m_announcedIndex = absolute;
            if (onTrackStarted) {
                onTrackStarted(m_queueState.at(absolute));
            }
        }
    }
    // Every accepted index change checks whether the window should move.
    _ensureWindowAround(*index);
}

void VidovaDodozaRazaruv::onDuration(std::optional<Duration> duration) {
    if (!duration || !m_mediaItem) {
        return;
    }
    // Durations are compared and stored in whole milliseconds, so reports differing by less than
    // that change nothing.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*duration);
    if (m_mediaItem->duration == ms) {
        return;
    }
    MediaItem item = *m_mediaItem;
    item.duration = ms;
    std::vector<MediaItem> queue = m_queue;
    // Every queue item with the same id gets the new duration, not only the current one.
    for (MediaItem& entry : queue) {
        if (entry.id == item.id) {
            entry = item;
        }
    }
    publishMediaItem(item);
    publishQueue(std::move(queue));
    m_queueState.setDurationMs(item.id, ms.count());
}

void VidovaDodozaRazaruv::onProcessingState(ProcessingState state) {
    if (state == ProcessingState::Completed && !m_externalActive) {
        // Completion of the audio player is ignored while a video is mirrored.
        startDetached(onCompleted(), kLabel);
    }
}

QCoro::Task<> VidovaDodozaRazaruv::onCompleted() {
    QPointer<VidovaDodozaRazaruv> self(this);
    // A scrobble check comes first, before the track repeats or the next one starts.
    notifyScrobbleIfNeeded();
    if (m_queueState.repeatMode() == PlaybackRepeatMode::one) {
        // Repeat-one restarts the same entry and never advances.
        co_await m_player->seek(Duration::zero());
        if (self) {
            m_player->play();
        }
        co_return;
    }
    if (!m_gapless) {
        // Without gapless playback a short pause separates tracks.
        co_await QCoro::sleepFor(m_options.nonGaplessDelay);
        if (!self) {
            co_return;
        }
    }
    co_await skipToNext();
}

// ---- published state -------------------------------------------------------

void VidovaDodozaRazaruv::publishQueue(std::vector<MediaItem> queue) {
    // The queue is emitted even when unchanged, unlike the media item.
    m_queue = std::move(queue);
    emit queueChanged();
}

void VidovaDodozaRazaruv::publishMediaItem(std::optional<MediaItem> item) {
    // An unchanged item neither updates the widget nor emits.
    if (item == m_mediaItem) {
        return;
    }
    m_mediaItem = std::move(item);
    if (m_mediaItem) {
        PlayerWidgetSync::update(m_mediaItem->title, m_mediaItem->artist.value_or(QString()),
                                 m_playbackState.playing);
    }
    emit mediaItemChanged();
}

void VidovaDodozaRazaruv::publishState(PlaybackState state) {
    // Every published state is stamped with the moment it was published.
    state.updateTime = std::chrono::steady_clock::now();
    const bool playingChanged = state.playing != m_playbackState.playing;
    m_playbackState = std::move(state);
    // The widget is told only when the playing flag flips and there is a media item to show.
    if (playingChanged && m_mediaItem) {
        PlayerWidgetSync::update(m_mediaItem->title, m_mediaItem->artist.value_or(QString()),
                                 m_playbackState.playing);
    }
    emit playbackStateChanged(m_playbackState);
}

PlaybackState VidovaDodozaRazaruv::stateTemplate(bool playing) const {
    PlaybackState state;
    state.controls = {{QStringLiteral("Previous"), MediaAction::skipToPrevious},
                      playing ? MediaControl{QStringLiteral("Pause"), MediaAction::pause}
                              : MediaControl{QStringLiteral("Play"), MediaAction::play},
                      {QStringLiteral("Next"), MediaAction::skipToNext},
                      {QStringLiteral("Stop"), MediaAction::stop}};
    state.systemActions = {MediaAction::seek, MediaAction::seekForward, MediaAction::seekBackward};
    // The compact indices 0, 1 and 2 pick Previous, Play or Pause, and Next.
    state.compactActionIndices = {0, 1, 2};
    state.playing = playing;
    state.shuffleAll = m_queueState.shuffleEnabled();
    switch (m_queueState.repeatMode()) {
    case PlaybackRepeatMode::off:
        state.repeatMode = SessionRepeatMode::none;
        break;
    case PlaybackRepeatMode::all:
        state.repeatMode = SessionRepeatMode::all;
        break;
    case PlaybackRepeatMode::one:
        state.repeatMode = SessionRepeatMode::one;
        break;
    }
    return state;
}

void VidovaDodozaRazaruv::_broadcast() {
    if (m_externalActive) {
        return;
    }
    // A failure stays on show until the user plays again, which clears it: the player
    // going idle after it is no news, and the player's late report of the play asked
    // for before the failure is no new play.
    PlaybackState state = stateTemplate(m_player->playing() && !m_failure);
    // The player's state is mirrored, with window indexes turned into queue indexes.
    state.processingState = sessionState(m_player->processingState());
    state.updatePosition = m_player->position();
    state.bufferedPosition = m_player->bufferedPosition();
    state.speed = m_player->speed();
    if (const auto index = m_player->currentIndex()) {
        state.queueIndex = absoluteAt(*index);
    }
    // A recorded failure overrides the player's processing state with an error.
    if (m_failure) {
        state.processingState = SessionProcessingState::error;
        state.errorCode = 0;
        state.errorMessage = m_failure;
    }
    publishState(std::move(state));
}

void VidovaDodozaRazaruv::_broadcastExternal() {
    // While a video is mirrored the state is always ready, at normal speed, with buffering equal
    // to position.
    PlaybackState state = stateTemplate(m_externalPlaying);
    state.processingState = SessionProcessingState::ready;
    state.updatePosition = m_externalPosition;
    state.bufferedPosition = m_externalPosition;
    state.speed = 1.0;
    state.queueIndex = m_externalIndex;
    publishState(std::move(state));
}

void VidovaDodozaRazaruv::_onPlaybackError(const QString& message) {
    // The failure is recorded before pausing, so a pause reported back through _broadcast already
    // shows the error.
    m_failure = message;
    m_player->pause();
    PlaybackState state = stateTemplate(false);
    state.processingState = SessionProcessingState::error;
    state.updatePosition = m_player->position();
    state.bufferedPosition = m_player->bufferedPosition();
    state.speed = m_player->speed();
    if (const auto index = m_player->currentIndex()) {
        state.queueIndex = absoluteAt(*index);
    }
    state.errorCode = 0;
    state.errorMessage = message;
    publishState(std::move(state));
    if (onStatusMessage) {
        onStatusMessage(message);
    }
}

// ---- equalizer -------------------------------------------------------------

QCoro::Task<> VidovaDodozaRazaruv::applyEqualizerBands(std::vector<double> bands) {
    // The bands are stored first, so the next source loaded gets them too through
    // _reapplyEqualizer.
    m_eqBands = std::move(bands);
    co_await _reapplyEqualizer();
}

// A failure in enabling or applying is only logged; the bands are reapplied only when turning on.
QCoro::Task<> VidovaDodozaRazaruv::setEqualizerEnabled(bool enabled) {
    QPointer<VidovaDodozaRazaruv> self(this);
    try {
        co_await m_player->setEqualizerEnabled(enabled);
        if (self && enabled) {
            co_await _reapplyEqualizer();
        }
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("Equalizer enable failed: ") + errorText(error);
    }
}

QCoro::Task<> VidovaDodozaRazaruv::_reapplyEqualizer() {
    // With the equalizer off, the bands stay stored and are not sent.
    if (!m_player->equalizerEnabled()) {
        co_return;
    }
    QPointer<PlayerEngine> player(m_player);
    // The bands are copied so a change made during the waits below does not alter this pass.
    const std::vector<double> stored = m_eqBands;
    try {
        // Temporaries stay out of co_await expressions: GCC 12 mishandles them there.
        QCoro::Task<EqualizerParameters> asked = player->equalizerParameters();
        // The parameter query is bounded by equalizerParametersLimit; running past it lands in the
        // catch below and is logged.
        QCoro::Task<EqualizerParameters> limited = awaitWithin(
            std::move(asked), m_options.equalizerParametersLimit, std::string("equalizer parameters"));
        const EqualizerParameters parameters = co_await std::move(limited);
        const std::vector<double> gains = Equalizer::gainsForEffect(stored, parameters);
        for (std::size_t band = 0; band < gains.size(); ++band) {
            // The player is checked before each band, because any band-setting wait may outlast
            // it.
            if (!player) {
                co_return;
            }
            co_await player->setEqualizerBandGain(static_cast<int>(band), gains[band]);
        }
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("equalizer apply failed: ") + errorText(error);
    }
}
