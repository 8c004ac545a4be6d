/*
 * Runs a callback once the handler's current track is really heard, or drops the wait. watch makes
 * a HeardPlay parented to owner, which calls check on every playback-state or media-item change of
 * the handler. check deletes the object later as soon as the wait ends: the handler is gone,
 * another item is current, or there is an error. When the track is playing and ready, it runs the
 * callback once and deletes itself as well.
 */
#include "HeardPlay.h"

#include "playback/VidovaDodozaRazaruv.h"

void HeardPlay::watch(VidovaDodozaRazaruv* handler, const Track& track, QObject* owner,
                      std::function<void()> heard) {
    if (!handler) {
        return;
    }
    auto* wait = new HeardPlay(handler, track.id(), owner, std::move(heard));
    // Checked at once, so a track that is already playing and ready counts without waiting for a
    // signal.
    wait->check();
}

HeardPlay::HeardPlay(VidovaDodozaRazaruv* handler, QString trackId, QObject* owner,
                     std::function<void()> heard)
    : QObject(owner), m_handler(handler), m_trackId(std::move(trackId)), m_heard(std::move(heard)) {
    connect(handler, &VidovaDodozaRazaruv::playbackStateChanged, this, &HeardPlay::check);
    connect(handler, &VidovaDodozaRazaruv::mediaItemChanged, this, &HeardPlay::check);
    connect(handler, &QObject::destroyed, this, &QObject::deleteLater);
}

void HeardPlay::check() {
    if (!m_heard) {
        return;
    }
    if (!m_handler || !m_handler->mediaItem() || m_handler->mediaItem()->id != m_trackId) {
        // Another track took its place before this one was heard.
        m_heard = nullptr;
        deleteLater();
        return;
    }
    const PlaybackState& state = m_handler->playbackState();
    if (state.errorMessage || state.processingState == SessionProcessingState::error) {
        m_heard = nullptr;
        deleteLater();
        return;
    }
    if (state.playing && state.processingState == SessionProcessingState::ready) {
        // Moved into a local and cleared before the call, so a check re-entered from inside heard
        // or from a later signal stops at the first test and the callback never runs twice.
        const std::function<void()> heard = std::move(m_heard);
        m_heard = nullptr;
        deleteLater();
        heard();
    }
}
