// The output level as the program keeps it: one value for songs and videos, stored
// between runs, and the same whichever side changed it.

#include "PlaybackFixture.h"

#include "platform/PreferencesStore.h"

#include <gtest/gtest.h>

namespace {

// Volume and mute set through preferences reach the engine, and a rebuilt state with a new engine
// and handler reads them back from the same stored preferences.
TEST(VolumeState, TheLevelReachesThePlayerAndIsThereAfterARestart) {
    PlaybackFixture f;
    EXPECT_EQ(f.s().preferences().volume(), 100);
    EXPECT_FALSE(f.s().preferences().muted());

    f.s().preferences().setVolume(40);
    EXPECT_EQ(f.scripted->volume, 40);
    EXPECT_FALSE(f.scripted->muted);
    f.s().preferences().setMuted(true);
    EXPECT_TRUE(f.scripted->muted);
    EXPECT_EQ(f.scripted->volume, 40);

    // A fresh program, with a fresh player, on the same preferences starts where this
    // one was left.
    f.state.rebuild(QStringLiteral("http://127.0.0.1:9"));
    f.scripted = new ScriptedEngine;
    // A new engine and handler are made before attach, so any level they hold afterwards can only
    // have come from stored preferences.
    f.handler = std::make_unique<VidovaDodozaRazaruv>(f.scripted);
    f.attach();
    EXPECT_EQ(f.s().preferences().volume(), 40);
    EXPECT_TRUE(f.s().preferences().muted());
    EXPECT_EQ(f.scripted->volume, 40);
    EXPECT_TRUE(f.scripted->muted);
}

TEST(VolumeState, KeysStepWithinRangeAndAStepUpIsHeard) {
    PlaybackFixture f;
    struct Case {
        const char* name;
        int start;
        bool muted;
        int delta;
        int volume;
        bool mutedAfter;
    };
    // For example, 98 plus 5 clamps to 100 and 3 minus 5 clamps to 0. A positive step clears mute,
    // and a negative step leaves it as it was.
    const std::vector<Case> cases{
        {"up", 50, false, 5, 55, false},
        {"down", 50, false, -5, 45, false},
        {"up stops at full", 98, false, 5, 100, false},
        {"down stops at silence", 3, false, -5, 0, false},
        {"up unmutes", 30, true, 5, 35, false},
        {"down keeps it muted", 30, true, -5, 25, true},
    };
    for (const Case& c : cases) {
        // Each case sets its start level and mute state first, so no case depends on the one
        // before.
        f.s().preferences().setVolume(c.start);
        f.s().preferences().setMuted(c.muted);
        f.s().preferences().stepVolume(c.delta);
        EXPECT_EQ(f.s().preferences().volume(), c.volume) << c.name;
        EXPECT_EQ(f.s().preferences().muted(), c.mutedAfter) << c.name;
        EXPECT_EQ(f.scripted->volume, c.volume) << c.name;
        EXPECT_EQ(f.scripted->muted, c.mutedAfter) << c.name;
    }
}

// The desktop's media controls set the level on the handler: the program takes it
// as its own and remembers it.
TEST(VolumeState, ALevelSetOnTheHandlerIsTheProgramsLevel) {
    PlaybackFixture f;
    int changes = 0;
    QObject::connect(&f.s().preferences(), &PreferencesService::changed, [&] { ++changes; });
    // A change from the handler has to reach preferences, raise changed, and be written to the
    // store as text.
    f.handler->setVolume(30, false);
    EXPECT_EQ(f.s().preferences().volume(), 30);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(f.state.prefs->text(QStringLiteral("volume")), QStringLiteral("30"));
    // The same level with mute on still counts as a change.
    f.handler->setVolume(30, true);
    EXPECT_TRUE(f.s().preferences().muted());
    EXPECT_EQ(f.state.prefs->boolean(QStringLiteral("muted")), true);
}

TEST(VolumeState, AStoredLevelThatMakesNoSenseIsFullLevel) {
    // Only whole numbers from 0 to 100 are kept. Words, values out of range and decimals read as
    // 100, while "0" stays as silence.
    const std::vector<std::pair<QString, int>> cases{
        {QStringLiteral("65"), 65},   {QStringLiteral("0"), 0},    {QStringLiteral("loud"), 100},
        {QStringLiteral("150"), 100}, {QStringLiteral("-3"), 100}, {QString(), 100},
        {QStringLiteral("5.5"), 100},
    };
    PlaybackFixture f;
    for (const auto& [stored, expected] : cases) {
        f.state.prefs->setText(QStringLiteral("volume"), stored);
        // A rebuild for each case makes the stored text be read afresh.
        f.rebuild(QStringLiteral("http://127.0.0.1:9"));
        EXPECT_EQ(f.s().preferences().volume(), expected) << stored.toStdString();
        EXPECT_EQ(f.handler->volume(), expected) << stored.toStdString();
    }
}

} // namespace
