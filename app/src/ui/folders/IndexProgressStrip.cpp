#include "IndexProgressStrip.h"

#include "state/AppState.h"
#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

IndexProgressStrip::IndexProgressStrip(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_text(new QLabel(this)), m_cancel(new QPushButton(this)) {
    setObjectName(QStringLiteral("indexProgress"));
    setAttribute(Qt::WA_StyledBackground);
    setThemeRole(this, ThemeRole::card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 8, 8);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    m_text->setObjectName(QStringLiteral("indexProgressText"));
    row->addWidget(m_text, 1);
    m_cancel->setObjectName(QStringLiteral("cancelIndexing"));
    setThemeRole(m_cancel, ThemeRole::text);
    row->addWidget(m_cancel);
    column->addLayout(row);
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0); // a walk does not know its end
    bar->setTextVisible(false);
    bar->setFixedHeight(2);
    column->addWidget(bar);
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_state.cancelIndexing(); });
    connect(&state, &AppState::changed, this, &IndexProgressStrip::refresh);
    refresh();
}

QString IndexProgressStrip::text() const {
    return m_text->text();
}

void IndexProgressStrip::refresh() {
    const std::optional<AppState::IndexProgress>& progress = m_state.indexProgress();
    setVisible(progress.has_value());
    if (!progress) {
        return;
    }
    m_text->setText(QStringLiteral("Indexing %1… %2 found").arg(progress->label).arg(progress->found));
    m_cancel->setText(progress->stopping ? QStringLiteral("Stopping…") : QStringLiteral("Cancel"));
    m_cancel->setEnabled(!progress->stopping);
}
