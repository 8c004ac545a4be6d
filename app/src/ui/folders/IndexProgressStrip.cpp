#include "IndexProgressStrip.h"

#include "state/AppState.h"

#include <algorithm>

IndexProgressStrip::IndexProgressStrip(AppState& state, QWidget* parent)
    : ProgressStrip(QStringLiteral("indexProgress"), QStringLiteral("cancelIndexing"), parent),
      m_state(state) {
    connect(this, &ProgressStrip::cancelRequested, this, [this] { m_state.cancelIndexing(); });
    connect(&state, &AppState::changed, this, &IndexProgressStrip::refresh);
    connect(&state, &AppState::progressChanged, this, &IndexProgressStrip::refresh);
    refresh();
}

void IndexProgressStrip::refresh() {
    const std::optional<AppState::IndexProgress>& progress = m_state.indexProgress();
    if (!progress) {
        display(std::nullopt);
        return;
    }
    if (progress->total) {
        // A folder on this device: its files are copied in one by one.
        QString text = QStringLiteral("Indexing %1… %2 of %3")
                           .arg(progress->label)
                           .arg(std::min(progress->done + 1, *progress->total))
                           .arg(*progress->total);
        if (!progress->current.isEmpty()) {
            text += QStringLiteral(": ") + progress->current;
        }
        display(Shown{text, progress->done, *progress->total, progress->stopping});
        return;
    }
    display(Shown{QStringLiteral("Indexing %1… %2 found").arg(progress->label).arg(progress->found),
                  std::nullopt, 0, progress->stopping});
}
