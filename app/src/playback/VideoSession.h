#pragma once

#include "models/Track.h"
#include "playback/SourceMapping.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class KeepAwake;

struct VideoSessionOptions {
    QString videoOutput = QStringLiteral("libmpv");
    std::optional<QString> audioOutput;
    std::chrono::milliseconds positionInterval{500};
    std::function<std::chrono::steady_clock::time_point()> now;
};

class VideoSession : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::microseconds;
    using Options = VideoSessionOptions;
    explicit VideoSession(KeepAwake* keepAwake = nullptr, Options options = {}, QObject* parent = nullptr);
    ~VideoSession() override;
    std::function<void(bool playing, Duration position, Duration duration)> onPosition;
    std::function<void()> onCompleted;
    QCoro::Task<> open(Track track, bool keepAwake, HeaderMap headers, QString url);
    QCoro::Task<> stop(bool disposeEngine = true);
    QCoro::Task<> play();
    QCoro::Task<> pause();
    QCoro::Task<> seek(Duration position);
    QCoro::Task<> togglePlay();
    bool isPlaying() const;
    Duration position() const;
    Duration duration() const;
    const std::optional<Track>& track() const;
    const std::optional<QString>& errorText() const;
    static std::optional<QString> resolveUrl(const Track& track);
    void notifyFullscreen(bool fullscreen);
signals:
    void changed();
    void fullscreenChanged(bool fullscreen);
};
