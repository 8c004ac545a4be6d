/*
 * Range checks for loudness values and the mapping between Source and its stored name.
 */
#include "Loudness.h"

#include <cmath>

std::optional<double> Loudness::checkedGain(double db) {
    // NaN and infinities are refused; the bound is inclusive, so 60.0 and -60.0 pass while 60.5
    // does not.
    if (!std::isfinite(db) || std::fabs(db) > kMaxAbsGainDb) {
        return std::nullopt;
    }
    return db;
}

std::optional<double> Loudness::checkedPeak(double amplitude) {
    // A peak of zero says nothing (silence or a writer that left it empty).
    if (!std::isfinite(amplitude) || amplitude <= 0.0 || amplitude > kMaxPeak) {
        return std::nullopt;
    }
    return amplitude;
}

QString Loudness::sourceName(Source source) {
    return source == Source::Measured ? QStringLiteral("measured") : QStringLiteral("tag");
}

// Exact, case-sensitive inverse of sourceName; any other name gives nothing.
std::optional<Loudness::Source> Loudness::sourceNamed(const QString& name) {
    if (name == QLatin1String("tag")) {
        return Source::Tag;
    }
    if (name == QLatin1String("measured")) {
        return Source::Measured;
    }
    return std::nullopt;
}
