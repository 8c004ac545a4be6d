/*
 * Builds the program's styled dialog and lets a coroutine wait for it. AppDialog stacks a title, a
 * body the caller fills and a row of buttons. A result button stores its code in m_choice and then
 * accepts. runDialog opens the dialog without blocking, resumes when the dialog finishes or is
 * destroyed, and returns the stored choice or nothing.
 */
#include "Dialogs.h"

#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace {
// Its one signal gives runDialog a single event to await, whether the dialog finished or was
// destroyed.
class DialogOutcome : public QObject {
    Q_OBJECT
signals:
    void done();
};
} // namespace

AppDialog::AppDialog(QWidget* parent, const QString& title) : QDialog(parent) {
    setWindowTitle(title);
    // The dialog deletes itself on close, so runDialog holds it by QPointer and reads the choice
    // inside the finished handler, while the dialog still exists.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setFont(AppTheme::font(20, QFont::Bold));
    column->addWidget(heading);
    m_body = new QVBoxLayout;
    m_body->setSpacing(8);
    column->addLayout(m_body);
    m_buttons = new QHBoxLayout;
    m_buttons->addStretch();
    column->addLayout(m_buttons);
}

QPushButton* AppDialog::addButton(const QString& text, int result) {
    auto* button = new QPushButton(text, this);
    setThemeRole(button, ThemeRole::text);
    m_buttons->addWidget(button);
    // Enter does what the dialog is for (a focused button still takes Enter itself).
    if (result == DialogResult::accept) {
        button->setDefault(true);
    }
    // The choice is stored before accept(), so the finished signal that accept() emits already
    // sees it.
    connect(button, &QPushButton::clicked, this, [this, result] {
        m_choice = result;
        accept();
    });
    return button;
}

QPushButton* AppDialog::addActionButton(const QString& text) {
    auto* button = new QPushButton(text, this);
    setThemeRole(button, ThemeRole::text);
    m_buttons->addWidget(button);
    return button;
}

QCoro::Task<std::optional<int>> runDialog(QPointer<AppDialog> dialog) {
    if (!dialog) {
        co_return std::nullopt;
    }
    // Shared pointers keep the signal object, the result and the flag alive for both lambdas and
    // the coroutine, whichever of them ends last.
    auto outcome = std::make_shared<DialogOutcome>();
    auto result = std::make_shared<std::optional<int>>();
    auto finished = std::make_shared<bool>(false);
    // Escape closes without a button's choice: the same as dismissing the dialog.
    QObject::connect(dialog.data(), &QDialog::finished, outcome.get(),
                     [outcome = outcome.get(), result, finished, d = dialog](int) {
                         // The flag lets the first of finished or destroyed win and makes the
                         // later one silent, so done is emitted once.
                         if (!*finished) {
                             *result = d ? d->choice() : std::nullopt;
                             *finished = true;
                             emit outcome->done();
                         }
                     });
    QObject::connect(dialog.data(), &QObject::destroyed, outcome.get(), [outcome = outcome.get(), finished] {
        if (!*finished) {
            *finished = true;
            emit outcome->done();
        }
    });
    dialog->open();
    // If the dialog already finished during open(), done was emitted before anyone awaited it, so
    // the flag is checked first.
    if (!*finished) {
        co_await qCoro(outcome.get(), &DialogOutcome::done);
    }
    // When the dialog was destroyed without finishing, result was never set and stays empty, so
    // the caller gets nothing.
    std::optional<int> value = *result;
    co_return value;
}

#include "Dialogs.moc"
