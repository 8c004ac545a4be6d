// The equalizer settings: presets and band edits switch it on, are stored in the
// preferences, and reach the player's effect with the handler's band mapping.

#include "PlaybackFixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace {

// s binds into f, which is valid because f is declared first and so is constructed first.
struct EqualizerState : ::testing::Test {
    PlaybackFixture f;
    AppState& s = f.s();

    // The gains the effect received in the last full pass over its bands.
    std::vector<double> lastPass() const {
        // bandGains logs every (band, gain) call in order. The last N entries, where N is the
        // effect's band count, are the latest full pass. With 5 bands and 12 logged entries,
        // entries 7 to 11 are returned. With fewer than N entries the result is empty.
        const auto& gains = f.scripted->bandGains;
        const size_t bands = f.scripted->eqParameters.bandCentresHz.size();
        std::vector<double> out;
        if (gains.size() < bands) {
            return out;
        }
        for (size_t i = gains.size() - bands; i < gains.size(); ++i) {
            out.push_back(gains[i].second);
        }
        return out;
    }
};

} // namespace

TEST_F(EqualizerState, ChoosingAPresetWhileOffSwitchesItOnAndStoresIt) {
    ASSERT_FALSE(s.preferences().eqEnabled());
    runTask(s.preferences().setEqPreset(QStringLiteral("Rock")));
    EXPECT_TRUE(s.preferences().eqEnabled());
    EXPECT_EQ(s.preferences().eqPreset(), QStringLiteral("Rock"));
    EXPECT_TRUE(f.scripted->equalizerEnabled());
    // The default effect has ten bands, so the Rock values arrive unchanged, one per band.
    EXPECT_EQ(lastPass(), (std::vector<double>{4, 3, 1, 0, -1, -1, 0, 2, 3, 4}));
    EXPECT_EQ(f.state.prefs->text(QStringLiteral("eqPreset")), QStringLiteral("Rock"));
    EXPECT_EQ(f.state.prefs->boolean(QStringLiteral("eqEnabled")), true);
    // Bands are stored as text, each with at least one decimal.
    EXPECT_EQ(f.state.prefs->text(QStringLiteral("eqBands")),
              QStringLiteral("4.0,3.0,1.0,0.0,-1.0,-1.0,0.0,2.0,3.0,4.0"));

    // An unknown name keeps the bands.
    runTask(s.preferences().setEqPreset(QStringLiteral("Jazz")));
    EXPECT_EQ(s.preferences().eqPreset(), QStringLiteral("Jazz"));
    EXPECT_EQ(s.preferences().eqBands()[0], 4.0);
}

TEST_F(EqualizerState, MovingABandMakesItCustomAndClampsToTheEffect) {
    // An effect limited to -10..10 dB with five band centres.
    f.scripted->eqParameters = {-10, 10, {60, 230, 910, 3600, 14000}};
    // A list of three values is ignored entirely: the equalizer stays off and the preset stays
    // Flat.
    runTask(s.preferences().setEqBands({1, 2, 3}));
    EXPECT_FALSE(s.preferences().eqEnabled()); // not ten values: ignored
    EXPECT_EQ(s.preferences().eqPreset(), QStringLiteral("Flat"));

    // Each of the five effect bands takes one of the ten values through the mapping below. 4k
    // takes -11.5, which is clamped to the effect's minimum of -10.
    runTask(s.preferences().setEqBands({12, 1, 2, 3, 4, 5, 6, -11.5, 8, 0.25}));
    EXPECT_TRUE(s.preferences().eqEnabled());
    EXPECT_EQ(s.preferences().eqPreset(), QStringLiteral("Custom"));
    // 60 Hz -> 64, 230 -> 250, 910 -> 1k, 3600 -> 4k, 14000 -> 16k; +12 and -11.5 clamped.
    EXPECT_EQ(lastPass(), (std::vector<double>{1, 3, 5, -10, 0.25}));
    // The preferences keep the values as given, unclamped.
    EXPECT_EQ(f.state.prefs->text(QStringLiteral("eqBands")),
              QStringLiteral("12.0,1.0,2.0,3.0,4.0,5.0,6.0,-11.5,8.0,0.25"));
    EXPECT_EQ(f.state.prefs->text(QStringLiteral("eqPreset")), QStringLiteral("Custom"));

    runTask(s.preferences().setEqEnabled(false));
    EXPECT_FALSE(f.scripted->equalizerEnabled());
    EXPECT_EQ(f.state.prefs->boolean(QStringLiteral("eqEnabled")), false);
    // Switching off sets no status message.
    EXPECT_FALSE(s.statusMessage());
}

TEST_F(EqualizerState, StartUpSwitchesTheStoredEqualizerOn) {
    f.state.prefs->setBoolean(QStringLiteral("eqEnabled"), true);
    f.state.prefs->setText(QStringLiteral("eqPreset"), QStringLiteral("Custom"));
    f.state.prefs->setText(QStringLiteral("eqBands"),
                           QStringLiteral("1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0,10.0"));
    // Stored settings are written before the rebuild so bootstrap finds them. The address is
    // unreachable, which these settings do not need.
    f.rebuild(QStringLiteral("http://127.0.0.1:9"));
    runTask(f.s().bootstrap());
    // The gains reach the effect after bootstrap returns, so the test waits up to 2 s for a full
    // pass of ten.
    const bool applied = QTest::qWaitFor([&] { return lastPass().size() == 10; }, 2000);
    ASSERT_TRUE(applied);
    EXPECT_TRUE(f.scripted->equalizerEnabled());
    EXPECT_EQ(lastPass(), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// A listening choice is announced by the preferences alone: the screens that show the
// library, the sources or the account are not woken (and repainted) by a slider.
TEST_F(EqualizerState, ListeningChoicesWakeOnlyTheScreensThatShowThem) {
    struct Move {
        const char* what;
        std::function<void(AppState&)> apply;
    };
    const std::vector<Move> moves{
        {"preset", [](AppState& st) { runTask(st.preferences().setEqPreset(QStringLiteral("Rock"))); }},
        {"band",
         [](AppState& st) {
             runTask(st.preferences().setEqBands({1, 1, 1, 1, 1, 1, 1, 1, 1, 2}));
         }},
        {"switch off", [](AppState& st) { runTask(st.preferences().setEqEnabled(false)); }},
        {"volume", [](AppState& st) { st.preferences().setVolume(40); }},
        {"mute", [](AppState& st) { st.preferences().setMuted(true); }},
        {"volume key", [](AppState& st) { st.preferences().stepVolume(5); }},
        {"gapless", [](AppState& st) { st.preferences().setGapless(false); }},
        {"background video", [](AppState& st) { st.preferences().setBackgroundVideoPlayback(false); }},
        {"video while browsing", [](AppState& st) { st.preferences().setContinueVideoWhileBrowsing(false); }},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.what);
        // Fresh spies per move; processEvents lets any queued signal land before counting.
        QSignalSpy everything(&s, &AppState::changed);
        QSignalSpy preferences(&s.preferences(), &PreferencesService::changed);
        move.apply(s);
        QCoreApplication::processEvents();
        EXPECT_GE(preferences.count(), 1);
        EXPECT_EQ(everything.count(), 0);
    }
    // The last equalizer move switched it off. Volume 40 plus a step of 5 gives 45, and muting
    // does not change that number.
    EXPECT_FALSE(f.scripted->equalizerEnabled());
    EXPECT_EQ(f.scripted->volume, 45);
}
