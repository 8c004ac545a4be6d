// Play requests: the audio and the video path, the queue, resuming, and the playback
// snapshot on the server. Resolving a track is AppStateResolution.cpp's.
#include "state/AppState.h"
#include "state/HeardPlay.h"
#include "state/LoudnessService.h"
#include "state/PlaybackError.h"

#include "api/ApiClient.h"
#include "auth/Destination.h"
#include "core/AppConfig.h"
#include "core/Errors.h"
#include "models/SourceTypes.h"
#include "playback/AsyncSupport.h"
#include "playback/CastController.h"
#include "playback/LastFmScrobbler.h"
#include "playback/StreamAuthorization.h"
#include "playback/VideoSession.h"
#include "playback/VidovaDodozaRazaruv.h"

#include <QDebug>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace {

// The message of a failed resolution as the play request shows it.
QString playFailureMessage(const std::exception_ptr& error) {
    QString text = errorText(error);
    for (const QLatin1String prefix : {QLatin1String("Exception:"), QLatin1String("Bad state:")}) {
        if (text.startsWith(prefix)) {
            text = text.mid(prefix.size()).trimmed();
            break;
        }
    }
    for (const QLatin1String kept :
         {QLatin1String("Local file missing"), QLatin1String("Could not"), QLatin1String("Cloud resolve")}) {
        if (text.startsWith(kept)) {
            return text;
        }
    }
    return QStringLiteral("Could not resolve track: ") + text;
}

} // namespace

AppState::~AppState() {
    // The handler's callbacks hold a guarded pointer to this state and go quiet with it.
    m_api.setOnSession({});
    // Running downloads stop now, while the state they report to still exists.
    delete m_fetcher;
    m_fetcher = nullptr;
}

void AppState::setPlaybackDelays(std::chrono::milliseconds neighbourWarmUp,
                                 std::chrono::milliseconds cloudLinkLimit,
                                 std::chrono::milliseconds videoResumeSeek) {
    m_neighbourWarmUp = neighbourWarmUp;
    m_cloudLinkLimit = cloudLinkLimit;
    m_videoResumeSeek = videoResumeSeek;
}

void AppState::setPlaybackPushInterval(std::chrono::milliseconds interval) {
    if (!m_playbackPushTimer) {
        m_playbackPushTimer = new QTimer(this);
        connect(m_playbackPushTimer, &QTimer::timeout, this, [this] {
            if (m_handler && m_handler->playbackState().playing) {
                startSideTask(_pushPlayback(true));
            }
        });
    }
    m_playbackPushTimer->start(interval);
}

