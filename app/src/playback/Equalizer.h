#pragma once

#include "playback/PlayerEngine.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace Equalizer {

inline constexpr int kBandCount = 10;
// Nominal centre frequencies of the ten sliders, lowest first.
inline constexpr std::array<double, kBandCount> kNominalHz{32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

struct Preset {
    QString name;
    std::array<double, kBandCount> gains;
};

// The presets in the order the equalizer page shows them.
const std::vector<Preset>& presets();
std::optional<std::array<double, kBandCount>> presetGains(const QString& name);

// The nominal band nearest to a centre frequency; on a tie the lower band wins.
int nearestNominalBand(double centreHz);

// The gain each band of the effect receives: the stored gain of its nearest nominal
// band (0 when the stored list is shorter), clamped to the effect's range.
std::vector<double> gainsForEffect(const std::vector<double>& storedGains, const EqualizerParameters& effect);

} // namespace Equalizer
