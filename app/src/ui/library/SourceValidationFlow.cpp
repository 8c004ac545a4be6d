/*
 * Runs a check of the library's source files from the UI. showSourceValidationFlow opens a
 * ValidationProgressDialog, awaits AppState::validateSourceFiles, then replaces the progress
 * dialog with a FindingsDialog that holds the returned report. The progress dialog re-reads its
 * count and stop state from AppState on every changed or progressChanged signal, and its button
 * only asks AppState to cancel. The findings dialog starts with every missing track ticked in
 * m_selected; each checkbox toggle updates that set and the remove button's count. Removal runs as
 * a detached coroutine that asks for confirmation before calling AppState, and every await is
 * followed by a QPointer check, because dialogs or the calling screen can be destroyed while it is
 * suspended.
 */
#include "SourceValidationFlow.h"

#include "core/Guard.h"
#include "state/AppState.h"
#include "ui/shell/StatusText.h"
#include "ui/theme/AppTheme.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/SnackBar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// True only for a widget that still exists and is visible; a destroyed widget leaves the QPointer
// null, so the dereference is never reached.
bool shown(const QPointer<QWidget>& widget) {
    return widget && widget->isVisible();
}

} // namespace

ValidationProgressDialog::ValidationProgressDialog(QWidget* parent, AppState& state)
    : AppDialog(parent, QString()), m_state(state), m_progress(new QLabel(this)) {
    setObjectName(QStringLiteral("validationProgress"));
    // The dialog is built with an empty title, so the base class's title label, when one is found,
    // is hidden to keep a blank line from taking space above the spinner.
    if (auto* title = findChild<QLabel*>(QStringLiteral("dialogTitle"))) {
        title->hide();
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(20);
    row->addWidget(new BusyIndicator(36, this));
    auto* texts = new QVBoxLayout;
    texts->addWidget(new QLabel(QStringLiteral("Checking files at source…"), this));
    m_progress->setObjectName(QStringLiteral("validationCount"));
    setThemeRole(m_progress, ThemeRole::muted);
    texts->addWidget(m_progress);
    row->addLayout(texts, 1);
    body()->addLayout(row);
    m_stop = addActionButton(QStringLiteral("Cancel"));
    m_stop->setObjectName(QStringLiteral("stopValidation"));
    // Cancel only asks the state to stop. The dialog stays open until the flow's await returns,
    // and refresh shows "Stopping…" once the state reports it.
    connect(m_stop, &QPushButton::clicked, this, [this] { m_state.cancelValidation(); });
    connect(&state, &AppState::changed, this, &ValidationProgressDialog::refresh);
    connect(&state, &AppState::progressChanged, this, &ValidationProgressDialog::refresh);
    // Fills the count and the button once at construction, before any signal arrives.
    refresh();
}

QString ValidationProgressDialog::progressText() const {
    return m_progress->text();
}

void ValidationProgressDialog::refresh() {
    const std::optional<AppState::ValidationProgress>& progress = m_state.validationProgress();
    // With no progress in the state the count is blank; done 3 and total 10 reads "3 of 10".
    m_progress->setText(progress ? QStringLiteral("%1 of %2").arg(progress->done).arg(progress->total)
                                 : QString());
    const bool stopping = progress && progress->stopping;
    m_stop->setText(stopping ? QStringLiteral("Stopping…") : QStringLiteral("Cancel"));
    // Disabled while stopping, so a second cancel cannot be sent, and also when no check is
    // running.
    m_stop->setEnabled(progress && !stopping);
}

FindingsDialog::FindingsDialog(QWidget* parent, AppState& state, SourceValidationReport report)
    : AppDialog(parent, QStringLiteral("Source check")), m_state(state), m_report(std::move(report)),
      m_summary(new QLabel(this)) {
    setObjectName(QStringLiteral("findingsDialog"));
    setFixedWidth(420);
    // Narrower sides than other dialogs: the three buttons share one row of 420 pixels.
    layout()->setContentsMargins(16, 24, 8, 16);
    // Every missing track starts selected, matching the checkboxes below, which are created
    // ticked.
    for (const Track& t : m_report.missing) {
        m_selected.insert(t.id());
    }
    // Optional parts are appended only when non-zero or set: checked 40, skipped 2 and two
    // recovered tracks give "Checked 40 · skipped 2 · recovered 2".
    QString summary = QStringLiteral("Checked %1 · skipped %2").arg(m_report.checked).arg(m_report.skipped);
    if (!m_report.recovered.empty()) {
        summary += QStringLiteral(" · recovered %1").arg(m_report.recovered.size());
    }
    if (!m_report.unreachable.empty()) {
        summary += QStringLiteral(" · not reached %1").arg(m_report.unreachable.size());
    }
    if (m_report.elsewhere > 0) {
        summary += QStringLiteral(" · on other devices %1").arg(m_report.elsewhere);
    }
    if (m_report.copiesCleared > 0) {
        summary += QStringLiteral(" · offline copies gone %1").arg(m_report.copiesCleared);
    }
    if (m_report.stopped) {
        summary += QStringLiteral(" · stopped before the end");
    }
    m_summary->setObjectName(QStringLiteral("findingsSummary"));
    m_summary->setText(summary);
    m_summary->setWordWrap(true);
    m_summary->setFont(AppTheme::font(13));
    setThemeRole(m_summary, ThemeRole::muted);
    body()->addWidget(m_summary);

    const size_t m = m_report.missing.size();
    auto* text = new QLabel(this);
    text->setObjectName(QStringLiteral("findingsText"));
    text->setWordWrap(true);
    body()->addWidget(text);
    if (m == 0) {
        // "No missing files" only when every file could be looked at.
        if (!m_report.unreachable.empty()) {
            text->setText(QStringLiteral("%1 file(s) could not be checked: their source did not answer. No "
                                         "missing files among the others; check again when it is back.")
                              .arg(m_report.unreachable.size()));
        } else if (m_report.stopped) {
            text->setText(QStringLiteral("The check stopped before the end. No missing files among those "
                                         "checked."));
        } else {
            text->setText(QStringLiteral(
                "No missing files. Badges stay only where files were previously marked removed."));
        }
        // With nothing missing, only Keep all is added and the constructor returns here. m_clear
        // and m_remove then stay null, and their accessors return null.
        m_keepAll = addButton(QStringLiteral("Keep all"), DialogResult::cancel);
        return;
    }
    text->setText(
        QStringLiteral("%1 file(s) not found at source. They keep a “removed” badge until you remove "
                       "them or they come back.")
            .arg(m));
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("missingList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(280);
    auto* list = new QWidget(scroll);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // Width left for a title is 420 - 48 - 40 = 332 pixels. Longer titles end in an ellipsis, and
    // the tooltip carries the full title.
    const int textWidth = 420 - 48 - 40;
    for (const Track& t : m_report.missing) {
        auto* box =
            new QCheckBox(QFontMetrics(font()).elidedText(t.title(), Qt::ElideRight, textWidth), list);
        box->setObjectName(QStringLiteral("missingRow"));
        box->setProperty("trackId", t.id());
        box->setToolTip(t.title());
        box->setChecked(true);
        // The lambda captures this id string by value, so each checkbox reports its own track.
        const QString id = t.id();
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) { toggle(id, on); });
        column->addWidget(box);
        auto* source = new QLabel(t.sourceLabel(), list);
        source->setFont(AppTheme::font(12));
        setThemeRole(source, ThemeRole::muted);
        source->setContentsMargins(28, 0, 0, 4);
        column->addWidget(source);
    }
    column->addStretch();
    scroll->setWidget(list);
    // The list is as tall as its content up to 280 pixels: a short list shows whole without
    // scrolling, and a long one is capped by the maximum height set above.
    scroll->setMinimumHeight(std::min(280, list->sizeHint().height()));
    body()->addWidget(scroll);

    m_keepAll = addButton(QStringLiteral("Keep all"), DialogResult::cancel);
    m_clear = addActionButton(QStringLiteral("Clear badges"));
    // The text is left empty here; refreshButtons at the end of the constructor sets "Remove
    // selected (n)" and the enabled state.
    m_remove = addActionButton(QString());
    connect(m_clear, &QPushButton::clicked, this, [this] {
        // Clear badges covers every missing track in the report, ticked or not, then closes the
        // dialog as accepted.
        QSet<QString> all;
        for (const Track& t : m_report.missing) {
            all.insert(t.id());
        }
        m_state.dismissMissingBadges(all);
        accept();
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        // Detached, so the click handler returns at once; the QPointer lets the coroutine notice
        // if the dialog is destroyed while the confirmation is open.
        startDetached(removeSelected(QPointer<FindingsDialog>(this)), QStringLiteral("FindingsDialog"));
    });
    refreshButtons();
}