void AppState::attachPlayback(VidovaDodozaRazaruv* handler, std::unique_ptr<VideoSession> video) {
    if (m_handler) {
        disconnect(m_handler, nullptr, this, nullptr);
    }
    m_handler = handler;
    m_video = std::move(video);
    m_playback->attach(handler);
    m_preferences->attachVideo(m_video.get());
    m_loudness->attach(handler);
    const QPointer<AppState> self(this);
    if (!m_playbackPushTimer) {
        setPlaybackPushInterval(std::chrono::seconds(30));
    }
    if (m_handler) {
        // A pause (of a song or a mirrored video) is where another device should
        // continue from.
        m_lastSeenPlaying = m_handler->playbackState().playing;
        connect(m_handler, &VidovaDodozaRazaruv::playbackStateChanged, this,
                [this](const PlaybackState& state) {
                    const bool paused = m_lastSeenPlaying && !state.playing;
                    m_lastSeenPlaying = state.playing;
                    if (paused) {
                        startSideTask(_pushPlayback(false));
                    }
                });
        m_handler->setGapless(m_preferences->gapless());
        // The desktop's media controls set the level on the handler; it is this
        // device's level all the same, for videos too, and remembered.
        connect(m_handler, &VidovaDodozaRazaruv::volumeChanged, this,
                [this] { m_preferences->adoptVolume(m_handler->volume(), m_handler->muted()); });
        // Stream credentials are worked out for every load, from where the stream goes.
        m_handler->streamHeaders = [self](QUrl address, bool refused) -> QCoro::Task<HeaderMap> {
            if (!self) {
                co_return HeaderMap{};
            }
            QCoro::Task<HeaderMap> asked = self->streamHeadersFor(std::move(address), refused);
            co_return co_await std::move(asked);
        };
        m_handler->resolvePlayable = [self](Track track) -> QCoro::Task<Track> {
            if (!self) {
                co_return track;
            }
            co_return co_await self->_resolvePlayable(std::move(track));
        };
        m_handler->renewLink = [self](Track track) -> QCoro::Task<Track> {
            if (!self) {
                co_return track;
            }
            QCoro::Task<Track> renewing = self->renewCloudLink(std::move(track));
            co_return co_await std::move(renewing);
        };
        m_handler->onTrackStarted = [self](const Track& track) {
            if (self) {
                self->_onTrackStarted(track);
            }
        };
        m_handler->onTrackScrobble = [self](const Track& track) {
            if (self) {
                self->_onTrackScrobble(track);
            }
        };
        m_handler->onPlayVideo = [self](const Track& track, int index) {
            if (self) {
                self->startSideTask(self->playQueuedVideo(track, index));
            }
        };
        m_handler->onStatusMessage = [self](const QString& text) {
            if (self) {
                self->setStatus(text);
                self->notify();
            }
        };
        m_handler->onExternalPlay = [self] {
            if (self && self->m_video) {
                self->startSideTask(self->m_video->play());
            }
        };
        m_handler->onExternalPause = [self] {
            if (self && self->m_video) {
                self->startSideTask(self->m_video->pause());
            }
        };
        m_handler->onExternalSeek = [self](std::chrono::microseconds position) {
            if (self && self->m_video) {
                self->startSideTask(self->m_video->seek(position));
            }
        };
    }
    if (m_video) {
        m_video->onPosition = [self](bool playing, std::chrono::microseconds position,
                                     std::chrono::microseconds duration) {
            if (self && self->m_handler && self->m_handler->externalActive()) {
                // A finished video stands at its end, whatever its last frame's time says.
                if (self->m_video->isCompleted() && duration > std::chrono::microseconds::zero()) {
                    position = duration;
                }
                self->m_handler->updateExternalPlayback(playing, position, duration);
            }
        };
        m_video->onCompleted = [self] {
            if (self && self->m_handler) {
                // The video stands still at its end: the media session shows it there,
                // paused, unless the queue moves on to another entry.
                if (self->m_handler->externalActive()) {
                    const std::chrono::microseconds end = self->m_video->duration();
                    if (end > std::chrono::microseconds::zero()) {
                        self->m_handler->updateExternalPlayback(false, end, end);
                    } else {
                        self->m_handler->updateExternalPlayback(false);
                    }
                }
                self->startSideTask(self->m_handler->skipToNext());
            }
        };
    }
    m_preferences->adoptVolume(m_preferences->volume(), m_preferences->muted());
}

void AppState::startSideTask(QCoro::Task<> task) {
    auto guarded = [](QCoro::Task<> inner) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            qDebug().noquote() << "playback side task failed:" << errorText(std::current_exception());
        }
    };
    [[maybe_unused]] QCoro::Task<> running = guarded(std::move(task));
}

// --- the play request ---

std::pair<std::vector<Track>, int> AppState::playListFor(const Track& resolved,
                                                         const std::vector<Track>& queue) const {
    const bool video = resolved.isVideo();
    std::vector<Track> list;
    for (const Track& t : queue) {
        if (t.isVideo() == video && isPlayable(t)) {
            list.push_back(t);
        }
    }
    if (list.empty()) {
        return {{resolved}, 0};
    }
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const Track& t) { return t.id() == resolved.id(); });
    if (it == list.end()) {
        list.insert(list.begin(), resolved);
        return {std::move(list), 0};
    }
    *it = resolved;
    return {list, static_cast<int>(it - list.begin())};
}

