// The libmpv engine for real, its sound written to raw PCM files (48 kHz, mono,
// 16-bit) instead of a sound card, and inspected sample by sample.
#include "playback/MpvEngine.h"
#include "playback/VidovaDodozaRazaruv.h"
#include "support/AsyncTest.h"
#include "support/FakeHttpServer.h"
#include "support/MediaFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;

class MpvEngineTest : public ::testing::Test {
protected:
    QString writeTone(const QString& name, int frames, double hz) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(makeWav(kRate, 1, frames, hz));
        return path;
    }

    MpvEngine::Options pcmOptions(std::vector<double> bands = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000,
                                                               16000}) {
        MpvEngine::Options options;
        options.mpvOptions = {{QStringLiteral("ao"), QStringLiteral("pcm")},
                              {QStringLiteral("ao-pcm-file"), pcmPath()},
                              {QStringLiteral("ao-pcm-waveheader"), QStringLiteral("no")},
                              {QStringLiteral("audio-format"), QStringLiteral("s16")},
                              {QStringLiteral("audio-channels"), QStringLiteral("mono")},
                              {QStringLiteral("audio-samplerate"), QString::number(kRate)}};
        options.equalizerBandsHz = std::move(bands);
        return options;
    }

    QString pcmPath() const { return dir.filePath(QStringLiteral("out.pcm")); }

    // The output file is complete once the player is gone.
    std::vector<qint16> readPcm() {
        QFile file(pcmPath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "no audio was written";
        const QByteArray data = file.readAll();
        std::vector<qint16> samples(static_cast<std::size_t>(data.size() / 2));
        std::memcpy(samples.data(), data.constData(), samples.size() * 2);
        return samples;
    }

    static bool waitForCompletion(const PlayerEngine& engine) {
        return QTest::qWaitFor([&] { return engine.processingState() == ProcessingState::Completed; }, 20000);
    }

    QTemporaryDir dir;
};

// The samples between the first and the last sound, and the longest silence inside.
struct Sound {
    std::size_t first = 0;
    std::size_t length = 0;
    std::size_t longestSilence = 0;
};

Sound soundIn(const std::vector<qint16>& samples) {
    Sound sound;
    std::size_t last = 0;
    bool any = false;
    std::size_t run = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] == 0) {
            ++run;
            continue;
        }
        if (!any) {
            sound.first = i;
            any = true;
        } else {
            sound.longestSilence = std::max(sound.longestSilence, run);
        }
        run = 0;
        last = i;
    }
    sound.length = any ? last - sound.first + 1 : 0;
    return sound;
}

double rms(const std::vector<qint16>& samples, std::size_t from, std::size_t count) {
    double sum = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return std::sqrt(sum / static_cast<double>(count));
}

Track fileTrack(const QString& id, const QString& path) {
    TrackFields f;
    f.id = id;
    f.title = id;
    f.pathOrUri = path;
    return Track(f);
}

} // namespace

TEST_F(MpvEngineTest, ConsecutiveSourcesPlayWithoutAGap) {
    const QString a = writeTone(QStringLiteral("a.wav"), 24000, 440);
    const QString b = writeTone(QStringLiteral("b.wav"), 24000, 660);
    {
        MpvEngine engine(pcmOptions());
        QList<int> indices;
        QObject::connect(&engine, &PlayerEngine::currentIndexChanged,
                         [&](std::optional<int> i) { indices << i.value_or(-1); });
        runTask(engine.setSources({AudioSource::file(a), AudioSource::file(b)}, 0));
        EXPECT_EQ(engine.sourceCount(), 2);
        engine.play();
        ASSERT_TRUE(waitForCompletion(engine));
        EXPECT_EQ(engine.currentIndex(), 1);
        EXPECT_TRUE(indices.contains(1));
    }
    const Sound sound = soundIn(readPcm());
    // Two tones of 24000 samples each, back to back: every sample is there and no
    // silence sits between them (a tone touches zero for at most a sample or two).
    EXPECT_NEAR(static_cast<double>(sound.length), 48000.0, 2.0);
    EXPECT_LE(sound.longestSilence, 2u);
}