QString FindingsDialog::summary() const {
    return m_summary->text();
}

QList<QCheckBox*> FindingsDialog::rows() const {
    return findChildren<QCheckBox*>(QStringLiteral("missingRow"));
}

void FindingsDialog::toggle(const QString& id, bool on) {
    if (on) {
        m_selected.insert(id);
    } else {
        m_selected.remove(id);
    }
    refreshButtons();
}

void FindingsDialog::refreshButtons() {
    if (m_remove) {
        m_remove->setText(QStringLiteral("Remove selected (%1)").arg(m_selected.size()));
        m_remove->setEnabled(!m_selected.isEmpty());
    }
}

QCoro::Task<> FindingsDialog::removeSelected(QPointer<FindingsDialog> self) {
    // Nothing happens once the dialog is gone or when no row is ticked.
    if (!self || self->m_selected.isEmpty()) {
        co_return;
    }
    AppState& state = self->m_state;
    // The state reference and a copy of the selection are taken before the first co_await, so
    // later steps do not need to reach them through self.
    const QSet<QString> ids = self->m_selected;
    QPointer<AppDialog> confirm = new AppDialog(self, QStringLiteral("Remove %1 item(s)?").arg(ids.size()));
    confirm->setObjectName(QStringLiteral("confirmRemoveMissing"));
    auto* text = new QLabel(QStringLiteral("Removes from your library on all devices. Original cloud/local "
                                           "files are not deleted by this app."),
                            confirm);
    text->setWordWrap(true);
    confirm->body()->addWidget(text);
    confirm->addButton(QStringLiteral("Cancel"), DialogResult::cancel);
    confirm->addButton(QStringLiteral("Remove"), DialogResult::accept);
    const std::optional<int> answer = co_await runDialog(confirm);
    // Continues only when Remove was chosen and the findings dialog still exists and is visible;
    // any other answer, including a dismissed confirmation, ends here.
    if (answer != DialogResult::accept || !shown(QPointer<QWidget>(self.data()))) {
        co_return;
    }
    // The snack bar goes on the dialog's parent, read here before the await, because on success
    // the dialog itself is accepted just before the message is shown.
    QWidget* screen = self->parentWidget();
    try {
        co_await state.removeMissingSourcesConfirmed(ids);
        if (!self) {
            co_return;
        }
        self->accept();
        SnackBar::show(screen, statusOr(state, QStringLiteral("Removed")));
    } catch (...) {
        // On failure the dialog stays open with its selection intact. The message appears only
        // while the dialog is still shown.
        if (shown(QPointer<QWidget>(self.data()))) {
            SnackBar::show(screen, statusOr(state, QStringLiteral("Remove failed")));
        }
    }
}

