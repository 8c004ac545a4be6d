/*
 * Makes the sync button and starts a detached sync task on each click, without waiting for it to
 * finish.
 */
#include "SyncButton.h"

#include "core/Guard.h"
#include "state/AppState.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"
#include "ui/widgets/SnackBar.h"

#include <QPointer>
#include <QToolButton>

namespace {

// The screen can be deleted while the sync is awaited, so the QPointer is checked first. A success
// shows nothing.
QCoro::Task<> syncFrom(QPointer<QWidget> screen, AppState& state) {
    try {
        co_await state.syncAll();
    } catch (...) {
        if (screen && screen->isVisible()) {
            SnackBar::show(screen, state.statusMessage().value_or(QStringLiteral("Sync failed")));
        }
    }
}

} // namespace

QToolButton* makeSyncButton(AppState& state, QWidget* screen, const QString& toolTip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("syncButton"));
    button->setIcon(Icons::icon(IconKind::sync, AppTheme::onSurface()));
    button->setIconSize(QSize(24, 24));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    // Read once here; later busy changes are left to the screen.
    button->setEnabled(!state.busy());
    // The lambda holds a reference to state, so the state must outlive the button.
    QObject::connect(button, &QToolButton::clicked, button, [&state, screen] {
        startDetached(syncFrom(QPointer<QWidget>(screen), state), QStringLiteral("syncAll"));
    });
    return button;
}
