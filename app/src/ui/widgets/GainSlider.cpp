/*
 * A vertical QAbstractSlider painted by hand. yOf and valueAtY map between values and heights over
 * a track inset 16 px from each end, with the maximum at the top. The mouse handlers set the base
 * slider's position and trigger SliderMove, so the value and the press and release signals come
 * from QAbstractSlider. Wheel events are passed on unhandled.
 */
#include "GainSlider.h"

#include "ui/theme/AppTheme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

GainSlider::GainSlider(QWidget* parent) : QAbstractSlider(parent) {
    setOrientation(Qt::Vertical);
    // The range is in tenths of a decibel: a single step is 0.5 dB and a page step is 3 dB.
    setRange(-120, 120);
    setSingleStep(5);
    setPageStep(30);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

qreal GainSlider::yOf(int v) const {
    // The track is at least 1 so the division below never divides by zero. Example: with a height
    // of 232 the track is 200, the value 0 has a share of 0.5, and its y is 16 + 100 = 116.
    const qreal track = std::max<qreal>(1, height() - 2 * inset);
    const qreal share = static_cast<qreal>(v - minimum()) / std::max(1, maximum() - minimum());
    return inset + (1.0 - share) * track;
}

int GainSlider::valueAtY(qreal y) const {
    const qreal track = std::max<qreal>(1, height() - 2 * inset);
    // The share is clamped, so a pointer past either end gives the maximum or the minimum. With a
    // height of 232, y = 16 gives 120 and y = 216 gives -120.
    const qreal share = std::clamp(1.0 - (y - inset) / track, 0.0, 1.0);
    return minimum() + static_cast<int>(std::lround(share * (maximum() - minimum())));
}

void GainSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setSliderDown(true);
    setSliderPosition(valueAtY(event->position().y()));
    // The press jumps the thumb straight to the pointer, and the SliderMove action commits that
    // position through the base class.
    triggerAction(SliderMove);
}

void GainSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!isSliderDown()) {
        return;
    }
    setSliderPosition(valueAtY(event->position().y()));
    triggerAction(SliderMove);
}

void GainSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!isSliderDown() || event->button() != Qt::LeftButton) {
        return;
    }
    setSliderDown(false);
}

void GainSlider::wheelEvent(QWheelEvent* event) {
    // Ignoring the event lets the wheel reach the parent, so turning it scrolls the page.
    event->ignore();
}

void GainSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal x = width() / 2.0;
    const qreal top = inset;
    const qreal bottom = height() - inset;
    const bool enabled = isEnabled();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, enabled ? 40 : 20));
    p.drawRoundedRect(QRectF(x - 2, top, 4, bottom - top), 2, 2);
    // The 0 dB mark across the track.
    const qreal zero = yOf(0);
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawRect(QRectF(x - 8, zero - 0.5, 16, 1));
    const qreal thumb = yOf(value());
    QColor accent = enabled ? AppTheme::accent() : AppTheme::muted();
    p.setBrush(accent);
    // The accent fill runs from the 0 dB mark to the thumb: upward for a boost, downward for a
    // cut.
    p.drawRoundedRect(QRectF(x - 2, std::min(zero, thumb), 4, std::abs(zero - thumb)), 2, 2);
    if (hasFocus()) {
        QColor halo = AppTheme::accent();
        halo.setAlphaF(0.2F);
        p.setBrush(halo);
        p.drawEllipse(QPointF(x, thumb), 16, 16);
    }
    p.setBrush(accent);
    // The thumb grows from an 8 to a 10 px radius while it is held.
    const qreal r = isSliderDown() ? 10 : 8;
    p.drawEllipse(QPointF(x, thumb), r, r);
}