QCoro::Task<> showSourceValidationFlow(QPointer<QWidget> caller, AppState& state, bool onlyFlagged) {
    // Nothing is opened for a caller that is gone or hidden.
    if (!shown(caller)) {
        co_return;
    }
    QPointer<ValidationProgressDialog> progress = new ValidationProgressDialog(caller->window(), state);
    // Deleted on close, so the QPointer is tested before each later use.
    progress->setAttribute(Qt::WA_DeleteOnClose);
    // open() shows the dialog without blocking, so the coroutine goes on to start the check.
    progress->open();
    SourceValidationReport report;
    try {
        report = co_await state.validateSourceFiles(onlyFlagged);
    } catch (...) {
        if (progress) {
            // accept() is used because this dialog's reject() does nothing.
            progress->accept();
        }
        if (shown(caller)) {
            SnackBar::show(caller, statusOr(state, QStringLiteral("Validation failed")));
        }
        co_return;
    }
    // The progress dialog goes whatever happens next: it has nothing left to show.
    if (progress) {
        progress->accept();
    }
    // The caller may have closed during the check; in that case the report is dropped and no
    // findings dialog appears.
    if (!shown(caller)) {
        co_return;
    }
    QPointer<AppDialog> findings = new FindingsDialog(caller->window(), state, std::move(report));
    // The flow completes only when the findings dialog's run finishes.
    co_await runDialog(findings);
}
