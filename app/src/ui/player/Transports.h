#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class AppState;
class BufferedSeekBar;
class QLabel;
class QPushButton;
class QToolButton;
class VideoPort;
class PlaybackService;

// The audio handler's controls: the seek bar with its buffered range (seeking when
// the user lets go), times, shuffle, previous, play/pause, next, repeat and the queue.
class AudioTransport : public QWidget {
    Q_OBJECT
public:
    AudioTransport(AppState& state, PlaybackService& playback, QWidget* parent = nullptr);

    BufferedSeekBar* seekBar() const { return m_seek; }
    QLabel* positionLabel() const { return m_position; }
    QLabel* durationLabel() const { return m_duration; }
    QToolButton* playButton() const { return m_play; }
    QPushButton* queueButton() const { return m_queue; }
    QPushButton* lyricsButton() const { return m_lyrics; }
    QPushButton* castButton() const { return m_cast; }
    // "Lyrics" and "Cast" need a track.
    void setHasTrack(bool hasTrack);
    std::optional<qint64> dragValue() const { return m_dragValue; }
    void refresh();

signals:
    void queueRequested();
    void lyricsRequested();
    void castRequested();

private:
    AppState& m_state;
    PlaybackService& m_playback;
    std::optional<qint64> m_dragValue;
    BufferedSeekBar* m_seek;
    QLabel* m_position;
    QLabel* m_duration;
    QToolButton* m_shuffle;
    QToolButton* m_previous;
    QToolButton* m_play;
    QToolButton* m_next;
    QToolButton* m_repeat;
    QPushButton* m_queue;
    QPushButton* m_lyrics;
    QPushButton* m_cast;
    QTimer m_clock;
};

// The video session's controls: a slider that seeks while dragged, times, 10-second
// nudges, previous/next through the handler, play/pause, subtitles and fullscreen.
class VideoTransport : public QWidget {
    Q_OBJECT
public:
    VideoTransport(VideoPort& video, PlaybackService& playback, QWidget* parent = nullptr);

    void setState(bool fullscreen, bool hasCues, bool subtitlesOn);
    // Seeks by `seconds`, kept within 0 .. duration (when the duration is known).
    void nudge(int seconds);
    BufferedSeekBar* slider() const { return m_slider; }
    QToolButton* subtitlesButton() const { return m_subtitles; }
    QToolButton* fullscreenButton() const { return m_fullscreen; }
    void refresh();

signals:
    void fullscreenToggled();
    void subtitlesToggled();

private:
    QPointer<VideoPort> m_video;
    PlaybackService& m_playback;
    bool m_isFullscreen = false;
    bool m_hasCues = false;
    bool m_subtitlesOn = true;
    BufferedSeekBar* m_slider;
    QLabel* m_position;
    QLabel* m_duration;
    QToolButton* m_rewind;
    QToolButton* m_previous;
    QToolButton* m_play;
    QToolButton* m_next;
    QToolButton* m_forward;
    QToolButton* m_subtitles;
    QToolButton* m_fullscreen;
};

QToolButton* transportButton(int iconSize, const QString& tip, QWidget* parent);
