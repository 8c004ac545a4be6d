/*
 * Drives the shared progress strip from two AppState sources: folder indexing and, when no
 * indexing is running, the reading of cloud tags. refresh reruns on every AppState change,
 * progress change and CloudEnrichment change. It shows indexing first, then tag reading, and
 * otherwise hides the strip's content.
 */
#include "IndexProgressStrip.h"

#include "state/AppState.h"
#include "state/CloudEnrichment.h"

#include <algorithm>

IndexProgressStrip::IndexProgressStrip(AppState& state, QWidget* parent)
    : ProgressStrip(QStringLiteral("indexProgress"), QStringLiteral("cancelIndexing"), parent),
      m_state(state) {
    // Cancel stops what the strip shows: the indexing, or the reading of tags after it.
    connect(this, &ProgressStrip::cancelRequested, this, [this] {
        // Same precedence as refresh: when indexing is running, that is what the strip shows, so
        // that is what gets cancelled.
        if (m_state.indexProgress()) {
            m_state.cancelIndexing();
        } else {
            m_state.cloudEnrichment().cancel();
        }
    });
    connect(&state, &AppState::changed, this, &IndexProgressStrip::refresh);
    connect(&state, &AppState::progressChanged, this, &IndexProgressStrip::refresh);
    connect(&state.cloudEnrichment(), &CloudEnrichment::changed, this, &IndexProgressStrip::refresh);
    refresh();
}

void IndexProgressStrip::refresh() {
    const std::optional<AppState::IndexProgress>& progress = m_state.indexProgress();
    if (!progress) {
        const std::optional<CloudEnrichment::Progress>& reading = m_state.cloudEnrichment().progress();
        if (!reading) {
            display(std::nullopt);
            return;
        }
        // Counts are shown one-based and capped at the total. Done 3 of 10 reads "4 of 10", and
        // done 10 of 10 stays "10 of 10".
        display(Shown{QStringLiteral("Reading tags… %1 of %2")
                          .arg(std::min(reading->done + 1, reading->total))
                          .arg(reading->total),
                      reading->done, reading->total, reading->stopping});
        return;
    }
    // Only a known total gives a done-of-total count. The current file's name is appended when
    // there is one.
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
    // Without a total, the walk's found count is shown, with no done value and a zero total.
    display(Shown{QStringLiteral("Indexing %1… %2 found").arg(progress->label).arg(progress->found),
                  std::nullopt, 0, progress->stopping});
}
