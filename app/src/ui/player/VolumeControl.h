#pragma once

#include <QWidget>

class AppState;
class QLabel;
class QSlider;
class QToolButton;

// The output level: a speaker button that mutes and unmutes, and a slider in percent.
// Moving the slider of a muted player makes it heard again. Follows the state, so a
// change made with the keys or the desktop's media controls shows here too.
class VolumeControl : public QWidget {
    Q_OBJECT
public:
    explicit VolumeControl(AppState& state, QWidget* parent = nullptr);

    QToolButton* muteButton() const { return m_mute; }
    QSlider* slider() const { return m_slider; }
    QLabel* levelLabel() const { return m_level; }

private:
    void refresh();

    AppState& m_state;
    QToolButton* m_mute;
    QSlider* m_slider;
    QLabel* m_level;
};
