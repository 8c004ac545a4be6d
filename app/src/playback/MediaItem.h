#pragma once

#include "models/Track.h"

#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <vector>

enum class PlaybackRepeatMode { off, all, one };

// The media session's record of one queue entry.
struct MediaItem {
    QString id;
    QString title;
    std::optional<QString> album;
    std::optional<QString> artist;
    std::optional<std::chrono::milliseconds> duration;
    std::optional<QUrl> artworkUri;
    bool playable = true;
    QMap<QString, QString> extras; // "sourceType", "pathOrUri", "remoteId", "mediaKind", "artworkUrl"

    bool operator==(const MediaItem&) const = default;
};

// The one conversion of a track into the session's record: the artist falls back to
// "Unknown artist", artwork is passed on only as an http(s) address, and the path is
// the one the player opens (an offline copy before the stored location).
MediaItem mediaItemFor(const Track& track);

enum class SessionProcessingState { idle, loading, buffering, ready, completed, error };
enum class MediaAction { skipToPrevious, play, pause, skipToNext, stop, seek, seekForward, seekBackward };
enum class SessionRepeatMode { none, one, all };

struct MediaControl {
    QString label;
    MediaAction action;
    bool operator==(const MediaControl&) const = default;
};

// The state published to the media session.
struct PlaybackState {
    SessionProcessingState processingState = SessionProcessingState::idle;
    bool playing = false;
    std::vector<MediaControl> controls;
    std::vector<MediaAction> systemActions;
    std::vector<int> compactActionIndices;
    std::chrono::microseconds updatePosition{0};
    // When updatePosition was taken; a session extrapolates the position from it.
    std::chrono::steady_clock::time_point updateTime{};
    std::chrono::microseconds bufferedPosition{0};
    double speed = 1.0;
    std::optional<int> queueIndex;
    bool shuffleAll = false;
    SessionRepeatMode repeatMode = SessionRepeatMode::none;
    std::optional<int> errorCode;
    std::optional<QString> errorMessage;

    bool operator==(const PlaybackState&) const = default;
};
