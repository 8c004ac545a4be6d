#include "PlayerControls.h"

#include "core/Guard.h"
#include "playback/VidovaDodozaRazaruv.h"
#include "state/AppState.h"
#include "ui/player/VideoPort.h"

bool PlayerControls::videoMode(const VidovaDodozaRazaruv* handler, const VideoPort* video) {
    if (video && video->track()) {
        return true;
    }
    if (!handler) {
        return false;
    }
    if (const std::optional<Track> current = handler->currentTrack(); current && current->isVideo()) {
        return true;
    }
    const std::optional<MediaItem>& item = handler->mediaItem();
    return item && item->extras.value(QStringLiteral("mediaKind")) == QLatin1String("video");
}

std::optional<Track> PlayerControls::shownTrack(AppState& state) {
    if (const VideoPort* video = VideoPort::of(state); video && video->track()) {
        return video->track();
    }
    const VidovaDodozaRazaruv* handler = state.playerHandler();
    if (!handler) {
        return std::nullopt;
    }
    if (std::optional<Track> current = handler->currentTrack()) {
        return current;
    }
    const std::optional<MediaItem>& item = handler->mediaItem();
    if (!item) {
        return std::nullopt;
    }
    for (const Track& t : handler->catalog()) {
        if (t.id() == item->id) {
            return t;
        }
    }
    for (const Track& t : *state.tracks()) {
        if (t.id() == item->id) {
            return t;
        }
    }
    return std::nullopt;
}

bool PlayerControls::togglePlayPause(AppState& state) {
    VidovaDodozaRazaruv* handler = state.playerHandler();
    VideoPort* video = VideoPort::of(state);
    if (video && video->track()) {
        video->togglePlay();
        return true;
    }
    if (!handler || (!handler->mediaItem() && handler->catalog().empty())) {
        return false;
    }
    if (handler->playbackState().playing) {
        startDetached(handler->pause(), QStringLiteral("PlayerControls"));
    } else {
        startDetached(handler->play(), QStringLiteral("PlayerControls"));
    }
    return true;
}

bool PlayerControls::mediaKey(AppState& state, int key) {
    VidovaDodozaRazaruv* handler = state.playerHandler();
    VideoPort* video = VideoPort::of(state);
    const bool videoOpen = video && video->track();
    const bool playing = videoOpen ? video->isPlaying() : handler && handler->playbackState().playing;
    switch (key) {
    case Qt::Key_MediaTogglePlayPause:
        return togglePlayPause(state);
    case Qt::Key_MediaPlay:
        return playing || togglePlayPause(state);
    case Qt::Key_MediaPause:
    case Qt::Key_MediaStop:
        return !playing || togglePlayPause(state);
    case Qt::Key_MediaNext:
    case Qt::Key_MediaPrevious:
        if (videoOpen || !handler || handler->catalog().empty()) {
            return false;
        }
        startDetached(key == Qt::Key_MediaNext ? handler->skipToNext() : handler->skipToPrevious(),
                      QStringLiteral("PlayerControls"));
        return true;
    default:
        return false;
    }
}

QString PlayerControls::_fmt(std::chrono::milliseconds duration) {
    const qint64 totalSeconds = std::max<qint64>(0, duration.count()) / 1000;
    const qint64 h = totalSeconds / 3600;
    const qint64 m = totalSeconds / 60 - 60 * h;
    const qint64 s = totalSeconds - 60 * (totalSeconds / 60);
    const QString mm = QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0'));
    const QString ss = QStringLiteral("%1").arg(s, 2, 10, QLatin1Char('0'));
    if (h == 0) {
        return mm + QLatin1Char(':') + ss;
    }
    return QString::number(h) + QLatin1Char(':') + mm + QLatin1Char(':') + ss;
}