TEST_F(MpvEngineTest, NeighboursAreArrangedAroundThePlayingEntry) {
    const QString before = writeTone(QStringLiteral("before.wav"), 24000, 330);
    const QString a = writeTone(QStringLiteral("a.wav"), 24000, 440);
    const QString b = writeTone(QStringLiteral("b.wav"), 24000, 660);
    {
        MpvEngine engine(pcmOptions());
        runTask(engine.setSources({AudioSource::file(a)}, 0));
        runTask(engine.seek(250ms));
        EXPECT_FALSE(runTask(engine.replaceAroundCurrent({AudioSource::file(b)}, 0)))
            << "b is not what plays";
        ASSERT_TRUE(runTask(engine.replaceAroundCurrent(
            {AudioSource::file(before), AudioSource::file(a), AudioSource::file(b)}, 1)));
        EXPECT_EQ(engine.sourceCount(), 3);
        EXPECT_EQ(engine.currentIndex(), 1);
        engine.play();
        ASSERT_TRUE(waitForCompletion(engine));
        EXPECT_EQ(engine.currentIndex(), 2);
    }
    // The rest of a from where it was (12000 samples), then b, with no gap.
    const Sound sound = soundIn(readPcm());
    EXPECT_NEAR(static_cast<double>(sound.length), 36000.0, 2.0);
    EXPECT_LE(sound.longestSilence, 2u);
}

TEST_F(MpvEngineTest, HandlerStartsPlaybackOfAFile) {
    const QString a = writeTone(QStringLiteral("a.wav"), 12000, 440);
    QStringList started;
    {
        VidovaDodozaRazaruv handler(new MpvEngine(pcmOptions()));
        handler.onTrackStarted = [&](const Track& t) { started << t.id(); };
        // The output outruns real time: the short track may be over when playTracks
        // returns, so the published states are what shows that it played.
        bool publishedPlaying = false;
        QObject::connect(&handler, &VidovaDodozaRazaruv::playbackStateChanged,
                         [&](const PlaybackState& state) { publishedPlaying |= state.playing; });
        runTask(handler.playTracks({fileTrack(QStringLiteral("song"), a)}, {}, 0));
        EXPECT_TRUE(publishedPlaying);
        EXPECT_EQ(handler.mediaItem()->id, QStringLiteral("song"));
        ASSERT_TRUE(waitForCompletion(*handler.player()));
        EXPECT_EQ(handler.mediaItem()->duration, 250ms) << "the player's duration reached the item";
    }
    EXPECT_EQ(started, QStringList{QStringLiteral("song")});
    const Sound sound = soundIn(readPcm());
    EXPECT_NEAR(static_cast<double>(sound.length), 12000.0, 2.0);
}

// Zero crossings per second: tells the tones of these tests apart.
double crossingsPerSecond(const std::vector<qint16>& samples, std::size_t from, std::size_t count) {
    if (from + count > samples.size()) {
        return -1.0; // the sound is shorter than asked: a failed comparison, not a crash
    }
    int crossings = 0;
    for (std::size_t i = from + 1; i < from + count; ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) {
            ++crossings;
        }
    }
    return crossings * static_cast<double>(kRate) / static_cast<double>(count);
}

TEST_F(MpvEngineTest, RepeatOneReplaysTheTrackInsteadOfMovingOn) {
    const QString a = writeTone(QStringLiteral("a.wav"), 12000, 440);
    const QString b = writeTone(QStringLiteral("b.wav"), 12000, 3000);
    int completions = 0;
    {
        VidovaDodozaRazaruv handler(new MpvEngine(pcmOptions()));
        handler.onTrackScrobble = [&](const Track&) { ++completions; };
        handler.cycleRepeat();
        handler.cycleRepeat();
        ASSERT_EQ(handler.repeatMode(), PlaybackRepeatMode::one);
        runTask(handler.playTracks({fileTrack(QStringLiteral("a"), a), fileTrack(QStringLiteral("b"), b)}, {},
                                   0));
        // The output runs faster than real time: a few rounds pass quickly.
        ASSERT_TRUE(QTest::qWaitFor([&] { return completions >= 4; }, 20000));
        EXPECT_EQ(handler.mediaItem()->id, QStringLiteral("a"));
    }
    const std::vector<qint16> samples = readPcm();
    ASSERT_GE(samples.size(), 48000u);
    // Only the 440 Hz tone (880 crossings a second), never the 3 kHz one.
    for (std::size_t from = 0; from + 12000 <= 48000; from += 12000) {
        EXPECT_NEAR(crossingsPerSecond(samples, from, 12000), 880.0, 20.0) << "at sample " << from;
    }
}

