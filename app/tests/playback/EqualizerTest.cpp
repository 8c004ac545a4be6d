/*
 * Checks the equalizer's pure helpers: picking the nearest of ten nominal bands for a frequency,
 * turning stored per-band gains into gains for an effect with its own bands and range, and the
 * named presets in their fixed order.
 */
#include "playback/Equalizer.h"

#include <gtest/gtest.h>

// On a tie the lower band wins: 48 Hz goes to band 0, 375 Hz to band 3 and 750 Hz to band 4, while
// 49 and 751 go up a band.
TEST(Equalizer, NearestNominalBand) {
    const std::vector<std::pair<double, int>> cases{
        {32, 0}, {10, 0}, {48, 0} /* tie 32/64 */, {49, 1}, {60, 1}, {230, 3}, {375, 3} /* tie */, {750, 4} /* tie */,
        {751, 5}, {910, 5}, {3600, 7}, {14000, 9}, {22000, 9}};
    for (const auto& [hz, band] : cases) {
        EXPECT_EQ(Equalizer::nearestNominalBand(hz), band) << hz << " Hz";
    }
}

TEST(Equalizer, GainsAreClampedToTheEffectsRange) {
    const EqualizerParameters effect{-10, 10, {1000, 16000, 32}};
    const std::vector<double> stored{-12, 0, 0, 0, 0, 3.5, 0, 0, 0, 12};
    // Each effect band takes the stored gain of its nearest nominal band, clamped: 1000 Hz gives
    // band 5 (3.5), 16000 Hz gives band 9 (12 clamped to 10), 32 Hz gives band 0 (−12 clamped to
    // −10).
    EXPECT_EQ(Equalizer::gainsForEffect(stored, effect), (std::vector<double>{3.5, 10, -10}));
}

TEST(Equalizer, PresetsInTheirOrder) {
    QStringList names;
    for (const auto& preset : Equalizer::presets()) {
        names << preset.name;
    }
    EXPECT_EQ(names, (QStringList{"Flat", "Rock", "Bass Boost", "Vocal", "Electronic", "Classical"}));
    const auto rock = Equalizer::presetGains(QStringLiteral("Rock"));
    ASSERT_TRUE(rock);
    EXPECT_EQ(*rock, (std::array<double, 10>{4, 3, 1, 0, -1, -1, 0, 2, 3, 4}));
    EXPECT_FALSE(Equalizer::presetGains(QStringLiteral("Custom")));
}
