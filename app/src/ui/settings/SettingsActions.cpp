// The settings rows' flows that wait for the state or for the user.

#include "SettingsPage.h"

#include "state/AppState.h"
#include "ui/shell/ErrorLogDialog.h"
#include "ui/shell/StatusText.h"
#include "ui/widgets/Dialogs.h"
#include "ui/widgets/SnackBar.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// A snack bar for the page, if it is still shown.
void tell(const QPointer<SettingsPage>& self, const QString& text) {
    // Skips the message when the page is gone or hidden, so a flow that finishes after the user
    // left says nothing.
    if (self && self->isVisible()) {
        SnackBar::show(self, text, std::chrono::milliseconds(4000));
    }
}

} // namespace

QCoro::Task<> SettingsPage::syncNow(QPointer<SettingsPage> self) {
    // Taken before the first await; the catch branch below still uses it after the page may have
    // gone.
    AppState& state = self->m_state;
    try {
        co_await state.syncLibrary(true);
        // The plan is refreshed only after a successful sync; a throw from either step lands in
        // the one failure message.
        co_await state.refreshPlan();
        tell(self, QStringLiteral("Library synced"));
    } catch (...) {
        tell(self, statusOr(state, QStringLiteral("Sync failed")));
    }
}

QCoro::Task<> SettingsPage::syncEverything(QPointer<SettingsPage> self) {
    AppState& state = self->m_state;
    try {
        co_await state.syncAll();
        tell(self, statusOr(state, QStringLiteral("Cloud sync done")));
    } catch (...) {
        tell(self, statusOr(state, QStringLiteral("Cloud sync failed")));
    }
}

QCoro::Task<> SettingsPage::showErrorLog(QPointer<SettingsPage> self) {
    // The page becomes the dialog's parent through a guarded pointer, so a destroyed page passes
    // null.
    QCoro::Task<> dialog = showErrorLogDialog(QPointer<QWidget>(self.data()), QString(), true);
    co_await std::move(dialog);
}

QCoro::Task<> SettingsPage::inviteFamily(QPointer<SettingsPage> self) {
    AppState& state = self->m_state;
    try {
        co_await state.refreshFamily();
    } catch (...) {
        // Without the household's list the invitation would be made blind; say why not.
        tell(self, statusOr(state, QStringLiteral("Could not load your household")));
        co_return;
    }
    // The refresh may outlast the page or its visibility; no dialog is opened then.
    if (!self || !self->isVisible()) {
        co_return;
    }
    // Parented to the page's window, not to the page itself.
    QPointer<AppDialog> dialog = new AppDialog(self->window(), QStringLiteral("Invite family member"));
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("inviteEmail"));
    field->setPlaceholderText(QStringLiteral("name@example.com"));
    dialog->body()->addWidget(field);
    dialog->addButton(QStringLiteral("Cancel"), DialogResult::cancel);
    dialog->addButton(QStringLiteral("Invite"), DialogResult::accept);
    // The text is read before the dialog goes away.
    auto typed = std::make_shared<QString>();
    // Tied to the dialog's lifetime, so the connection ends with the dialog while the shared
    // string outlives it.
    QObject::connect(field, &QLineEdit::textChanged, dialog, [typed](const QString& text) { *typed = text; });
    field->setFocus();
    const std::optional<int> choice = co_await runDialog(dialog);
    // A dialog closed without a choice gives an empty optional, which also counts as not
    // accepting.
    if (choice != DialogResult::accept) {
        co_return;
    }
    // Surrounding spaces are dropped; a blank address sends no invitation and shows nothing.
    const QString email = typed->trimmed();
    if (email.isEmpty()) {
        co_return;
    }
    try {
        co_await state.inviteFamily(email);
        tell(self, statusOr(state, QStringLiteral("Invited")));
    } catch (...) {
        tell(self, statusOr(state, QStringLiteral("Invite failed")));
    }
}

QCoro::Task<> SettingsPage::resumeLast(QPointer<SettingsPage> self) {
    AppState& state = self->m_state;
    try {
        // Success shows nothing here; only a failure is reported.
        co_await state.resumeLastPlayback(false);
    } catch (...) {
        tell(self, statusOr(state, QStringLiteral("Nothing to resume")));
    }
}

QCoro::Task<> SettingsPage::signOut(QPointer<SettingsPage> self) {
    // The confirmation comes first; self is checked only after the dialog, before the state is
    // reached through it.
    QPointer<AppDialog> dialog = new AppDialog(self->window(), QStringLiteral("Sign out?"));
    auto* text = new QLabel(QStringLiteral("You will need to sign in again on this device."), dialog);
    text->setWordWrap(true);
    dialog->body()->addWidget(text);
    dialog->addButton(QStringLiteral("Cancel"), DialogResult::cancel);
    dialog->addButton(QStringLiteral("Sign out"), DialogResult::accept);
    const std::optional<int> choice = co_await runDialog(dialog);
    if (choice != DialogResult::accept || !self) {
        co_return;
    }
    AppState& state = self->m_state;
    try {
        co_await state.logout();
    } catch (...) {
        // The status line carries the failure; the root shows sign-in once the session is gone.
    }
}
