#pragma once

#include <QWidget>

// A seek slider from 0 to a maximum (milliseconds) over a 4-point track, with the
// buffered range drawn behind it. It only reports: `changed` while the user drags
// (or presses), `changeEnd` when the user lets go; the owner decides what to seek.
class BufferedSeekBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int inset = 24;

    explicit BufferedSeekBar(QWidget* parent = nullptr);

    void setValues(qint64 value, qint64 buffered, qint64 maximum);
    qint64 value() const { return m_value; }
    qint64 buffered() const { return m_buffered; }
    qint64 maximum() const { return m_maximum; }
    bool isDragging() const { return m_dragging; }
    // Width of the buffered bar for the available track width: width × buffered ÷
    // maximum, clamped to 0..1 of it; zero when the maximum is not above zero.
    static qreal bufferedWidth(qreal trackWidth, qint64 buffered, qint64 maximum);
    // The value under x, for the bar's current width.
    qint64 valueAt(qreal x) const;
    QSize sizeHint() const override { return QSize(300, 36); }

signals:
    void changed(qint64 value);
    void changeEnd(qint64 value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    qint64 m_value = 0;
    qint64 m_buffered = 0;
    qint64 m_maximum = 1;
    bool m_dragging = false;
};
