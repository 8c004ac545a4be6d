// Levelling heard at the output: the real handler and libmpv, the sound written as
// 32-bit float PCM (48 kHz mono) and measured per track.

#include "playback/MpvEngine.h"
#include "playback/VidovaDodozaRazaruv.h"
#include "support/AsyncTest.h"
#include "support/MediaFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr int kRate = 48000;
// Long enough that the player holds the next track before this one ends, although the
// output runs far faster than real time.
constexpr int kSeconds = 30;

class LoudnessOutput : public ::testing::Test {
protected:
    // A 1 kHz tone `levelDb` relative to ffmpeg's default sine (-18 dBFS peak).
    QString tone(const QString& name, double levelDb) {
        return makeAudio(
            dir.filePath(name),
            QStringLiteral("sine=frequency=1000:sample_rate=%1:duration=%2").arg(kRate).arg(kSeconds),
            QStringLiteral("volume=%1dB").arg(levelDb),
            {QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("flac")});
    }

    // The track as the program knows it after measuring it: ffmpeg's meter stands in
    // for the program's own here, so this test is about applying the gain alone.
    Track measured(const QString& id, const QString& path, std::optional<QString> album = std::nullopt,
                   std::optional<double> albumGainDb = std::nullopt) {
        const ReferenceLoudness r = ffmpegLoudness(path);
        TrackFields f;
        f.id = id;
        f.title = id;
        f.album = std::move(album);
        f.pathOrUri = path;
        f.loudness = Loudness{-18.0 - r.integratedLufs, r.truePeak, albumGainDb,
                              albumGainDb ? r.truePeak : 0.0, Loudness::Source::Measured};
        if (!albumGainDb) {
            f.loudness->albumPeak.reset();
        }
        return Track(std::move(f));
    }

    // Plays the tracks in order and returns the output samples.
    std::vector<float> play(const std::vector<Track>& tracks, const LoudnessSettings& settings,
                            bool shuffled = false) {
        const QString pcm = dir.filePath(QStringLiteral("out%1.pcm").arg(++m_runs));
        MpvEngine::Options options;
        options.mpvOptions = {{QStringLiteral("ao"), QStringLiteral("pcm")},
                              {QStringLiteral("ao-pcm-file"), pcm},
                              {QStringLiteral("ao-pcm-waveheader"), QStringLiteral("no")},
                              {QStringLiteral("audio-format"), QStringLiteral("float")},
                              {QStringLiteral("audio-channels"), QStringLiteral("mono")},
                              {QStringLiteral("audio-samplerate"), QString::number(kRate)}};
        {
            VidovaDodozaRazaruv::Options handlerOptions;
            handlerOptions.expansionDelay = std::chrono::milliseconds(0); // the window holds both at once
            VidovaDodozaRazaruv handler(new MpvEngine(options), handlerOptions);
            handler.setLoudness(settings);
            if (shuffled) {
                handler.setShuffle(true);
            }
            runTask(handler.playTracks(tracks, {}, 0));
            const int last = shuffled ? handler.shuffleOrder().back() : static_cast<int>(tracks.size()) - 1;
            const auto done = [&] {
                return handler.player()->processingState() == ProcessingState::Completed &&
                       handler.currentAbsoluteIndex() == last;
            };
            EXPECT_TRUE(QTest::qWaitFor(done, 30000));
        }
        QFile file(pcm);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        std::vector<float> samples(static_cast<std::size_t>(data.size()) / sizeof(float));
        std::memcpy(samples.data(), data.constData(), samples.size() * sizeof(float));
        return samples;
    }

    // The level of track i of the output (tracks join without a gap, each kSeconds
    // long), away from its edges.
    static double levelDb(const std::vector<float>& samples, int i) {
        const std::size_t from = static_cast<std::size_t>(i * kSeconds * kRate + kRate / 4);
        const std::size_t count = static_cast<std::size_t>(kRate);
        EXPECT_LE(from + count, samples.size());
        double sum = 0;
        for (std::size_t k = from; k < std::min(from + count, samples.size()); ++k) {
            sum += static_cast<double>(samples[k]) * samples[k];
        }
        return 10.0 * std::log10(sum / static_cast<double>(count) + 1e-30);
    }

    QTemporaryDir dir;
    int m_runs = 0;
};

} // namespace

TEST_F(LoudnessOutput, TrackModeLevelsTracksOffModeKeepsTheirDifference) {
    const Track loud = measured(QStringLiteral("loud"), tone(QStringLiteral("loud.flac"), 8.0));
    const Track quiet = measured(QStringLiteral("quiet"), tone(QStringLiteral("quiet.flac"), -6.0));
    const std::vector<Track> tracks{loud, quiet};

    const std::vector<float> off = play(tracks, {LoudnessMode::Off, 0, -6});
    ASSERT_EQ(off.size(), static_cast<std::size_t>(2 * kSeconds * kRate)); // gapless: no sample more or less
    EXPECT_NEAR(levelDb(off, 0) - levelDb(off, 1), 14.0, 0.3);

    const std::vector<float> levelled = play(tracks, {LoudnessMode::Track, 0, -6});
    ASSERT_EQ(levelled.size(), off.size());
    EXPECT_NEAR(levelDb(levelled, 0), levelDb(levelled, 1), 1.0);
    // Each by its own gain: the loud one cut, the quiet one raised.
    ASSERT_LT(*loud.loudness()->trackGainDb, -3.0);
    ASSERT_GT(*quiet.loudness()->trackGainDb, 3.0);
    EXPECT_NEAR(levelDb(levelled, 0) - levelDb(off, 0), *loud.loudness()->trackGainDb, 0.3);
    EXPECT_NEAR(levelDb(levelled, 1) - levelDb(off, 1), *quiet.loudness()->trackGainDb, 0.3);
}

