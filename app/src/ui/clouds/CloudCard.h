#pragma once

#include "ui/theme/Icons.h"

#include <QFrame>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>

class AppState;
class QLabel;
class QPushButton;

// One source on the clouds page: a round icon, a bold title with a muted subtitle, a
// tonal button with the primary action and, when given, a text button with a second
// action under the row. Both buttons are disabled while an operation runs.
class CloudCard : public QFrame {
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<>()>;

    CloudCard(AppState& state, IconKind icon, const QString& title, QWidget* parent = nullptr);

    void setSubtitle(const QString& text);
    void setPrimary(const QString& label, Action action);
    // No label (or no action) hides the second button.
    void setSecondary(const QString& label, Action action);
    void setBusy(bool busy);

    QString title() const;
    QString subtitle() const;
    QPushButton* primaryButton() const { return m_primary; }
    QPushButton* secondaryButton() const { return m_secondaryButton; }

private:
    static QCoro::Task<> runPrimary(QPointer<CloudCard> self, Action action);
    static QCoro::Task<> runSecondary(Action action);

    AppState& m_state;
    QLabel* m_title;
    QLabel* m_subtitle;
    QPushButton* m_primary;
    QPushButton* m_secondaryButton;
    Action m_primaryAction;
    Action m_secondaryAction;
};
