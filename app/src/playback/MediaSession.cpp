/*
 * Base for the platform media sessions. It passes the handler's change signals to the subclass's
 * virtuals and reads the handler's published state, with empty fallbacks once the QPointer has
 * cleared. It also turns the session's requests into handler calls, handing asynchronous ones to
 * startDetached under the label "MediaSession".
 */
#include "playback/MediaSession.h"

#include "core/Guard.h"
#include "playback/VidovaDodozaRazaruv.h"

#include <algorithm>
#include <cmath>

namespace {

const QString kLabel = QStringLiteral("MediaSession");
// Static empty values, so the getters can still return references once the handler is gone.
const std::optional<MediaItem> kNoItem;
const PlaybackState kNoState;

} // namespace

MediaSession::MediaSession(VidovaDodozaRazaruv* handler, QObject* parent)
    : QObject(parent), m_handler(handler) {
    // The session is the context object, so these connections end with it.
    connect(handler, &VidovaDodozaRazaruv::mediaItemChanged, this, [this] { mediaItemChanged(); });
    connect(handler, &VidovaDodozaRazaruv::playbackStateChanged, this, [this] { playbackStateChanged(); });
    connect(handler, &VidovaDodozaRazaruv::volumeChanged, this, [this] { volumeChanged(); });
}

MediaSession::~MediaSession() = default;

const std::optional<MediaItem>& MediaSession::mediaItem() const {
    return m_handler ? m_handler->mediaItem() : kNoItem;
}

const PlaybackState& MediaSession::playbackState() const {
    return m_handler ? m_handler->playbackState() : kNoState;
}

PlaybackRepeatMode MediaSession::repeatMode() const {
    return m_handler ? m_handler->repeatMode() : PlaybackRepeatMode::off;
}

bool MediaSession::shuffleEnabled() const {
    return m_handler && m_handler->shuffleEnabled();
}

std::chrono::microseconds MediaSession::position() const {
    const PlaybackState& state = playbackState();
    std::chrono::microseconds position = state.updatePosition;
    // Carried forward only while playing and ready; buffering or paused holds the last position.
    // At 10 s, with 2 s elapsed at speed 1.5, this gives 13 s.
    if (state.playing && state.processingState == SessionProcessingState::ready) {
        const auto elapsed = std::chrono::steady_clock::now() - state.updateTime;
        position += std::chrono::duration_cast<std::chrono::microseconds>(elapsed * state.speed);
    }
    // Carried forward, the clock would run on past the end of an item whose player
    // has stopped reporting (a finished video): the end is as far as it goes.
    const std::optional<MediaItem>& item = mediaItem();
    // With a duration of 180000 ms, an extrapolated 181 s becomes 180 s; a zero or missing
    // duration sets no cap.
    if (item && item->duration && *item->duration > std::chrono::milliseconds::zero()) {
        position = std::min<std::chrono::microseconds>(position, *item->duration);
    }
    // Never below zero, for example with a negative speed.
    return std::max(position, std::chrono::microseconds::zero());
}

double MediaSession::volumeLevel() const {
    if (!m_handler || m_handler->muted()) {
        return 0.0;
    }
    // The handler's volume is a percentage: 75 gives 0.75.
    return m_handler->volume() / 100.0;
}

void MediaSession::requestVolume(double level) {
    if (!m_handler) {
        return;
    }
    // NaN or a negative level is silence; above full is full.
    const double bounded = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
    // 0.004 rounds to 0 percent and 0.5 to 50.
    const int percent = static_cast<int>(std::lround(bounded * 100.0));
    // A level above 0 unmutes; 0 keeps the current mute state.
    m_handler->setVolume(percent, percent > 0 ? false : m_handler->muted());
}

void MediaSession::requestPlay() {
    if (m_handler) {
        startDetached(m_handler->play(), kLabel);
    }
}

void MediaSession::requestPause() {
    if (m_handler) {
        startDetached(m_handler->pause(), kLabel);
    }
}

void MediaSession::requestPlayPause() {
    // Decided from the last published state, not from the player itself.
    if (playbackState().playing) {
        requestPause();
    } else {
        requestPlay();
    }
}

void MediaSession::requestStop() {
    if (m_handler) {
        startDetached(m_handler->stop(), kLabel);
    }
}

void MediaSession::requestNext() {
    if (m_handler) {
        startDetached(m_handler->skipToNext(), kLabel);
    }
}

void MediaSession::requestPrevious() {
    if (m_handler) {
        startDetached(m_handler->skipToPrevious(), kLabel);
    }
}

void MediaSession::requestSeek(std::chrono::microseconds position) {
    if (m_handler) {
        // Negative positions are sent as zero.
        startDetached(m_handler->seek(std::max(position, std::chrono::microseconds::zero())), kLabel);
    }
}

void MediaSession::requestShuffle(bool enabled) {
    // Called only on a change, so a repeated request does not flip the setting again.
    if (m_handler && m_handler->shuffleEnabled() != enabled) {
        m_handler->setShuffle(enabled);
    }
}

void MediaSession::requestRepeat(PlaybackRepeatMode mode) {
    // The handler only cycles: off → all → one → off.
    for (int step = 0; m_handler && step < 3 && m_handler->repeatMode() != mode; ++step) {
        m_handler->cycleRepeat();
    }
}
