/*
 * Passes the player screens' reads and controls through to the audio handler held by a guarded
 * pointer. attach disconnects the previous handler's signals and forwards the new one's state,
 * item and queue signals as this object's own. Every read checks the pointer first and returns a
 * stopped or empty value when there is no handler or it was destroyed. The controls do nothing in
 * that case.
 */
#include "PlaybackService.h"

#include "core/Guard.h"
#include "playback/VidovaDodozaRazaruv.h"

PlaybackService::PlaybackService(QObject* parent) : QObject(parent) {}

void PlaybackService::attach(VidovaDodozaRazaruv* handler) {
    // Without this, a handler that was replaced would keep firing this service's signals.
    if (m_handler) {
        disconnect(m_handler, nullptr, this, nullptr);
    }
    m_handler = handler;
    if (!m_handler) {
        return;
    }
    connect(m_handler, &VidovaDodozaRazaruv::playbackStateChanged, this, &PlaybackService::stateChanged);
    connect(m_handler, &VidovaDodozaRazaruv::mediaItemChanged, this, &PlaybackService::itemChanged);
    connect(m_handler, &VidovaDodozaRazaruv::queueChanged, this, &PlaybackService::queueChanged);
}

VidovaDodozaRazaruv* PlaybackService::handler() const {
    return m_handler.data();
}

const std::optional<MediaItem>& PlaybackService::mediaItem() const {
    // A function-local static gives a lasting object to return a reference to when there is no
    // handler; the same holds for the stopped state and the empty queue below.
    static const std::optional<MediaItem> none;
    return m_handler ? m_handler->mediaItem() : none;
}

const PlaybackState& PlaybackService::playbackState() const {
    static const PlaybackState stopped;
    return m_handler ? m_handler->playbackState() : stopped;
}

std::optional<Track> PlaybackService::currentTrack() const {
    return m_handler ? m_handler->currentTrack() : std::nullopt;
}

const std::vector<Track>& PlaybackService::queueTracks() const {
    static const std::vector<Track> none;
    return m_handler ? m_handler->catalog() : none;
}

std::optional<PlaybackService::Duration> PlaybackService::duration() const {
    return m_handler ? m_handler->duration() : std::nullopt;
}

PlaybackService::Duration PlaybackService::position() const {
    if (!m_handler) {
        return Duration{0};
    }
    // While another player is mirrored through followVideo, the position is the last one reported
    // in the playback state, not the handler's own player.
    if (m_handler->externalActive()) {
        return m_handler->playbackState().updatePosition;
    }
    return m_handler->player() ? m_handler->player()->position() : Duration{0};
}

bool PlaybackService::shuffleEnabled() const {
    return m_handler && m_handler->shuffleEnabled();
}

PlaybackRepeatMode PlaybackService::repeatMode() const {
    return m_handler ? m_handler->repeatMode() : PlaybackRepeatMode::off;
}

bool PlaybackService::showsVideo() const {
    if (!m_handler) {
        return false;
    }
    // A video is recognised by the current track's kind or, when that says nothing, by the item's
    // "mediaKind" extra being "video".
    if (const std::optional<Track> current = m_handler->currentTrack(); current && current->isVideo()) {
        return true;
    }
    const std::optional<MediaItem>& item = m_handler->mediaItem();
    return item && item->extras.value(QStringLiteral("mediaKind")) == QLatin1String("video");
}

QCoro::Task<> PlaybackService::play() {
    // The handler is copied into the coroutine frame before the await, so the call does not read
    // the service's member after it suspends.
    if (QPointer<VidovaDodozaRazaruv> handler = m_handler) {
        co_await handler->play();
    }
}

QCoro::Task<> PlaybackService::pause() {
    if (QPointer<VidovaDodozaRazaruv> handler = m_handler) {
        co_await handler->pause();
    }
}

bool PlaybackService::togglePlayPause() {
    // Nothing to act on means no handler, or neither a current item nor any queued track.
    // Otherwise the play or pause is started detached, chosen by the current playing flag, and the
    // result is not awaited.
    if (!m_handler || (!m_handler->mediaItem() && m_handler->catalog().empty())) {
        return false;
    }
    if (m_handler->playbackState().playing) {
        startDetached(m_handler->pause(), QStringLiteral("Playback"));
    } else {
        startDetached(m_handler->play(), QStringLiteral("Playback"));
    }
    return true;
}

QCoro::Task<> PlaybackService::seek(Duration position) {
    if (QPointer<VidovaDodozaRazaruv> handler = m_handler) {
        co_await handler->seek(position);
    }
}

QCoro::Task<> PlaybackService::skipToNext() {
    if (QPointer<VidovaDodozaRazaruv> handler = m_handler) {
        co_await handler->skipToNext();
    }
}

QCoro::Task<> PlaybackService::skipToPrevious() {
    if (QPointer<VidovaDodozaRazaruv> handler = m_handler) {
        co_await handler->skipToPrevious();
    }
}

QCoro::Task<> PlaybackService::skipToQueueItem(int index) {
    if (QPointer<VidovaDodozaRazaruv> handler = m_handler) {
        co_await handler->skipToQueueItem(index);
    }
}

void PlaybackService::setShuffle(bool enabled) {
    if (m_handler) {
        m_handler->setShuffle(enabled);
    }
}

void PlaybackService::cycleRepeat() {
    if (m_handler) {
        m_handler->cycleRepeat();
    }
}

// Forwards the video session's play state and position to the handler's external-playback update.
void PlaybackService::followVideo(std::optional<bool> playing, std::optional<Duration> position) {
    if (m_handler) {
        m_handler->updateExternalPlayback(playing, position);
    }
}