QCoro::Task<std::optional<Track>> AppState::resolveForPlay(Track track, int generation) {
    const std::optional<QString> statusBefore = m_statusMessage;
    std::optional<Track> resolved;
    try {
        resolved = co_await _resolvePlayable(track);
    } catch (...) {
        if (m_playGeneration != generation) {
            // The resolver wrote its message already; an overtaken request must not
            // leave it over the screen that moved on.
            if (m_statusMessage == errorText(std::current_exception())) {
                setStatus(statusBefore);
                notify();
            }
            co_return std::nullopt;
        }
        const std::exception_ptr failure = std::current_exception();
        setStatus(playFailureMessage(failure));
        notify();
        std::rethrow_exception(failure);
    }
    if (m_playGeneration != generation) {
        co_return std::nullopt;
    }
    co_return resolved;
}

QCoro::Task<> AppState::playTrack(Track track, std::vector<Track> queue) {
    if (!m_handler) {
        throw StateError(QStringLiteral("Playback is not available"));
    }
    const int generation = ++m_playGeneration;
    const std::optional<Track> resolved = co_await resolveForPlay(std::move(track), generation);
    if (!resolved) {
        co_return;
    }
    if (resolved->isVideo()) {
        co_await playVideo(*resolved, std::move(queue), generation);
    } else {
        co_await playAudio(*resolved, std::move(queue), generation);
    }
}

QCoro::Task<> AppState::playVideo(Track resolved, std::vector<Track> queue, int generation) {
    try {
        m_handler->clearExternalPlayback();
        co_await m_handler->audioEngineStop();
    } catch (...) {
        // The video plays regardless of what the audio engine did.
    }
    if (!m_video) {
        throw StateError(QStringLiteral("Video playback is not available"));
    }
    auto [list, index] = playListFor(resolved, queue);
    if (m_playGeneration != generation) {
        co_return;
    }
    m_handler->setCatalogWindow(list, index);
    co_await openVideo(std::move(resolved), index, generation);
}

QCoro::Task<> AppState::playQueuedVideo(Track track, int index) {
    if (!m_handler || !m_video) {
        co_return;
    }
    // A video the queue reached: it plays where it stands, and the queue around it,
    // music included, stays as it is.
    const int generation = ++m_playGeneration;
    const std::optional<Track> resolved = co_await resolveForPlay(std::move(track), generation);
    if (!resolved) {
        co_return;
    }
    try {
        co_await m_handler->audioEngineStop();
    } catch (...) {
        // The video plays regardless of what the audio engine did.
    }
    if (m_playGeneration != generation) {
        co_return;
    }
    co_await openVideo(*resolved, index, generation);
}

QCoro::Task<> AppState::openVideo(Track resolved, int index, int generation) {
    const std::optional<QString> url = VideoSession::resolveUrl(resolved);
    if (!url) {
        const QString message = QStringLiteral("No playable URL for this video");
        setStatus(message);
        notify();
        throw PlaybackError(message);
    }
    // Credentials by where the video streams from, fresh for this open.
    QCoro::Task<HeaderMap> asking = streamHeadersFor(QUrl(*url), false, resolved.sourceType());
    const HeaderMap headers = co_await std::move(asking);
    if (m_playGeneration != generation) {
        co_return;
    }
    try {
        co_await m_video->open(resolved, m_preferences->backgroundVideoPlayback(), headers, *url);
    } catch (...) {
        if (m_playGeneration != generation) {
            co_return;
        }
        const std::exception_ptr failure = std::current_exception();
        setStatus(QStringLiteral("Could not play video: ") + errorText(failure));
        notify();
        std::rethrow_exception(failure);
    }
    if (m_playGeneration != generation) {
        co_return;
    }
    m_handler->adoptExternalPlayback(_mediaItemFor(resolved), index);
    startSideTask(_recordPlay(resolved));
    startSideTask(_pushPlayback(true));
    notify();
}

