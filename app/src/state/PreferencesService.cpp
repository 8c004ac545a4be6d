/*
 * Keeps the equalizer, the output level and the playback switches, and hands them to the audio
 * handler and the video session. The constructor reads only the volume and mute. restoreEqualizer
 * and restoreSwitches are called separately, and the equalizer reaches the handler only if one is
 * attached by then. Each setter updates its member, stores it, passes it to the players and emits
 * changed. The equalizer setters are coroutines that turn handler failures into failed(), except
 * for band edits.
 */
#include "PreferencesService.h"

#include "core/Errors.h"
#include "core/Guard.h"
#include "platform/PreferencesStore.h"
#include "playback/VideoSession.h"
#include "playback/VidovaDodozaRazaruv.h"
#include "state/PlaybackService.h"

#include <algorithm>

namespace {

const QString kEqEnabledKey = QStringLiteral("eqEnabled");
const QString kEqPresetKey = QStringLiteral("eqPreset");
const QString kEqBandsKey = QStringLiteral("eqBands");
const QString kVolumeKey = QStringLiteral("volume");
const QString kMutedKey = QStringLiteral("muted");
const QString kContinueVideoKey = QStringLiteral("continueVideoWhileBrowsing");
const QString kBackgroundVideoKey = QStringLiteral("backgroundVideoPlayback");

std::vector<double> asVector(const EqBands& bands) {
    return {bands.begin(), bands.end()};
}

} // namespace

PreferencesService::PreferencesService(PreferencesStore& store, PlaybackService& playback, QObject* parent)
    : QObject(parent), m_store(store), m_playback(playback) {
    readVolume();
}

void PreferencesService::attachVideo(VideoSession* video) {
    m_video = video;
}

void PreferencesService::restoreEqualizer() {
    m_eqEnabled = m_store.boolean(kEqEnabledKey).value_or(false);
    m_eqPreset = m_store.text(kEqPresetKey).value_or(EqualizerPresets::flat);
    // A stored name that is unknown, or "Custom", gives Flat's gains; this relies on the preset
    // table always having Flat.
    const EqBands presetBands =
        EqualizerPresets::bands(m_eqPreset).value_or(*EqualizerPresets::bands(EqualizerPresets::flat));
    const QString stored = m_store.text(kEqBandsKey).value_or(QString());
    if (stored.isEmpty()) {
        m_eqBands = presetBands;
    } else {
        std::vector<double> values;
        bool numbers = true;
        // Each comma-separated part must read as a number. For example, "1.5,abc" or a trailing
        // comma makes numbers false, and a correct store has exactly ten parts.
        for (const QString& part : stored.split(QLatin1Char(','))) {
            bool ok = false;
            values.push_back(part.trimmed().toDouble(&ok));
            numbers = numbers && ok;
        }
        // A word among the numbers (an edited file) falls back to the preset's gains; a
        // wrong count leaves the bands as they are.
        if (!numbers) {
            m_eqBands = presetBands;
        } else if (values.size() == m_eqBands.size()) {
            std::copy(values.begin(), values.end(), m_eqBands.begin());
        }
    }
    // When the equalizer is off, nothing is sent to the handler. When it is on, enabling and the
    // bands are started detached and not awaited.
    if (m_eqEnabled) {
        if (VidovaDodozaRazaruv* handler = m_playback.handler()) {
            startDetached(handler->setEqualizerEnabled(true), QStringLiteral("Equalizer"));
            startDetached(handler->applyEqualizerBands(asVector(m_eqBands)), QStringLiteral("Equalizer"));
        }
    }
    emit changed();
}

void PreferencesService::writeEqualizer() {
    m_store.setText(kEqPresetKey, m_eqPreset);
    m_store.setBoolean(kEqEnabledKey, m_eqEnabled);
    // Encoded as comma-separated numbers, the form restoreEqualizer splits and parses.
    m_store.setText(kEqBandsKey, EqualizerPresets::encode(m_eqBands));
}

QCoro::Task<> PreferencesService::setEqEnabled(bool enabled) {
    m_eqEnabled = enabled;
    emit changed();
    // Stored first: a device without an equalizer keeps the choice all the same.
    m_store.setBoolean(kEqEnabledKey, enabled);
    // self guards against the service being destroyed during the awaits below.
    const QPointer<PreferencesService> self(this);
    try {
        if (QPointer<VidovaDodozaRazaruv> handler = m_playback.handler()) {
            co_await handler->setEqualizerEnabled(enabled);
            // The bands are sent only when enabling, and only if both the handler and the service
            // survived the first await.
            if (enabled && self && handler) {
                co_await handler->applyEqualizerBands(asVector(m_eqBands));
            }
        }
    } catch (...) {
        if (self) {
            emit failed(QStringLiteral("Equalizer unavailable on this device: ") +
                        errorText(std::current_exception()));
        }
    }
}

