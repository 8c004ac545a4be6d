// The reading of cloud tracks' tags after indexing, wired to the library and the account.
#include "state/AppState.h"
#include "state/CloudEnrichment.h"

#include <QMap>

CloudEnrichment& AppState::cloudEnrichment() {
    if (m_enrichment) {
        return *m_enrichment;
    }
    CloudEnrichment::Library library;
    library.tracks = [this] { return *m_tracks; };
    library.save = [this](std::vector<Track> tracks) -> QCoro::Task<> {
        co_await installSorted(tracks);
        if (!m_session) {
            co_return;
        }
        // Each source's tracks go under its storage account (they all have one by now).
        QMap<QString, std::vector<Track>> bySource;
        for (const Track& t : tracks) {
            bySource[t.sourceType()].push_back(t);
        }
        for (auto it = bySource.begin(); it != bySource.end(); ++it) {
            const CloudSource* source = m_clouds.find(it.key());
            QCoro::Task<> sending = sendToAccount(it.value(), source ? source->label() : it.key(), it.key(),
                                                  source ? source->accountName() : std::nullopt);
            co_await std::move(sending);
        }
    };
    m_enrichment =
        new CloudEnrichment(m_clouds, m_prefs, m_localImport.artDirectory(), std::move(library), this);
    return *m_enrichment;
}
