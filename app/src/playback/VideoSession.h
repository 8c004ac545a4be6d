#pragma once

#include "models/Track.h"
#include "playback/SourceMapping.h"
#include "playback/VideoRenderer.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class KeepAwake;
class VideoPlayer;

// How a session makes its player and times its reports.
struct VideoSessionOptions {
    // "libmpv" draws through the surfaces' renderers; tests use "null".
    QString videoOutput = QStringLiteral("libmpv");
    std::optional<QString> audioOutput; // none: libmpv's default
    // Position reports closer together than this are dropped.
    std::chrono::milliseconds positionInterval{500};
    // The clock of the position throttle; steady_clock::now when empty.
    std::function<std::chrono::steady_clock::time_point()> now;
};

// The embedded video player as the rest of the program sees it: one video at a
// time, its playing state, position and duration passed to the callbacks that the
// application state installs, the last error for the screens, and the screen kept
// awake while a video plays when asked to. Every change ends with changed().
class VideoSession : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::microseconds;

    using Options = VideoSessionOptions;

    explicit VideoSession(KeepAwake* keepAwake = nullptr, Options options = {}, QObject* parent = nullptr);
    ~VideoSession() override;

    std::function<void(bool playing, Duration position, Duration duration)> onPosition;
    std::function<void()> onCompleted;

    // Opens `url` (a file path or URL) for `track` and starts it, replacing any open
    // video without releasing the engine. `headers` go with every HTTP request of
    // that video. With `keepAwake` the screen stays on until the session stops.
    // Throws with a readable text when the video cannot be opened; an open that a
    // newer open or a stop overtakes throws without touching the session's state.
    QCoro::Task<> open(Track track, bool keepAwake, HeaderMap headers, QString url);
    // Closes the video; with disposeEngine the player and its renderers go too.
    QCoro::Task<> stop(bool disposeEngine = true);
    // Do nothing without a player.
    QCoro::Task<> play();
    QCoro::Task<> pause();
    QCoro::Task<> seek(Duration position);
    QCoro::Task<> togglePlay();
    // The output level (0..100 percent) and mute, for this video and those after it.
    void setVolume(int percent, bool muted);

    bool isPlaying() const;
    // The open video played to its end (and stands on its last frame).
    bool isCompleted() const;
    Duration position() const;
    Duration duration() const;
    const std::optional<Track>& track() const { return m_track; }
    const std::optional<QString>& errorText() const { return m_errorText; }
    // The embedded subtitle shown now, for screens that draw it; empty when none.
    QString subtitleText() const;

    // Where the player opens a track: an existing file on this device, or a URL as
    // it is. None for a track without a path or whose file is gone.
    static std::optional<QString> resolveUrl(const Track& track);

    // The full player entering or leaving fullscreen; only listeners are told.
    void notifyFullscreen(bool fullscreen);

    // A surface gave its renderer back: libmpv draws through one at a time, so a
    // surface that was refused one may now try again.
    void releaseRenderer(std::unique_ptr<VideoRenderer> renderer);

    // For video surfaces: whether there is an engine to draw (made by the first open,
    // gone after stop()), and a renderer of it. Renderers must be destroyed when
    // engineStopping() is emitted; after engineStarted() new ones can be made.
    bool hasEngine() const { return m_player != nullptr; }
    std::unique_ptr<VideoRenderer> createRenderer(VideoRenderer::ProcAddress procAddress, void* procContext,
                                                  std::function<void()> onUpdate);

    // libmpv reads numbers the C way; the program's locale must not change that.
    static void initializeEngine();

signals:
    void changed();
    // The clock moved (at most one report per position interval): for screens that
    // follow the position, such as the seek bar and the captions.
    void positionReported(std::chrono::microseconds position);
    void rendererReleased();
    void fullscreenChanged(bool fullscreen);
    void engineStarted();
    void engineStopping();

private:
    QCoro::Task<> close(bool disposeEngine);
    void subscribe();
    void unsubscribe();
    void reportPosition(Duration position);
    QCoro::Task<> releaseKeepAwake();
    std::chrono::steady_clock::time_point now() const;

    KeepAwake* m_keepAwake;
    Options m_options;
    std::unique_ptr<VideoPlayer> m_player;
    std::optional<Track> m_track;
    std::optional<QString> m_errorText;
    std::optional<std::chrono::steady_clock::time_point> m_lastPositionReport;
    std::array<QMetaObject::Connection, 5> m_subscriptions;
    std::uint64_t m_openGeneration = 0;
    int m_volume = 100;
    bool m_muted = false;
};
