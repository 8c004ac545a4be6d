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