TEST_F(MpvEngineTest, HandlerPlaysACatalogThroughItsMovingWindowWithoutGaps) {
    // Long enough that the window moves while a track plays, although the output
    // runs far faster than real time.
    const int frames = 30 * kRate;
    const std::vector<double> tones{440, 550, 660, 770, 880};
    std::vector<Track> catalog;
    for (std::size_t i = 0; i < tones.size(); ++i) {
        const QString id = QStringLiteral("t%1").arg(i);
        catalog.push_back(fileTrack(id, writeTone(id + QStringLiteral(".wav"), frames, tones[i])));
    }
    QStringList started;
    VidovaDodozaRazaruv::Options options;
    options.expansionDelay = 0ms;
    {
        VidovaDodozaRazaruv handler(new MpvEngine(pcmOptions()), options);
        handler.onTrackStarted = [&](const Track& t) { started << t.id(); };
        runTask(handler.playTracks(catalog, {}, 0));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return handler.currentAbsoluteIndex() == 4 &&
                       handler.player()->processingState() == ProcessingState::Completed;
            },
            30000));
        // Reaching entry 2 brought the window to 0 .. 4, the whole catalog.
        EXPECT_EQ(handler.windowStart(), 0);
        EXPECT_EQ(handler.windowEnd(), 5);
    }
    EXPECT_EQ(started, (QStringList{"t0", "t1", "t2", "t3", "t4"}));
    const std::vector<qint16> samples = readPcm();
    const Sound sound = soundIn(samples);
    EXPECT_NEAR(static_cast<double>(sound.length), 5.0 * frames, 2.0);
    EXPECT_LE(sound.longestSilence, 2u);
    for (std::size_t i = 0; i < tones.size(); ++i) {
        const std::size_t middle = sound.first + i * static_cast<std::size_t>(frames) + frames / 2;
        EXPECT_NEAR(crossingsPerSecond(samples, middle, 9600), 2 * tones[i], 15.0) << "track " << i;
    }
}

TEST_F(MpvEngineTest, ShuffledCatalogPlaysInTheShuffleOrderWithoutGaps) {
    // Two minutes each: the window must follow the player while a track lasts,
    // and the output runs some hundred times faster than real time.
    const int frames = 120 * kRate;
    const std::vector<double> tones{440, 550, 660, 770};
    std::vector<Track> catalog;
    for (std::size_t i = 0; i < tones.size(); ++i) {
        const QString id = QStringLiteral("t%1").arg(i);
        catalog.push_back(fileTrack(id, writeTone(id + QStringLiteral(".wav"), frames, tones[i])));
    }
    VidovaDodozaRazaruv::Options options;
    options.expansionDelay = 0ms;
    options.randomSeed = 11;
    std::vector<int> order;
    {
        VidovaDodozaRazaruv handler(new MpvEngine(pcmOptions()), options);
        handler.setShuffle(true);
        runTask(handler.playTracks(catalog, {}, 2));
        order = handler.shuffleOrder();
        ASSERT_EQ(order.front(), 2);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return handler.currentAbsoluteIndex() == order.back() &&
                       handler.player()->processingState() == ProcessingState::Completed;
            },
            30000));
    }
    const std::vector<qint16> samples = readPcm();
    const Sound sound = soundIn(samples);
    EXPECT_NEAR(static_cast<double>(sound.length), 4.0 * frames, 2.0);
    EXPECT_LE(sound.longestSilence, 2u);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t middle = sound.first + k * static_cast<std::size_t>(frames) + frames / 2;
        EXPECT_NEAR(crossingsPerSecond(samples, middle, 9600), 2 * tones[static_cast<std::size_t>(order[k])],
                    15.0)
            << "place " << k << " of the order";
    }
}

TEST_F(MpvEngineTest, HandlerGoesAwayWhileLoadsAreUnderWay) {
    std::vector<Track> catalog;
    for (int i = 0; i < 5; ++i) {
        const QString id = QStringLiteral("t%1").arg(i);
        catalog.push_back(fileTrack(id, writeTone(id + QStringLiteral(".wav"), 10 * kRate, 440)));
    }
    VidovaDodozaRazaruv::Options options;
    options.expansionDelay = 0ms;
    for (int round = 0; round < 5; ++round) {
        auto handler = std::make_unique<VidovaDodozaRazaruv>(new MpvEngine(pcmOptions()), options);
        [[maybe_unused]] auto starting = handler->playTracks(catalog, {}, 2);
        // Gone at a different point of the load each round.
        QTest::qWait(round * 15);
        handler.reset();
        // Late replies and timers find nothing to touch, and the sound has stopped.
        const qint64 written = QFileInfo(pcmPath()).size();
        QTest::qWait(30);
        EXPECT_EQ(QFileInfo(pcmPath()).size(), written) << "round " << round;
    }
}

