/*
 * Mirrors the state's import progress into the strip: each state change or progress tick rebuilds
 * the text and the counts, and the strip's cancel button asks the state to stop the import.
 */
#include "ImportProgressStrip.h"

#include "state/AppState.h"

#include <algorithm>

ImportProgressStrip::ImportProgressStrip(AppState& state, QWidget* parent)
    : ProgressStrip(QStringLiteral("importProgress"), QStringLiteral("cancelImport"), parent),
      m_state(state) {
    connect(this, &ProgressStrip::cancelRequested, this, [this] { m_state.cancelImport(); });
    connect(&state, &AppState::changed, this, &ImportProgressStrip::refresh);
    connect(&state, &AppState::progressChanged, this, &ImportProgressStrip::refresh);
    refresh();
}

void ImportProgressStrip::refresh() {
    const std::optional<AppState::ImportProgress>& progress = m_state.importProgress();
    if (!progress) {
        display(std::nullopt);
        return;
    }
    // The number shown is the file in hand, capped at the total: done 3 of 5 reads "Importing 4 of
    // 5", and done 5 of 5 stays "Importing 5 of 5".
    QString text = QStringLiteral("Importing %1 of %2")
                       .arg(std::min(progress->done + 1, progress->total))
                       .arg(progress->total);
    if (!progress->current.isEmpty()) {
        text += QStringLiteral(": ") + progress->current;
    }
    display(Shown{text, progress->done, progress->total, progress->stopping});
}
