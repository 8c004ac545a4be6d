#include "ToggleSwitch.h"

#include "ui/theme/AppTheme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QSignalBlocker>

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void ToggleSwitch::showValue(bool on) {
    const QSignalBlocker quiet(this);
    setChecked(on);
    update();
}

void ToggleSwitch::keyPressEvent(QKeyEvent* event) {
    // Enter toggles like Space, as the other controls of a settings row react to it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    const qreal opacity = isEnabled() ? 1.0 : 0.38;
    p.setOpacity(opacity);
    const QRectF track = QRectF(rect()).adjusted(2, 2, -2, -2);
    const qreal radius = track.height() / 2.0;
    if (hasFocus()) {
        QColor halo = AppTheme::accent();
        halo.setAlphaF(0.35F);
        p.setPen(QPen(halo, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius + 1, radius + 1);
    }
    p.setPen(on ? Qt::NoPen : QPen(AppTheme::muted(), 2));
    p.setBrush(on ? AppTheme::accent() : AppTheme::surface());
    p.drawRoundedRect(on ? track : track.adjusted(1, 1, -1, -1), radius, radius);
    // The thumb: large and dark on the accent when on, small and muted when off.
    const qreal thumb = on ? track.height() - 8 : track.height() - 14;
    const qreal cx = on ? track.right() - track.height() / 2.0 : track.left() + track.height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(on ? AppTheme::background() : AppTheme::muted());
    p.drawEllipse(QPointF(cx, track.center().y()), thumb / 2.0, thumb / 2.0);
}
