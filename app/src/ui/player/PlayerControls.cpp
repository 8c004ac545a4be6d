/*
 * Helpers shared by the player screens, which choose between an open video session (VideoPort) and
 * the playback handler. An open video wins for the shown track, for play/pause and for the play
 * and pause media keys; next and previous do nothing while it is open. _fmt renders durations for
 * the transports.
 */
#include "PlayerControls.h"

#include "core/Guard.h"
#include "state/AppState.h"
#include "state/PlaybackService.h"
#include "ui/player/VideoPort.h"

bool PlayerControls::videoMode(const PlaybackService& playback, const VideoPort* video) {
    return (video && video->track()) || playback.showsVideo();
}

std::optional<Track> PlayerControls::shownTrack(AppState& state) {
    if (const VideoPort* video = VideoPort::of(state); video && video->track()) {
        return video->track();
    }
    const PlaybackService& playback = state.playback();
    if (std::optional<Track> current = playback.currentTrack()) {
        return current;
    }
    const std::optional<MediaItem>& item = playback.mediaItem();
    if (!item) {
        return std::nullopt;
    }
    for (const Track& t : playback.queueTracks()) {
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
    if (VideoPort* video = VideoPort::of(state); video && video->track()) {
        video->togglePlay();
        return true;
    }
    return state.playback().togglePlayPause();
}

bool PlayerControls::mediaKey(AppState& state, int key) {
    PlaybackService& playback = state.playback();
    VideoPort* video = VideoPort::of(state);
    const bool videoOpen = video && video->track();
    const bool playing = videoOpen ? video->isPlaying() : playback.playing();
    switch (key) {
    case Qt::Key_MediaTogglePlayPause:
        return togglePlayPause(state);
    case Qt::Key_MediaPlay:
        // Play while already playing, or Pause/Stop while already stopped, returns true without
        // toggling, so the key counts as handled.
        return playing || togglePlayPause(state);
    case Qt::Key_MediaPause:
    case Qt::Key_MediaStop:
        return !playing || togglePlayPause(state);
    case Qt::Key_MediaNext:
    case Qt::Key_MediaPrevious:
        // Skipping is refused while a video is open or when the queue is empty.
        if (videoOpen || playback.queueEmpty()) {
            return false;
        }
        startDetached(key == Qt::Key_MediaNext ? playback.skipToNext() : playback.skipToPrevious(),
                      QStringLiteral("PlayerControls"));
        return true;
    default:
        return false;
    }
}

QString PlayerControls::_fmt(std::chrono::milliseconds duration) {
    // Negative durations clamp to 0, giving "00:00". For example, 3 787 000 ms is 3787 s: h = 1, m
    // = 63 − 60 = 3, s = 3787 − 3780 = 7, giving "1:03:07".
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