TEST_F(MpvEngineTest, SeekBeforePlayStartsThere) {
    const QString a = writeTone(QStringLiteral("a.wav"), 10 * kRate, 440);
    {
        MpvEngine engine(pcmOptions());
        runTask(engine.setSources({AudioSource::file(a)}, 0));
        ASSERT_EQ(engine.duration(), 10s);
        runTask(engine.seek(8s));
        engine.play();
        ASSERT_TRUE(waitForCompletion(engine));
    }
    // The last two seconds play. The PCM output may already hold its first buffer
    // (at most 65536 samples) from before the seek: a file cannot take back what
    // a sound card would drop. Without the seek there would be 480000 samples.
    const Sound sound = soundIn(readPcm());
    EXPECT_GE(static_cast<double>(sound.length), 2.0 * kRate - 480);
    EXPECT_LE(static_cast<double>(sound.length), 2.0 * kRate + 65536 + 480);
}

TEST_F(MpvEngineTest, LoadFailureIsRaised) {
    MpvEngine engine(pcmOptions());
    try {
        runTask(engine.setSources({AudioSource::file(dir.filePath(QStringLiteral("missing.wav")))}, 0));
        ADD_FAILURE() << "a missing file loaded";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "loading failed");
    }
}

TEST_F(MpvEngineTest, DriveStreamIsFetchedWithItsAuthorizationHeader) {
    const QByteArray wav = makeWav(kRate, 1, 9600, 440);
    FakeHttpServer server([&](const FakeHttpServer::Request&) {
        FakeHttpServer::Response response;
        response.body = wav;
        response.headers = {{"Content-Type", "audio/wav"}};
        return response;
    });
    VidovaDodozaRazaruv::Options options;
    options.driveOrigin = server.url();
    {
        VidovaDodozaRazaruv handler(new MpvEngine(pcmOptions()), options);
        TrackFields f;
        f.id = QStringLiteral("d1");
        f.title = QStringLiteral("Drive song");
        f.sourceType = QStringLiteral("gdrive");
        f.remoteId = QStringLiteral("FILE1");
        f.pathOrUri = QStringLiteral("FILE1");
        QHash<QString, HeaderMap> headers;
        headers.insert(QStringLiteral("d1"),
                       {{QStringLiteral("Authorization"), QStringLiteral("Bearer drive-token")}});
        runTask(handler.playTracks({Track(f)}, headers, 0));
        ASSERT_TRUE(waitForCompletion(*handler.player()));
    }
    ASSERT_FALSE(server.requests().isEmpty());
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.target, QByteArray("/drive/v3/files/FILE1?alt=media"));
        EXPECT_EQ(request.header("authorization"), QByteArray("Bearer drive-token"));
    }
    EXPECT_NEAR(static_cast<double>(soundIn(readPcm()).length), 9600.0, 2.0);
}

namespace {

// Output level over input level of a steady tone, in dB, away from the edges where
// the filters settle.
double gainDb(const std::vector<qint16>& out, const QByteArray& wav) {
    std::vector<qint16> in(static_cast<std::size_t>((wav.size() - 44) / 2));
    std::memcpy(in.data(), wav.constData() + 44, in.size() * 2);
    const Sound sound = soundIn(out);
    const std::size_t window = 24000;
    return 20.0 * std::log10(rms(out, sound.first + 4800, window) / rms(in, 4800, window));
}

} // namespace

TEST_F(MpvEngineTest, EqualizerRaisesAOneKilohertzToneByTwelveDecibels) {
    const QString a = writeTone(QStringLiteral("a.wav"), kRate, 1000);
    {
        VidovaDodozaRazaruv handler(new MpvEngine(pcmOptions()));
        runTask(handler.setEqualizerEnabled(true));
        runTask(handler.applyEqualizerBands({0, 0, 0, 0, 0, 12, 0, 0, 0, 0}));
        runTask(handler.playTracks({fileTrack(QStringLiteral("tone"), a)}, {}, 0));
        ASSERT_TRUE(waitForCompletion(*handler.player()));
    }
    EXPECT_NEAR(gainDb(readPcm(), makeWav(kRate, 1, kRate, 1000)), 12.0, 0.5);
}

TEST_F(MpvEngineTest, EqualizerOffLeavesTheToneAlone) {
    const QString a = writeTone(QStringLiteral("a.wav"), kRate, 1000);
    {
        VidovaDodozaRazaruv handler(new MpvEngine(pcmOptions()));
        runTask(handler.applyEqualizerBands({0, 0, 0, 0, 0, 12, 0, 0, 0, 0}));
        runTask(handler.playTracks({fileTrack(QStringLiteral("tone"), a)}, {}, 0));
        ASSERT_TRUE(waitForCompletion(*handler.player()));
    }
    EXPECT_NEAR(gainDb(readPcm(), makeWav(kRate, 1, kRate, 1000)), 0.0, 0.2);
}

