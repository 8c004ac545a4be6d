#pragma once

#include "models/Track.h"

#include <QString>

#include <chrono>
#include <optional>

class AppState;
class VideoPort;
class PlaybackService;

// What the player screens share: which mode the player is in, what it shows, and
// the play/pause toggle of the space and media keys.
class PlayerControls {
public:
    // Video mode: a video is open in the session, or the queue's current entry is a video.
    static bool videoMode(const PlaybackService& playback, const VideoPort* video);
    // The track on show: the open video, else the handler's current track, else the
    // first track with the media item's id in the catalog, then in the library.
    static std::optional<Track> shownTrack(AppState& state);
    // Plays or pauses whatever plays now. False when there is nothing to control.
    static bool togglePlayPause(AppState& state);
    // A media key of the keyboard (play/pause, play, pause, next, previous): true when
    // `key` is one and there was something for it to control.
    static bool mediaKey(AppState& state, int key);
    // 03:07 below an hour, 1:03:07 from an hour on.
    static QString _fmt(std::chrono::milliseconds duration);
};
