#pragma once

#include "playback/VideoRenderer.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class MpvClient;
struct mpv_event;

// The embedded video player on its own libmpv instance: one file at a time, opened
// with its HTTP headers, started at once. Its state comes in as typed signals (the
// streams the session subscribes to); nothing here waits on libmpv.
class VideoPlayer : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::microseconds;

    struct Config {
        QString videoOutput = QStringLiteral("libmpv"); // "null" in tests
        std::optional<QString> audioOutput;             // none: libmpv's default
    };

    // Throws when libmpv cannot be started with this configuration.
    explicit VideoPlayer(const Config& config, QObject* parent = nullptr);
    ~VideoPlayer() override;

    // Opens `location` (a file path or URL) and starts playing it; `headers` go with
    // every HTTP request for that file and no other. Finishes when the file is open;
    // throws with a readable text when it cannot be opened, or when a newer open or a
    // stop comes first.
    QCoro::Task<> open(QString location, QMap<QString, QString> headers);
    QCoro::Task<> stop();
    void play();
    void pause();
    QCoro::Task<> seek(Duration position);
    // Output level in percent (0..100) and mute, kept across files.
    void setVolume(int percent, bool muted);

    bool playing() const { return m_loaded && !m_paused; }
    Duration position() const { return m_position; }
    Duration duration() const { return m_duration; }
    bool completed() const { return m_eofReached; }
    // The text of the embedded subtitle shown now (the player does not draw it).
    const QString& subtitleText() const { return m_subtitleText; }

    // A renderer for a video surface; see VideoRenderer. Throws when the player has
    // no rendering output (the "null" video output) or libmpv refuses.
    std::unique_ptr<VideoRenderer> createRenderer(VideoRenderer::ProcAddress procAddress, void* procContext,
                                                  std::function<void()> onUpdate);

signals:
    void playingChanged(bool playing);
    void positionChanged(std::chrono::microseconds position);
    void durationChanged(std::chrono::microseconds duration);
    void completedChanged(bool completed);
    void errorReported(const QString& text);
    void subtitleTextChanged(const QString& text);

private:
    class LoadAwaiter;

    void handleEvent(const mpv_event& event);
    void finishLoad(std::optional<QString> error);
    void setPlaying(bool loaded, bool paused);

    Config m_config;
    std::unique_ptr<MpvClient> m_mpv;
    bool m_drawsThroughRenderers = false;

    // The open that is waiting for its file: the playlist entry it made (once
    // known) and how it ends.
    struct LoadWait {
        std::optional<std::int64_t> entryId;
        QString what; // the location as an error text may show it
        std::function<void(std::optional<QString>)> done;
    };
    std::optional<LoadWait> m_loadWait;
    std::uint64_t m_loadGeneration = 0;
    std::optional<std::int64_t> m_currentEntry;

    bool m_loaded = false;
    bool m_paused = false;
    bool m_eofReached = false;
    Duration m_position{0};
    Duration m_duration{0};
    QString m_subtitleText;
};
