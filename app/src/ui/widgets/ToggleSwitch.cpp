/*
 * Draws a checkable switch whose knob slides between off (0.0) and on (1.0), driven by a
 * QVariantAnimation. Clicks go through nextCheckState, which slides from wherever the knob is now.
 * showValue sets the state from outside without emitting signals or animating. paintEvent reads
 * the animation value while it runs and otherwise the checked state.
 */
#include "ToggleSwitch.h"

#include "ui/theme/AppTheme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QSignalBlocker>

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_knob.setDuration(120);
    m_knob.setStartValue(0.0);
    m_knob.setEndValue(0.0);
    connect(&m_knob, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ToggleSwitch::showValue(bool on) {
    if (on == isChecked()) {
        return;
    }
    // With signals blocked, toggled does not fire, so a value shown from the model is not echoed
    // back as a user change.
    const QSignalBlocker quiet(this);
    setChecked(on);
    m_knob.stop();
    m_knob.setStartValue(on ? 1.0 : 0.0);
    m_knob.setEndValue(on ? 1.0 : 0.0);
    update();
}

void ToggleSwitch::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ToggleSwitch::nextCheckState() {
    QAbstractButton::nextCheckState();
    slideTo(isChecked());
}

void ToggleSwitch::slideTo(bool on) {
    // Before the first run the value is invalid, so the slide starts from the opposite end;
    // reversing mid-slide starts from where the knob is.
    const double from = m_knob.currentValue().isValid() ? m_knob.currentValue().toDouble() : (on ? 0.0 : 1.0);
    m_knob.stop();
    m_knob.setStartValue(from);
    m_knob.setEndValue(on ? 1.0 : 0.0);
    m_knob.start();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.38);
    // When no slide is running, the checked state is drawn, so showValue's jump shows at once.
    const double at = m_knob.state() == QAbstractAnimation::Running ? m_knob.currentValue().toDouble()
                                                                    : (isChecked() ? 1.0 : 0.0);
    const QRectF track = QRectF(rect()).adjusted(2, 3, -2, -3);
    const qreal radius = track.height() / 2;
    QColor on = AppTheme::accent();
    QColor off = AppTheme::muted();
    off.setAlphaF(0.35);
    QColor fill;
    // The track colour blends linearly from a translucent muted colour to the accent; at 0.5 it is
    // halfway between them.
    fill.setRgbF(off.redF() + (on.redF() - off.redF()) * at, off.greenF() + (on.greenF() - off.greenF()) * at,
                 off.blueF() + (on.blueF() - off.blueF()) * at,
                 off.alphaF() + (on.alphaF() - off.alphaF()) * at);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 6;
    const qreal left = track.left() + 3;
    // The knob travels from 3 pixels inside the track's left edge to 3 inside its right: a 44 by
    // 24 switch has a 40 by 18 track, a 12-pixel knob, and knob positions from 5 to 27.
    const qreal right = track.right() - 3 - knob;
    p.setBrush(at > 0.5 ? AppTheme::background() : AppTheme::onSurface());
    p.drawEllipse(QRectF(left + (right - left) * at, track.top() + 3, knob, knob));
    if (hasFocus()) {
        QPen ring(AppTheme::onSurface(), 1.5);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), radius + 2, radius + 2);
    }
}