// The level is set before the file loads and holds for it; the player's loudness curve
// is the cube of the fraction (so half way is about -18 dB), and mute is silence of the
// same length.
TEST_F(MpvEngineTest, VolumeScalesTheOutputOnThePlayersCurveAndMuteSilencesIt) {
    const QString a = writeTone(QStringLiteral("a.wav"), kRate, 1000);
    const QByteArray reference = makeWav(kRate, 1, kRate, 1000);
    struct Case {
        int percent;
        bool muted;
    };
    for (const Case c : {Case{100, false}, Case{50, false}, Case{20, false}, Case{80, true}}) {
        QFile::remove(pcmPath());
        {
            VidovaDodozaRazaruv handler(new MpvEngine(pcmOptions()));
            handler.setVolume(c.percent, c.muted);
            runTask(handler.playTracks({fileTrack(QStringLiteral("tone"), a)}, {}, 0));
            ASSERT_TRUE(waitForCompletion(*handler.player())) << c.percent;
        }
        const std::vector<qint16> out = readPcm();
        if (c.muted) {
            ASSERT_GE(out.size(), static_cast<std::size_t>(kRate) - 100)
                << "a muted file still plays through";
            EXPECT_EQ(soundIn(out).length, 0u);
            continue;
        }
        const double expected = 60.0 * std::log10(c.percent / 100.0);
        EXPECT_NEAR(gainDb(out, reference), expected, 0.5) << c.percent << "%";
    }
}

// Passes over all bands rewrite mpv's filter list only for the bands that moved; the
// list still ends as the last pass left it, also after the effect was off meanwhile.
TEST_F(MpvEngineTest, EqualizerPassesEndWhereTheLastOneLeftTheBands) {
    const std::vector<double> up{0, 0, 0, 0, 0, 12, 0, 0, 0, 0};
    const std::vector<double> down{0, 0, 0, 0, 0, -6, 0, 0, 0, 0};
    const std::vector<double> flat(10, 0.0);
    const std::vector<double> off{}; // the effect off
    const std::vector<double> on{1}; // the effect on again
    struct Case {
        const char* name;
        std::vector<std::vector<double>> steps; // gains of a pass, or `off` / `on`
        double expectedDb;
    };
    const std::vector<Case> cases{
        {"back and forth", {up, down, up, up}, 12.0},
        {"flattened while off", {up, off, flat, on}, 0.0},
        {"same gains after off and on", {up, off, up, on, up}, 12.0},
    };
    for (const Case& c : cases) {
        QTemporaryDir caseDir;
        const QString pcm = caseDir.filePath(QStringLiteral("out.pcm"));
        const QString a = writeTone(QStringLiteral("a.wav"), kRate, 1000);
        {
            MpvEngine::Options options = pcmOptions();
            options.mpvOptions[QStringLiteral("ao-pcm-file")] = pcm;
            VidovaDodozaRazaruv handler(new MpvEngine(options));
            runTask(handler.setEqualizerEnabled(true));
            for (const std::vector<double>& step : c.steps) {
                if (step.size() < 10) {
                    runTask(handler.setEqualizerEnabled(step == on));
                } else {
                    runTask(handler.applyEqualizerBands(step));
                }
            }
            runTask(handler.playTracks({fileTrack(QStringLiteral("tone"), a)}, {}, 0));
            ASSERT_TRUE(waitForCompletion(*handler.player())) << c.name;
        }
        QFile file(pcm);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
        const QByteArray data = file.readAll();
        std::vector<qint16> out(static_cast<std::size_t>(data.size() / 2));
        std::memcpy(out.data(), data.constData(), out.size() * 2);
        EXPECT_NEAR(gainDb(out, makeWav(kRate, 1, kRate, 1000)), c.expectedDb, 0.5) << c.name;
    }
}

TEST_F(MpvEngineTest, BandBetweenTwoNominalFrequenciesTakesTheLowerOnesGain) {
    // An effect with one band at 750 Hz, exactly between the 500 Hz and 1 kHz sliders.
    const QString a = writeTone(QStringLiteral("a.wav"), kRate, 750);
    {
        VidovaDodozaRazaruv handler(new MpvEngine(pcmOptions({750})));
        runTask(handler.setEqualizerEnabled(true));
        runTask(handler.applyEqualizerBands({0, 0, 0, 0, 12, -6, 0, 0, 0, 0}));
        runTask(handler.playTracks({fileTrack(QStringLiteral("tone"), a)}, {}, 0));
        ASSERT_TRUE(waitForCompletion(*handler.player()));
    }
    EXPECT_NEAR(gainDb(readPcm(), makeWav(kRate, 1, kRate, 750)), 12.0, 0.5);
}

