#pragma once

#include <QWidget>

// What the window shows until the application state has finished starting:
// a centred progress indicator. Tells once when its first frame was painted.
class StartupScreen : public QWidget {
    Q_OBJECT
public:
    explicit StartupScreen(QWidget* parent = nullptr);

signals:
    void firstFramePainted();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_painted = false;
};
