// The equalizer settings: kept here, persisted, and handed to the audio handler.

#include "AppState.h"

#include "core/Errors.h"
#include "platform/PreferencesStore.h"
#include "playback/VidovaDodozaRazaruv.h"

namespace {

QString keyOf(const char* key) {
    return QString::fromLatin1(key);
}

std::vector<double> asVector(const EqBands& bands) {
    // The fixed band array is copied into the vector form the handler takes.
    return {bands.begin(), bands.end()};
}

} // namespace

void AppState::readEqualizerPreferences() {
    // Both settings have defaults: the equalizer is off and the preset is flat.
    m_eqEnabled = m_prefs.boolean(keyOf("eqEnabled")).value_or(false);
    m_eqPreset = m_prefs.text(keyOf("eqPreset")).value_or(EqualizerPresets::flat);
    // A stored preset name that is unknown falls back to the flat preset's bands.
    const EqBands presetBands =
        EqualizerPresets::bands(m_eqPreset).value_or(*EqualizerPresets::bands(EqualizerPresets::flat));
    const QString stored = m_prefs.text(keyOf("eqBands")).value_or(QString());
    // With no stored bands, the preset's bands are used.
    if (stored.isEmpty()) {
        m_eqBands = presetBands;
        return;
    }
    const QStringList parts = stored.split(QLatin1Char(','));
    std::vector<double> values;
    for (const QString& part : parts) {
        bool ok = false;
        const double value = part.trimmed().toDouble(&ok);
        // One part that does not parse discards the whole stored list: "1,x,3" gives the preset's
        // bands.
        if (!ok) {
            m_eqBands = presetBands;
            return;
        }
        values.push_back(value);
    }
    if (values.size() == m_eqBands.size()) {
        std::copy(values.begin(), values.end(), m_eqBands.begin());
    }
}

void AppState::writeEqualizerPreferences() {
    m_prefs.setText(keyOf("eqPreset"), m_eqPreset);
    m_prefs.setBoolean(keyOf("eqEnabled"), m_eqEnabled);
    m_prefs.setText(keyOf("eqBands"), EqualizerPresets::encode(m_eqBands));
}

void AppState::applyEqualizerToHandler(bool enable, bool applyBands) {
    // Without a handler nothing is sent. Both calls are side tasks that are not awaited.
    if (!m_handler) {
        return;
    }
    startSideTask(m_handler->setEqualizerEnabled(enable));
    if (applyBands) {
        startSideTask(m_handler->applyEqualizerBands(asVector(m_eqBands)));
    }
}

QCoro::Task<> AppState::setEqEnabled(bool enabled) {
    m_eqEnabled = enabled;
    notify();
    // Stored first: a device without an equalizer keeps the choice all the same.
    m_prefs.setBoolean(keyOf("eqEnabled"), enabled);
    try {
        if (m_handler) {
            co_await m_handler->setEqualizerEnabled(enabled);
            // The bands are pushed only when switching on; switching off sends the off state
            // alone.
            if (enabled) {
                co_await m_handler->applyEqualizerBands(asVector(m_eqBands));
            }
        }
    } catch (...) {
        setStatus(QStringLiteral("Equalizer unavailable on this device: ") +
                  errorText(std::current_exception()));
        notify();
    }
}

// Stores the current choice, switches the equalizer on when it was off and applies
// the bands. Throws what the handler throws.
QCoro::Task<> AppState::storeAndApplyEqualizer() {
    // The previous state is kept so the handler's enable call is made only when the equalizer was
    // off.
    const bool wasEnabled = m_eqEnabled;
    m_eqEnabled = true;
    notify();
    writeEqualizerPreferences();
    if (!m_handler) {
        co_return;
    }
    if (!wasEnabled) {
        co_await m_handler->setEqualizerEnabled(true);
    }
    co_await m_handler->applyEqualizerBands(asVector(m_eqBands));
}

QCoro::Task<> AppState::setEqPreset(QString name) {
    m_eqPreset = name;
    // An unknown name is still stored as the preset, but the current bands stay as they are.
    if (const std::optional<EqBands> preset = EqualizerPresets::bands(name)) {
        m_eqBands = *preset;
    }
    try {
        co_await storeAndApplyEqualizer();
    } catch (...) {
        setStatus(QStringLiteral("Equalizer apply failed: ") + errorText(std::current_exception()));
        notify();
    }
}

QCoro::Task<> AppState::setEqBands(std::vector<double> bands) {
    // A band list of the wrong length is ignored silently, with nothing stored or applied.
    if (bands.size() != m_eqBands.size()) {
        co_return;
    }
    std::copy(bands.begin(), bands.end(), m_eqBands.begin());
    // Any band edit marks the preset as custom.
    m_eqPreset = EqualizerPresets::custom;
    try {
        co_await storeAndApplyEqualizer();
    } catch (...) {
        // Slider edits come many at a time; a failed one is superseded by the next.
    }
}
