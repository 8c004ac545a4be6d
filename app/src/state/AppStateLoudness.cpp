// Even loudness: the service that keeps the settings and measures untagged tracks, and
// where its measurements go (the library, the cache file, the account server).

#include "AppState.h"

#include "api/ApiClient.h"
#include "state/LoudnessService.h"

namespace {

// Parameters by value live in the coroutine's frame, whatever becomes of the caller.
QCoro::Task<> sendLoudness(ApiClient& api, std::vector<Track> changes) {
    try {
        co_await api.upsertTracks(changes);
    } catch (...) {
        // The measurement stays in this device's library and cache; the next change of
        // these tracks sent from here carries it to the server.
    }
}

} // namespace

void AppState::setUpLoudness() {
    m_loudness = std::make_unique<LoudnessService>(m_prefs);
    connect(m_loudness.get(), &LoudnessService::changed, this, &AppState::notify);
    m_loudness->onMeasured = [this](std::vector<Track> changes) {
        for (const Track& track : changes) {
            _patchTrackMetadata(track);
        }
        m_loudness->libraryChanged(m_tracks);
        _scheduleLibraryPersist();
        if (!m_session) {
            return;
        }
        // Sent as they come: a measurement made here serves every other device.
        startSideTask(sendLoudness(m_api, std::move(changes)));
    };
}
