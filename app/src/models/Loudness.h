#pragma once

#include <QString>

#include <optional>

// How loud a track is, in ReplayGain 2.0 terms: gains in dB that bring the track (or
// its album) to the -18 LUFS reference, peaks as linear amplitude where 1.0 is full
// scale. Read from the file's tags or measured by the program.
struct Loudness {
    enum class Source { Tag, Measured };

    std::optional<double> trackGainDb;
    std::optional<double> trackPeak;
    std::optional<double> albumGainDb;
    std::optional<double> albumPeak;
    Source source = Source::Tag;

    bool operator==(const Loudness&) const = default;

    // A record worth keeping carries at least one gain.
    bool hasGain() const { return trackGainDb.has_value() || albumGainDb.has_value(); }

    // Values outside what any real recording gives (a corrupt tag, a "+100 dB") are
    // refused, so they never reach the player as a blast of sound.
    static constexpr double kMaxAbsGainDb = 60.0;
    static constexpr double kMaxPeak = 64.0;
    static std::optional<double> checkedGain(double db);
    static std::optional<double> checkedPeak(double amplitude);

    static QString sourceName(Source source);
    static std::optional<Source> sourceNamed(const QString& name);
};
