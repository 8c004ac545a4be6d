/*
 * Adapts a VideoSession to the VideoPort interface the player screens use. The session is held
 * through a QPointer, so every getter and control first checks it and falls back to an empty
 * track, zero times, no error or no surface once the session is gone or was never given. The
 * session's change and position signals are forwarded as the port's own signals. Play and seek
 * start the session's returned task with startDetached and a label naming the call, and do not
 * wait for it.
 */
#include "SessionVideoPort.h"

#include "core/Guard.h"
#include "playback/VideoSession.h"
#include "ui/player/VideoSurface.h"

#include <chrono>

using std::chrono::duration_cast;

SessionVideoPort::SessionVideoPort(VideoSession* session, QObject* parent)
    : VideoPort(parent), m_session(session) {
    // The signals are connected only when a session exists at construction; a port built without
    // one never emits changed or positionChanged.
    if (m_session) {
        connect(m_session, &VideoSession::changed, this, &VideoPort::changed);
        connect(m_session, &VideoSession::positionReported, this, &VideoPort::positionChanged);
    }
}

std::optional<Track> SessionVideoPort::track() const {
    return m_session ? m_session->track() : std::nullopt;
}

bool SessionVideoPort::isPlaying() const {
    return m_session && m_session->isPlaying();
}

VideoPort::Duration SessionVideoPort::position() const {
    // duration_cast truncates toward zero when the session's clock unit is finer than
    // milliseconds.
    return m_session ? duration_cast<Duration>(m_session->position()) : Duration{0};
}

VideoPort::Duration SessionVideoPort::duration() const {
    return m_session ? duration_cast<Duration>(m_session->duration()) : Duration{0};
}

std::optional<QString> SessionVideoPort::errorText() const {
    return m_session ? m_session->errorText() : std::nullopt;
}

void SessionVideoPort::togglePlay() {
    if (m_session) {
        startDetached(m_session->togglePlay(), QStringLiteral("VideoSession.togglePlay"));
    }
}

void SessionVideoPort::seek(Duration position) {
    if (m_session) {
        startDetached(m_session->seek(position), QStringLiteral("VideoSession.seek"));
    }
}

void SessionVideoPort::notifyFullscreen(bool fullscreen) {
    if (m_session) {
        m_session->notifyFullscreen(fullscreen);
    }
}

QWidget* SessionVideoPort::createSurface(QWidget* parent) {
    return m_session ? new VideoSurface(m_session, parent) : nullptr;
}

// Does not touch m_session: cues are loaded from the track alone, so this works even with no
// session.
QCoro::Task<std::vector<SubtitleCue>> SessionVideoPort::loadCues(Track track) {
    std::vector<SubtitleCue> cues = co_await SubtitleLoader::loadFor(std::move(track));
    co_return cues;
}