TEST_F(MpvEngineTest, GaplessSettingDecidesWhetherTracksFlowIntoEachOther) {
    // Long enough that the neighbour joins while the first track plays, although the
    // output runs far faster than real time.
    const int frames = 30 * kRate;
    const QString a = writeTone(QStringLiteral("a.wav"), frames, 440);
    const QString b = writeTone(QStringLiteral("b.wav"), frames, 1500);
    VidovaDodozaRazaruv::Options options;
    options.expansionDelay = 0ms;
    options.nonGaplessDelay = 20ms;
    for (const bool gapless : {true, false}) {
        const QString name = gapless ? QStringLiteral("gapless on") : QStringLiteral("gapless off");
        QFile::remove(pcmPath());
        MpvEngine::Options output = pcmOptions();
        // Without gapless the output is closed and opened again between tracks.
        output.mpvOptions.insert(QStringLiteral("ao-pcm-append"), QStringLiteral("yes"));
        int completions = 0;
        {
            VidovaDodozaRazaruv handler(new MpvEngine(output), options);
            handler.setGapless(gapless);
            QObject::connect(
                handler.player(), &PlayerEngine::processingStateChanged,
                [&](ProcessingState state) { completions += state == ProcessingState::Completed ? 1 : 0; });
            runTask(handler.playTracks({fileTrack(QStringLiteral("a"), a), fileTrack(QStringLiteral("b"), b)},
                                       {}, 0));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return handler.currentAbsoluteIndex() == 1 &&
                           handler.player()->processingState() == ProcessingState::Completed;
                },
                20000))
                << name.toStdString();
            EXPECT_EQ(handler.windowEnd() - handler.windowStart(), gapless ? 2 : 1) << name.toStdString();
        }
        const std::vector<qint16> samples = readPcm();
        const Sound sound = soundIn(samples);
        // Every sample of both tones, in order, whichever way they met.
        EXPECT_NEAR(static_cast<double>(sound.length), 2.0 * frames, 2.0) << name.toStdString();
        EXPECT_NEAR(crossingsPerSecond(samples, sound.first + frames / 2, 9600), 880.0, 15.0)
            << name.toStdString();
        EXPECT_NEAR(crossingsPerSecond(samples, sound.first + frames + frames / 2, 9600), 3000.0, 30.0)
            << name.toStdString();
        if (gapless) {
            // a flowed into b: no silence between them, and the player ended only once.
            EXPECT_LE(sound.longestSilence, 2u);
            EXPECT_EQ(completions, 1);
        } else {
            // The player stopped at the end of a; the handler paused and started b.
            EXPECT_EQ(completions, 2);
        }
    }
}

namespace {

// A sample this close to zero counts as silence: the tests' tones (3000 high) pass through
// it for one sample at most, as they move by over 150 a sample there, and the coding noise
// of an MP3 stays under it.
constexpr int kQuiet = 30;

// One stretch of the output: its longest run of silence and its largest step between
// neighbouring samples (a click).
struct Stretch {
    std::size_t longestQuiet = 0;
    int largestStep = 0;
};

Stretch stretchOf(const std::vector<qint16>& samples, std::size_t from, std::size_t to) {
    Stretch found;
    std::size_t run = 0;
    to = std::min(to, samples.size());
    for (std::size_t i = from; i < to; ++i) {
        run = std::abs(samples[i]) < kQuiet ? run + 1 : 0;
        found.longestQuiet = std::max(found.longestQuiet, run);
        if (i > from) {
            found.largestStep = std::max(found.largestStep, std::abs(samples[i] - samples[i - 1]));
        }
    }
    return found;
}

} // namespace

