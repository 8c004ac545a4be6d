/*
 * Keeps a fixed table of ten-band gain presets and maps gains stored per nominal slider onto
 * whatever band centres an equalizer effect reports. presetGains looks a name up in the table.
 * gainsForEffect asks nearestNominalBand for each of the effect's bands and clamps the stored gain
 * to the effect's own range.
 */
#include "playback/Equalizer.h"

#include <algorithm>
#include <cmath>

namespace Equalizer {

const std::vector<Preset>& presets() {
    // Built once on the first call; the returned reference stays valid for the rest of the
    // process.
    static const std::vector<Preset> table{
        {QStringLiteral("Flat"), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {QStringLiteral("Rock"), {4, 3, 1, 0, -1, -1, 0, 2, 3, 4}},
        {QStringLiteral("Bass Boost"), {7, 5, 3, 1, 0, 0, 0, 0, 0, 0}},
        {QStringLiteral("Vocal"), {-2, -1, 0, 2, 4, 4, 2, 0, -1, -2}},
        {QStringLiteral("Electronic"), {4, 3, 0, -2, -1, 1, 3, 4, 4, 3}},
        {QStringLiteral("Classical"), {3, 2, 0, 0, 0, 0, -1, -1, 2, 3}},
    };
    return table;
}

std::optional<std::array<double, kBandCount>> presetGains(const QString& name) {
    for (const Preset& preset : presets()) {
        // Exact, case-sensitive match; an unknown name yields nullopt rather than the flat gains.
        if (preset.name == name) {
            return preset.gains;
        }
    }
    return std::nullopt;
}

int nearestNominalBand(double centreHz) {
    int best = 0;
    double bestDistance = std::abs(centreHz - kNominalHz[0]);
    for (int i = 1; i < kBandCount; ++i) {
        const double distance = std::abs(centreHz - kNominalHz[static_cast<std::size_t>(i)]);
        // Strictly smaller: an exact tie keeps the lower band found first.
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

std::vector<double> gainsForEffect(const std::vector<double>& storedGains, const EqualizerParameters& effect) {
    std::vector<double> gains;
    gains.reserve(effect.bandCentresHz.size());
    for (const double centre : effect.bandCentresHz) {
        const auto nominal = static_cast<std::size_t>(nearestNominalBand(centre));
        // Example: an effect band at 90 Hz is 58 from 32, 26 from 64 and 35 from 125, so it takes
        // slider 1; with only one stored gain, index 1 is out of range and the band gets 0.
        const double stored = nominal < storedGains.size() ? storedGains[nominal] : 0.0;
        // A stored 7 dB on an effect limited to -6..6 dB becomes 6.
        gains.push_back(std::clamp(stored, effect.minGainDb, effect.maxGainDb));
    }
    return gains;
}

} // namespace Equalizer
