#pragma once

#include "Icons.h"

class QPainter;
class QColor;

// The icons of the settings screen's rows and of the volume control, painted on the
// 24-unit grid that Icons::paint has already set up on `painter`.
void paintSettingsIcon(QPainter& painter, IconKind kind, const QColor& color);
