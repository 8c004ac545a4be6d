#pragma once

#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"

#include <QString>
#include <QToolButton>

// An icon button of a title or selection bar: 24 px icon in the surface colour, its
// tip doubling as the name screen readers announce.
inline QToolButton* barButton(IconKind icon, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(Icons::icon(icon, AppTheme::onSurface()));
    button->setIconSize(QSize(24, 24));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}
