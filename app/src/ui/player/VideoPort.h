#pragma once

#include "models/Track.h"
#include "playback/SubtitleLoader.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <vector>

class AppState;
class QWidget;

// What the player screens use of the video session: its open track, clock, error,
// controls and surface. The program attaches one port to the application state;
// without one (or while no video session exists) the screens show no video.
class VideoPort : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;

    explicit VideoPort(QObject* parent = nullptr) : QObject(parent) {}

    virtual std::optional<Track> track() const = 0;
    virtual bool isPlaying() const = 0;
    virtual Duration position() const = 0;
    virtual Duration duration() const = 0;
    virtual std::optional<QString> errorText() const = 0;
    virtual void togglePlay() = 0;
    virtual void seek(Duration position) = 0;
    virtual void notifyFullscreen(bool fullscreen) = 0;
    // A widget that shows the session's picture, or null when there is none.
    virtual QWidget* createSurface(QWidget* parent) = 0;
    // The sidecar subtitles of a video track (none when it has none).
    virtual QCoro::Task<std::vector<SubtitleCue>> loadCues(Track track) = 0;

    // The port attached to `state` (a child object of it), if any.
    static VideoPort* of(const AppState& state);
    // Attaches `port` to `state`, which then owns it.
    static void attach(AppState& state, VideoPort* port);

signals:
    void changed();
    // The video's clock moved while nothing else changed (a few times a second at most).
    void positionChanged();
};
