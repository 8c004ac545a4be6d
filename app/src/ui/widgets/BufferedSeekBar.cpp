/*
 * A horizontal seek bar that paints the played and buffered parts of a track and turns clicks,
 * drags and arrow keys into positions. setValues stores the position, buffered amount and length,
 * each clamped; a press and each following move emit changed with the value under the pointer, and
 * the release emits changeEnd. Arrow keys emit both at once.
 */
#include "BufferedSeekBar.h"

#include "ui/theme/AppTheme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

BufferedSeekBar::BufferedSeekBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(36);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void BufferedSeekBar::setValues(qint64 value, qint64 buffered, qint64 maximum) {
    // The length is at least 1 and both values are clamped into 0..length, so painting and the
    // keys never see a value past the end.
    m_maximum = std::max<qint64>(maximum, 1);
    m_value = std::clamp<qint64>(value, 0, m_maximum);
    m_buffered = std::clamp<qint64>(buffered, 0, m_maximum);
    update();
}

// Maps an amount to a width along the track, clamping the share to 0..1 and giving 0 for a length
// of 0 or less; paintEvent sizes the played part with it too.
qreal BufferedSeekBar::bufferedWidth(qreal trackWidth, qint64 buffered, qint64 maximum) {
    if (maximum <= 0) {
        return 0;
    }
    const qreal share = std::clamp(static_cast<qreal>(buffered) / static_cast<qreal>(maximum), 0.0, 1.0);
    return trackWidth * share;
}

qint64 BufferedSeekBar::valueAt(qreal x) const {
    // The track is at least 1 pixel wide so the division works on very narrow bars; x at inset
    // gives 0, x at width minus inset gives the length, and points beyond either end clamp.
    const qreal track = std::max<qreal>(1, width() - 2 * inset);
    const qreal share = std::clamp((x - inset) / track, 0.0, 1.0);
    return std::llround(share * static_cast<qreal>(m_maximum));
}

void BufferedSeekBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_dragging = true;
    // The press alone already seeks, before any move.
    emit changed(valueAt(event->position().x()));
}

void BufferedSeekBar::mouseMoveEvent(QMouseEvent* event) {
    // Moves that follow no press on this bar are ignored.
    if (m_dragging) {
        emit changed(valueAt(event->position().x()));
    }
}

void BufferedSeekBar::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_dragging) {
        return;
    }
    m_dragging = false;
    emit changeEnd(valueAt(event->position().x()));
}

void BufferedSeekBar::keyPressEvent(QKeyEvent* event) {
    // Arrow keys step by five seconds, or a twentieth of a short track.
    const qint64 step = std::max<qint64>(1, std::min<qint64>(5000, m_maximum / 20));
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        const qint64 target =
            std::clamp<qint64>(m_value + (event->key() == Qt::Key_Left ? -step : step), 0, m_maximum);
        emit changed(target);
        // Both signals at once, since one key press is a complete change.
        emit changeEnd(target);
        return;
    }
    QWidget::keyPressEvent(event);
}

void BufferedSeekBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Zero width when the bar is narrower than the two insets.
    const qreal track = std::max<qreal>(0, width() - 2 * inset);
    const qreal y = height() / 2.0;
    const bool enabled = isEnabled();
    p.setPen(Qt::NoPen);
    // Inactive track, buffered range, active track.
    p.setBrush(QColor(255, 255, 255, enabled ? 40 : 20));
    p.drawRoundedRect(QRectF(inset, y - 2, track, 4), 2, 2);
    const qreal buffered = bufferedWidth(track, m_buffered, m_maximum);
    if (buffered > 0) {
        p.setBrush(QColor(255, 255, 255, enabled ? 90 : 30));
        p.drawRoundedRect(QRectF(inset, y - 2, buffered, 4), 2, 2);
    }
    const qreal active = bufferedWidth(track, m_value, m_maximum);
    QColor accent = enabled ? AppTheme::accent() : AppTheme::muted();
    if (!enabled) {
        accent.setAlphaF(0.5F);
    }
    p.setBrush(accent);
    p.drawRoundedRect(QRectF(inset, y - 2, active, 4), 2, 2);
    if (enabled) {
        if (hasFocus()) {
            QColor halo = AppTheme::accent();
            halo.setAlphaF(0.2F);
            p.setBrush(halo);
            p.drawEllipse(QPointF(inset + active, y), 16, 16);
        }
        p.setBrush(AppTheme::accent());
        // The thumb grows from 7 to 9 while dragging; the halo above marks keyboard focus, and a
        // disabled bar draws no thumb at all.
        p.drawEllipse(QPointF(inset + active, y), m_dragging ? 9 : 7, m_dragging ? 9 : 7);
    }
}
