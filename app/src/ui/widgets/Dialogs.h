#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QVBoxLayout;
class QHBoxLayout;
class QPushButton;

// A dialog in the program's look: a bold title, a body the caller fills, and a row
// of text buttons on the right, each closing the dialog with its own result code.
class AppDialog : public QDialog {
    Q_OBJECT
public:
    AppDialog(QWidget* parent, const QString& title);

    QVBoxLayout* body() const { return m_body; }
    // Adds a button that closes the dialog with `result`; the one for
    // DialogResult::accept is the one Enter presses.
    QPushButton* addButton(const QString& text, int result);
    // Adds a button to the same row that leaves the dialog open; the caller connects it.
    QPushButton* addActionButton(const QString& text);
    // The result of the button that closed the dialog; none after Escape.
    std::optional<int> choice() const { return m_choice; }

private:
    std::optional<int> m_choice;
    QVBoxLayout* m_body;
    QHBoxLayout* m_buttons;
};

// Opens the dialog (window-modal, without blocking) and awaits its result code;
// nothing when the dialog was destroyed or dismissed without a button (Escape).
QCoro::Task<std::optional<int>> runDialog(QPointer<AppDialog> dialog);

// Result codes of the dialogs' buttons.
namespace DialogResult {
inline constexpr int cancel = 0;
inline constexpr int accept = 1;
} // namespace DialogResult