TEST_F(LoudnessOutput, AutoModeKeepsAnAlbumsInnerDifferenceAndLevelsItOtherwise) {
    const QString album = QStringLiteral("Live at the Hall");
    const QString loudPath = tone(QStringLiteral("a1.flac"), 4.0);
    const QString quietPath = tone(QStringLiteral("a2.flac"), -10.0);
    // The album's gain is that of its loudest part here; what matters is that both share it.
    const double albumGain = -18.0 - ffmpegLoudness(loudPath).integratedLufs;
    const std::vector<Track> tracks{measured(QStringLiteral("a1"), loudPath, album, albumGain),
                                    measured(QStringLiteral("a2"), quietPath, album, albumGain)};

    const std::vector<float> inOrder = play(tracks, {LoudnessMode::Auto, 0, -6});
    EXPECT_NEAR(levelDb(inOrder, 0) - levelDb(inOrder, 1), 14.0, 0.3);
    const std::vector<float> off = play(tracks, {LoudnessMode::Off, 0, -6});
    EXPECT_NEAR(levelDb(inOrder, 0) - levelDb(off, 0), albumGain, 0.3);

    // Shuffled, the same tracks are levelled one by one.
    const std::vector<float> shuffled = play(tracks, {LoudnessMode::Auto, 0, -6}, true);
    ASSERT_EQ(shuffled.size(), inOrder.size());
    EXPECT_NEAR(levelDb(shuffled, 0), levelDb(shuffled, 1), 1.0);
}

TEST_F(LoudnessOutput, TheLoudestPreAmpNeverPushesAPeakPastFullScale) {
    // Quiet but for a short burst at -0.1 dBFS: its gain and the pre-amp would raise it
    // by far more than the 0.1 dB its peak allows.
    const QString path = makeAudio(
        dir.filePath(QStringLiteral("burst.flac")),
        QStringLiteral("aevalsrc=exprs='if(lt(t\\,0.05)\\,0.98855\\,0.05)*sin(2*PI*1000*t)':s=%1:d=%2")
            .arg(kRate)
            .arg(kSeconds),
        QString(),
        {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-sample_fmt"),
         QStringLiteral("s32")});
    const Track burst = measured(QStringLiteral("burst"), path);
    ASSERT_GT(*burst.loudness()->trackGainDb + 12.0, 10.0);
    const std::vector<float> out = play({burst}, {LoudnessMode::Track, 12.0, -6});
    ASSERT_FALSE(out.empty());
    float peak = 0;
    for (float s : out) {
        peak = std::max(peak, std::fabs(s));
    }
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.95f); // raised as far as the peak allows, not left alone
}

TEST_F(LoudnessOutput, AnEntrysGainComesOnTopOfTheEqualizer) {
    const Track quiet = measured(QStringLiteral("quiet"), tone(QStringLiteral("quiet.flac"), -6.0));
    const std::vector<float> off = play({quiet}, {LoudnessMode::Off, 0, -6});
    const QString pcm = dir.filePath(QStringLiteral("eq.pcm"));
    MpvEngine::Options options;
    options.mpvOptions = {{QStringLiteral("ao"), QStringLiteral("pcm")},
                          {QStringLiteral("ao-pcm-file"), pcm},
                          {QStringLiteral("ao-pcm-waveheader"), QStringLiteral("no")},
                          {QStringLiteral("audio-format"), QStringLiteral("float")},
                          {QStringLiteral("audio-channels"), QStringLiteral("mono")},
                          {QStringLiteral("audio-samplerate"), QString::number(kRate)}};
    {
        VidovaDodozaRazaruv handler(new MpvEngine(options));
        handler.setLoudness({LoudnessMode::Track, 0, -6});
        runTask(handler.setEqualizerEnabled(true));
        runTask(handler.applyEqualizerBands({0, 0, 0, 0, 0, -9, 0, 0, 0, 0})); // 1 kHz band
        runTask(handler.playTracks({quiet}, {}, 0));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return handler.player()->processingState() == ProcessingState::Completed; }, 30000));
    }
    QFile file(pcm);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    std::vector<float> out(static_cast<std::size_t>(data.size()) / sizeof(float));
    std::memcpy(out.data(), data.constData(), out.size() * sizeof(float));
    EXPECT_NEAR(levelDb(out, 0) - levelDb(off, 0), *quiet.loudness()->trackGainDb - 9.0, 0.5);
}
