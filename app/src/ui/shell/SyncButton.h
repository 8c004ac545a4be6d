#pragma once

#include <QString>

class AppState;
class QToolButton;
class QWidget;

// The sync button of the home and library pages: it runs AppState::syncAll and, when
// that fails while `screen` is still shown, tells why in a snack bar. The screen keeps
// it disabled while the state is busy.
QToolButton* makeSyncButton(AppState& state, QWidget* screen, const QString& toolTip, QWidget* parent);
