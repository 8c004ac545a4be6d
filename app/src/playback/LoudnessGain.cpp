/*
 * Works out the gain in dB the player applies to a track, and whether a track counts as heard
 * within its album. playbackGainDb clamps the settings, picks album or track tags through chosen,
 * checks them again, adds the preamp and caps the sum at the headroom the peak leaves. Mode names
 * convert both ways through loudnessModeName.
 */
#include "playback/LoudnessGain.h"

#include <algorithm>
#include <cmath>

namespace {

// A gain and the peak from the same source, so a track gain is capped by the track peak and an
// album gain by the album peak.
struct Choice {
    double gainDb;
    std::optional<double> peak;
};

// Album wanted: album values, else track values. Track wanted: track values, else album values.
// With mode Track and only album tags, the album gain is used.
std::optional<Choice> chosen(const Loudness& l, bool album) {
    if (album && l.albumGainDb) {
        return Choice{*l.albumGainDb, l.albumPeak};
    }
    if (l.trackGainDb) {
        return Choice{*l.trackGainDb, l.trackPeak};
    }
    // A file tagged only for its album is still better levelled than not.
    if (l.albumGainDb) {
        return Choice{*l.albumGainDb, l.albumPeak};
    }
    return std::nullopt;
}

} // namespace

QString loudnessModeName(LoudnessMode mode) {
    switch (mode) {
    case LoudnessMode::Off:
        return QStringLiteral("off");
    case LoudnessMode::Track:
        return QStringLiteral("track");
    case LoudnessMode::Album:
        return QStringLiteral("album");
    case LoudnessMode::Auto:
        return QStringLiteral("auto");
    }
    // Reached only for a value outside the four named ones.
    return QStringLiteral("off");
}

// The inverse, found by comparing names; an unknown or differently cased name gives nothing.
std::optional<LoudnessMode> loudnessModeNamed(const QString& name) {
    for (LoudnessMode mode :
         {LoudnessMode::Off, LoudnessMode::Track, LoudnessMode::Album, LoudnessMode::Auto}) {
        if (loudnessModeName(mode) == name) {
            return mode;
        }
    }
    return std::nullopt;
}

LoudnessSettings LoudnessSettings::clamped() const {
    LoudnessSettings s = *this;
    // NaN or infinite values fall back to the defaults 0 and -6. A preamp of 20 becomes 12, and an
    // untagged gain of -30 becomes -24.
    s.preampDb = std::isfinite(preampDb) ? std::clamp(preampDb, kMinPreampDb, kMaxPreampDb) : 0.0;
    s.untaggedGainDb =
        std::isfinite(untaggedGainDb) ? std::clamp(untaggedGainDb, kMinUntaggedDb, kMaxUntaggedDb) : -6.0;
    return s;
}

std::optional<double> playbackGainDb(const LoudnessSettings& settings,
                                     const std::optional<Loudness>& loudness, bool albumInOrder) {
    const LoudnessSettings s = settings.clamped();
    if (s.mode == LoudnessMode::Off) {
        return std::nullopt;
    }
    // Auto follows albumInOrder; Track never uses album values first.
    const bool album = s.mode == LoudnessMode::Album || (s.mode == LoudnessMode::Auto && albumInOrder);
    const std::optional<Choice> choice = loudness ? chosen(*loudness, album) : std::nullopt;
    if (!choice) {
        return s.untaggedGainDb;
    }
    // Values from outside were checked when they were read; checked again here because
    // this is the last step before they reach the speakers.
    const std::optional<double> gain = Loudness::checkedGain(choice->gainDb);
    const std::optional<double> peak = choice->peak ? Loudness::checkedPeak(*choice->peak) : std::nullopt;
    if (!gain) {
        return s.untaggedGainDb;
    }
    const double wanted = *gain + s.preampDb;
    // The most the track can be raised before its peak would pass full scale.
    const double headroom = peak ? -20.0 * std::log10(*peak) : 0.0;
    return std::min(wanted, headroom);
}

bool playsAsAlbum(const Track& track, const Track* previous, const Track* next, bool shuffled) {
    // A track with no album or an empty album name never plays as an album.
    if (shuffled || !track.album() || track.album()->isEmpty()) {
        return false;
    }
    // A missing neighbour never counts; album names must match exactly.
    const auto sameAlbum = [&](const Track* other) { return other && other->album() == track.album(); };
    return sameAlbum(previous) || sameAlbum(next);
}