// The output device stays open from one track into the next and each track gives exactly
// its own samples: no encoder delay or padding of an MP3 is heard, and a change of rate
// is resampled in the stream instead of reopening the device (on a sound card, a pause).
TEST_F(MpvEngineTest, TracksJoinSampleExactlyAlsoForMp3sAndAcrossARateChange) {
    // Whole seconds of whole-hertz tones: each tone ends one step before a zero crossing
    // and the next starts on one, so the tracks join as smoothly as a tone runs on, and a
    // hole or a click at a junction stands out.
    const int seconds = 2;
    const std::array<double, 3> tones{440, 550, 660};
    struct Case {
        const char* name;
        std::array<int, 3> rates;
        bool mp3;
        int outputRate;
    };
    const std::vector<Case> cases{
        {"WAVs at the output's rate", {kRate, kRate, kRate}, false, kRate},
        // The decoder drops the encoder delay and padding that LAME's header records.
        {"MP3s", {kRate, kRate, kRate}, true, kRate},
        // The output opens at the first track's rate, as a sound server that takes any
        // rate opens it, and the second track is resampled to that rate.
        {"WAVs at 44.1, 48 and 44.1 kHz", {44100, kRate, 44100}, false, 44100},
    };
    for (const Case& c : cases) {
        QTemporaryDir caseDir;
        std::vector<AudioSource> sources;
        for (std::size_t i = 0; i < tones.size(); ++i) {
            const QString wav = caseDir.filePath(QStringLiteral("t%1.wav").arg(i));
            QFile file(wav);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << c.name;
            file.write(makeWav(c.rates[i], 1, seconds * c.rates[i], tones[i]));
            file.close();
            sources.push_back(AudioSource::file(
                c.mp3 ? makeMp3(caseDir.filePath(QStringLiteral("t%1.mp3").arg(i)), wav) : wav));
        }
        // Not appended to: were the device closed and opened again between tracks, the
        // file would start afresh and the tracks before would be gone.
        const QString pcm = caseDir.filePath(QStringLiteral("out.pcm"));
        MpvEngine::Options options = pcmOptions();
        options.mpvOptions.insert(QStringLiteral("ao-pcm-file"), pcm);
        if (c.outputRate != kRate) {
            options.mpvOptions.remove(QStringLiteral("audio-samplerate"));
        }
        {
            MpvEngine engine(options);
            runTask(engine.setSources(sources, 0));
            engine.play();
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return engine.currentIndex() == 2 &&
                           engine.processingState() == ProcessingState::Completed;
                },
                20000))
                << c.name;
        }
        QFile file(pcm);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
        const QByteArray data = file.readAll();
        std::vector<qint16> samples(static_cast<std::size_t>(data.size() / 2));
        std::memcpy(samples.data(), data.constData(), samples.size() * 2);

        // No tolerance: every track is a whole number of samples at the output's rate and
        // LAME's header gives the delay and padding to the sample, so a player that joins
        // tracks exactly has nothing to round, and any difference is sound lost or added.
        const std::size_t track = static_cast<std::size_t>(seconds * c.outputRate);
        ASSERT_EQ(samples.size(), 3 * track) << c.name;
        const std::size_t reach = static_cast<std::size_t>(c.outputRate / 20); // 50 ms
        int largestStepInside = 0;
        for (std::size_t i = 0; i < tones.size(); ++i) {
            // Each tone in its place, at its pitch: crossingsPerSecond counts at 48 kHz.
            const double pitch =
                crossingsPerSecond(samples, i * track + track / 4, track / 2) * c.outputRate / kRate;
            EXPECT_NEAR(pitch, 2 * tones[i], 15.0) << c.name << ", track " << i;
            largestStepInside =
                std::max(largestStepInside,
                         stretchOf(samples, i * track + reach, (i + 1) * track - reach).largestStep);
        }
        for (std::size_t j = 1; j < tones.size(); ++j) {
            const Stretch junction = stretchOf(samples, j * track - reach, j * track + reach);
            // Silence only where a tone crosses zero: no hole.
            EXPECT_LE(junction.longestQuiet, 1u) << c.name << ", junction " << j;
            // No click: no step much steeper than the tones take inside the tracks (MP3
            // coding noise included); half as much again leaves room for coding noise and
            // the resampler at the joint, while a cut in mid-wave jumps by up to twice
            // the tone's height, some twenty times more.
            EXPECT_LE(junction.largestStep, largestStepInside * 3 / 2) << c.name << ", junction " << j;
        }
    }
}

TEST_F(MpvEngineTest, AnAudioOutputThatCannotOpenIsShownWithTheTracksTitle) {
    const QString a = writeTone(QStringLiteral("a.wav"), 24000, 440);
    MpvEngine::Options output = pcmOptions();
    // A sound device that is not there: its output file's folder does not exist.
    output.mpvOptions.insert(QStringLiteral("ao-pcm-file"),
                             dir.filePath(QStringLiteral("no-such-folder/out.pcm")));
    VidovaDodozaRazaruv handler(new MpvEngine(output));
    QStringList messages;
    handler.onStatusMessage = [&](const QString& message) { messages << message; };
    try {
        runTask(handler.playTracks({fileTrack(QStringLiteral("Morning"), a)}, {}, 0));
    } catch (const std::exception&) {
        // Reported through the status message like a failure later on.
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 10000));
    EXPECT_EQ(messages.front(),
              QStringLiteral("Playback failed for Morning: audio output initialization failed"));
    EXPECT_EQ(handler.playbackState().processingState, SessionProcessingState::error);
    EXPECT_EQ(handler.playbackState().errorMessage, messages.front());
    EXPECT_FALSE(handler.playbackState().playing);
}

