#pragma once

#include "ui/player/VideoPort.h"

#include <QPointer>

class VideoSession;

// The player screens' view of the real video session: its state and controls, a
// libmpv surface for the picture, and the sidecar subtitles next to local videos.
class SessionVideoPort final : public VideoPort {
    Q_OBJECT
public:
    explicit SessionVideoPort(VideoSession* session, QObject* parent = nullptr);

    std::optional<Track> track() const override;
    bool isPlaying() const override;
    Duration position() const override;
    Duration duration() const override;
    std::optional<QString> errorText() const override;
    void togglePlay() override;
    void seek(Duration position) override;
    void notifyFullscreen(bool fullscreen) override;
    QWidget* createSurface(QWidget* parent) override;
    QCoro::Task<std::vector<SubtitleCue>> loadCues(Track track) override;

private:
    QPointer<VideoSession> m_session;
};
