#pragma once

#include <QAbstractSlider>

#include <cmath>

// A vertical slider for a gain in decibels, in tenths of a decibel (so the range
// -12..+12 dB is -120..120): a thin track, the part between 0 dB and the thumb in the
// accent colour. Keys step like any slider; a press jumps the thumb to the pointer and
// the drag follows it, between sliderPressed and sliderReleased. The wheel is left to
// the page: the sliders stand in a scrolling page, and a wheel turned to scroll it
// must not change a gain on the way.
class GainSlider : public QAbstractSlider {
    Q_OBJECT
public:
    explicit GainSlider(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(40, 200); }
    QSize minimumSizeHint() const override { return QSize(24, 120); }

    double gainDb() const { return value() / 10.0; }
    void setGainDb(double gain) { setValue(static_cast<int>(std::lround(gain * 10.0))); }
    // The value under the pointer at height y of this slider, and the height of a value.
    int valueAtY(qreal y) const;
    qreal yOf(int value) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    static constexpr qreal inset = 16;
};