TEST_F(MpvEngineTest, StreamsOpenOnlyThroughAllowedProtocols) {
    const QString a = writeTone(QStringLiteral("a.wav"), 24000, 440);
    MpvEngine engine(pcmOptions());
    // ffmpeg's own protocols behind mpv's lavf:// prefix: "file" is on the
    // allow-list, "concat" (which reads any list of files it is given) is not.
    runTask(engine.setSources({AudioSource::url(QStringLiteral("lavf://file:") + a)}, 0));
    EXPECT_EQ(engine.duration(), 500ms);
    EXPECT_THROW(runTask(engine.setSources({AudioSource::url(QStringLiteral("lavf://concat:") + a)}, 0)),
                 std::runtime_error);
}

TEST_F(MpvEngineTest, StreamsTakeTheCredentialsOfTheMomentTheyAreLoaded) {
    const QByteArray wav = makeWav(kRate, 1, 30 * kRate, 440);
    // Tokens are numbered as they are issued; the server accepts those from minValid on.
    int minValid = 1;
    const auto accepted = [&](const QByteArray& header) {
        const QByteArray prefix = "Bearer token-";
        return header.startsWith(prefix) && header.mid(prefix.size()).toInt() >= minValid;
    };
    FakeHttpServer server([&](const FakeHttpServer::Request& request) {
        FakeHttpServer::Response response;
        if (!accepted(request.header("authorization"))) {
            response.status = 401;
            response.body = "expired";
            return response;
        }
        response.body = wav;
        response.headers = {{"Content-Type", "audio/wav"}};
        return response;
    });
    std::vector<Track> catalog;
    for (const char* name : {"a", "b"}) {
        TrackFields f;
        f.id = QString::fromLatin1(name);
        f.title = f.id;
        f.sourceType = QStringLiteral("rivovad");
        f.pathOrUri = server.url(QStringLiteral("/storage/%1.wav").arg(f.id)).toString();
        catalog.push_back(Track(std::move(f)));
    }
    VidovaDodozaRazaruv::Options options;
    options.expansionDelay = 0ms;
    // Played in real time, so that nothing ends before the checks.
    MpvEngine::Options realTime;
    realTime.mpvOptions = {{QStringLiteral("ao"), QStringLiteral("null")}};
    VidovaDodozaRazaruv handler(new MpvEngine(realTime), options);
    int issued = 0;
    QStringList asked;
    bool handOutStale = false;
    handler.streamHeaders = [&](QUrl address, bool refused) -> QCoro::Task<HeaderMap> {
        asked << address.path() + (refused ? QStringLiteral(" refused") : QString());
        const QString token =
            handOutStale && !refused ? QStringLiteral("stale") : QStringLiteral("token-%1").arg(++issued);
        co_return HeaderMap{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
    };
    // Headers handed over with the tracks lose to the ones of the moment.
    QHash<QString, HeaderMap> old;
    old.insert(QStringLiteral("a"),
               {{QStringLiteral("Authorization"), QStringLiteral("Bearer copied-long-ago")}});
    runTask(handler.playTracks(catalog, old, 0));
    EXPECT_TRUE(handler.player()->duration());
    EXPECT_EQ(asked.first(), QStringLiteral("/storage/a.wav"));

    // Every token issued so far has expired; the next load asks for a new one.
    minValid = issued + 1;
    handler.player()->pause();
    runTask(handler.skipToQueueItem(1));
    EXPECT_EQ(handler.currentTrack()->id(), QStringLiteral("b"));
    EXPECT_TRUE(handler.player()->duration());
    EXPECT_NE(handler.playbackState().processingState, SessionProcessingState::error);

    // Credentials that the server refuses are asked for once more, fresh.
    handOutStale = true;
    asked.clear();
    minValid = issued + 1;
    runTask(handler.skipToQueueItem(0));
    EXPECT_EQ(handler.currentTrack()->id(), QStringLiteral("a"));
    EXPECT_NE(handler.playbackState().processingState, SessionProcessingState::error);
    EXPECT_TRUE(asked.contains(QStringLiteral("/storage/a.wav")));
    EXPECT_TRUE(asked.contains(QStringLiteral("/storage/a.wav refused")));
    for (const auto& request : server.requests()) {
        EXPECT_NE(request.header("authorization"), QByteArray("Bearer copied-long-ago"));
    }
}
