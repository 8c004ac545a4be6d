/*
 * A thin wrapper holding a reference to an AppState that forwards each call to the matching
 * underscored member, so tests and benchmarks can reach those steps. Arguments taken by value are
 * moved straight through, and each coroutine forwarder returns the state's own task, so awaiting
 * it awaits the state's work.
 */
#pragma once

#include "state/AppState.h"

#include <utility>

// The inner steps of the state that tests and benchmarks drive or seed directly (a
// library put in place without a server, a play reported as the handler would). The
// screens never use it: for them these steps are private.
class AppStateAccess {
public:
    explicit AppStateAccess(AppState& state) : m_state(state) {}

    // Leaving persist out passes true on to the state.
    void replaceTracks(std::vector<Track> list, bool persist = true) {
        m_state._replaceTracks(std::move(list), persist);
    }
    void patchTrackMetadata(const Track& track) { m_state._patchTrackMetadata(track); }
    void invalidateLibraryCaches() { m_state._invalidateLibraryCaches(); }
    QCoro::Task<> restoreLibraryCache() { return m_state._restoreLibraryCache(); }
    QCoro::Task<> persistLibraryNow() { return m_state._persistLibraryNow(); }
    QCoro::Task<> persistSession(AuthSession session) { return m_state._persistSession(std::move(session)); }
    QCoro::Task<> clearLocalSession() { return m_state._clearLocalSession(); }
    QCoro::Task<std::optional<QString>> readSecret(QString key) {
        return m_state._readSecret(std::move(key));
    }
    QCoro::Task<> recordPlay(Track track) { return m_state._recordPlay(std::move(track)); }
    // Leaving externalId out passes std::nullopt on to the state.
    QCoro::Task<> saveImported(std::vector<Track> tracks, QString displayName, QString sourceType,
                               std::optional<QString> externalId = std::nullopt) {
        return m_state._saveImported(std::move(tracks), std::move(displayName), std::move(sourceType),
                                     std::move(externalId));
    }
    QCoro::Task<> ensureWelcomeTrack() { return m_state._ensureWelcomeTrack(); }
    void setMissingSourceIds(QSet<QString> ids) { m_state._setMissingSourceIds(std::move(ids)); }
    SourceCheckKind sourceCheckKind(const Track& track) const { return m_state._sourceCheckKind(track); }
    QHash<QString, QMap<QString, QString>> headersFor(const std::vector<Track>& tracks) const {
        return m_state._headersFor(tracks);
    }
    void onTrackStarted(const Track& track) { m_state._onTrackStarted(track); }
    void onTrackScrobble(const Track& track) { m_state._onTrackScrobble(track); }

    // Static, so no AppState instance is needed to call these two.
    static bool isAuthFailure(const std::exception_ptr& error) { return AppState::_isAuthFailure(error); }
    static QString deviceName() { return AppState::_deviceName(); }

private:
    // A reference, not a copy: every forwarded call acts on the caller's AppState, which must
    // outlive this wrapper.
    AppState& m_state;
};

// Returns a new wrapper by value, which only carries the reference, so a call such as
// inside(state).recordPlay(track) works in one expression.
inline AppStateAccess inside(AppState& state) {
    return AppStateAccess(state);
}
