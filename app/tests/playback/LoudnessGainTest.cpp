// The gain a track gets in each mode, and when an album counts as playing in order.

#include "playback/LoudnessGain.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds a track carrying only an id and an album, the two things the album-order checks vary;
// std::nullopt gives a track with no album, QString() one whose album name is empty.
Track onAlbum(const char* id, std::optional<QString> album) {
    TrackFields f;
    f.id = QString::fromLatin1(id);
    f.album = std::move(album);
    return Track(std::move(f));
}

} // namespace

// Each case's settings are mode, pre-amp and fallback gain, in that order. The pre-amp is added to
// the chosen gain and the sum is capped at -20·log10(peak). For example, album mode with a pre-amp
// of 12 gives -6 + 12 = 6, which the album peak 0.9 cuts to about 0.92 dB.
TEST(LoudnessGain, EachModePicksItsGainAndThePeakKeepsItBelowFullScale) {
    const Loudness both{-8.0, 0.5, -6.0, 0.9, Loudness::Source::Tag};
    const Loudness trackOnly{4.0, 0.25, std::nullopt, std::nullopt, Loudness::Source::Measured};
    const Loudness albumOnly{std::nullopt, std::nullopt, -3.0, 0.5, Loudness::Source::Tag};
    const Loudness noPeak{3.0, std::nullopt, std::nullopt, std::nullopt, Loudness::Source::Tag};
    // A gain of 400 dB next to a NaN peak is treated as no loudness data, so the fallback of -6
    // applies.
    const Loudness corrupt{400.0, std::nan(""), std::nullopt, std::nullopt, Loudness::Source::Tag};
    struct Case {
        const char* label;
        LoudnessSettings settings;
        std::optional<Loudness> loudness;
        bool albumInOrder;
        // An empty expectation means no gain is applied at all; only the Off case has one.
        std::optional<double> expected;
    };
    const double peakHalf = -20.0 * std::log10(0.5); // +6.02 dB of headroom
    // Without a peak a gain may cut but not raise: 3 + 0 is capped at 0, while 3 - 6 gives -3. A
    // pre-amp of 40 clamps to 12 and -40 clamps to -6, so -8 - 6 = -14. With no data the pre-amp
    // is ignored, and the fallback itself is kept at or below 0.
    const Case cases[] = {
        {"off", {LoudnessMode::Off, 0, -6}, both, true, std::nullopt},
        {"track", {LoudnessMode::Track, 0, -6}, both, true, -8.0},
        {"album", {LoudnessMode::Album, 0, -6}, both, false, -6.0},
        {"auto in album order", {LoudnessMode::Auto, 0, -6}, both, true, -6.0},
        {"auto otherwise", {LoudnessMode::Auto, 0, -6}, both, false, -8.0},
        {"album mode without album gain", {LoudnessMode::Album, 0, -6}, trackOnly, true, 4.0},
        {"track mode with album gain only", {LoudnessMode::Track, 0, -6}, albumOnly, false, -3.0},
        {"pre-amp", {LoudnessMode::Track, 1.5, -6}, both, false, -6.5},
        {"pre-amp stopped by the album peak",
         {LoudnessMode::Album, 12, -6},
         both,
         false,
         -20.0 * std::log10(0.9)},
        {"pre-amp up to the peak", {LoudnessMode::Track, 12, -6}, both, false, 4.0},
        {"pre-amp stopped by the track peak", {LoudnessMode::Track, 6.0, -6}, trackOnly, false, 10.0},
        {"peak of one half", {LoudnessMode::Track, 12, -6}, Loudness{0.0, 0.5}, false, peakHalf},
        {"raise stopped by the peak",
         {LoudnessMode::Track, 12, -6},
         trackOnly,
         false,
         -20.0 * std::log10(0.25)},
        {"no peak: never raised", {LoudnessMode::Track, 0, -6}, noPeak, false, 0.0},
        {"no peak: cuts still apply", {LoudnessMode::Track, -6, -6}, noPeak, false, -3.0},
        {"no data", {LoudnessMode::Track, 5, -6}, std::nullopt, false, -6.0},
        {"no data, own fallback", {LoudnessMode::Auto, 0, -9.5}, std::nullopt, true, -9.5},
        {"corrupt values are no data", {LoudnessMode::Track, 0, -6}, corrupt, false, -6.0},
        {"pre-amp clamped to +12", {LoudnessMode::Track, 40, -6}, trackOnly, false, -20.0 * std::log10(0.25)},
        {"pre-amp clamped to -6", {LoudnessMode::Track, -40, -6}, both, false, -14.0},
        {"fallback clamped to full scale", {LoudnessMode::Track, 0, 20}, std::nullopt, false, 0.0},
        {"NaN pre-amp counts as none", {LoudnessMode::Track, std::nan(""), -6}, both, false, -8.0},
    };
    for (const Case& c : cases) {
        const std::optional<double> gain = playbackGainDb(c.settings, c.loudness, c.albumInOrder);
        // ASSERT stops at the first case whose presence differs, so the dereference of expected
        // below only runs when both hold a value.
        ASSERT_EQ(gain.has_value(), c.expected.has_value()) << c.label;
        if (gain) {
            // The tolerance absorbs rounding in the logarithmic peak limits.
            EXPECT_NEAR(*gain, *c.expected, 1e-9) << c.label;
        }
    }
}

// The arguments are the track, its previous and next neighbours (either may be null), and whether
// shuffle is on. A match on one side is enough, shuffle overrides a match, and a missing or empty
// album never matches, not even itself.
TEST(LoudnessGain, AnAlbumPlaysInOrderWhenANeighbourSharesItAndNothingIsShuffled) {
    const Track a1 = onAlbum("a1", QStringLiteral("A"));
    const Track a2 = onAlbum("a2", QStringLiteral("A"));
    const Track b = onAlbum("b", QStringLiteral("B"));
    const Track none = onAlbum("n", std::nullopt);
    const Track empty = onAlbum("e", QString());
    EXPECT_TRUE(playsAsAlbum(a2, &a1, &b, false));
    EXPECT_TRUE(playsAsAlbum(a1, nullptr, &a2, false));
    EXPECT_FALSE(playsAsAlbum(a2, &a1, &b, true));
    EXPECT_FALSE(playsAsAlbum(b, &a1, &a2, false));
    EXPECT_FALSE(playsAsAlbum(a1, nullptr, nullptr, false));
    EXPECT_FALSE(playsAsAlbum(none, &none, &none, false));
    EXPECT_FALSE(playsAsAlbum(empty, &empty, nullptr, false));
}

// Every mode's name maps back to that mode, and an unknown name gives an empty result rather than
// some default mode.
TEST(LoudnessGain, ModeNamesRoundTrip) {
    for (LoudnessMode mode :
         {LoudnessMode::Off, LoudnessMode::Track, LoudnessMode::Album, LoudnessMode::Auto}) {
        EXPECT_EQ(loudnessModeNamed(loudnessModeName(mode)), mode);
    }
    EXPECT_FALSE(loudnessModeNamed(QStringLiteral("loud")));
}
