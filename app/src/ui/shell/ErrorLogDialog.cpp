/*
 * Shows a dialog with the error log file's path as selectable plain text, optionally after an
 * intro line and with a copy button. The task completes when the awaited runDialog does.
 */
#include "ErrorLogDialog.h"

#include "core/ErrorReporter.h"
#include "ui/widgets/Dialogs.h"
#include "ui/widgets/SnackBar.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QCoro::Task<> showErrorLogDialog(QPointer<QWidget> screen, QString intro, bool copyButton) {
    const QString path = ErrorReporter::logFilePath();
    // The path is read before this check. A destroyed or hidden screen ends the task without
    // showing any dialog.
    if (!screen || !screen->isVisible()) {
        co_return;
    }
    // Parented to the screen's window and held through a guarded pointer.
    QPointer<AppDialog> dialog = new AppDialog(screen->window(), QStringLiteral("Error log"));
    auto* text = new QLabel(intro.isEmpty() ? path : intro + QStringLiteral("\n\n") + path, dialog);
    text->setObjectName(QStringLiteral("errorLogText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    dialog->body()->addWidget(text);
    if (copyButton) {
        QPushButton* copy = dialog->addActionButton(QStringLiteral("Copy path"));
        // The lambda captures the path by value and only sets the clipboard, so the dialog stays
        // open.
        QObject::connect(copy, &QPushButton::clicked, dialog,
                         [path] { QGuiApplication::clipboard()->setText(path); });
    }
    dialog->addButton(QStringLiteral("OK"), DialogResult::accept);
    co_await runDialog(dialog);
}