QCoro::Task<> AppState::playAudio(Track resolved, std::vector<Track> queue, int generation) {
    if (m_video && m_video->track()) {
        co_await m_video->stop(true);
        m_handler->clearExternalPlayback();
        notify();
    }
    if (m_playGeneration != generation) {
        co_return;
    }
    auto [list, index] = playListFor(resolved, queue);
    // The handler loads neighbours as they stand when its window reaches them: hosted
    // files get their absolute address now, and every stream its authorisation.
    for (Track& t : list) {
        t = _streamable(t);
    }
    if (m_playGeneration != generation) {
        co_return;
    }
    // Credentials are asked once, by the handler as it loads its window (streamHeaders).
    // The play is recorded and the snapshot sent when the handler reports the track
    // as started (_onTrackStarted), as for every later track of the queue.
    co_await m_handler->playTracks(list, {}, index, /*startResolved=*/true);
    if (m_playGeneration != generation) {
        co_return;
    }
    startSideTask(warmNeighborsAfterPlay(QPointer<AppState>(this), std::move(list), index, generation));
}

QCoro::Task<> AppState::warmNeighborsAfterPlay(QPointer<AppState> self, std::vector<Track> list, int index,
                                               int generation) {
    if (!self) {
        co_return;
    }
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(self->m_neighbourWarmUp);
    co_await timer;
    if (!self || self->m_playGeneration != generation) {
        co_return;
    }
    co_await self->_resolveNeighborsLocalFirst(list, index);
}

QCoro::Task<> AppState::_resolveNeighborsLocalFirst(std::vector<Track>& list, int index) {
    const int length = static_cast<int>(list.size());
    const int end = std::min(length, index + 3);
    const QPointer<AppState> self(this);
    for (int i = std::max(0, index - 2); i < end; ++i) {
        if (i == index) {
            continue;
        }
        const Track neighbour = list[static_cast<size_t>(i)];
        const QString& type = neighbour.sourceType();
        if (_isLocallyReady(neighbour) || m_clouds.find(type)) {
            continue;
        }
        try {
            Track resolved = co_await _resolvePlayable(neighbour);
            list[static_cast<size_t>(i)] = std::move(resolved);
        } catch (...) {
            // A neighbour that cannot be resolved now is reported when it is played.
        }
        if (!self) {
            co_return;
        }
    }
}

// --- snapshot, queue, resume ---

// One push of the playback snapshot; the next one waits for it.
struct PlaybackPushTicket {
    bool done = false;
    TaskNotifier notifier;
};

QCoro::Task<> AppState::_pushPlayback(bool isPlaying) {
    if (!m_session || !m_handler) {
        co_return;
    }
    std::optional<Track> track;
    qint64 positionMs = 0;
    if (m_handler->externalActive() && m_video && m_video->track()) {
        track = m_video->track();
        positionMs = m_video->position().count() / 1000;
    } else {
        track = m_handler->currentTrack();
        // The player's own position: the last published state may be many seconds old.
        positionMs = m_handler->player()->position().count() / 1000;
    }
    PlaybackSnapshot snapshot;
    snapshot.deviceId = m_session->deviceId;
    if (track) {
        snapshot.trackId = track->id();
    }
    snapshot.positionMs = positionMs;
    // The whole queue, not the few entries loaded around the current one: another
    // device continues with all of it.
    for (const Track& t : m_handler->catalog()) {
        snapshot.queue << t.id();
    }
    snapshot.isPlaying = isPlaying;
    // Snapshots go out one after another in the order they were taken: answers to
    // requests sent side by side may come back in any order, and the server must
    // end with the newest.
    const std::shared_ptr<PlaybackPushTicket> previous = m_lastPushTicket;
    const auto mine = std::make_shared<PlaybackPushTicket>();
    m_lastPushTicket = mine;
    const QPointer<AppState> self(this);
    if (previous && !previous->done) {
        co_await qCoro(&previous->notifier, &TaskNotifier::finished);
    }
    if (self) {
        try {
            co_await m_api.savePlayback(snapshot);
            if (self) {
                m_lastPlayback = snapshot;
            }
        } catch (...) {
            // The next track change, pause or the timer sends a fresh snapshot.
        }
    }
    mine->done = true;
    emit mine->notifier.finished();
}

