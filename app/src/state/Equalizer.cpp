#include "Equalizer.h"

#include <QStringList>

#include <charconv>

namespace {

struct Preset {
    const char* name;
    EqBands bands;
};

constexpr Preset kPresets[] = {
    {"Flat", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},         {"Rock", {4, 3, 1, 0, -1, -1, 0, 2, 3, 4}},
    {"Bass Boost", {7, 5, 3, 1, 0, 0, 0, 0, 0, 0}},   {"Vocal", {-2, -1, 0, 2, 4, 4, 2, 0, -1, -2}},
    {"Electronic", {4, 3, 0, -2, -1, 1, 3, 4, 4, 3}}, {"Classical", {3, 2, 0, 0, 0, 0, -1, -1, 2, 3}},
};

} // namespace

std::optional<EqBands> EqualizerPresets::bands(const QString& name) {
    for (const Preset& preset : kPresets) {
        if (name == QLatin1String(preset.name)) {
            return preset.bands;
        }
    }
    return std::nullopt;
}

QString EqualizerPresets::encode(const EqBands& bands) {
    QStringList parts;
    for (double gain : bands) {
        // Shortest form that reads back to the same value, with at least one decimal.
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, gain);
        QString text = QString::fromLatin1(buf, end - buf);
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) &&
            !text.contains(QLatin1Char('n'))) {
            text += QLatin1String(".0");
        }
        parts << text;
    }
    return parts.join(QLatin1Char(','));
}
