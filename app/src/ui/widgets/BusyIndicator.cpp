/*
 * Draws a spinning ring. A faint full circle in the accent colour sits under a 270-degree accent
 * arc, and a timer turns the arc by 6 degrees and repaints on each tick. The timer runs only
 * between the show and hide events.
 */
#include "BusyIndicator.h"

#include "ui/theme/AppTheme.h"

#include <QPainter>

BusyIndicator::BusyIndicator(int diameter, QWidget* parent) : QWidget(parent), m_diameter(diameter) {
    setObjectName(QStringLiteral("busyIndicator"));
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("Busy"));
    // At 16 ms a tick and 6 degrees a tick, a full turn takes 60 ticks, about one second.
    m_turn.setInterval(16);
    connect(&m_turn, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 6) % 360;
        update();
    });
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_turn.start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    m_turn.stop();
    QWidget::hideEvent(event);
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke is a tenth of the diameter but at least 3: a diameter of 36 gives 3.6 and 20
    // gives 3. The ring is inset by half a stroke so the pen stays inside the widget.
    const qreal stroke = std::max<qreal>(3.0, m_diameter / 10.0);
    const QRectF ring = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QColor track = AppTheme::accent();
    track.setAlphaF(0.18F);
    p.setPen(QPen(track, stroke));
    p.drawEllipse(ring);
    p.setPen(QPen(AppTheme::accent(), stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree, anticlockwise from three o'clock.
    p.drawArc(ring, -m_angle * 16, 270 * 16);
}
