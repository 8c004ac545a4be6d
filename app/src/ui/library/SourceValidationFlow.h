#pragma once

#include "state/SourceValidation.h"
#include "ui/widgets/Dialogs.h"

#include <QPointer>
#include <QSet>

#include <qcoro/qcorotask.h>

class AppState;
class QLabel;
class QPushButton;
class QCheckBox;

// Runs one check of the library's files behind a progress dialog (which can stop it),
// then shows what was found. With `onlyFlagged` only the tracks already marked missing
// are checked again. Completes when the findings dialog closes, or after the failure
// snack bar. `caller` is the screen that asked; nothing more is shown once it is gone.
QCoro::Task<> showSourceValidationFlow(QPointer<QWidget> caller, AppState& state, bool onlyFlagged = false);

// The progress dialog of a check: it cannot be dismissed, only stopped with its button.
class ValidationProgressDialog : public AppDialog {
    Q_OBJECT
public:
    ValidationProgressDialog(QWidget* parent, AppState& state);
    QPushButton* stopButton() const { return m_stop; }
    QString progressText() const;
    void reject() override {} // Escape and the window's close do not end a running check

private:
    void refresh();

    AppState& m_state;
    QLabel* m_progress;
    QPushButton* m_stop;
};

// What a check found: the tracks whose files are gone, each ticked for removal at first,
// and the choice to keep them, clear their badges or remove the ticked ones.
class FindingsDialog : public AppDialog {
    Q_OBJECT
public:
    FindingsDialog(QWidget* parent, AppState& state, SourceValidationReport report);

    const QSet<QString>& selected() const { return m_selected; }
    QString summary() const;
    QList<QCheckBox*> rows() const;
    QPushButton* keepAllButton() const { return m_keepAll; }
    QPushButton* clearBadgesButton() const { return m_clear; }
    QPushButton* removeSelectedButton() const { return m_remove; }

    static QCoro::Task<> removeSelected(QPointer<FindingsDialog> self);

private:
    void toggle(const QString& id, bool on);
    void refreshButtons();

    AppState& m_state;
    SourceValidationReport m_report;
    QSet<QString> m_selected;
    QLabel* m_summary;
    QPushButton* m_keepAll = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_remove = nullptr;
};
