#pragma once

#include <QString>

#include <array>
#include <optional>

using EqBands = std::array<double, 10>;

// The equalizer's presets, in the order the settings screen lists them.
namespace EqualizerPresets {
inline const QString flat = QStringLiteral("Flat");
inline const QString custom = QStringLiteral("Custom");

// The gains of a named preset; nothing for "Custom" or an unknown name.
std::optional<EqBands> bands(const QString& name);
QString encode(const EqBands& bands);
} // namespace EqualizerPresets
