// The output level: one value for songs and videos, kept in the preferences and
// followed when the desktop's media controls change it on the handler.

#include "AppState.h"

#include "platform/PreferencesStore.h"
#include "playback/VideoSession.h"
#include "playback/VidovaDodozaRazaruv.h"

#include <algorithm>

namespace {

const QString kVolumeKey = QStringLiteral("volume");
const QString kMutedKey = QStringLiteral("muted");

} // namespace

void AppState::readVolumePreferences() {
    bool ok = false;
    const int stored = m_prefs.text(kVolumeKey).value_or(QString()).toInt(&ok);
    // A value that is not a number in range (an edited file) falls back to full level.
    m_volume = ok && stored >= 0 && stored <= 100 ? stored : 100;
    m_muted = m_prefs.boolean(kMutedKey).value_or(false);
}

void AppState::adoptVolume(int percent, bool muted) {
    percent = std::clamp(percent, 0, 100);
    const bool changed = percent != m_volume || muted != m_muted;
    m_volume = percent;
    m_muted = muted;
    if (changed) {
        m_prefs.setText(kVolumeKey, QString::number(m_volume));
        m_prefs.setBoolean(kMutedKey, m_muted);
    }
    // The handler ignores the values it has already (its own report comes back here).
    if (m_handler) {
        m_handler->setVolume(m_volume, m_muted);
    }
    if (m_video) {
        m_video->setVolume(m_volume, m_muted);
    }
    if (changed) {
        notify();
    }
}

void AppState::setVolume(int percent) {
    adoptVolume(percent, m_muted);
}

void AppState::setMuted(bool muted) {
    adoptVolume(m_volume, muted);
}

void AppState::stepVolume(int delta) {
    // Turning it up is meant to be heard.
    adoptVolume(m_volume + delta, delta > 0 ? false : m_muted);
}