bool AppState::pauseVideoInBackground() {
    if (m_preferences->backgroundVideoPlayback() || !m_video || !m_video->track() || !m_video->isPlaying()) {
        return false;
    }
    startSideTask(m_video->pause());
    if (m_handler) {
        m_handler->updateExternalPlayback(false);
    }
    return true;
}

QCoro::Task<> AppState::resumeLastPlayback(bool autoplay) {
    if (!m_lastPlayback || !m_lastPlayback->trackId || !m_handler) {
        co_return;
    }
    const PlaybackSnapshot snapshot = *m_lastPlayback;
    const TrackList library = m_tracks;
    const auto byId = [&library](const QString& id) -> std::optional<Track> {
        for (const Track& t : *library) {
            if (t.id() == id) {
                return t;
            }
        }
        return std::nullopt;
    };
    const std::optional<Track> track = byId(*snapshot.trackId);
    if (!track || !isPlayable(*track)) {
        co_return;
    }
    std::vector<Track> queue;
    for (const QString& id : snapshot.queue) {
        std::optional<Track> t = byId(id);
        if (t && isPlayable(*t)) {
            queue.push_back(std::move(*t));
        }
    }
    co_await playTrack(*track, std::move(queue));

    const bool videoOpen = track->isVideo() && m_video && m_video->track();
    if (snapshot.positionMs > 0) {
        const std::chrono::microseconds position = std::chrono::milliseconds(snapshot.positionMs);
        if (videoOpen) {
            QTimer wait;
            wait.setSingleShot(true);
            wait.start(m_videoResumeSeek);
            co_await wait;
            co_await m_video->seek(position);
            m_handler->updateExternalPlayback(std::nullopt, position);
        } else {
            co_await m_handler->seek(position);
        }
    }
    if (!autoplay) {
        if (videoOpen) {
            co_await m_video->pause();
            m_handler->updateExternalPlayback(false);
        } else {
            co_await m_handler->pause();
        }
    }
}

QCoro::Task<> AppState::savePlaybackPosition() {
    if (m_handler) {
        co_await _pushPlayback(m_handler->playbackState().playing);
    }
}

QCoro::Task<> AppState::stopPlayback() {
    // A play request still resolving must not bring anything back.
    ++m_playGeneration;
    const QPointer<AppState> self(this);
    if (m_video) {
        co_await m_video->stop(true);
    }
    if (self && m_handler) {
        co_await m_handler->stopAndClear();
    }
    if (!self) {
        co_return;
    }
    m_nowPlayingTrackId.reset();
    m_nowPlayingStartedAt.reset();
    notify();
}

QCoro::Task<> AppState::onLeaveNowPlaying() {
    if (m_video && m_video->track() && m_video->track()->isVideo() &&
        !m_preferences->continueVideoWhileBrowsing()) {
        co_await m_video->pause();
    }
}

// --- scrobble hooks ---

void AppState::_onTrackStarted(const Track& track) {
    m_nowPlayingTrackId = track.id();
    m_nowPlayingStartedAt = QDateTime::currentDateTime();
    startSideTask(m_scrobbler->updateNowPlaying(track));
    // Every track that becomes current counts once, however it got there: a play
    // request, the player moving on, Next, or a tap in the queue; but only once it is
    // heard (a track the player could not play was never played).
    HeardPlay::watch(m_handler, track, this, [self = QPointer<AppState>(this), track] {
        if (self) {
            self->startSideTask(self->_recordPlay(track));
        }
    });
    startSideTask(_pushPlayback(true));
}

void AppState::_onTrackScrobble(const Track& track) {
    if (m_nowPlayingTrackId == track.id() && m_nowPlayingStartedAt) {
        startSideTask(m_scrobbler->scrobble(track, *m_nowPlayingStartedAt));
    }
}
