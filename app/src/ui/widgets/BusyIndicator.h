#pragma once

#include <QTimer>
#include <QWidget>

// The circular progress indicator: an accent arc turning while shown.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(int diameter = 36, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(m_diameter, m_diameter); }
    // Degrees the arc has turned; it turns only while the indicator is on show.
    int angle() const { return m_angle; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_diameter;
    int m_angle = 0;
    QTimer m_turn;
};
