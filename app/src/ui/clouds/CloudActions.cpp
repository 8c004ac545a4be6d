// The clouds page's dialogs and flows: removing a source from the library, the
// OneDrive token prompt, the iCloud note and the upload to the hosted storage. Each
// reports its outcome only while the page is still shown.
#include "CloudsPage.h"

#include "core/Guard.h"
#include "state/AppState.h"
#include "ui/shell/StatusText.h"
#include "ui/widgets/Dialogs.h"
#include "ui/widgets/SnackBar.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Each flow repeats this test after its awaits: it reports only while the page exists and is
// visible.
bool shown(const QPointer<CloudsPage>& page) {
    return page && page->isVisible();
}

} // namespace

// Before the dialog opens, counts the tracks of the source type (n) and those among them with a
// non-empty local path (k). For example, 5 Drive tracks of which 2 have offline copies give the
// removal text for 5 items and an offline box for 2. With k at 0 the offline box is never created
// and deleteOffline stays true.
QCoro::Task<> CloudsPage::confirmRemoveCloud(QPointer<CloudsPage> self, QString name, QString sourceType) {
    if (!shown(self)) {
        co_return;
    }
    AppState& state = self->m_state;
    int n = 0;
    int k = 0;
    for (const Track& t : *state.tracks()) {
        if (t.sourceType() == sourceType) {
            ++n;
            if (t.localPath() && !t.localPath()->isEmpty()) {
                ++k;
            }
        }
    }
    QPointer<AppDialog> dialog =
        new AppDialog(self->window(), QStringLiteral("Remove ") + name + QStringLiteral(" from library?"));
    dialog->setObjectName(QStringLiteral("removeCloudDialog"));
    auto* text = new QLabel(
        n > 0 ? QStringLiteral("This removes %1 indexed item(s) from your library on all "
                               "devices. Files stay in %2.")
                    .arg(n)
                    .arg(name)
              : QStringLiteral("No indexed %1 items. You can still disconnect this cloud.").arg(name),
        dialog);
    text->setObjectName(QStringLiteral("removeCloudText"));
    text->setWordWrap(true);
    dialog->body()->addWidget(text);
    dialog->body()->addSpacing(12);
    // Read while the dialog is open; an offline box that was never shown counts as ticked.
    auto deleteOffline = std::make_shared<bool>(true);
    // Both choices live in shared bools captured by the toggled handlers, so their last values are
    // still readable after the dialog and its boxes are gone.
    auto disconnect = std::make_shared<bool>(true);
    if (k > 0) {
        auto* offline =
            new QCheckBox(QStringLiteral("Also delete %1 offline download(s) on this device").arg(k), dialog);
        offline->setObjectName(QStringLiteral("deleteOfflineBox"));
        offline->setChecked(true);
        QObject::connect(offline, &QCheckBox::toggled, dialog,
                         [deleteOffline](bool on) { *deleteOffline = on; });
        dialog->body()->addWidget(offline);
    }
    auto* unlink = new QCheckBox(QStringLiteral("Disconnect %1 from this account").arg(name), dialog);
    unlink->setObjectName(QStringLiteral("disconnectBox"));
    unlink->setChecked(true);
    QObject::connect(unlink, &QCheckBox::toggled, dialog, [disconnect](bool on) { *disconnect = on; });
    dialog->body()->addWidget(unlink);
    dialog->addButton(QStringLiteral("Cancel"), DialogResult::cancel);
    dialog->addButton(QStringLiteral("Remove"), DialogResult::accept);
    const std::optional<int> result = co_await runDialog(dialog);
    // Any result other than accept, including a dialog closed without a button, ends the flow. A
    // destroyed page also ends it before the state is touched.
    if (result != DialogResult::accept || !self) {
        co_return;
    }
    try {
        co_await state.removeCloudFromLibrary(*deleteOffline, *disconnect, sourceType);
        if (shown(self)) {
            self->snack(statusOr(state, QStringLiteral("Removed")));
        }
    } catch (...) {
        if (shown(self)) {
            self->showError(QStringLiteral("Could not remove cloud content"));
        }
    }
}

// Copies the pasted text into a shared string on each edit, because the field is destroyed with
// the dialog. The trimmed text is read after the dialog returns, and blank input or a cancel does
// nothing.
QCoro::Task<> CloudsPage::promptOneDriveToken(QPointer<CloudsPage> self) {
    if (!shown(self)) {
        co_return;
    }
    AppState& state = self->m_state;
    QPointer<AppDialog> dialog = new AppDialog(self->window(), QStringLiteral("OneDrive access token"));
    dialog->setObjectName(QStringLiteral("oneDriveTokenDialog"));
    auto* field = new QPlainTextEdit(dialog);
    field->setObjectName(QStringLiteral("tokenField"));
    field->setPlaceholderText(QStringLiteral("Paste redirect fragment or Graph access token"));
    field->setTabChangesFocus(true);
    // Height is held between two and four lines of the field's font plus 16 pixels, so a long
    // token scrolls instead of growing the dialog.
    const int line = field->fontMetrics().lineSpacing();
    field->setMinimumHeight(2 * line + 16);
    field->setMaximumHeight(4 * line + 16);
    dialog->body()->addWidget(field);
    // The text is read before the dialog goes away.
    auto text = std::make_shared<QString>();
    QObject::connect(field, &QPlainTextEdit::textChanged, dialog,
                     [field, text] { *text = field->toPlainText(); });
    dialog->addButton(QStringLiteral("Cancel"), DialogResult::cancel);
    dialog->addButton(QStringLiteral("Save"), DialogResult::accept);
    field->setFocus();
    const std::optional<int> result = co_await runDialog(dialog);
    const QString token = text->trimmed();
    if (result != DialogResult::accept || token.isEmpty() || !self) {
        co_return;
    }
    // The state takes a bare token or a whole redirect address whose fragment holds one.
    try {
        co_await state.connectOneDriveWithToken(token);
    } catch (...) {
        if (shown(self)) {
            self->showError(QStringLiteral("OneDrive failed"));
        }
    }
}

// Shows the iCloud card's current subtitle as the body; Copy tip puts a fixed hint on the
// clipboard.
QCoro::Task<> CloudsPage::showICloudDialog(QPointer<CloudsPage> self) {
    if (!shown(self)) {
        co_return;
    }
    QPointer<AppDialog> dialog = new AppDialog(self->window(), QStringLiteral("iCloud on this device"));
    dialog->setObjectName(QStringLiteral("icloudDialog"));
    auto* text = new QLabel(self->m_icloud->subtitle(), dialog);
    text->setWordWrap(true);
    dialog->body()->addWidget(text);
    QPushButton* copy = dialog->addActionButton(QStringLiteral("Copy tip"));
    QObject::connect(copy, &QPushButton::clicked, dialog, [] {
        QGuiApplication::clipboard()->setText(
            QStringLiteral("On iPhone or Mac: import from Files, then upload to Daduzuv Evuri to play on "
                           "Windows or Android."));
    });
    dialog->addButton(QStringLiteral("OK"), DialogResult::accept);
    // The result is ignored, because closing and OK both just end the flow.
    co_await runDialog(dialog);
}

// Only the page's existence is checked before the upload starts. A failure is reported only if the
// page is still shown.
QCoro::Task<> CloudsPage::upload(QPointer<CloudsPage> self) {
    if (!self) {
        co_return;
    }
    AppState& state = self->m_state;
    try {
        co_await state.uploadLocalToRivovad();
    } catch (...) {
        if (shown(self)) {
            self->showError(QStringLiteral("Upload failed"));
        }
    }
}
