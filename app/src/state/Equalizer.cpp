#include "Equalizer.h"

#include "playback/Equalizer.h"

#include <QStringList>

#include <charconv>

// The presets are the player's table; the state only names and stores them.
std::optional<EqBands> EqualizerPresets::bands(const QString& name) {
    return Equalizer::presetGains(name);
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
