// Even loudness through the program state: tags read at import, untagged tracks
// measured in the background once levelling is on, an album gain from an album's
// measured tracks, and every result on the other device after its next sync, through
// our own account server. The settings hold across a restart and reach the player.

#include "PlaybackFixture.h"

#include "state/LoudnessService.h"
#include "support/LocalAccountServer.h"
#include "support/MediaFiles.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kEmail = QStringLiteral("even@example.com");
const QString kPassword = QStringLiteral("correct horse");

std::optional<Track> titled(AppState& s, const QString& title) {
    for (const Track& t : *s.tracks()) {
        if (t.title() == title) {
            return t;
        }
    }
    return std::nullopt;
}

} // namespace

TEST(LoudnessState, MeasuredOnOneDeviceLevelledOnTheOther) {
    LocalAccountServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    ApiClient client([base = server.baseUrl()] { return base; });
    runTask(client.registerAccount(kEmail, kPassword, QStringLiteral("Even"), QStringLiteral("setup")));
    PlaybackFixture laptop(server.baseUrl());
    PlaybackFixture desktop(server.baseUrl());
    runTask(laptop.s().login(kEmail, kPassword));
    runTask(desktop.s().login(kEmail, kPassword));

    QTemporaryDir media;
    const auto song = [&](const QString& name, double levelDb, QStringList tags) {
        QStringList output{QStringLiteral("-c:a"), QStringLiteral("flac")};
        for (const QString& tag : tags) {
            output << QStringLiteral("-metadata") << tag;
        }
        return makeAudio(media.filePath(name),
                         QStringLiteral("anoisesrc=color=pink:sample_rate=44100:duration=3:seed=3"),
                         QStringLiteral("volume=%1dB").arg(levelDb), output);
    };
    const QStringList onAlbum{QStringLiteral("album=Even Album"), QStringLiteral("artist=Band")};
    const QString loud = song(QStringLiteral("Loud.flac"), 0.0, onAlbum);
    const QString quiet = song(QStringLiteral("Quiet.flac"), -14.0, onAlbum);
    const QString tagged = song(
        QStringLiteral("Tagged.flac"), -3.0,
        {QStringLiteral("REPLAYGAIN_TRACK_GAIN=-2.50 dB"), QStringLiteral("REPLAYGAIN_TRACK_PEAK=0.700000")});

    // Off by default: importing measures nothing.
    EXPECT_EQ(laptop.s().loudness().settings().mode, LoudnessMode::Off);
    laptop.s().loudness().setScanDelay(std::chrono::milliseconds(0));
    runTask(laptop.s().importPaths({loud, quiet, tagged}));
    for (const char* title : {"Loud", "Quiet", "Tagged"}) {
        ASSERT_TRUE(titled(laptop.s(), QString::fromLatin1(title)))
            << title << ": " << laptop.s().statusMessage().value_or(QString()).toStdString();
    }
    const std::optional<Track> fromTags = titled(laptop.s(), QStringLiteral("Tagged"));
    ASSERT_TRUE(fromTags && fromTags->loudness());
    EXPECT_EQ(fromTags->loudness()->trackGainDb, -2.5);
    EXPECT_EQ(fromTags->loudness()->source, Loudness::Source::Tag);
    // The events due now (a look through the library would be one) have their turn.
    QCoreApplication::processEvents();
    EXPECT_EQ(laptop.s().loudness().measuredCount(), 0);
    EXPECT_FALSE(titled(laptop.s(), QStringLiteral("Loud"))->loudness());

    laptop.s().loudness().setMode(LoudnessMode::Auto);
    EXPECT_EQ(laptop.handler->loudness().mode, LoudnessMode::Auto);
    const auto measured = [&](AppState& s) {
        const std::optional<Track> a = titled(s, QStringLiteral("Loud"));
        const std::optional<Track> b = titled(s, QStringLiteral("Quiet"));
        return a && b && a->loudness() && b->loudness() && a->loudness()->albumGainDb &&
               b->loudness()->albumGainDb;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return measured(laptop.s()); }, 30000));
    const Loudness a = *titled(laptop.s(), QStringLiteral("Loud"))->loudness();
    const Loudness b = *titled(laptop.s(), QStringLiteral("Quiet"))->loudness();
    EXPECT_EQ(a.source, Loudness::Source::Measured);
    EXPECT_NEAR(*a.trackGainDb, -18.0 - ffmpegLoudness(loud).integratedLufs, 0.1);
    EXPECT_NEAR(*b.trackGainDb - *a.trackGainDb, 14.0, 0.1);
    EXPECT_EQ(a.albumGainDb, b.albumGainDb);
    EXPECT_GT(*a.albumGainDb, *a.trackGainDb); // the album is quieter than its loudest track
    EXPECT_LT(*a.albumGainDb, *a.trackGainDb + 3.1);
    // The tagged track was not measured over its tags.
    EXPECT_EQ(titled(laptop.s(), QStringLiteral("Tagged"))->loudness(), fromTags->loudness());

    // The other device gets the measurements with its next sync, without measuring.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            runTask(desktop.s().syncLibrary());
            return measured(desktop.s());
        },
        60000)); // the laptop sends its results from a busy machine in CI
    EXPECT_EQ(titled(desktop.s(), QStringLiteral("Loud"))->loudness(), a);
    EXPECT_EQ(titled(desktop.s(), QStringLiteral("Quiet"))->loudness(), b);
    EXPECT_EQ(desktop.s().loudness().measuredCount(), 0);

    // The settings hold across a restart, clamped to their ranges.
    laptop.s().loudness().setPreampDb(30.0);
    laptop.s().loudness().setUntaggedGainDb(-9.0);
    laptop.rebuild(server.baseUrl());
    const LoudnessSettings kept = laptop.s().loudness().settings();
    EXPECT_EQ(kept.mode, LoudnessMode::Auto);
    EXPECT_EQ(kept.preampDb, LoudnessSettings::kMaxPreampDb);
    EXPECT_EQ(kept.untaggedGainDb, -9.0);
    EXPECT_EQ(laptop.handler->loudness(), kept);
}