QCoro::Task<> PreferencesService::storeAndApplyEqualizer() {
    // Choosing a preset or moving a band turns the equalizer on. Enabling is awaited only when it
    // was off, and the choice is stored before any handler call, so it is kept even if the call
    // throws.
    const bool wasEnabled = m_eqEnabled;
    m_eqEnabled = true;
    emit changed();
    writeEqualizer();
    QPointer<VidovaDodozaRazaruv> handler = m_playback.handler();
    if (!handler) {
        co_return;
    }
    const std::vector<double> bands = asVector(m_eqBands);
    if (!wasEnabled) {
        co_await handler->setEqualizerEnabled(true);
    }
    // The handler is checked again because it may have been destroyed during the enabling await.
    if (handler) {
        co_await handler->applyEqualizerBands(bands);
    }
}

QCoro::Task<> PreferencesService::setEqPreset(QString name) {
    m_eqPreset = name;
    // "Custom" or an unknown name changes only the name, and the current bands stay.
    if (const std::optional<EqBands> preset = EqualizerPresets::bands(name)) {
        m_eqBands = *preset;
    }
    const QPointer<PreferencesService> self(this);
    try {
        co_await storeAndApplyEqualizer();
    } catch (...) {
        if (self) {
            emit failed(QStringLiteral("Equalizer apply failed: ") + errorText(std::current_exception()));
        }
    }
}

QCoro::Task<> PreferencesService::setEqBands(std::vector<double> bands) {
    // A vector that is not ten long is ignored. Any accepted edit marks the preset as "Custom".
    if (bands.size() != m_eqBands.size()) {
        co_return;
    }
    std::copy(bands.begin(), bands.end(), m_eqBands.begin());
    m_eqPreset = EqualizerPresets::custom;
    try {
        co_await storeAndApplyEqualizer();
    } catch (...) {
        // Slider edits come many at a time; a failed one is superseded by the next.
    }
}

void PreferencesService::readVolume() {
    bool ok = false;
    const int stored = m_store.text(kVolumeKey).value_or(QString()).toInt(&ok);
    // A value that is not a number in range (an edited file) falls back to full level.
    m_volume = ok && stored >= 0 && stored <= 100 ? stored : 100;
    m_muted = m_store.boolean(kMutedKey).value_or(false);
}

void PreferencesService::adoptVolume(int percent, bool muted) {
    percent = std::clamp(percent, 0, 100);
    // Compared after clamping. For example, at 100 a request for 120 clamps to 100, so nothing is
    // stored or emitted, but the level is still handed to both players.
    const bool moved = percent != m_volume || muted != m_muted;
    m_volume = percent;
    m_muted = muted;
    if (moved) {
        m_store.setText(kVolumeKey, QString::number(m_volume));
        m_store.setBoolean(kMutedKey, m_muted);
    }
    // The handler ignores the values it has already (its own report comes back here).
    if (VidovaDodozaRazaruv* handler = m_playback.handler()) {
        handler->setVolume(m_volume, m_muted);
    }
    if (m_video) {
        m_video->setVolume(m_volume, m_muted);
    }
    if (moved) {
        emit changed();
    }
}

void PreferencesService::setVolume(int percent) {
    adoptVolume(percent, m_muted);
}

void PreferencesService::setMuted(bool muted) {
    adoptVolume(m_volume, muted);
}

void PreferencesService::stepVolume(int delta) {
    // Turning it up is meant to be heard.
    adoptVolume(m_volume + delta, delta > 0 ? false : m_muted);
}

void PreferencesService::setGapless(bool value) {
    // Gapless is not stored, so each run starts with the default of true.
    m_gapless = value;
    if (VidovaDodozaRazaruv* handler = m_playback.handler()) {
        handler->setGapless(value);
    }
    emit changed();
}

void PreferencesService::setContinueVideoWhileBrowsing(bool value) {
    m_continueVideoWhileBrowsing = value;
    m_store.setBoolean(kContinueVideoKey, value);
    emit changed();
}

void PreferencesService::setBackgroundVideoPlayback(bool value) {
    m_backgroundVideoPlayback = value;
    m_store.setBoolean(kBackgroundVideoKey, value);
    emit changed();
}

void PreferencesService::restoreSwitches() {
    // Both switches are on when never stored. No changed() is emitted here.
    m_continueVideoWhileBrowsing = m_store.boolean(kContinueVideoKey).value_or(true);
    m_backgroundVideoPlayback = m_store.boolean(kBackgroundVideoKey).value_or(true);
}
