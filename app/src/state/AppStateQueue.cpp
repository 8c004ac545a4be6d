// Edits of the play queue: adding a track now or next, removing one, clearing it.
#include "state/AppState.h"

#include "core/Errors.h"
#include "playback/SourceMapping.h"
#include "playback/VidovaDodozaRazaruv.h"

#include <QPointer>

QCoro::Task<> AppState::addToQueue(Track track, bool playNext) {
    if (!m_handler) {
        throw StateError(QStringLiteral("Playback is not available"));
    }
    const Track resolved = co_await _resolvePlayable(std::move(track));
    if (resolved.isVideo()) {
        // Videos join the catalog too, so the queue sheet and the skip buttons reach
        // them; the handler hands them back through onPlayVideo when they come up.
        if (playNext) {
            co_await m_handler->playNext(resolved, std::nullopt);
        } else {
            const std::vector<Track> one{resolved};
            co_await m_handler->enqueue(one, {});
        }
        setStatus(playNext ? QStringLiteral("Open Now Playing to switch videos in the queue")
                           : QStringLiteral("Added — play from the queue in Now Playing"));
        notify();
        co_return;
    }
    const std::vector<Track> one{_streamable(resolved)};
    QHash<QString, HeaderMap> headers = _headersFor(one);
    if (playNext) {
        std::optional<HeaderMap> own;
        if (headers.contains(resolved.id())) {
            own = headers.value(resolved.id());
        }
        co_await m_handler->playNext(resolved, std::move(own));
        setStatus(QStringLiteral("Playing next: ") + resolved.title());
    } else {
        co_await m_handler->enqueue(one, std::move(headers));
        setStatus(QStringLiteral("Queued: ") + resolved.title());
    }
    notify();
    startSideTask(_pushPlayback(m_handler->playbackState().playing));
}

QCoro::Task<> AppState::removeFromQueue(int position) {
    if (!m_handler) {
        co_return;
    }
    const QPointer<AppState> self(this);
    co_await m_handler->removeQueueIndex(position);
    if (self) {
        notify();
    }
}

QCoro::Task<> AppState::clearQueue() {
    if (!m_handler) {
        co_return;
    }
    const QPointer<AppState> self(this);
    co_await m_handler->clearQueueKeepingCurrent();
    if (self) {
        notify();
    }
}
