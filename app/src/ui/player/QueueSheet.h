#pragma once

#include "models/Track.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class AppState;
class QLabel;
class QPushButton;
class QVBoxLayout;
class PlaybackService;

// One entry of the queue sheet. A tap plays it; a swipe from the end towards the
// start (or the Delete key) removes it.
class QueueEntry : public QAbstractButton {
    Q_OBJECT
public:
    QueueEntry(const Track& track, int position, bool current, QWidget* parent = nullptr);
    int position() const { return m_position; }
    bool isCurrent() const { return m_current; }
    QSize sizeHint() const override { return QSize(320, 60); }

signals:
    void removeRequested(int position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Track m_track;
    int m_position;
    bool m_current;
    qreal m_pressX = 0;
    qreal m_offset = 0;
    bool m_swiping = false;
};

// The handler's whole catalog as a list: the current entry marked, tap to play,
// swipe to remove, "Clear" keeps only the current entry.
class QueueSheet : public QWidget {
    Q_OBJECT
public:
    QueueSheet(AppState& state, QWidget* parent = nullptr);
    void rebuild();
    std::vector<QueueEntry*> entries() const;
    QPushButton* clearButton() const { return m_clear; }
    QString headerText() const;

private:
    AppState& m_state;
    PlaybackService& m_playback;
    QLabel* m_header = nullptr;
    QPushButton* m_clear = nullptr;
    QVBoxLayout* m_list = nullptr;
    // The position whose entry takes the keyboard once the rebuilt list is on show.
    std::optional<int> m_focusPosition;
};

// Opens the queue sheet (65 % of the window, with a drag handle) and completes when
// it closes.
QCoro::Task<> showQueueSheet(QPointer<QWidget> origin, QPointer<AppState> state);
