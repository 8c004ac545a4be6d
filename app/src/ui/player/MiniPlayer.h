#pragma once

#include <QPointer>
#include <QWidget>

class AppState;
class ListCover;
class MarqueeText;
class QToolButton;
class VideoPort;
class PlaybackService;

// The compact player under the pages: artwork (or the live video), title, artist,
// source, play/pause and next. A tap anywhere else opens the full player. Hidden
// while nothing plays.
class MiniPlayer : public QWidget {
    Q_OBJECT
public:
    explicit MiniPlayer(AppState& state, QWidget* parent = nullptr);

    QString titleText() const;
    QString artistText() const;
    QString sourceText() const;
    QToolButton* playButton() const { return m_play; }
    QToolButton* nextButton() const { return m_next; }
    void refresh();

signals:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    AppState& m_state;
    PlaybackService& m_playback;
    QPointer<VideoPort> m_port;
    ListCover* m_cover;
    QWidget* m_surface = nullptr;
    MarqueeText* m_title;
    MarqueeText* m_artist;
    MarqueeText* m_source;
    QToolButton* m_play;
    QToolButton* m_next;
    QString m_shownError; // the playback failure last shown in a snack bar
};
