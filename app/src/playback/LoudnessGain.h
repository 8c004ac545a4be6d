#pragma once

#include "models/Loudness.h"
#include "models/Track.h"

#include <QString>

#include <optional>

// How tracks are levelled. Off: as they are. Track: each at the reference loudness.
// Album: each album at the reference, its tracks keeping their differences. Auto: album
// gain while an album plays in its order, track gain otherwise (shuffle, playlists,
// mixed queues).
enum class LoudnessMode { Off, Track, Album, Auto };

QString loudnessModeName(LoudnessMode mode);
std::optional<LoudnessMode> loudnessModeNamed(const QString& name);

struct LoudnessSettings {
    static constexpr double kMinPreampDb = -6.0;
    static constexpr double kMaxPreampDb = 12.0;
    static constexpr double kMinUntaggedDb = -24.0;
    static constexpr double kMaxUntaggedDb = 0.0;

    LoudnessMode mode = LoudnessMode::Off;
    // Added to every gain read or measured.
    double preampDb = 0.0;
    // The gain of a track without loudness data, relative to full scale: a loud
    // untagged track does not jump out between levelled ones.
    double untaggedGainDb = -6.0;

    bool operator==(const LoudnessSettings&) const = default;
    // The same settings with the values brought into their ranges.
    LoudnessSettings clamped() const;
};

// The gain the player applies to a track, in dB; nothing when levelling is off.
// Never more than the track's peak allows: the levelled peak stays at or below full
// scale, and without a known peak the track is not amplified at all.
std::optional<double> playbackGainDb(const LoudnessSettings& settings,
                                     const std::optional<Loudness>& loudness, bool albumInOrder);

// Whether a track plays as part of its album heard in order: the queue is not
// shuffled and a neighbour in the queue is from the same album.
bool playsAsAlbum(const Track& track, const Track* previous, const Track* next, bool shuffled);
