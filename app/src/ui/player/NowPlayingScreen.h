#pragma once

#include "models/Track.h"
#include "ui/player/VideoPort.h"
#include "ui/shell/Navigator.h"

#include <QPointer>

#include <optional>
#include <vector>

class AppState;
class AudioTransport;
class MarqueeText;
class QBoxLayout;
class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class VideoTransport;
class VinylCover;
class PlaybackService;

// The full player: the video with its captions, or the record cover with title,
// artist and source, and below them the transport that fits.
class NowPlayingScreen : public Route {
    Q_OBJECT
public:
    // The width the title lines and the transport keep beside a full-size record.
    static constexpr int sideInfoWidth = 360;
    explicit NowPlayingScreen(AppState& state, QWidget* parent = nullptr);
    ~NowPlayingScreen() override;

    void onPopped() override;
    bool isFullscreen() const { return m_fullscreen; }
    void _setFullscreen(bool on);
    bool videoMode() const { return m_videoMode; }
    bool subtitlesOn() const { return m_subtitlesOn; }
    const std::vector<SubtitleCue>& cues() const { return m_cues; }
    const std::optional<QString>& cuesTrackId() const { return m_cuesTrackId; }
    QString titleText() const;
    QString artistText() const;
    QString sourceText() const;
    AudioTransport* audioTransport() const { return m_audio; }
    VideoTransport* videoTransport() const { return m_video; }
    VinylCover* cover() const { return m_cover; }
    QString captionText() const;
    QString videoErrorText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void rebuildTransport();
    void updateCover();
    // Lays the cover above or beside the controls and returns the record's size.
    double arrangeCover();
    void updateOverlay();
    void scheduleSubtitles(const std::optional<Track>& track);
    static QCoro::Task<> loadCues(QPointer<NowPlayingScreen> self, Track track);
    void openQueue();
    void openLyrics();
    void castShownTrack();
    static QCoro::Task<> castTrack(QPointer<NowPlayingScreen> self, Track track);

    AppState& m_state;
    PlaybackService& m_playback;
    QPointer<VideoPort> m_port;
    bool m_fullscreen = false;
    bool m_wasMaximized = false;
    bool m_subtitlesOn = true;
    bool m_videoMode = false;
    bool m_popped = false;
    std::vector<SubtitleCue> m_cues;
    std::optional<QString> m_cuesTrackId;
    std::optional<Track> m_track;

    QWidget* m_header = nullptr;
    QToolButton* m_fullscreenButton = nullptr;
    QBoxLayout* m_body = nullptr;
    QWidget* m_info = nullptr;
    QStackedWidget* m_center = nullptr;
    VinylCover* m_cover = nullptr;
    QWidget* m_videoArea = nullptr;
    QWidget* m_surface = nullptr;
    QLabel* m_caption = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_lines = nullptr;
    MarqueeText* m_title = nullptr;
    MarqueeText* m_artist = nullptr;
    MarqueeText* m_source = nullptr;
    QVBoxLayout* m_transportSlot = nullptr;
    AudioTransport* m_audio = nullptr;
    VideoTransport* m_video = nullptr;
    std::optional<bool> m_transportIsVideo;
};

// Pushes the full player over the screen that shows `from`.
void openNowPlaying(QWidget* from, AppState& state);
